// Conditions, loops and scripts evaluated by the tag language engine itself.
#include <gtest/gtest.h>

#include <fstream>

#include "run_support.h"
#include "support/temp_dir.h"
#include "zml/engine.h"
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  // The engine itself, with no tag class registered.
  EngineTest() {
    // The engine is built before the application gets its address, and so before a request can
    // evaluate anything with it.
    engine.Build();
    harness.application.engine = &engine;
  }

  std::string Run(const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before RunFile reads it.
    std::ofstream(folder.file("t.zaf"), std::ios::binary) << text;
    harness.SetFolder(folder.str());
    // The request is kept in the fixture so that a test can look at errors and variables after the
    // run; the next Run replaces it.
    request = harness.NewRequest();
    return RunFile(harness, *request, "t.zaf", {20, 10000});
  }

  test::TempDir folder;
  // Members are destroyed in reverse order: the request goes first, then the harness, then the
  // engine that the harness's application points to. Keep this order.
  zml::Engine engine;
  Harness harness;
  std::unique_ptr<ZafRequest> request;
};

// Builds a file whose output tells which way the condition went: "yes;after" or "no;after". After
// stands beside the two branches, so its text shows that the run went on. CDATA lets an expression
// contain < and > without escapes.
std::string IfFile(const std::string& expression) {
  return AppFile("<ActionRef Ref=\"I\"><ActionRef Ref=\"Yes\"/></ActionRef><ActionRef Ref=\"E\"><ActionRef Ref=\"No\"/>"
                 "</ActionRef><ActionRef Ref=\"After\"/>",
                 "<IfAction ID=\"I\"><Expression><![CDATA[" + expression + "]]></Expression></IfAction>"
                 "<ResultAction ID=\"Yes\"><ResultsOutput Ref=\"y\"/></ResultAction><ElseAction ID=\"E\"/>"
                 "<ResultAction ID=\"No\"><ResultsOutput Ref=\"n\"/></ResultAction>"
                 "<ResultAction ID=\"After\"><ResultsOutput Ref=\"a\"/></ResultAction>",
                 "<Output ID=\"y\">yes;</Output><Output ID=\"n\">no;</Output><Output ID=\"a\">after</Output>");
}

TEST_F(EngineTest, ConditionsAreCalculated) {
  EXPECT_EQ(Run(IfFile("2 > 1")), "yes;after");
  // The brackets give 2 * 3 = 6, which is not 7, so the else branch speaks. The last case shows
  // that a plain 0 counts as false.
  EXPECT_EQ(Run(IfFile("(1 + 1) * 3 = 7")), "no;after");
  EXPECT_EQ(Run(IfFile("'abc' = 'abc'")), "yes;after");
  EXPECT_EQ(Run(IfFile("0")), "no;after");
}

TEST_F(EngineTest, ABadExpressionTakesTheElsePartAndStopsTheRequest) {
  // The operand after + is absent. The output stays empty, without even the text of After.
  EXPECT_EQ(Run(IfFile("1 +")), "");
  ASSERT_EQ(request->GetErrorCount(), 1u);
  // The calculator records its own error (-18, the engine's number).
  EXPECT_EQ(request->ErrorCodes()[0], -18);
}

TEST_F(EngineTest, ForLoopsAndScripts) {
  EXPECT_EQ(Run(AppFile("<ActionRef Ref=\"F\"><ActionRef Ref=\"Say\"/></ActionRef>",
                        "<ForAction ID=\"F\" Direction=\"Down\"><LoopVariable>k</LoopVariable><Start>3</Start>"
                        "<Stop>1</Stop><Increment>1</Increment></ForAction><ResultAction ID=\"Say\">"
                        "<ResultsOutput Ref=\"s\"/></ResultAction>",
                        "<Output ID=\"s\">.</Output>")),
            "...");
  // The loop body runs with k at 3, 2 and 1, hence three dots. The last step takes k to 0, below
  // the stop value, and it keeps that value after the loop.
  EXPECT_EQ(request->Get("k"), "0");

  EXPECT_EQ(Run(AppFile("<ActionRef Ref=\"S\"/>", "<ScriptAction ID=\"S\"><Script>var a = 1;</Script></ScriptAction>")),
            "");
  EXPECT_EQ(request->GetErrorCount(), 0u);
  // This Run made a new request, so the error count and resultSet belong to the script alone. The
  // variable ends up holding the script's own text.
  EXPECT_EQ(request->Get("resultSet"), "var a = 1;");
}

}  // namespace
}  // namespace quorvel::zaf::testing
