// @SCRIPT in the request's JavaScript engine, the custom tag list and
// reload, and the tags that are not offered.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tag_package.h"
#include "support/temp_dir.h"
#include "system/exceptions.h"
#include "system/tick_clock.h"
#include "tags_fixture.h"
#include "zml/custom_tag_sets.h"
#include "zml/custom_tags.h"

namespace quorvel::tagstest {
namespace {

// The server's own set and one application's set, as the server hands
// them out to its engine; reloads are counted.
class Packages : public zml::CustomTagSets {
public:
  zml::CustomTags* Find(const ZoText&, const ZoText&) override { return nullptr; }
  // Each set handed out counts as one lock, which the caller gives back through Release. An index
  // past the end gives null and takes no lock, so a caller can walk the sets until null.
  zml::CustomTags* At(size_t index) override {
    if (index >= sets.size()) return nullptr;
    ++locks;
    return sets[index];
  }
  void Release(const zml::CustomTags*) override { --locks; }
  // Only notes the scope it was asked for and reports success; the sets stay as they are.
  bool Reload(const ZoText& scope, Request&) override {
    reloads.push_back(scope.GetTextEx());
    return true;
  }

  // Not owned: the sets must outlive their use here. Their order is the order in which the tags
  // are listed.
  std::vector<zml::CustomTags*> sets;
  std::vector<std::string> reloads;
  int locks = 0;
};

class PackagesApplication : public TagsApplication {
public:
  // tagEngine_ is already built when this body runs, so the base's engine pointer can be turned to
  // it.
  PackagesApplication() { engine = tagEngine_.get(); }

  Packages packages;

private:
  // Declared after packages, whose address it takes, and so destroyed before it.
  std::unique_ptr<zml::Engine> tagEngine_ = MakeTagsEngine(&packages);
};

class ScriptTagsTest : public TagsTest {
protected:
  void SetUp() override {
    TagsTest::SetUp();
    application.SetSystem("javaScriptSwitch", "on");
    application.SetSystem("queryTimeout", "60");
  }
};

// Tags in a script's body are substituted before it runs: with x as 21 the script is var n = 21; n
// * 2, which gives 42. A failing script leaves empty text and -51.
TEST_F(ScriptTagsTest, ScriptsGiveValuesAndShareGlobalsWithinARequest) {
  CheckPages({
      {"[<@SCRIPT EXPR='1+2'>]", "[3]", {}},
      {"[<@SCRIPT LANGUAGE=javascript EXPR=\"'a' + 'b'\">]", "[ab]", {}},
      {"[<@SCRIPT>var n = <@VAR x>; n * 2</@SCRIPT>]", "[42]", {}},
      {"[<@SCRIPT EXPR='var g = 5; g'>,<@SCRIPT EXPR='g + 1'>]", "[5,6]", {}},
      {"[<@SCRIPT LANGUAGE=vbscript EXPR=x>]", "[]", {-22}},
      {"[<@SCRIPT EXPR='1 +'>]", "[]", {-51}},
      {"[<@SCRIPT EXPR='throw new Error(\"boom\")'>]", "[]", {-51}},
      {"[<@SCRIPT>]", "[<@SCRIPT>]", {}},
  },
             [](TagsRequest& r) { r.SetVariable("x", "21"); });

  // The next request starts with a fresh context.
  CheckPages({{"[<@SCRIPT EXPR='typeof g'>]", "[undefined]", {}}});

  request.Run([](TagsRequest& r) {
    EXPECT_EQ(r.Substitute("<@SCRIPT EXPR='nosuch + 1'>"), "");
    // ASSERT, because the next line reads the first error.
    ASSERT_EQ(r.GetErrorCount(), 1u);
    EXPECT_NE(std::string(r.GetError(0)->message2.GetTextEx()).find("nosuch is not defined"), std::string::npos);
  });
}

// With the switch off the tag stays in the page and records -401, unlike a script that runs and
// fails.
TEST_F(ScriptTagsTest, ScriptsNeedTheSwitch) {
  application.SetSystem("javaScriptSwitch", "off");
  request.Run([](TagsRequest& r) {
    EXPECT_EQ(r.Substitute("[<@SCRIPT EXPR='1+2'>]"), "[<@SCRIPT EXPR='1+2'>]");
    ASSERT_EQ(r.ErrorCodes(), std::vector<int>{-401});
    EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(), "JavaScript is not available");
  });
}

TEST_F(ScriptTagsTest, AnEndlessScriptIsStoppedByTheTimeLimit) {
  application.SetSystem("queryTimeout", "1");
  request.Run([](TagsRequest& r) {
    // Starts the time limit's clock now, so time spent before this point is not counted.
    r.SetStartTime(GetTickCountEx());
    bool stopped = false;
    try {
      r.Substitute("<@SCRIPT EXPR='while (true) {}'>");
    } catch (ExError* error) {
      // The error is thrown as a pointer, so the catcher owns it: its type is tested first, then
      // it is deleted.
      stopped = dynamic_cast<ExTimeoutError*>(error) != nullptr;
      delete error;
    }
    EXPECT_TRUE(stopped);
    // The time-out is recorded as an error as well as thrown.
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-28});
  });
}

// JAVA stays in the page without an error, while DOCS is removed and records -401.
TEST_F(ScriptTagsTest, UnofferedTags) {
  CheckPages({
      {"a<@JAVA>b", "a<@JAVA>b", {}},
      {"a<@DOCS>b", "ab", {-401}},
  });
}

TEST(CustomTagListTest, TagsOfEachSetByScopeAndReloads) {
  // This test has no fixture, so it starts the tags itself.
  StartTags();
  test::TempDir dir;
  const auto load = [&](zml::CustomTags& tags, const char* folder, const std::string& package) {
    const std::string path = dir.file(folder);
    std::filesystem::create_directory(path);
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before Load reads the folder.
    std::ofstream(path + "/p.xml") << test::TagPackageFile(package);
    ASSERT_EQ(tags.Load(path.c_str()), 0);
  };
  const std::string object = "<objectdef id=\"o\" type=\"ZCF\"><name>x.zcf</name></objectdef>";
  zml::CustomTags system, site;
  // This flag makes the set's tags show the scope System; site, without it, shows Application.
  system.SetSystemWide(true);
  load(system, "system", test::TagPackage("Tools", object, test::TagDef("HAMMER", "o", "Hit")));
  load(site, "site", test::TagPackage("Site", object, test::TagDef("BANNER", "o", "Show") + test::TagDef("FOOTER", "o", "Show")));

  PackagesApplication application;
  application.packages.sets = {&system, &site};
  TagsRequest request{application};
  request.Run([&](TagsRequest& r) {
    const auto list = [&](const char* scope) {
      // The list is an array, so it is assigned to a variable and read back as text: the heading,
      // a bar, then rows divided by semicolons.
      r.Substitute(std::string("<@ASSIGN list '<@CUSTOMTAGS SCOPE=") + scope + ">'>");
      return r.ArrayText("list");
    };
    // An empty scope lists both sets. The two calls below pick one each, and the scope's letter
    // case does not matter.
    EXPECT_EQ(list("''"), "Tag Name,Package Name,Scope|HAMMER,Tools,System;BANNER,Site,Application;FOOTER,Site,Application");
    EXPECT_EQ(list("SYSTEM"), "Tag Name,Package Name,Scope|HAMMER,Tools,System");
    EXPECT_EQ(list("application"), "Tag Name,Package Name,Scope|BANNER,Site,Application;FOOTER,Site,Application");
    EXPECT_TRUE(r.ErrorCodes().empty());
    EXPECT_EQ(r.Substitute("[<@CUSTOMTAGS SCOPE=global>]"), "[<@CUSTOMTAGS SCOPE=global>]");
    // No error had been recorded before, so -26 comes from the unknown scope alone.
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-26});
    EXPECT_EQ(r.Substitute("[<@RELOADCUSTOMTAGS>][<@RELOADCUSTOMTAGS SCOPE=application>]"), "[][]");
  });
  // Every set taken through At has been released by now, also after the call with the unknown
  // scope.
  EXPECT_EQ(application.packages.locks, 0);
  // A reload without a scope arrives as an empty text.
  EXPECT_EQ(application.packages.reloads, (std::vector<std::string>{"", "application"}));
}

}  // namespace
}  // namespace quorvel::tagstest
