/*
 * Drives conditional tags and array expressions through whole-page substitution, and calls
 * EvaluateCondition directly where its length and operand outputs matter. Every test body runs
 * inside EngineRequest::Run, because the request's scope keys exist only while a request is
 * served. Variables are set first, then a page is substituted and the remaining text compared.
 * Errors gather in the request until they are cleared, so a test can check them after one page or
 * after many.
 */
#include "zml/evaluate_condition.h"

#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "variable/array.h"

namespace quorvel::zmltest {
namespace {

// The request is built on the application, so the application has to be declared first; it is then
// also destroyed last.
class ConditionTest : public ::testing::Test {
protected:
  EngineApplication application;
  EngineRequest request{application};
};

TEST_F(ConditionTest, ExpandsTheChosenBranch) {
  struct Case {
    const char* page;
    const char* expected;
  };
  // The brackets show that only the block itself is replaced. '10' equals '10.0' because both are
  // compared as numbers, and "abc*" matches as a pattern. In the nested case the inner @ELSE
  // belongs to the inner block: the literal v is not empty, so Z is taken and X and W stay around
  // it, giving "XZW".
  const Case cases[] = {
      {"[<@IF EXPR='1 > 2' TRUE='big' FALSE='small'>]", "[small]"},
      {"[<@IF EXPR='3 > 2' TRUE='<@VAR v>' FALSE='small'>]", "[v]"},
      {"[<@IF x y>]", "[]"},
      {"[<@IF EXPR='0'>A<@ELSE>B</@IF>]", "[B]"},
      {"[<@IF EXPR='2'>A</@IF>]", "[A]"},
      {"[<@IF EXPR='0'>A</@IF>]", "[]"},
      {"[<@IF>A<@ELSE>B</@IF>]", "[B]"},
      {"[<@IF EXPR='0'>one<@ELSEIF EXPR='1'>two<@ELSE>three</@IF>]", "[two]"},
      {"[<@IF EXPR='0'>one<@ELSEIF EXPR='0'>two<@ELSE>three</@IF>]", "[three]"},
      {"[<@IF EXPR='0'>one<@ELSEIFEQUAL a A>two</@IF>]", "[two]"},
      {"[<@IF EXPR='0'>one<@ELSEIFEMPTY ''>two</@IF>]", "[two]"},
      {"[<@IF EXPR='0'>one<@ELSEIFNOTEMPTY ''>two<@ELSE>three</@IF>]", "[three]"},
      {"[<@IFEQUAL '10' '10.0'>eq<@ELSE>ne</@IF>]", "[eq]"},
      {"[<@IFEQUAL abc ABC>eq</@IFEQUAL>]", "[eq]"},
      {"[<@IFEQUAL abcdef abc*>eq<@ENDIF>]", "[eq]"},
      {"[<@IFEQUAL @@v v>eq<@ELSE>ne</@IF>]", "[eq]"},
      {"[<@IFEMPTY ''>empty</@IF>]", "[empty]"},
      {"[<@IFEMPTY @@none>empty</@IF>]", "[empty]"},
      {"[<@IFNOTEMPTY ' '>blank</@IF>]", "[blank]"},
      {"[<@IF EXPR='1'>X<@IFEMPTY v>Y<@ELSE>Z</@IF>W</@IF>]", "[XZW]"},
      {"[<@IF EXPR='1'>X<@IF EXPR='0' TRUE=t FALSE=f>W</@IF>]", "[XfW]"},
      {"[<@IF EXPR='@@n > 2'>big<@ELSE>small</@IF>]", "[big]"},
      {"[<@IF EXPR='0'>never <@THROWERROR></@IF>]", "[]"},
      {"[<@IF EXPR=\"'a' = 'A'\">eq<@ELSE>ne</@IF>]", "[eq]"},
      {"[<@IF EXPR='\"<@VAR v>\" = \"v\"' TRUE=eq FALSE=ne>]", "[eq]"},
      {"[<@IF EXPR='0'>one<@ELSEIF EXPR=\"'abc' beginswith 'ab'\">two</@IF>]", "[two]"},
  };
  request.Run([&](EngineRequest& r) {
    r.SetVariable("v", "v");
    r.SetVariable("n", "3");
    for (const auto& c : cases) {
      EXPECT_EQ(r.Substitute(c.page), c.expected) << c.page;
    }
    // Errors are not cleared between the cases, so this one check covers them all. It also proves
    // that a branch not taken is never evaluated, as its @THROWERROR would have left -54.
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(ConditionTest, BadExpressionTakesTheFalseBranchWithAnError) {
  request.Run([](EngineRequest& r) {
    EXPECT_EQ(r.Substitute("<@IF EXPR='1 +'>A<@ELSE>B</@IF>"), "B");
    // Asserted because the next line reads the first error.
    ASSERT_EQ(r.ErrorCodes(), std::vector<int>{-18});
    EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(), "Right operand missing in statement [1 +]");
  });
}

TEST_F(ConditionTest, WithoutACloserNothingIsExpanded) {
  request.Run([](EngineRequest& r) {
    EXPECT_EQ(r.Substitute("<@IF EXPR='1'>A<@ELSE>B"), "<@IF EXPR='1'>A<@ELSE>B");
    ZoText out("no conditional here");
    ZoText a1, a2;
    // An arbitrary value: when the call returns false it must leave the length as it was.
    size_t length = 3;
    EXPECT_FALSE(EvaluateCondition(&r, out, a1, a2, &length, false, false));
    EXPECT_EQ(length, 3u);
  });
}

TEST_F(ConditionTest, ReportsTheBlockLengthAndTheAttributes) {
  request.Run([](EngineRequest& r) {
    const std::string page = "<@IFEQUAL x=1 'b'>yes</@IF>tail";
    ZoText out(page.c_str());
    ZoText a1, a2;
    // On entry the length is that of the opening tag, 18 characters. On return it covers the block
    // up to and including the closer: 18 + 3 for "yes" + 6 for "</@IF>" = 27, without the four of
    // "tail".
    size_t length = 18;
    ASSERT_TRUE(EvaluateCondition(&r, out, a1, a2, &length, false, false));
    EXPECT_STREQ(out.GetTextEx(), "");
    EXPECT_EQ(length, page.size() - 4);
    // The operands come back as written, less a name: "x=1" yields 1, while 'b' keeps its quotes.
    // They differ, so the output above is empty.
    EXPECT_STREQ(a1.GetTextEx(), "1");
    EXPECT_STREQ(a2.GetTextEx(), "'b'");
  });
}

}  // namespace
}  // namespace quorvel::zmltest

namespace quorvel::zmltest {
namespace {

TEST_F(ConditionTest, ExpressionsReachArrayVariables) {
  struct Case {
    const char* page;
    const char* expected;
  };
  const Case cases[] = {
      {"<@CALC EXPR='sum(<@VAR grid>)'>", "10"},
      {"<@CALC EXPR='<@VAR grid> + 1'>", "3"},
      {"<@CALC EXPR='mean(<@VAR grid> 5)'>", "3"},
      {"<@CALC EXPR='<@VAR grid> contains 3'>", "1"},
      {"<@CALC EXPR='<@VAR words> contains \"B\"'>", "1"},
      {"<@CALC EXPR='<@VAR words> contains \"z\"'>", "0"},
      {"<@CALC EXPR='A := 0; <@VAR grid> foreach { A := A + X * I }; A'>", "17"},
      {"<@CALC EXPR='<@VAR grid> foreach { J }'>", "2"},
      {"<@CALC EXPR='X := 7; <@VAR grid> foreach { 1 }; X'>", "7"},
      {"<@CALC EXPR='<@VAR empty> foreach { 1/0 }; 5'>", "5"},
      {"<@CALC EXPR='<@VAR grid> foreach 1'>", "0"},
      {"<@CALC EXPR='<@VAR grid> beginswith 1'>", "0"},
      {"<@CALC EXPR='sum(<@VAR text>)'>", "12"},
  };
  request.Run([&](EngineRequest& r) {
    r.Substitute("<@ASSIGN grid '<@ARRAY VALUE=\"1,2;3,4\">'>");
    r.Substitute("<@ASSIGN words '<@ARRAY VALUE=\"a,b\">'>");
    // The tag makes an array of one cell, which is then cut to zero rows and stored again. With no
    // elements the foreach body never runs, so its 1/0 does no harm.
    r.Substitute("<@ASSIGN empty '<@ARRAY ROWS=1 COLS=1>'>");
    variable::Variable* empty = r.GetVariableService()->FindVariable(ZoText("empty"), ZoText(), &r);
    ASSERT_NE(empty, nullptr);
    static_cast<variable::Array*>(empty)->SetDimensions(0, 1);
    r.GetVariableService()->StoreVariable(&r, ZoText("empty"), ZoText("request"), empty);
    // Gives back the reference obtained from FindVariable, after the last use of the pointer.
    ReleaseVariable(empty);
    r.SetVariable("text", "12");
    for (const auto& c : cases) {
      // Only the output is compared here, so errors left by one case are dropped before the next.
      r.ClearErrors();
      EXPECT_EQ(r.Substitute(c.page), c.expected) << c.page;
    }
  });
}

}  // namespace
}  // namespace quorvel::zmltest
