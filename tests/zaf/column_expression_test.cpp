// Column expressions: qualified names, quoted names, function calls and
// the aliases derived from them.
#include <gtest/gtest.h>

#include <string>

#include "zaf/column_expression.h"

namespace quorvel::zaf {
namespace {

// The case table fixes the rules: the cut falls at the last dot outside quotes, a function call
// around the name or a leading DISTINCT is dropped, and quotes stay in the results. So "a.b.c"
// gives "a.b" and "c", while the dot within "x.y" does not split it.
TEST(ColumnExpressionTest, SplitQualifiedNameTakesTheLastSeparator) {
  const struct {
    const char* expression;
    const char* qualifier;
    const char* name;
  } cases[] = {
      {"a.b.c", "a.b", "c"},         {"c", "", "c"},        {"MAX(t.price)", "t", "price"},
      {"DISTINCT t.c", "t", "c"},    {"", "", ""},          {"\"x.y\".z", "\"x.y\"", "z"},
      {"\"my col\"", "", "\"my col\""},
  };
  for (const auto& c : cases) {
    // Both outputs start with old text, so a case that expects "" also proves that the call
    // overwrites what was there.
    ZoText qualifier("old"), name("old");
    SplitQualifiedName(ZoText(c.expression), qualifier, name);
    EXPECT_STREQ(qualifier.GetTextEx(), c.qualifier) << c.expression;
    EXPECT_STREQ(name.GetTextEx(), c.name) << c.expression;
  }
}

// Parts are assigned from the right: in "o.t.c" the column is c, the qualifier t and the owner o.
// Unlike SplitQualifiedName, this split removes the quotes. A nested call, a bracket after a dot,
// an open quote, an open bracket and empty text are refused, with empty outputs.
TEST(ColumnExpressionTest, SplitColumnExpressionReadsNamesAndOneFunction) {
  const struct {
    const char* expression;
    bool ok;
    const char* column;
    const char* qualifier;
    const char* owner;
    const char* function;
  } cases[] = {
      {"COUNT(*)", true, "*", "", "", "COUNT"},
      {"\"a.b\".col", true, "col", "a.b", "", ""},
      {"o.t.c", true, "c", "t", "o", ""},
      {"SUM(t.c)", true, "c", "t", "", "SUM"},
      {"F(G(x))", false, "", "", "", ""},
      {"t.(c)", false, "", "", "", ""},
      {"\"open", false, "", "", "", ""},
      {"F(x", false, "", "", "", ""},
      {"", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    ZoText column, qualifier, owner, function;
    EXPECT_EQ(SplitColumnExpression(ZoText(c.expression), column, qualifier, owner, function), c.ok)
        << c.expression;
    EXPECT_STREQ(column.GetTextEx(), c.column) << c.expression;
    EXPECT_STREQ(qualifier.GetTextEx(), c.qualifier) << c.expression;
    EXPECT_STREQ(owner.GetTextEx(), c.owner) << c.expression;
    EXPECT_STREQ(function.GetTextEx(), c.function) << c.expression;
  }
}

TEST(ColumnExpressionTest, AliasesNameTheFunctionAndColumn) {
  ZoText alias("old");
  EXPECT_TRUE(MakeFunctionColumnAlias(ZoText("SUM(t.c)"), alias));
  EXPECT_STREQ(alias.GetTextEx(), "SUM_c");
  // The alias still holds "SUM_c" here, so the empty text checked next shows that an expression
  // without a function clears it.
  EXPECT_FALSE(MakeFunctionColumnAlias(ZoText("t.c"), alias));
  EXPECT_STREQ(alias.GetTextEx(), "");
}

}  // namespace
}  // namespace quorvel::zaf
