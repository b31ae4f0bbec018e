// The control-flow tags evaluated through the engine.

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "support/provided_files.h"
#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

// Feeds pages of control-flow tags to the engine and compares the resulting text and error codes.
// Most tests pass CheckPages rows of page, expected text and expected codes; the others use
// request.Run to look at the request's state, time a pause or read what was sent early. Included
// pages come from one map that lives as long as the process. A test fills it and points
// application.files at the fixture's file source, after which ReadTestInclude answers the engine's
// lookups.
std::map<std::string, std::string>& IncludeFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

// Finds the file by its exact name. An unknown name returns -2 and leaves contents untouched,
// which the page for missing.txt shows as empty output without an error. The parsed-text parameter
// is never filled, so only raw text is offered.
int ReadTestInclude(Request&, const ZoText& name, ZoText& contents, std::shared_ptr<const zml::ParsedText>*) {
  auto found = IncludeFiles().find(name.GetTextEx());
  if (found == IncludeFiles().end()) return -2;
  contents = found->second.c_str();
  return 0;
}

class ControlFlowTagsTest : public TagsTest {
 protected:
  // Has no effect until a test assigns its address to application.files.
  test::ProvidedFiles includes{nullptr, &ReadTestInclude};
};

// @IFEQUAL ignores case, so a equals A. An @IF without its end tag comes back as written. @EXIT in
// a taken branch drops everything after it, so only the leading a is left.
TEST_F(ControlFlowTagsTest, Conditionals) {
  CheckPages({
      {"<@IF EXPR='1 = 1'>yes<@ELSE>no</@IF>", "yes", {}},
      {"<@IFEQUAL a A>same<@ELSE>different</@IFEQUAL>", "same", {}},
      {"<@IFEMPTY ''>empty</@IF>", "empty", {}},
      {"<@IF EXPR='1 = 2'>x", "<@IF EXPR='1 = 2'>x", {}},
      {"a<@IF EXPR='1'><@EXIT></@IF>b<@VAR c>", "a", {}},
  });
}

// STOP is inclusive, and a zero step or a range that runs against the step gives no passes. The
// nested page shows that @BREAK leaves only the inner loop: each outer pass prints 1 and then the
// semicolon. The last page ends on the largest signed 32-bit integer, so the loop must finish
// after two passes without counting beyond it.
TEST_F(ControlFlowTagsTest, CountedLoops) {
  CheckPages({
      {"<@FOR START=1 STOP=3><@CURROW>,</@FOR>", "1,2,3,", {}},
      {"<@FOR START=3 STOP=1 STEP=-1><@CURROW>,</@FOR>", "3,2,1,", {}},
      {"<@FOR START=2 STOP=2><@CURROW>,</@FOR>", "2,", {}},
      {"[<@FOR START=1 STOP=3 STEP=0>x</@FOR>]", "[]", {}},
      {"[<@FOR START=3 STOP=1>x</@FOR>]", "[]", {}},
      {"<@FOR START=-2 STOP=0><@CURROW>,</@FOR>", "-2,-1,0,", {}},
      {"<@FOR START=1 STOP=5><@IF EXPR='<@CURROW> = 3'><@BREAK></@IF><@CURROW></@FOR>", "12", {}},
      {"<@FOR START=1 STOP=3><@IF EXPR='<@CURROW> = 2'><@CONTINUE></@IF><@CURROW></@FOR>",
       "13",
       {}},
      {"<@FOR START=1 STOP=2><@FOR START=1 STOP=3><@IF EXPR='<@CURROW> = 2'><@BREAK></@IF>"
       "<@CURROW></@FOR>;</@FOR>",
       "1;1;",
       {}},
      {"<@FOR START=1 STOP=3>x</@FOR", "<@FOR START=1 STOP=3>x</@FOR", {}},
      {"<@FOR START=2147483646 STOP=2147483647>.</@FOR>", "..", {}},
  });
}

// @EXIT inside a loop also ends the @IF around it, so x, y and z are all lost. @BREAK and
// @CONTINUE outside a loop print nothing and cut nothing.
TEST_F(ControlFlowTagsTest, ExitsTravelOutwards) {
  CheckPages({
      {"<@IF EXPR=1><@FOR START=1 STOP=3><@CURROW><@EXIT>x</@FOR>y</@IF>z", "1", {}},
      {"[<@BREAK>]after", "[]after", {}},
      {"[<@CONTINUE>]after", "[]after", {}},
      {"a<@STOP>b", "ab", {}},
      // The exit flag that @STOP sets cuts the text after the loop too.
      {"<@FOR START=1 STOP=3><@CURROW><@STOP>x</@FOR>y", "1", {}},
      // A pass that records an error ends the loop and cuts what follows;
      // @CGINAME records its error in the values-only pre-pass as well.
      {"<@FOR START=1 STOP=3><@CURROW><@CGINAME>x</@FOR>after", "1<@CGINAME>x", {-55, -55}},
  });
  // A @STOP at page level sets both the stop mark and the exit flag, yet must leave no loop entry
  // on the row stack.
  request.Run([](TagsRequest& r) {
    r.Substitute("<@STOP>");
    EXPECT_TRUE(r.Actions().IsStopped());
    EXPECT_TRUE(r.Actions().GetExitFlag());
    EXPECT_FALSE(r.Actions().IsInLoop());
    EXPECT_TRUE(r.Actions().GetRowLoopStack().empty());
  });
}

// The condition is evaluated again before each pass, and @CURROW counts passes from 1: i runs from
// 0 to 3, giving three passes. A condition that fails to evaluate records its error once and the
// whole loop prints nothing.
TEST_F(ControlFlowTagsTest, WhileLoops) {
  CheckPages({
      {"[<@WHILE EXPR=''>x</@WHILE>]", "[]", {}},
      {"<@ASSIGN i 0><@WHILE EXPR='<@VAR i> < 3'><@++ i><@VAR i>,<@CURROW>;</@WHILE>",
       "1,1;2,2;3,3;",
       {}},
      {"[<@WHILE EXPR='1/0'>x</@WHILE>]", "[]", {-18}},
  });
}

TEST_F(ControlFlowTagsTest, LoopsStopAtTheRequestsTimeLimit) {
  // The limit is in seconds and belongs to the application, so it covers both of the next two
  // requests until it is set to 0.
  application.SetSystem("queryTimeout", "1");
  request.Run([](TagsRequest& r) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string result = r.Substitute("<@WHILE EXPR='1'>x</@WHILE>");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // A prefix test: rfind from position 0 returns 0 only if the text still begins with the loop's
    // opening tag.
    EXPECT_EQ(result.rfind("<@WHILE", 0), 0u);
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-28});
    EXPECT_LT(seconds, 5.0);
  });
  request.Run([](TagsRequest& r) {
    const auto begin = std::chrono::steady_clock::now();
    r.Substitute("<@SLEEP VALUE=60000>");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Fatal on purpose, because the next check reads the first error and needs it to exist.
    ASSERT_EQ(r.ErrorCodes(), std::vector<int>{-28});
    EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(), "Requests which take longer than 1 seconds are stopped.");
    EXPECT_LT(seconds, 3.0);
  });
  application.SetSystem("queryTimeout", "0");
  // Without a limit of its own, a pause ends when the server marks the
  // request as timed out.
  request.Run([](TagsRequest& r) {
    const auto begin = std::chrono::steady_clock::now();
    // The thread holds the request by reference, so it has to finish before this lambda returns.
    std::thread server([&r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      r.MarkTimedOut();
    });
    r.Substitute("<@SLEEP VALUE=60000>");
    // Destroying a thread that was not joined would terminate the whole test program.
    server.join();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-28});
    // Half of the 60-second pause, so passing proves that the pause was cut short even on a slow
    // machine.
    EXPECT_LT(seconds, 30.0);
  });
}

// An empty duration is an error and leaves the tag in the page, while 0 is a valid pause that
// prints nothing.
TEST_F(ControlFlowTagsTest, Sleep) {
  CheckPages({
      {"<@SLEEP VALUE=''>", "<@SLEEP VALUE=''>", {-1020}},
      {"[<@SLEEP 0>]", "[]", {}},
  });
  request.Run([](TagsRequest& r) {
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(r.Substitute("[<@SLEEP VALUE=250>]"), "[]");
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    // Allows 10 ms below the requested 250 for differences between clocks.
    EXPECT_GE(ms, 240);
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

// Case values compare without regard to case and may themselves contain tags. Comments between
// cases are skipped, but a @VAR there makes the switch come back as text, with the @VAR already
// replaced by its empty value.
TEST_F(ControlFlowTagsTest, Switch) {
  CheckPages({
      {"<@SWITCH EXPR='b'><@CASE VALUE='a'>1</@CASE><@CASE VALUE='B'>2</@CASE></@SWITCH>", "2", {}},
      {"[<@SWITCH EXPR='z'><@CASE VALUE='a'>1</@CASE></@SWITCH>]", "[]", {}},
      {"<@SWITCH EXPR=2><@COMMENT><@VAR x></@COMMENT><@CASE 1>one</@CASE><@CASE 2>two</@CASE>"
       "</@SWITCH>",
       "two",
       {}},
      {"<@SWITCH EXPR='a'><@VAR x><@CASE VALUE='a'>1</@CASE></@SWITCH>",
       "<@SWITCH EXPR='a'><@CASE VALUE='a'>1</@CASE></@SWITCH>",
       {}},
      {"<@ASSIGN v b><@SWITCH EXPR='<@VAR v>'><@CASE VALUE='<@UPPER b>'><@UPPER x></@CASE>"
       "</@SWITCH>",
       "X",
       {}},
  });
}

// The tags of a branch or case not taken never run: no counting, no
// assignment, no error; only the taken one's do.
TEST_F(ControlFlowTagsTest, BranchesNotTakenLeaveNoTrace) {
  // Each branch counts n and writes what it is; a refused assignment
  // records an error where it runs.
  const std::string bad = "<@ASSIGN x 1 SCOPE=nosuchscope>";
  // A branch that runs adds 1 to n, stores its name in took, leaves the refused assignment in the
  // output and prints its name.
  const auto branch = [&](const char* name) {
    return std::string("<@++ n><@ASSIGN NAME=took VALUE='") + name + "'>" + bad + name;
  };
  // Printed after each block: |1|c means that exactly one branch ran and it was c, while |0| means
  // that none did.
  const std::string tail = "|<@VAR n>|<@VAR took>";
  // The strings behind the c_str() pointers are temporaries that live until this whole call ends,
  // so the rows must not be moved into a variable declared beforehand. The fourth page has two
  // matching cases, and n staying at 1 shows that only the first runs.
  CheckPages(
      {
          {("<@IF EXPR=0>" + branch("a") + "<@ELSEIF EXPR=0>" + branch("b") + "<@ELSEIF EXPR=1>" +
            branch("c") + "<@ELSE>" + branch("d") + "</@IF>" + tail).c_str(),
           "<@ASSIGN x 1 SCOPE=nosuchscope>c|1|c",
           {-25}},
          {("<@IFEQUAL a b>" + branch("a") + "<@IF EXPR=1>" + branch("inner") + "<@ELSE>" +
            branch("e") + "</@IF><@ELSE>" + branch("f") + "</@IFEQUAL>" + tail).c_str(),
           "<@ASSIGN x 1 SCOPE=nosuchscope>f|1|f",
           {-25}},
          {("<@IF EXPR=0>" + branch("a") + "</@IF>" + tail).c_str(), "|0|", {}},
          {("<@SWITCH EXPR=2><@CASE 1>" + branch("one") + "</@CASE><@CASE 2>" + branch("two") +
            "</@CASE><@CASE 2>" + branch("again") + "</@CASE></@SWITCH>" + tail).c_str(),
           "<@ASSIGN x 1 SCOPE=nosuchscope>two|1|two",
           {-25}},
          {("<@SWITCH EXPR=3><@CASE 1>" + branch("one") + "</@CASE></@SWITCH>" + tail).c_str(), "|0|", {}},
      },
      [](TagsRequest& r) { r.SetVariable("n", "0"); });
}

// LITERAL=TRUE returns the file's text with its tags unevaluated. @COMMENT and @EXCLUDE both hide
// their body, but only @EXCLUDE runs it, so x is 1 afterwards.
TEST_F(ControlFlowTagsTest, IncludeCommentsAndLiterals) {
  application.files = &includes;
  IncludeFiles()["part.txt"] = "in <@UPPER a>";
  CheckPages({
      {"<@INCLUDE FILE='part.txt'>", "in A", {}},
      {"<@INCLUDE FILE='part.txt' LITERAL=TRUE>", "in <@UPPER a>", {}},
      {"[<@INCLUDE FILE='missing.txt'>]", "[]", {}},
      {"[<@INCLUDE FILE=''>]", "[]", {}},
      {"a<@COMMENT><@ASSIGN x 1></@COMMENT>b[<@VAR x>]", "ab[]", {}},
      {"a<@COMMENT>b", "a<@COMMENT>b", {}},
      {"a<@! anything at all>b", "ab", {}},
      {"a<@EXCLUDE><@ASSIGN x 1>text</@EXCLUDE>b<@VAR x>", "ab1", {}},
      {"<@LITERAL VALUE='<@VAR x>'>", "<@VAR x>", {}},
      {"<@TRUE><@FALSE>", "10", {}},
  });
}

TEST_F(ControlFlowTagsTest, ValuesOnlyPass) {
  request.Run([](TagsRequest& r) {
    ZoText text("<@LITERAL VALUE='<@VAR x>'><@COMMENT>c</@COMMENT><@! x><@TRUE><@FOR>x</@FOR>");
    // Rewrites text in place. Comments disappear in this pass, while @LITERAL, @TRUE and the loop
    // stay for the full one.
    SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
    EXPECT_STREQ(text.GetTextEx(), "<@LITERAL VALUE='<@VAR x>'><@TRUE><@FOR>x</@FOR>");
  });
  // The pre-pass evaluates once what does not depend on the pass.
  CheckPages({{"<@FOR START=1 STOP=3><@LITERAL VALUE='<@CURROW>'>|</@FOR>",
               "<@CURROW>|<@CURROW>|<@CURROW>|",
               {}}});
}

TEST_F(ControlFlowTagsTest, PushSendsPartialOutput) {
  request.Run([](TagsRequest& r) {
    r.sent.clear();
    // Output already waiting in the buffer has to leave with the first push, ahead of the page's
    // own text.
    r.GetOutputBuffer().SetEqualTo("head;", 5);
    // PUSH=2 sends after passes 2 and 4. The fifth pass and the text after the loop are not sent
    // but returned.
    const std::string rest = r.Substitute("pre<@FOR START=1 STOP=5 PUSH=2><@CURROW></@FOR>post");
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_EQ(r.sent[0], "head;pre12");
    EXPECT_EQ(r.sent[1], "34");
    EXPECT_EQ(rest, "5post");
  });
  request.Run(
      [](TagsRequest& r) {
        r.sent.clear();
        EXPECT_EQ(r.Substitute("<@FOR START=1 STOP=4 PUSH=1><@CURROW></@FOR>"), "1234");
        EXPECT_TRUE(r.sent.empty());
      },
      [](TagsRequest& r) { r.SetHeadRequest(true); });
}

}  // namespace
}  // namespace quorvel::tagstest
