// The flow, assignment, presentation and script actions.
#include <gtest/gtest.h>

#include <fstream>

#include "support/action_kinds.h"
#include "support/temp_dir.h"
#include "xml/dom1/document.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/actions/null_action.h"
#include "zaf/name_mangler.h"

#include "run_support.h"
#include "variable/array.h"
#include "zaf/actions/assign_action.h"
#include "zaf/actions/branch_action.h"
#include "zaf/actions/conditional_action.h"
#include "zaf/actions/for_action.h"
#include "zaf/actions/presentation_action.h"
#include "zaf/actions/script_action.h"
#include "zaf/zaf_errors.h"
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

using namespace actions;

// Run and Load both work with the current request, so variables set on it beforehand are seen by
// the file, and errors stay on it until Fresh replaces it. Googletest builds a new fixture for
// each test, so changes to the harness do not reach the next one.
class ActionsTest : public ::testing::Test {
 protected:
  // Writes the file to the test's folder and runs it; a test that would
  // loop for ever stops at the action limit.
  std::string Run(const std::string& text, RunOptions options = {20, 10000}) {
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before RunFile opens it.
    std::ofstream(fixtures.file("t.zaf"), std::ios::binary) << text;
    harness.SetFolder(fixtures.str());
    return RunFile(harness, *request, "t.zaf", options);
  }
  // The returned specification is reached through the file object, so the caller has to keep that
  // object alive while using the pointer.
  const Action::Specification* Load(ActionFile& file, const std::string& text, const char* name) {
    EXPECT_EQ(LoadText(file, text, request.get()), 0);
    return file.FindAction(name, nullptr)->Spec();
  }
  // A new request: no errors, no variables of the last one.
  void Fresh() { request = harness.NewRequest(); }

  test::TempDir fixtures;
  // Declared before the request because the request is made from it. Members are destroyed in
  // reverse order, so the harness also outlives the request.
  Harness harness;
  std::unique_ptr<ZafRequest> request = harness.NewRequest();
};

// ---- common fields ----

TEST_F(ActionsTest, CommonFieldsAreReadAndPartlyCopied) {
  ActionFile file{test::ActionKinds()};
  const Action::Specification* action =
      Load(file,
           AppFile("<ActionRef Ref=\"R\"/>",
                   "<ResultAction ID=\"R\" PushResults=\"tRuE\" Expanded=\"yes\"><ResultSet Name=\"rows\" Type=\"DOM\"/>"
                   "<Comments>note</Comments><ResultsOutput Ref=\"a\"/><NoResultsOutput Ref=\"B\"/>"
                   "<ErrorOutput Ref=\"c\"/></ResultAction>",
                   "<Output ID=\"a\">yes</Output><Group><Output ID=\"b\">none</Output></Group><Output ID=\"c\">bad</Output>"),
           "R");
  // PushResults is written tRuE and still counts as true, while yes for Expanded does not: the
  // word true is matched without regard to case and other words mean false.
  EXPECT_TRUE(action->GetPushResults());
  EXPECT_FALSE(action->GetExpanded());
  EXPECT_STREQ(action->GetResultSetName().GetTextEx(), "rows");
  EXPECT_STREQ(action->GetResultSetType().GetTextEx(), "DOM");
  EXPECT_STREQ(action->GetComments().GetTextEx(), "note");
  ZoText text;
  EXPECT_STREQ(action->GetOutputText(text, request.get()).GetTextEx(), "yes");
  // Ref "B" finds the output with ID "b" inside a Group, so the lookup ignores case and also
  // searches below the first level of Outputs.
  action->GetNoResultsOutput(text);
  EXPECT_STREQ(text.GetTextEx(), "none");
  action->GetErrorOutput(text);
  EXPECT_STREQ(text.GetTextEx(), "bad");
  EXPECT_FALSE(action->GetKey().GetUsableDataSize() == 0);

  // The copy is equal although its key, result-set name and result-set type are empty. Equals
  // therefore leaves these three out, and code that works on a clone cannot rely on them. The name
  // and the PushResults flag do survive.
  std::unique_ptr<Action::Specification> copy = action->Clone();
  EXPECT_TRUE(copy->Equals(*action));
  EXPECT_STREQ(copy->GetKey().GetTextEx(), "");
  EXPECT_STREQ(copy->GetResultSetName().GetTextEx(), "");
  EXPECT_STREQ(copy->GetResultSetType().GetTextEx(), "");
  EXPECT_STREQ(copy->Name().GetTextEx(), "R");
  EXPECT_TRUE(copy->GetPushResults());

  ZoText key;
  // The pool key is the four letters taken as one number with the first letter highest: 0x6E756C6C
  // is 1853189228 in decimal.
  EXPECT_TRUE(action->GetPoolKey(key));
  EXPECT_STREQ(key.GetTextEx(), "1853189228");  // 'null'
  ZoText prefix;
  ZoText detail;
  action->GetLogLabel(prefix, detail);
  EXPECT_STREQ(prefix.GetTextEx(), "[Results Action] ");
}

TEST_F(ActionsTest, MissingOutputStopsTheReadBeforeLaterOutputs) {
  // Works on the parsed document and one specification instead of a whole ActionFile, because the
  // half-read specification has to be examined after the failure.
  auto document = Parse(AppFile("", "<ResultAction ID=\"R\"><ResultsOutput Ref=\"gone\"/><NoResultsOutput Ref=\"n\"/>"
                                    "</ResultAction>",
                                "<Output ID=\"n\">none</Output>"));
  // These are plain pointers into the tree held by document, which therefore has to stay in scope
  // until the read is done.
  xml::dom1::Element* root = document->getDocumentElement();
  xml::dom1::Element* action = xml::dom1::FindElementByAttribute(root, "ID", "R");
  xml::dom1::Element* outputs = xml::dom1::FindChildElement(root, "Outputs");
  auto spec = std::make_unique<actions::NullAction::Specification>();
  // ResultsOutput is looked up first, and its reference "gone" has no match, so reading ends
  // there. "n" does exist, yet its text is never fetched, which the empty NoResultsOutput below
  // shows.
  EXPECT_EQ(spec->ReadElement(document.get(), action, outputs, nullptr, ApplicationMangler()), kErrCorrupt);
  ZoText text;
  spec->GetNoResultsOutput(text);
  EXPECT_STREQ(text.GetTextEx(), "");
  // Without a ResultSet the result-set name and type stay empty.
  EXPECT_STREQ(spec->GetResultSetName().GetTextEx(), "");
}

// ---- conditions ----

TEST_F(ActionsTest, ConditionsDecideWhichBranchRuns) {
  // Yes hangs under the If action and After follows it, so the output tells whether the branch ran
  // and whether the run went on afterwards.
  const std::string file = AppFile(
      "<ActionRef Ref=\"I\"><ActionRef Ref=\"Yes\"/></ActionRef><ActionRef Ref=\"After\"/>",
      "<IfAction ID=\"I\"><Expression><![CDATA[<@VAR v>]]></Expression></IfAction>"
      "<ResultAction ID=\"Yes\"><ResultsOutput Ref=\"y\"/></ResultAction>"
      "<ResultAction ID=\"After\"><ResultsOutput Ref=\"a\"/></ResultAction>",
      "<Output ID=\"y\">yes;</Output><Output ID=\"a\">after</Output>");
  request->Set("v", "0");
  EXPECT_EQ(Run(file), "after");
  // Only zero is false here; a negative number selects the branch just as a positive one does.
  request->Set("v", "-3");
  EXPECT_EQ(Run(file), "yes;after");
  // The expression cannot be calculated. The error ends the run, so not even After writes its
  // text.
  request->Set("v", "1 +");
  EXPECT_EQ(Run(file), "");
  // The same request served all three runs, so a count of one also shows that the first two
  // reported nothing.
  ASSERT_EQ(request->GetErrorCount(), 1u);
  EXPECT_EQ(request->ErrorCodes()[0], kErrExpression);
}

TEST_F(ActionsTest, AnEmptyResultCountsAsTrue) {
  // Stands in for the engine and reports success while leaving no text, a result that is neither a
  // number nor an error.
  class EmptyCalculator : public FakeEngine {
   public:
    int Calculate(Request&, ZoText& expression) override {
      expression.Clear();
      return 0;
    }
  } calculator;
  // The calculator is local to this test while the harness lives on until the fixture is
  // destroyed. The harness's own engine is put back at the end so that no pointer to the dead
  // calculator remains.
  harness.application.engine = &calculator;
  EXPECT_EQ(Run(AppFile("<ActionRef Ref=\"I\"><ActionRef Ref=\"Yes\"/></ActionRef>",
                        "<IfAction ID=\"I\"><Expression>x</Expression></IfAction>"
                        "<ResultAction ID=\"Yes\"><ResultsOutput Ref=\"y\"/></ResultAction>",
                        "<Output ID=\"y\">yes</Output>")),
            "yes");
  harness.application.engine = &harness.engine;
}

TEST_F(ActionsTest, WhileRepeatsUntilItsConditionFails) {
  // The body shows n and then adds 1. The loop's own output w is written at each test of the
  // condition, also the last one that fails: n = 0, 1 and 2 give w0, w1 and w2, and n = 3 gives
  // the closing w.
  request->Set("n", "0");
  EXPECT_EQ(Run(AppFile("<ActionRef Ref=\"W\"><ActionRef Ref=\"Show\"/><ActionRef Ref=\"Step\"/></ActionRef>",
                        "<WhileAction ID=\"W\"><Expression><![CDATA[<@VAR n> < 3]]></Expression>"
                        "<ResultsOutput Ref=\"w\"/></WhileAction><ResultAction ID=\"Show\"><ResultsOutput Ref=\"s\"/>"
                        "</ResultAction><AssignAction ID=\"Step\"><AssignItem><Name>n</Name><Value><![CDATA[<@CALC "
                        "EXPR=\"<@VAR n>+1\">]]></Value><Scope>local</Scope></AssignItem></AssignAction>",
                        "<Output ID=\"w\">w</Output><Output ID=\"s\"><![CDATA[<@VAR n>]]></Output>")),
            "w0w1w2w");
}

TEST_F(ActionsTest, ConditionalEqualityAndInfoLimits) {
  // The right side is 200 characters long on purpose, to go past what the info record keeps. Here
  // the operator and conjunction are child elements.
  const std::string info = "<ExpressionInfo><ExpLeft>a</ExpLeft><Operator>=</Operator><ExpRight>" +
                           std::string(200, 'r') + "</ExpRight><Conjunction>AND</Conjunction></ExpressionInfo>";
  // The same two settings given as attributes of ExpressionInfo instead of child elements; the
  // reader has to accept both forms.
  const std::string whileInfo = "<ExpressionInfo Conjunction=\"OR\" Operator=\"&lt;\"><ExpLeft>a</ExpLeft>"
                                "<ExpRight>b</ExpRight></ExpressionInfo>";
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file,
                     AppFile("<ActionRef Ref=\"I1\"/><ActionRef Ref=\"I2\"/><ActionRef Ref=\"W\"/>",
                             "<IfAction ID=\"I1\"><Expression>1</Expression>" + info + "</IfAction>"
                             "<IfAction ID=\"I2\"><Expression>1</Expression>" + info +
                                 "<ExpressionInfo><ExpLeft>x</ExpLeft></ExpressionInfo></IfAction>"
                                 "<WhileAction ID=\"W\"><Expression>0</Expression>" + whileInfo + "</WhileAction>"),
                     request.get()),
            0);
  const auto* first = dynamic_cast<const IfAction::Specification*>(file.FindAction("I1")->Spec());
  const auto* second = file.FindAction("I2")->Spec();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->GetExpressionInfo().size(), 1u);
  // Of the 200 characters only the first 127 are kept, and the load still succeeds: a long value
  // is cut, not refused.
  EXPECT_EQ(std::string(first->GetExpressionInfo()[0].expRight), std::string(127, 'r'));
  EXPECT_STREQ(first->GetExpressionInfo()[0].conjunction, "AND");
  // Both actions have the expression 1 and the same first info record. The extra record of I2 is
  // what makes them differ, so Equals has to compare the info lists too.
  EXPECT_FALSE(first->Equals(*second));
  EXPECT_TRUE(first->Equals(*first->Clone()));
  const auto* loop = dynamic_cast<const WhileAction::Specification*>(file.FindAction("W")->Spec());
  ASSERT_EQ(loop->GetExpressionInfo().size(), 1u);
  EXPECT_STREQ(loop->GetExpressionInfo()[0].conjunction, "OR");
  EXPECT_STREQ(loop->GetExpressionInfo()[0].op, "<");
  EXPECT_TRUE(first->HasNoElsePart());
  ZoText prefix;
  ZoText detail;
  first->GetLogLabel(prefix, detail);
  EXPECT_STREQ(prefix.GetTextEx(), "[If Action] ");
  EXPECT_STREQ(detail.GetTextEx(), "1");
  // Uses the same two texts again. The exact comparison holds only because GetLogLabel replaces
  // the old content instead of adding to it.
  loop->GetLogLabel(prefix, detail);
  EXPECT_STREQ(prefix.GetTextEx(), "[While Loop Action] ");
}

// ---- For ----

TEST_F(ActionsTest, ForLoopCounts) {
  // The body is what the passes print, and after is the value left in k once the loop has ended.
  struct Case {
    const char* direction;
    const char* start;
    const char* stop;
    const char* increment;
    const char* body;
    const char* after;
  } cases[] = {
      {"Up", "1", "3", "1", "1,2,3,", "4"},
      {"", "05", "6", "1", "05,6,", "7"},
      {"Down", "3", "1", "1", "3,2,1,", "0"},
      {"up", "5", "1", "1", "", "5"},
      {"Up", "1", "10", "4", "1,5,9,", "13"},
      {"Down", "-1", "-3", "1", "-1,-2,-3,", "-4"},
  };
  for (const Case& c : cases) {
    // Without a new request, k from the case before would still be set and could hide a loop that
    // never assigns its variable.
    Fresh();
    const std::string text = AppFile(
        "<ActionRef Ref=\"F\"><ActionRef Ref=\"Say\"/></ActionRef>",
        std::string("<ForAction ID=\"F\" Direction=\"") + c.direction + "\"><LoopVariable>k</LoopVariable><Start>" +
            c.start + "</Start><Stop>" + c.stop + "</Stop><Increment>" + c.increment +
            "</Increment></ForAction><ResultAction ID=\"Say\"><ResultsOutput Ref=\"s\"/></ResultAction>",
        "<Output ID=\"s\"><![CDATA[<@VAR k>,]]></Output>");
    EXPECT_EQ(Run(text), c.body) << c.start << " " << c.direction;
    EXPECT_EQ(request->Get("k"), c.after) << c.start << " " << c.direction;
    EXPECT_TRUE(request->GetErrorCount() == 0);
  }
}

TEST_F(ActionsTest, ForLoopVariableScopeNamesAndLimits) {
  // Scope and name come from metatags; the scope defaults to local.
  request->Set("which", "counter");
  // The variable sc is not set, so the scope text becomes empty. The name comes from which, so the
  // loop steps counter, and the output has to read 1 and 2 from there.
  EXPECT_EQ(Run(AppFile("<ActionRef Ref=\"F\"><ActionRef Ref=\"Say\"/></ActionRef>",
                        "<ForAction ID=\"F\"><Scope><![CDATA[<@VAR sc>]]></Scope><LoopVariable><![CDATA[<@VAR which>]]>"
                        "</LoopVariable><Start>1</Start><Stop>2</Stop><Increment>1</Increment></ForAction>"
                        "<ResultAction ID=\"Say\"><ResultsOutput Ref=\"s\"/></ResultAction>",
                        "<Output ID=\"s\"><![CDATA[<@VAR counter>]]></Output>")),
            "12");

  // Increment 0 runs until the action limit.
  Run(AppFile("<ActionRef Ref=\"F\"><ActionRef Ref=\"Say\"/></ActionRef>",
              "<ForAction ID=\"F\"><LoopVariable>k</LoopVariable><Start>1</Start><Stop>2</Stop><Increment>0</Increment>"
              "</ForAction><ResultAction ID=\"Say\"/>"),
      {20, 100});
  // The value stays at 1 and never passes the stop of 2, so the limit is the only thing that ends
  // this loop.
  EXPECT_TRUE(request->HasError(kErrActionLimit));

  // A name that substitutes to nothing: the store refuses it.
  Fresh();
  Run(AppFile("<ActionRef Ref=\"F\"><ActionRef Ref=\"Say\"/></ActionRef>",
              "<ForAction ID=\"F\"><LoopVariable><![CDATA[<@VAR nothing>]]></LoopVariable><Start>1</Start>"
              "<Stop>2</Stop><Increment>1</Increment></ForAction><ResultAction ID=\"Say\"><ResultsOutput Ref=\"s\"/>"
              "</ResultAction>",
              "<Output ID=\"s\">ran</Output>"));
  // The refusal is reported once, not once for each value from 1 to 2. This count needs the new
  // request above, since the limit error of the run before would be included otherwise.
  ASSERT_EQ(request->GetErrorCount(), 1u);
  EXPECT_EQ(request->ErrorCodes()[0], kErrBadVariableName);
}

TEST_F(ActionsTest, ForWithoutLoopVariableGetsAFreshNameAndLogsItsSteps) {
  // Neither loop names a variable, and B has no start, stop or increment either; the file still
  // loads.
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file,
                     AppFile("<ActionRef Ref=\"A\"/><ActionRef Ref=\"B\"/>",
                             "<ForAction ID=\"A\"><Start>1</Start><Stop>1</Stop><Increment>1</Increment></ForAction>"
                             "<ForAction ID=\"B\" Direction=\"Down\"/>"),
                     request.get()),
            0);
  const auto* a = dynamic_cast<const ForAction::Specification*>(file.FindAction("A")->Spec());
  const auto* b = dynamic_cast<const ForAction::Specification*>(file.FindAction("B")->Spec());
  // rfind with position 0 can only match at the very beginning, so this tests for a prefix.
  EXPECT_EQ(std::string(a->GetLoopVariable().GetTextEx()).rfind("__loop_var", 0), 0u);
  // The generated names must differ. Two nested loops that shared one name would step the same
  // variable and upset each other's count.
  EXPECT_NE(std::string(a->GetLoopVariable().GetTextEx()), std::string(b->GetLoopVariable().GetTextEx()));
  // The direction is kept as a sign, with -1 for Down.
  EXPECT_EQ(b->GetDirection(), -1);
  EXPECT_FALSE(a->Equals(*b));

  // The steps are written only when the log level is high enough, so it has to be raised before
  // the run.
  harness.application.loggingLevel = 2;
  EXPECT_EQ(Run(AppFile("<ActionRef Ref=\"F\"/>",
                        "<ForAction ID=\"F\"><LoopVariable>k</LoopVariable><Start>1</Start><Stop>1</Stop>"
                        "<Increment>1</Increment></ForAction>")),
            "");
  std::vector<std::string> steps;
  for (const std::string& line : harness.application.log) {
    // Keeps just the lines of the loop and cuts off whatever stands before the label, so the
    // comparison does not depend on how a log line begins.
    if (line.find("[For Loop Action]") != std::string::npos) steps.push_back(line.substr(line.find("[For Loop Action]")));
  }
  // One pass from 1 to 1 logs two steps: the value on entering the pass and the exit.
  ASSERT_EQ(steps.size(), 2u);
  // The expected text is 25 characters long and the exit text below is 26. Comparing only that
  // much leaves the rest of the line open.
  EXPECT_EQ(steps[0].substr(0, 25), "[For Loop Action] F (k=1)");
  EXPECT_EQ(steps[1].substr(0, 26), "[For Loop Action] F (Exit)");

  ActionFile bad{test::ActionKinds()};
  // An unknown direction is refused while loading, unlike the empty one in ForLoopCounts, which
  // counts up.
  EXPECT_EQ(LoadText(bad, AppFile("<ActionRef Ref=\"F\"/>", "<ForAction ID=\"F\" Direction=\"Sideways\"/>"), request.get()),
            kErrCorrupt);
}

// ---- Branch ----

TEST_F(ActionsTest, BranchLogDetails) {
  struct Case {
    const char* element;
    const char* detail;
  } cases[] = {
      {"<BranchAction ID=\"B\"><ActionName>Top</ActionName></BranchAction>", "to Top without return "},
      {"<BranchAction ID=\"B\" IsReturn=\"True\"><ActionName>Top</ActionName><DocumentName>d.zaf</DocumentName>"
       "</BranchAction>",
       "to Top at d.zaf with return "},
      {"<BranchAction ID=\"B\"><DocumentName>d.zaf</DocumentName></BranchAction>",
       "to  the beginning of d.zaf without return "},
  };
  for (const Case& c : cases) {
    ActionFile file{test::ActionKinds()};
    // Top is placed in the file for every case, so the branches that name it have a real action to
    // point to.
    const Action::Specification* branch =
        Load(file, AppFile("<ActionRef Ref=\"Top\"/><ActionRef Ref=\"B\"/>", std::string("<ResultAction ID=\"Top\"/>") + c.element),
             "B");
    ZoText prefix;
    ZoText detail;
    branch->GetLogLabel(prefix, detail);
    EXPECT_STREQ(prefix.GetTextEx(), "[Branch Action] ");
    EXPECT_STREQ(detail.GetTextEx(), c.detail);
  }
}

// ---- Assign ----

TEST_F(ActionsTest, AssignItemsBecomeAssignTags) {
  // The expected text is the complete tag, including its double spaces, so any change in how the
  // tag is put together shows up here.
  struct Case {
    const char* items;
    const char* text;
  } cases[] = {
      {"<AssignItem><Name>x</Name><Value>5</Value><Scope>user</Scope></AssignItem>",
       "<@ASSIGN SCOPE=user NAME='x' VALUE='5'>"},
      {"<AssignItem><Name>x</Name><Value>5</Value><Scope>Default</Scope></AssignItem>", "<@ASSIGN 'x' '5'>"},
      {"<AssignItem><Name>x</Name><Value>5</Value></AssignItem>", "<@ASSIGN SCOPE= NAME='x' VALUE='5'>"},
      {"<Cookie Secure=\"True\"><Name>c</Name><Value>v</Value><Expiry>10</Expiry><Path>/</Path></Cookie>",
       "<@ASSIGN SCOPE=Cookie NAME='c' VALUE='v'  EXPIRES=\"<@TOGMT <@SECSTOTS <@CALC EXPR=\"<@TSTOSECS "
       "<@CURRENTTIMESTAMP>>+600\" >> FORMAT=datetime:http>\" PATH=\"/\"  SECURE=\"yes\" >"},
      {"<Cookie><Name>c</Name><Value>v</Value><Domain>example.org</Domain></Cookie>",
       "<@ASSIGN SCOPE=Cookie NAME='c' VALUE='v'  DOMAIN=\"example.org\"  PATH=\"\"  SECURE=\"no\" >"},
      {"<AssignItem><Name>c</Name><Value>v</Value><Scope>cookie</Scope></AssignItem>",
       "<@ASSIGN SCOPE=cookie NAME='c' VALUE='v'>"},
      {"<AssignItem><Name/><Value>5</Value></AssignItem><Other/>", ""},
      {"<AssignItem><Name>a</Name><Value/><Scope>s</Scope></AssignItem>"
       "<AssignItem><Name>b</Name><Value>It's</Value><Scope>s</Scope></AssignItem>",
       "<@ASSIGN SCOPE=s NAME='a' VALUE=''><@ASSIGN SCOPE=s NAME='b' VALUE='It<@SQ>s'>"},
  };
  for (const Case& c : cases) {
    ActionFile file{test::ActionKinds()};
    const Action::Specification* assign =
        Load(file, AppFile("<ActionRef Ref=\"A\"/>", std::string("<AssignAction ID=\"A\">") + c.items + "</AssignAction>"), "A");
    // The text comes from the node built while loading; nothing is run, so the tags inside the
    // values are still unresolved.
    EXPECT_EQ(Output(assign->GetNode()), c.text) << c.items;
  }
}

TEST_F(ActionsTest, QuotingForTags) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "''"},
      {"It's", "'It<@SQ>s'"},
      {"say \"hi\"", "'say <@DQ>hi<@DQ>'"},
      {"'abc'", "'abc'"},
      {"\"abc\"", "'abc'"},
      {"<@VAR a>'s", "'<@VAR a>'s'"},
      {"@@a'", "'@@a''"},
      {"x</@IF>'", "'x</@IF>''"},
      {"''a'b''", "''a<@SQ>b''"},
      {"'", "'<@SQ>'"},
  };
  for (const Case& c : cases) {
    ZoText out;
    QuoteForTag(c.in, out);
    EXPECT_STREQ(out.GetTextEx(), c.out) << c.in;
  }
}

TEST_F(ActionsTest, AssignEqualityOutputReferenceAndRun) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file,
                     AppFile("<ActionRef Ref=\"A\"/><ActionRef Ref=\"B\"/><ActionRef Ref=\"C\"/><ActionRef Ref=\"D\"/>",
                             "<AssignAction ID=\"A\"><AssignItem><Name>c</Name><Scope>cookie</Scope></AssignItem>"
                             "</AssignAction><AssignAction ID=\"B\"><AssignItem><Name>c</Name><Scope>cookie</Scope>"
                             "</AssignItem></AssignAction><AssignAction ID=\"C\"><AssignItem><Name>c</Name>"
                             "<Scope>Cookie</Scope></AssignItem></AssignAction><AssignAction ID=\"D\"><AssignItem>"
                             "<Name>c</Name></AssignItem><ResultsOutput Ref=\"o\"/></AssignAction>",
                             "<Output ID=\"o\">replaced</Output>"),
                     request.get()),
            0);
  const Action::Specification* a = file.FindAction("A")->Spec();
  // A and B have different IDs but the same items, so the ID plays no part in equality.
  EXPECT_TRUE(a->Equals(*file.FindAction("B")->Spec()));
  // Only the case of the scope differs, cookie against Cookie, and that is enough to make them
  // unequal.
  EXPECT_FALSE(a->Equals(*file.FindAction("C")->Spec()));
  EXPECT_TRUE(a->Equals(*a->Clone()));
  // D has an item as well, but its own ResultsOutput takes the place of the generated assign tag.
  EXPECT_EQ(Output(file.FindAction("D")), "replaced");

  // The value 'quoted' brings its own quotes, which serve as the tag's quotes and are not stored.
  // The items run in order, so r can already read the q assigned just before it and becomes
  // quoted!.
  EXPECT_EQ(Run(AppFile("<ActionRef Ref=\"A\"/><ActionRef Ref=\"Show\"/>",
                        "<AssignAction ID=\"A\"><AssignItem><Name>q</Name><Value>'quoted'</Value><Scope>Default</Scope>"
                        "</AssignItem><AssignItem><Name>r</Name><Value><![CDATA[<@VAR q>!]]></Value><Scope>local</Scope>"
                        "</AssignItem></AssignAction><ResultAction ID=\"Show\"><ResultsOutput Ref=\"o\"/></ResultAction>",
                        "<Output ID=\"o\"><![CDATA[<@VAR q>|<@VAR r>]]></Output>")),
            "quoted|quoted!");
}

// ---- Presentation ----

TEST_F(ActionsTest, PresentationIncludesItsPage) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file,
                     AppFile("<ActionRef Ref=\"P\"/><ActionRef Ref=\"Q\"/>",
                             "<PresentationAction ID=\"P\"><PagePath>page.html</PagePath></PresentationAction>"
                             "<PresentationAction ID=\"Q\" UseOther=\"true\"><PagePath>page.html</PagePath>"
                             "<ServerPath>/pages/</ServerPath></PresentationAction>"),
                     request.get()),
            0);
  // Without a ServerPath the page is placed behind the APPFILEPATH tag, which is still unresolved
  // in this text. With UseOther the given path is simply put in front of the page name.
  EXPECT_EQ(Output(file.FindAction("P"), request.get()), "<@INCLUDE <@APPFILEPATH>page.html>");
  EXPECT_EQ(Output(file.FindAction("Q"), request.get()), "<@INCLUDE /pages/page.html>");
  EXPECT_FALSE(file.FindAction("P")->Spec()->Equals(*file.FindAction("Q")->Spec()));
  ZoText prefix;
  ZoText detail;
  file.FindAction("Q")->Spec()->GetLogLabel(prefix, detail);
  EXPECT_STREQ(prefix.GetTextEx(), "[Presentation Action] ");
  // The label names the server path when another one is used; otherwise it speaks of the beginning
  // of the page.
  EXPECT_STREQ(detail.GetTextEx(), "to page.html at /pages/");
  file.FindAction("P")->Spec()->GetLogLabel(prefix, detail);
  EXPECT_STREQ(detail.GetTextEx(), "to the beginning of page.html");
  // Takes away the application's files, after which the same action P has to give empty text
  // instead of an include tag. The harness belongs to this test alone, so nothing needs to be put
  // back.
  harness.application.files = nullptr;
  EXPECT_EQ(request->GetApplication().GetApplicationFiles(), nullptr);
  EXPECT_EQ(Output(file.FindAction("P"), request.get()), "");
}

// ---- Script ----

TEST_F(ActionsTest, ScriptLanguagesAndSwitch) {
  // The type is pasted in as ready attribute text, so it brings its own leading space, and an
  // empty string leaves the attribute out. The second action prints resultSet, which makes the
  // script's result visible as the output of the run.
  const auto script = [](const char* type) {
    return AppFile("<ActionRef Ref=\"S\"/><ActionRef Ref=\"Show\"/>",
                   std::string("<ScriptAction ID=\"S\"") + type +
                       "><Script><![CDATA[alert('<@VAR who>');]]></Script><Scope>page</Scope></ScriptAction>"
                       "<ResultAction ID=\"Show\"><ResultsOutput Ref=\"o\"/></ResultAction>",
                   "<Output ID=\"o\"><![CDATA[<@VAR resultSet>]]></Output>");
  };
  request->Set("who", "me");
  EXPECT_EQ(Run(script("")), "alert('me');");
  // Has to be read before the next run, which would add to the counter. One script means one
  // substitution.
  EXPECT_EQ(harness.engine.scriptSubstitutions, 1u);

  // An unset switch allowed the first script. ON in capitals and a type in lower case have to work
  // just the same.
  harness.application.SetSystem("javaScriptSwitch", "ON");
  EXPECT_EQ(Run(script(" Type=\"javascript\"")), "alert('me');");

  harness.application.SetSystem("javaScriptSwitch", "off");
  // The output is of no interest here; the refusal is looked for in the request's errors.
  Run(script(""));
  EXPECT_TRUE(request->HasError(kErrFeatureDisabled));
  EXPECT_EQ(request->Detail(kErrFeatureDisabled), "Javascript is not available");

  for (const char* other : {" Type=\"VBScript\"", " Type=\"applescript\""}) {
    // The error from the run above has the same code, so without a new request this check would
    // pass even if nothing were refused.
    Fresh();
    Run(script(other));
    EXPECT_TRUE(request->HasError(kErrFeatureDisabled)) << other;
  }

  ActionFile bad{test::ActionKinds()};
  // VBScript and applescript are known types that load and are refused when run. Perl is not
  // known, so the file does not load at all.
  EXPECT_EQ(LoadText(bad, script(" Type=\"Perl\"")), kErrCorrupt);
}

TEST_F(ActionsTest, ScriptResultsAndEquality) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file,
                     AppFile("<ActionRef Ref=\"S\"/><ActionRef Ref=\"T\"/>",
                             "<ScriptAction ID=\"S\" Block=\"True\"><Script><![CDATA[<@VAR nothing>]]></Script>"
                             "</ScriptAction><ScriptAction ID=\"T\"><Script>x</Script></ScriptAction>"),
                     request.get()),
            0);
  // The script of S consists of one variable that is never set, so it becomes empty text once it
  // is prepared.
  const auto* empty = dynamic_cast<const ScriptAction::Specification*>(file.FindAction("S")->Spec());
  EXPECT_TRUE(empty->GetBlock());
  EXPECT_FALSE(empty->Equals(*file.FindAction("T")->Spec()));
  EXPECT_TRUE(empty->Equals(*empty->Clone()));

  // The generator is made from the specification and the request. Prepare comes first, because the
  // script's text has to be ready before results can be fetched.
  auto generator = empty->CreateGenerator(request.get(), nullptr);
  generator->Prepare();
  EXPECT_EQ(generator->Execute(), 0);
  variable::Array results("resultSet", "", nullptr, 0, 0);
  // Starts at -1 so that the 0 below can only have been written by FetchResults.
  int code = -1;
  // The caller's array is filled and the same pointer comes back, so no second array has to be
  // released.
  EXPECT_EQ(generator->FetchResults(&results, code), &results);
  EXPECT_EQ(code, 0);
  // An empty script gives an array without rows or columns, not one cell with empty text.
  EXPECT_EQ(results.GetRows(), 0u);
  EXPECT_EQ(results.GetColumns(), 0u);

  auto filled = file.FindAction("T")->Spec()->CreateGenerator(request.get(), nullptr);
  filled->Prepare();
  // The array that was just left empty is used again and grows to one row for the script's single
  // value.
  ASSERT_EQ(filled->FetchResults(&results, code), &results);
  EXPECT_EQ(results.GetRows(), 1u);
  ZoText cell;
  // Rows and columns count from 1, so this is the first and only cell.
  EXPECT_TRUE(results.GetCellText(1, 1, cell));
  EXPECT_STREQ(cell.GetTextEx(), "x");
  ZoText described;
  filled->Describe(described);
  EXPECT_STREQ(described.GetTextEx(), "x");
  EXPECT_TRUE(filled->ProducesResults());
  EXPECT_FALSE(filled->IsKept());
  EXPECT_EQ(filled->Restart(), 0);
}

}  // namespace
}  // namespace quorvel::zaf::testing
