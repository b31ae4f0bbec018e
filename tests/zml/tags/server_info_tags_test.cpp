// The tags that tell a page which application file runs it.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/action_kinds.h"
#include "support/action_run_request.h"
#include "system/server_statistics.h"
#include "tags_fixture.h"
#include "zaf/action_file.h"
#include "zaf/action_run.h"
#include "zaf/execution_stack.h"

namespace quorvel::tagstest {
namespace {

// Evaluates tags that report the running application file, the server's figures and the registered
// application, and tags that act on the server, by substituting pages inside a served request and
// comparing the text. One fixture binds an action run to its request and lets the test push frames
// on that run's stack by hand. The other uses an application whose overrides return fixed figures
// and record their arguments, so a test can compare both what a tag writes and what reached the
// application. Both start the shared tag engine first, and each page is evaluated within Run.
class ServerInfoTagsTest : public ::testing::Test {
protected:
  void SetUp() override { StartTags(); }

  // The frame holds its file by shared pointer, so it can be returned and passed on without
  // another owner for the file. The directory is given separately from the path and ends in a
  // slash, the form expected from @APPFILEPATH.
  static zaf::ExecutionStack::Frame FrameOf(int kind, const char* path, const char* directory) {
    zaf::ExecutionStack::Frame frame;
    frame.ownFile = std::make_shared<zaf::ActionFile>(kind, test::ActionKinds());
    frame.requestedPath = path;
    frame.directory = directory;
    return frame;
  }

  // Declared before the request, which takes it in its constructor, and so also destroyed after
  // it.
  TagsApplication application;
  // The request runs its files in the action run bound to it.
  test::WithActionRun<TagsRequest> request{application};
};

TEST_F(ServerInfoTagsTest, TheApplicationFileNearestTheTop) {
  request.Run([](TagsRequest& r) {
    zaf::ActionRun* run = zaf::ActionRun::Of(r);
    // A failed ASSERT returns from this lambda only, which is enough to keep a null run from being
    // used on the next line.
    ASSERT_NE(run, nullptr);
    zaf::ExecutionStack* stack = &run->GetActionStack();
    // The first expectation needs a stack without frames, so this comes before any page is
    // evaluated.
    stack->Reset(20, 0);
    // No file runs: @APPFILE stays in the text, the others give nothing.
    EXPECT_EQ(r.Substitute("<@APPFILE>[<@APPFILEPATH>][<@APPFILENAME>]"), "<@APPFILE>[][]");

    ASSERT_TRUE(stack->Push(FrameOf(zaf::ActionFile::kApplicationFile, "/shop/main.zaf", "/shop/")));
    ASSERT_TRUE(stack->Push(FrameOf(zaf::ActionFile::kApplicationFile, "/shop/lib/cart.zaf", "/shop/lib/")));
    // A class method's frame is passed over.
    ASSERT_TRUE(stack->Push(FrameOf(zaf::ActionFile::kClassFile, "/zcf/item.zcf", "/zcf/")));
    // The search goes from the top down: item.zcf is a class file, so cart.zaf answers although
    // main.zaf lies below it. The name is the part of the path after the last slash.
    EXPECT_EQ(r.Substitute("[<@APPFILE>][<@APPFILEPATH>][<@APPFILENAME>]"),
              "[/shop/lib/cart.zaf][/shop/lib/][cart.zaf]");
    // The first Pop removes the class frame and the second the cart.zaf frame, which leaves
    // main.zaf as the nearest application file.
    stack->Pop();
    stack->Pop();
    EXPECT_EQ(r.Substitute("[<@APPFILE>][<@APPFILEPATH>][<@APPFILENAME>]"), "[/shop/main.zaf][/shop/][main.zaf]");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

// A server as the information tags see it: statistics, caches, the
// application registry and the configuration.
class InfoApplication : public TagsApplication {
public:
  InfoApplication() {
    // The process id makes the name differ between test programs that run at the same time.
    statistics.Create(("quorvel-infotags-" + std::to_string(getpid())).c_str());
    SetSystem("configPasswd", "s3cret");
  }
  void GetConfigurationName(ZoText& out) override { out = "Shop Server"; }
  ServerStatistics* GetStatistics() override { return &statistics; }
  // Only these two slots are set; the status test reads them back as NumCachedDocs 3 and
  // SizeCachedWsdl 4096.
  void GetCacheFigures(CacheFigures& figures) override {
    figures.entries[0] = 3;
    figures.bytes[2] = 4096;
  }
  // Returns 7 whatever is asked for, so a 7 in the page shows that the tag passes on the
  // application's count. The joined arguments tell the calls apart.
  size_t PurgeCache(Request&, const ZoText& path, const ZoText& types, const ZoText& name) override {
    purges.push_back(std::string(path.GetTextEx()) + "|" + types.GetTextEx() + "|" + name.GetTextEx());
    return 7;
  }
  void ListCachedFiles(Request&, const ZoText& path, const ZoText& types,
                       std::vector<std::vector<ZoText>>& rows) override {
    listed = std::string(path.GetTextEx()) + "|" + types.GetTextEx();
    rows.push_back({"/a.zaf", "ZAF", "d", "10", "now"});
    rows.push_back({"/b.inc", "Include", "d", "20", "then"});
  }
  bool ReloadConfiguration(Request&) override {
    ++reloads;
    return true;
  }
  // Each output may be null and is then skipped. An unknown key returns false and leaves the
  // outputs untouched. The path and name contain characters that HTML encoding would change, so
  // encoding would show in the result.
  bool GetApplicationInfo(const ZoText& key, ZoText* path, ZoText* name, ZoText* keyOut) override {
    if (!(key == "APP@shop")) return false;
    if (path != nullptr) *path = "/sites/<shop>/";
    if (name != nullptr) *name = "Shop & Co";
    if (keyOut != nullptr) *keyOut = key;
    return true;
  }

  ServerStatistics statistics;
  std::vector<std::string> purges;
  std::string listed;
  int reloads = 0;
};

class ServerFiguresTest : public ::testing::Test {
protected:
  void SetUp() override { StartTags(); }
  InfoApplication application;
  TagsRequest request{application};
};

TEST_F(ServerFiguresTest, StatusShowsTheServersFigures) {
  // Set before the request runs and read back through a name in lower case: the tag ignores the
  // case of figure names.
  application.statistics.SetValue(stats::NumQryServed, 12);
  request.Run([this](TagsRequest& r) {
    // Two variables of a single user: the page must count 2 variables, and the statistics 1 user.
    r.SetVariable("a", "1", "user");
    r.SetVariable("b", "2", "user");
    EXPECT_EQ(r.Substitute("<@SERVERSTATUS VALUE=numqryserved>"), "12");
    EXPECT_EQ(r.Substitute("<@SERVERSTATUS uptime>"), "0");
    // Heartbeat gives nothing when asked for by name, just like an unknown figure, and is also
    // absent from the full list below.
    EXPECT_EQ(r.Substitute("[<@SERVERSTATUS VALUE=nosuch>][<@SERVERSTATUS Heartbeat>]"), "[][]");
    // Refreshed before they are read.
    EXPECT_EQ(r.Substitute("<@SERVERSTATUS NumCachedDocs>/<@SERVERSTATUS SizeCachedWsdl>"), "3/4096");
    EXPECT_EQ(r.Substitute("<@SERVERSTATUS NumVarsShared>"), "2");
    EXPECT_NE(r.Substitute("<@SERVERSTATUS ProcessSize>"), "0");
    EXPECT_EQ(application.statistics.GetValue(stats::NumUsersShared), 1u);
    // Without a figure name the tag gives an array of name and value rows, stored here so that
    // ArrayText can read it.
    r.Substitute("<@ASSIGN all <@SERVERSTATUS>>");
    const std::string all = r.ArrayText("all");
    // Searching backwards from position 0 can match only at the start, so this compares the first
    // three rows and leaves the later, changing ones alone.
    EXPECT_EQ(all.rfind("Version,70;ProcessID," + std::to_string(getpid()) + ";UpTime,0;", 0), 0u) << all;
    EXPECT_NE(all.find(";QryLapsedTime,"), std::string::npos);
    EXPECT_EQ(all.find("Heartbeat"), std::string::npos);
    EXPECT_EQ(r.Substitute("<@VERSION>|<@SERVERNAME>"), "7.1.5|Shop Server");
    EXPECT_EQ(r.Substitute("<@PLATFORM>"), "Linux (64-bit)");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(ServerFiguresTest, ActingOnTheServerNeedsTheConfigurationPassword) {
  for (const char* page : {"<@CONFIGPATH>", "<@RELOADCONFIG>", "<@PURGECACHE>"}) {
    request.Run([page](TagsRequest& r) {
      EXPECT_EQ(r.Substitute(page), page);
      // Read before the second attempt, so the list holds just the one error of the first.
      EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-27});
      // A wrong password is no better.
      r.SetVariable("configPasswd", "S3cret", "user");
      // The password tried differs from the configured one only in the case of its first letter,
      // so the comparison must be exact.
      EXPECT_EQ(r.Substitute(page), page);
    });
  }
  EXPECT_EQ(application.reloads, 0);
  EXPECT_TRUE(application.purges.empty());
  request.Run([this](TagsRequest& r) {
    r.SetVariable("configPasswd", "s3cret", "user");
    EXPECT_EQ(r.Substitute("[<@RELOADCONFIG>]"), "[]");
    EXPECT_EQ(application.reloads, 1);
    EXPECT_EQ(r.Substitute("<@PURGECACHE>,<@PURGECACHE NAME=x TYPES=include>,<@PURGECACHE PATH=/p TYPES=zaf>"),
              "7,7,7");
    // A missing TYPES arrives as ALL, and so does TYPES=include, while zaf passes through as
    // written. A missing PATH or NAME arrives empty.
    EXPECT_EQ(application.purges, (std::vector<std::string>{"|ALL|", "|ALL|x", "/p|zaf|"}));
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(ServerFiguresTest, ApplicationDomainActionAndCaches) {
  request.Run([this](TagsRequest& r) {
    EXPECT_EQ(r.Substitute("[<@APPKEY>][<@APPNAME>][<@APPPATH>][<@DOMAIN>][<@CURRENTACTION>]"), "[][][][][]");
    r.SetApplicationKey("APP@shop");
    r.SetDomainName("shop.example");
    // Application texts are never HTML-encoded.
    ZoText text("<@APPKEY>|<@APPNAME>|<@APPPATH>|<@DOMAIN>");
    // Calls the engine directly because the Substitute helper passes other flags.
    SubstituteMetaTags(&r, text, kWholeText, false, true, false, false);
    EXPECT_STREQ(text.GetTextEx(), "APP@shop|Shop & Co|/sites/<shop>/|shop.example");
    EXPECT_EQ(r.Substitute("[<@CLASSNAME>][<@CLASSFILE>][<@CLASSFILEPATH>]"), "[][][]");
    r.Substitute("<@ASSIGN files <@CACHEDFILES TYPES=zaf PATH=/shop>>");
    EXPECT_EQ(r.ArrayText("files"), "/a.zaf,ZAF,d,10,now;/b.inc,Include,d,20,then");
    EXPECT_EQ(application.listed, "/shop|zaf");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(ServerFiguresTest, ActionResultsByColumn) {
  request.Run([](TagsRequest& r) {
    // The first entry becomes the column names in row 0, so 7 and 12.5 form data row 1. The tag is
    // given search1 and finds the variable with two underscores in front.
    r.SetArray("__search1", {{"id", "price"}, {"7", "12.5"}}, true);
    EXPECT_EQ(r.Substitute("<@ACTIONRESULT NAME=search1 NUM=2>"), "12.5");
    EXPECT_EQ(r.Substitute("<@ACTIONRESULT search1 1>"), "7");
    // Columns count from 1: 0, 3 of two, and a missing number each give nothing, without an error.
    EXPECT_EQ(r.Substitute("[<@ACTIONRESULT search1 0>][<@ACTIONRESULT search1 3>][<@ACTIONRESULT search1>]"),
              "[][][]");
    EXPECT_EQ(r.Substitute("[<@ACTIONRESULT nosuch 1>]"), "[]");
    EXPECT_EQ(r.Substitute("<@ACTIONRESULT search1 2 FORMAT=num:simple-integer>"), "12");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

}  // namespace
}  // namespace quorvel::tagstest
