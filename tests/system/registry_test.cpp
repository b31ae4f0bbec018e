/*
 * Exercises a registry kept as an INI-like text file, both through Registry objects and through
 * the free functions that work on the file in one call. A Registry holds its keys in memory: Load
 * fills it from the file, and Save writes it back. The tests cover lookup rules, parse errors,
 * edits, refused input, failed saves and edits by several processes at once. Each test points the
 * environment variable at a file in its own temporary directory, so the system-wide registry is
 * never touched.
 */
#include "system/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorvel::system {
namespace {

using test::ReadFile;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the path is set; the file does not exist until a test writes it.
    path = dir.file("registry.ini");
    setenv(kRegistryEnvironmentVariable, path.c_str(), 1);
  }
  void TearDown() override { unsetenv(kRegistryEnvironmentVariable); }
  // Binary mode keeps the \r\n and \n endings exactly as given.
  void Write(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

  test::TempDir dir;
  std::string path;
};

TEST_F(RegistryTest, FileComesFromTheEnvironmentWithADefault) {
  EXPECT_EQ(Registry::GetRegistryFilePath(), path);
  // An empty variable counts as unset, so both cases give the default path.
  setenv(kRegistryEnvironmentVariable, "", 1);
  EXPECT_EQ(Registry::GetRegistryFilePath(), "/etc/quorvel/registry.ini");
  unsetenv(kRegistryEnvironmentVariable);
  EXPECT_EQ(Registry::GetRegistryFilePath(), "/etc/quorvel/registry.ini");
}

TEST_F(RegistryTest, ReadsKeysAndValuesIgnoringCase) {
  // The sample mixes CRLF and LF endings, a root prefix that lookups leave out, blanks around '=',
  // and two spellings of the Services key that must be treated as one.
  Write("; installed by hand\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Configuration]\r\n"
        "Path = /opt/quorvel/Configuration\r\n"
        "\n"
        "[software\\nobrant software\\quorvel server 7\\services]\n"
        "@=main\n"
        "[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Services\\main]\n"
        "[SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\main]\n"
        "TypesSupported=7\n"
        "CategoryCount=0x6\n"
        "EventMessageFile=/usr/sbin/quorvel\n");
  std::string value;
  EXPECT_TRUE(ReadRegistryValue(kConfigurationKey, kPathValue, value));
  EXPECT_EQ(value, "/opt/quorvel/Configuration");
  Registry r;
  ASSERT_TRUE(r.Load()) << r.GetLastError();
  EXPECT_TRUE(r.GetValue(kServicesKey, kDefaultValueName, value));
  EXPECT_EQ(value, "main");
  EXPECT_TRUE(r.GetValue(kConfigurationKey, "PATH", value));
  EXPECT_FALSE(r.GetValue(kConfigurationKey, "Missing", value));
  EXPECT_FALSE(r.GetValue("SOFTWARE\\Other", kPathValue, value));
  const std::string source = std::string(kEventLogKey) + "\\main";
  std::uint32_t n = 0;
  EXPECT_TRUE(r.GetNumber(source.c_str(), kTypesSupportedValue, n));
  EXPECT_EQ(n, 7u);
  // Numbers may be decimal or hexadecimal: 0x6 reads as 6.
  EXPECT_TRUE(r.GetNumber(source.c_str(), kCategoryCountValue, n));
  EXPECT_EQ(n, 6u);
  // The value exists but is a path, so reading it as a number fails.
  EXPECT_FALSE(r.GetNumber(source.c_str(), kEventMessageFileValue, n));
  EXPECT_TRUE(r.KeyExists(kServicesKey));
  EXPECT_TRUE(r.KeyExists(kProductKey));  // a parent of recorded keys
  EXPECT_TRUE(r.KeyExists("SYSTEM\\CurrentControlSet"));
  // Parents match by whole path components; a mere beginning of CurrentControlSet is not a key.
  EXPECT_FALSE(r.KeyExists("SYSTEM\\CurrentControl"));
  EXPECT_EQ(r.GetSubKeyNames(kServicesKey), std::vector<std::string>{"main"});
  // Names keep the spelling under which the file first gives them, hence the lower-case
  // "services".
  EXPECT_EQ(r.GetSubKeyNames(kProductKey), (std::vector<std::string>{"Configuration", "services"}));
}

TEST_F(RegistryTest, MissingFileIsEmptyAndBadLinesAreNamed) {
  Registry r;
  EXPECT_TRUE(r.Load());
  EXPECT_FALSE(r.KeyExists(kServicesKey));
  std::string value;
  EXPECT_FALSE(ReadRegistryValue(kConfigurationKey, kPathValue, value));

  const struct {
    const char* content;
    const char* reason;
  } bad[] = {
      {"Path=/x\n", "line 1: value before any key"},
      {"[A]\nno equals sign\n", "line 2: expected name=value"},
      {"[A\n", "line 1: a key lacks its closing ']'"},
      {"[ ]\n", "line 1: empty key"},
  };
  // One object is loaded again for each bad file. The error must name both the line and the file,
  // and a failed Load must leave no key behind, not even the "A" that was read before the bad
  // line.
  for (const auto& b : bad) {
    Write(b.content);
    EXPECT_FALSE(r.Load());
    EXPECT_NE(r.GetLastError().find(b.reason), std::string::npos) << r.GetLastError();
    EXPECT_NE(r.GetLastError().find(path), std::string::npos);
    EXPECT_FALSE(r.KeyExists("A"));
  }
}

TEST_F(RegistryTest, EditsSurviveARoundTrip) {
  const std::string service = std::string(kServicesKey) + "\\web one";
  ASSERT_TRUE(WriteRegistryValue(kConfigurationKey, kPathValue, "/srv/q/Configuration"));
  ASSERT_TRUE(WriteRegistryValue(kServicesKey, "@", "web one"));
  ASSERT_TRUE(CreateRegistryKey(service.c_str()));
  ASSERT_TRUE(EditRegistry([](Registry& r) {
    const std::string source = std::string(kEventLogKey) + "\\web one";
    // The callback returns true only if both changes were accepted; the second is not tried after
    // a failed first.
    return r.SetNumber(source.c_str(), kTypesSupportedValue, 7) &&
           r.SetValue(source.c_str(), kEventMessageFileValue, "/usr/sbin/quorvel");
  }));
  Registry r;
  ASSERT_TRUE(r.Load());
  std::string value;
  EXPECT_TRUE(r.GetValue(kServicesKey, kDefaultValueName, value));
  EXPECT_EQ(value, "web one");
  EXPECT_TRUE(r.KeyExists(service.c_str()));
  EXPECT_NE(ReadFile(path).find("[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Services]\n@=web one\n"),
            std::string::npos);

  // The key removed here has a subkey, "web one", which must go with it while the Configuration
  // key stays.
  ASSERT_TRUE(DeleteRegistryKey(kServicesKey));  // with its subkeys
  std::string error;
  EXPECT_FALSE(DeleteRegistryKey(kServicesKey, &error));
  EXPECT_NE(error.find("No registry key"), std::string::npos);
  // r still holds the state from before the deletion until it loads again.
  ASSERT_TRUE(r.Load());
  EXPECT_FALSE(r.KeyExists(service.c_str()));
  EXPECT_TRUE(r.GetValue(kConfigurationKey, kPathValue, value));
  EXPECT_EQ(value, "/srv/q/Configuration");
  // This changes r in memory only; the second call finds nothing left to delete.
  EXPECT_TRUE(r.DeleteValue(kConfigurationKey, kPathValue));
  EXPECT_FALSE(r.DeleteValue(kConfigurationKey, kPathValue));
}

TEST_F(RegistryTest, RefusesWhatTheFileCannotHold) {
  Registry r;
  // Each of these would read back as something else: a line break starts a new line, '=' ends the
  // name early, brackets clash with the key syntax, ';' starts a comment, and outer blanks are
  // trimmed.
  EXPECT_FALSE(r.SetValue("A", "Path", "two\nlines"));
  EXPECT_FALSE(r.SetValue("A", "a=b", "x"));
  EXPECT_FALSE(r.SetValue("A[1]", "Path", "x"));
  EXPECT_FALSE(r.SetValue("A", ";comment", "x"));
  EXPECT_FALSE(r.SetValue("A", "Path", " padded"));
  EXPECT_FALSE(r.CreateKey(""));
  // A refused value must not create its key as a side effect.
  EXPECT_FALSE(r.KeyExists("A"));
  EXPECT_FALSE(r.GetLastError().empty());
}

TEST_F(RegistryTest, FailedSaveKeepsTheOldFile) {
  ASSERT_TRUE(WriteRegistryValue("A", "v", "1"));
  const std::string before = ReadFile(path);
  // A path given to the constructor takes the place of the one from the environment. The missing
  // directory makes Save fail, while SetValue still succeeds in memory.
  Registry r(dir.file("no-such-dir/registry.ini"));
  ASSERT_TRUE(r.SetValue("A", "v", "2"));
  EXPECT_FALSE(r.Save());
  EXPECT_NE(r.GetLastError().find("No such file or directory"), std::string::npos) << r.GetLastError();
  EXPECT_EQ(ReadFile(path), before);
}

// Installers in several processes at once lose none of each other's keys.
TEST_F(RegistryTest, ConcurrentEditsAreNotLost) {
  // Reading, changing and writing the file must happen as one step across processes. If two
  // children read the same old content, the later write would drop the other's key, and fewer than
  // 25 subkeys would remain under some parent.
  constexpr int kProcesses = 4, kEdits = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kEdits; ++i) {
        const std::string key = "Test\\p" + std::to_string(p) + "\\k" + std::to_string(i);
        // _exit keeps the child from running the rest of the test program inherited through fork.
        if (!CreateRegistryKey(key.c_str())) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Registry r;
  ASSERT_TRUE(r.Load());
  for (int p = 0; p < kProcesses; ++p)
    EXPECT_EQ(r.GetSubKeyNames(("Test\\p" + std::to_string(p)).c_str()).size(), size_t{kEdits});
}

}  // namespace
}  // namespace quorvel::system
