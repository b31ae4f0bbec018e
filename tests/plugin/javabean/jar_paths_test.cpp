// The jar-path registry and the class path of the JavaBean plug-in, as
// compiled into this program: entries by key with their marks, the class
// path of CLASSPATH and "beanpaths.ini" (beside this program, the module
// that holds the code), the archive paths appended to that file, the bean
// names of an archive and the display names; a bean whose archive is
// registered is available, as is one the VM finds on its class path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <set>
#include <string>

#include "javabean_fixture.h"
#include "plugin/javabean/bean_module.h"
#include "plugin/javabean/jar_paths.h"
#include "plugin/javabean/java_types.h"
#include "plugin_module_stand_in.h"
#include "support/file_text.h"

namespace quorvel::meta_object::handlers::bean {
namespace {

// The registry of this program, emptied around each case.
class JarPaths : public ::testing::Test {
 protected:
  void SetUp() override { GetJarPathRegistry().cleanJarPath(); }
  void TearDown() override { GetJarPathRegistry().cleanJarPath(); }
  static std::set<std::string> Paths() { return *GetJarPathRegistry().getPaths(); }
};

TEST_F(JarPaths, EntriesAreFoundByKeyAndPrunedByTheirMarks) {
  JarPathBeanSet& registry = GetJarPathRegistry();
  registry.addJarPath("/a.jar", "K");
  registry.addJarPath("/b.jar", "K");  // the first path of a key stays
  EXPECT_EQ(registry.getJarPath("K"), "/a.jar");
  EXPECT_EQ(registry.getJarPath("k"), "");
  EXPECT_EQ(registry.getJarPath("missing"), "");

  // Unmarked entries before, between and after the marked ones go.
  for (const char* key : {"A1", "A2", "M1", "B1", "B2", "M2", "C1"}) registry.addJarPath(std::string("/") + key, key);
  registry.mark("M1");
  registry.mark("M2");
  registry.mark("nothing");
  EXPECT_EQ(Paths(), (std::set<std::string>{"/M1", "/M2"}));
  registry.remove_unmarked();
  EXPECT_EQ(registry.getJarPath("K"), "");
  EXPECT_EQ(registry.getJarPath("A1"), "");
  EXPECT_EQ(registry.getJarPath("C1"), "");
  EXPECT_EQ(registry.getJarPath("M2"), "/M2");
  // Two keys of one archive give it once.
  registry.addJarPath("/M1", "again");
  registry.mark("again");
  EXPECT_EQ(Paths(), (std::set<std::string>{"/M1", "/M2"}));
  registry.cleanJarPath();
  EXPECT_TRUE(Paths().empty());
}

// The cases that read or write "beanpaths.ini" beside this program.
class ClassPathFile : public JarPaths {
 protected:
  void SetUp() override {
    JarPaths::SetUp();
    std::filesystem::remove_all(GetClassPathFileName());
    const char* saved = std::getenv("CLASSPATH");
    hadClassPath_ = saved != nullptr;
    if (hadClassPath_) savedClassPath_ = saved;
  }
  void TearDown() override {
    std::filesystem::remove_all(GetClassPathFileName());
    if (hadClassPath_) {
      setenv("CLASSPATH", savedClassPath_.c_str(), 1);
    } else {
      unsetenv("CLASSPATH");
    }
    JarPaths::TearDown();
  }
  bool hadClassPath_ = false;
  std::string savedClassPath_;
};

TEST_F(ClassPathFile, TheClassPathIsTheVariableAndTheFilesLines) {
  EXPECT_EQ(GetClassPathFileName(),
            std::filesystem::path(QUORVEL_TEST_PROGRAM_DIRECTORY).append("beanpaths.ini").string());
  const std::string longLine = "/" + std::string(3000, 'l') + ".jar";
  test::WriteFile(GetClassPathFileName(), "/A.jar\n\n/B.jar\r\n" + longLine + "\n/C.jar\n");
  struct Case {
    const char* variable;  // null: not set
    const char* before;
    bool result;
    std::string after;
  } const cases[] = {
      {nullptr, "kept", false, "kept"},
      {"/x.jar:", "", true, "/x.jar:/A.jar:/B.jar:" + longLine + ":/C.jar"},
      {"/x.jar", "", true, "/x.jar:/A.jar:/B.jar:" + longLine + ":/C.jar"},
      {"", "kept", true, "kept:/A.jar:/B.jar:" + longLine + ":/C.jar"},
      {"", "", true, ":/A.jar:/B.jar:" + longLine + ":/C.jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "(unset)");
    if (c.variable != nullptr) {
      setenv("CLASSPATH", c.variable, 1);
    } else {
      unsetenv("CLASSPATH");
    }
    std::string classPath = c.before;
    EXPECT_EQ(GetClassPath(classPath), c.result);
    EXPECT_EQ(classPath, c.after);
  }
  // Without the file, the variable alone.
  std::filesystem::remove(GetClassPathFileName());
  setenv("CLASSPATH", "/x.jar", 1);
  std::string classPath;
  EXPECT_TRUE(GetClassPath(classPath));
  EXPECT_EQ(classPath, "/x.jar");
}

TEST_F(ClassPathFile, MarkedArchivesMissingFromTheClassPathAreAppendedToTheFile) {
  JarPathBeanSet& registry = GetJarPathRegistry();
  setenv("CLASSPATH", "/in/path.jar", 1);
  EXPECT_FALSE(NotFoundPathInClassPath());  // nothing marked
  EXPECT_FALSE(AddPath2ClassPath());
  registry.addJarPath("/in/path.jar", "present");
  registry.addJarPath("/new/one.jar", "missing");
  registry.addJarPath("/not/marked.jar", "unmarked");
  registry.mark("present");
  EXPECT_FALSE(NotFoundPathInClassPath());
  registry.mark("missing");
  EXPECT_TRUE(NotFoundPathInClassPath());
  EXPECT_TRUE(AddPath2ClassPath());
  EXPECT_EQ(test::ReadFile(GetClassPathFileName()), "/new/one.jar\n");
  EXPECT_FALSE(NotFoundPathInClassPath());
  EXPECT_FALSE(AddPath2ClassPath());  // nothing left to add
  EXPECT_EQ(test::ReadFile(GetClassPathFileName()), "/new/one.jar\n");
  // Without CLASSPATH every marked archive counts as missing, and nothing
  // is written.
  unsetenv("CLASSPATH");
  EXPECT_TRUE(NotFoundPathInClassPath());
  EXPECT_FALSE(AddPath2ClassPath());

  // A file that cannot be written fails and says why.
  std::filesystem::remove(GetClassPathFileName());
  std::filesystem::create_directory(GetClassPathFileName());
  testing::StandInLog().clear();
  EXPECT_FALSE(addPathsToFile({"/x.jar"}));
  EXPECT_NE(testing::StandInLog().find("1 JavaBean Handler: cannot open " + GetClassPathFileName()), std::string::npos)
      << testing::StandInLog();
}

TEST(DisplayNames, KindsOfDisplayName) {
  struct Case {
    const char* name;
    const char* identity;
    int kind;
    const char* shown;  // null: nothing written
  } const cases[] = {
      {"com.shop.Cart", "JavaBean://com.shop.Cart", 0, "Cart"},
      {"Cart", "JavaBean://Cart", 0, "Cart"},
      {"com.shop.Cart", "JavaBean://com.shop.Cart", 1, "com.shop.Cart"},
      {"com.shop.Cart", "JavaBean:///opt/jars/shop.jar", 2, "Cart (shop.jar)"},
      {"com.shop.Cart", "JavaBean://C:\\jars\\shop.jar", 2, "Cart (shop.jar)"},
      {"com.shop.Cart", "JavaBean://a\\b/c.jar", 2, "Cart (b/c.jar)"},
      {"com.shop.Cart", "JavaBean://shop.jar", 2, "Cart (shop.jar)"},
      {"com.shop.Cart", "no identity", 2, nullptr},
      {"com.shop.Cart", "JavaBean://x", 3, nullptr},
  };
  for (const Case& c : cases) {
    char out[64] = "untouched";
    EXPECT_EQ(GetDisplayName(c.name, c.identity, out, sizeof out, c.kind), c.shown != nullptr) << c.identity;
    EXPECT_STREQ(out, c.shown != nullptr ? c.shown : "untouched") << c.identity;
  }
  char out[8];
  EXPECT_FALSE(GetDisplayName(nullptr, "JavaBean://x", out, sizeof out, 0));
  EXPECT_FALSE(GetDisplayName("x", nullptr, out, sizeof out, 0));
  // A short buffer gets what fits, terminated.
  EXPECT_TRUE(GetDisplayName("a.VeryLongClassName", "JavaBean://x", out, sizeof out, 0));
  EXPECT_STREQ(out, "VeryLon");
}

// With the program's VM, its class path holding the plug-in's archive and
// the test beans.
class JarPathsInTheVm : public JarPaths {
 protected:
  void SetUp() override {
    JarPaths::SetUp();
    std::string reason;
    ASSERT_TRUE(testing::JavaVMReady(reason)) << reason;
    env_ = AttachNativeThread();
    ASSERT_NE(env_, nullptr);
  }
  JNIEnv* env_ = nullptr;
};

TEST_F(JarPathsInTheVm, BeanNamesOfAnArchiveByItsPathOrItsKey) {
  std::list<char*> names;
  EXPECT_EQ(GetBeanNames(env_, QUORVEL_TEST_ZBN7_JAR, names), 2);
  std::list<std::string> listed(names.begin(), names.end());
  EXPECT_EQ(listed, (std::list<std::string>{"BeanHandler", "ExitGuard"}));
  for (char* name : names) std::free(name);
  names.clear();

  GetJarPathRegistry().addJarPath(QUORVEL_TEST_ZBN7_JAR, "plug-in");
  EXPECT_EQ(GetBeanNames(env_, "plug-in", names), 2);
  for (char* name : names) std::free(name);
  names.clear();
  EXPECT_EQ(GetBeanNames(env_, "/no/such.jar", names), 0);
  EXPECT_TRUE(names.empty());
}

TEST_F(JarPathsInTheVm, ABeanIsAvailableWhenItsArchiveIsRegisteredOrTheVmFindsIt) {
  EXPECT_TRUE(IsValidBeanName("JavaBean://beans.Shape"));
  EXPECT_FALSE(IsValidBeanName("JavaBean://beans.Elsewhere"));
  GetJarPathRegistry().addJarPath("/opt/beans/elsewhere.jar", "beans.Elsewhere");
  EXPECT_TRUE(IsValidBeanName("JavaBean://beans.Elsewhere"));
  EXPECT_FALSE(IsValidBeanName("JavaBean://"));
  EXPECT_FALSE(IsValidBeanName(nullptr));
}

}  // namespace
}  // namespace quorvel::meta_object::handlers::bean
