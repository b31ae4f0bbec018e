#include "zml/evaluate_condition.h"

#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

namespace quorvel::zmltest {
namespace {

class ConditionTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterTestTags(); }

  EngineApplication application;
  EngineRequest request{application};
};

TEST_F(ConditionTest, ExpandsTheChosenBranch) {
  struct Case {
    const char* page;
    const char* expected;
  };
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
  };
  request.Run([&](EngineRequest& r) {
    r.SetVariable("v", "v");
    r.SetVariable("n", "3");
    for (const auto& c : cases) {
      EXPECT_EQ(r.Substitute(c.page), c.expected) << c.page;
    }
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(ConditionTest, BadExpressionTakesTheFalseBranchWithAnError) {
  request.Run([](EngineRequest& r) {
    EXPECT_EQ(r.Substitute("<@IF EXPR='1 +'>A<@ELSE>B</@IF>"), "B");
    ASSERT_EQ(r.ErrorCodes(), std::vector<int>{-18});
    EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(), "Right operand missing in statement [1 +]");
  });
}

TEST_F(ConditionTest, WithoutACloserNothingIsExpanded) {
  request.Run([](EngineRequest& r) {
    EXPECT_EQ(r.Substitute("<@IF EXPR='1'>A<@ELSE>B"), "<@IF EXPR='1'>A<@ELSE>B");
    ZoText out("no conditional here");
    ZoText a1, a2;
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
    size_t length = 18;
    ASSERT_TRUE(EvaluateCondition(&r, out, a1, a2, &length, false, false));
    EXPECT_STREQ(out.GetTextEx(), "");
    EXPECT_EQ(length, page.size() - 4);
    EXPECT_STREQ(a1.GetTextEx(), "1");
    EXPECT_STREQ(a2.GetTextEx(), "'b'");
  });
}

}  // namespace
}  // namespace quorvel::zmltest
