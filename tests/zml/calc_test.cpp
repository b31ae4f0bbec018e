/*
 * Checks the calculator FCalc mostly through tables whose rows hold an expression and the expected
 * text or message number. Evaluate works in place: the text object passed in holds the expression
 * before the call and the result after it. Expressions with quoted strings or metatags must go
 * through PrepareExpression first, which marks where such operands begin and end; Check does this
 * for its rows. Tests that skip the step use expressions without such operands. The remaining
 * tests call the comparison, number and message helpers directly.
 */
#include "zml/calc.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// Built with the stored size, so control characters used as fences and escapes are compared as
// well.
std::string Str(const ZoText& t) { return std::string(t.GetTextEx(), t.GetUsableDataSize()); }

struct Case {
  const char* expression;
  const char* result;  // text after evaluation
  int error;           // message number, 0 for success
};

// Prepared as callers do, then evaluated with the default characters.
void Check(const Case& c, const char* precision = "", const char* decimal = ".",
           const char* thousands = ",") {
  SCOPED_TRACE(c.expression);
  // The arguments after the first are precision, decimal, currency and thousands characters. Other
  // tests use the constructor that leaves out the precision.
  FCalc calc(nullptr, ZoText(precision), ZoText(decimal), ZoText("$"), ZoText(thousands));
  ZoText text(c.expression);
  FCalc::PrepareExpression(text);
  EXPECT_EQ(calc.Evaluate(text), c.error);
  // A failed evaluation must leave "0" in the text, which is why failing rows can keep their
  // result column empty.
  EXPECT_EQ(Str(text), c.error == 0 ? c.result : "0");
}

TEST(CalcTest, ArithmeticAndPrecedence) {
  // Several rows fix an unusual precedence. Operators ^ and * rank alike from left to right, so
  // 2*3^2 is (2*3)^2 = 36, and unary minus binds tighter, so -2^2 is 4. Likewise 1 || 0 && 0 is (1
  // || 0) && 0 = 0. Chained comparisons use the earlier 0 or 1: 3 > 2 > 1 becomes 1 > 1 = 0. The
  // divisor of % loses its fraction, so 7 % 2.5 is 7 % 2 = 1 and 5 % 0.5 divides by zero.
  const Case cases[] = {
      {"1+2*3", "7", 0},
      {"2*3^2", "36", 0},
      {"-2^2", "4", 0},
      {"7 % 2.5", "1", 0},
      {"-7 % 3", "-1", 0},
      {"5 % 0.5", "", FCalc::kDivisionByZero},
      {"5 % -2", "", FCalc::kDivisionByZero},
      {"1/0", "", FCalc::kDivisionByZero},
      {"(-8)^(1/3)", "", FCalc::kFractionalPower},
      {"(-2)^3", "-8", 0},
      {"1 || 0 && 0", "0", 0},
      {"2 && 3", "1", 0},
      {"not 0", "1", 0},
      {"!5", "0", 0},
      {"1 < 2 < 3", "1", 0},
      {"3 > 2 > 1", "0", 0},
      {"2 = 2.0", "1", 0},
      {"2 != 3", "1", 0},
      {"1 ? 2 : 3", "2", 0},
      {"0 ? 2 : 3", "3", 0},
      {"1 ? 2", "", FCalc::kMalformedOperator},
      {"(1 + 2) * 3", "9", 0},
      {"(1 + 2", "", FCalc::kClosingBracketMissing},
      {"1 + 2)", "", FCalc::kStatementEndMissing},
      {")", "", FCalc::kBracketsDontMatch},
      {"", "0", 0},
      {"   ", "0", 0},
      {"1;", "1", 0},
      {"1 2", "", FCalc::kStatementEndMissing},
      {"A := 3; A * 2", "6", 0},
      {"A := B := 2; A + B", "4", 0},
      {"P", "3.14159265358979", 0},
      {"E", "2.71828182845905", 0},
      {"+5", "5", 0},
      {"1e3 + 1", "1001", 0},
      {"$5 + 5$", "10", 0},
      {"1,000 * 2", "2000", 0},
      {"0 - 0", "0", 0},
      {"-0", "-0", 0},
      {"a == b", "", FCalc::kRightOperandMissing},
      {"a & b", "", FCalc::kMalformedOperator},
      {"1 +", "", FCalc::kRightOperandMissing},
      {"#", "", FCalc::kIllegalSymbol},
      {"abc + 1", "", FCalc::kComparisonExpected},
      {"1 + abc", "", FCalc::kStringNotAllowed},
  };
  for (const auto& c : cases) Check(c);
}

TEST(CalcTest, Functions) {
  // Arguments are separated by blanks, while the comma is the thousands character, so sum(1,2,3)
  // reads 123. num picks its base from the form of the digits: 0x1F is 31, a leading zero means
  // octal (0101 is 65), and otherwise digits are binary (101 is 5, and 2 is invalid). var divides
  // by n-1: the squared distances from the mean 5 add up to 32, and 32/7 is 4.57142857142857.
  const Case cases[] = {
      {"sum(1 2 3)", "6", 0},
      {"sum(1,2,3)", "123", 0},
      {"sum()", "", FCalc::kArgumentsExpected},
      {"sum(1 2", "", FCalc::kClosingBracketMissing},
      {"sum(1 +", "", FCalc::kClosingBracketMissing},
      {"max(3 9 -2)", "7", 0},  // 9 -2 is one argument
      {"max(3 (-2) 9)", "9", 0},
      {"min(3 (-2) 9)", "-2", 0},
      {"mean(1 2 3 4)", "2.5", 0},
      {"prod(2 3 4)", "24", 0},
      {"var(2 4 4 4 5 5 7 9)", "4.57142857142857", 0},
      {"sqrt(16)", "4", 0},
      {"sqrt(-1)", "", FCalc::kArgumentOutOfRange},
      {"acos(2)", "", FCalc::kArgumentOutOfRange},
      {"sin(1 2)", "", FCalc::kArgumentCount},
      {"sin 1", "0", 0},
      {"abs(-3) + ceil(1.2) + floor(1.8)", "6", 0},
      {"fac(5)", "120", 0},
      {"fac(5.9)", "120", 0},
      {"fac(1)", "1", 0},
      {"LOG10(1000)", "3", 0},
      {"true + true", "2", 0},
      {"num(0x1F)", "31", 0},
      {"num(017)", "15", 0},
      {"num(101)", "5", 0},
      {"num(0101)", "65", 0},
      {"num(2)", "", FCalc::kInvalidDigit},
      {"num (1)", "", FCalc::kIllegalSymbol},
      {"num(11", "", FCalc::kClosingBracketMissing},
      {"len(abc)", "3", 0},
      {"len('a)b')", "3", 0},
      {"istrue(yes)", "1", 0},
      {"istrue(FALSE)", "0", 0},
      {"istrue(-1)", "0", 0},
      {"istrue()", "0", 0},
      {"istrue(0.5)", "1", 0},
  };
  for (const auto& c : cases) Check(c);
}

TEST(CalcTest, StringComparisons) {
  // Case is ignored, and a '*' at the end of either side matches any remainder. Two operands that
  // both read as numbers are compared as numbers even when quoted: '10' > '9' holds although '1'
  // sorts before '9'. An empty string counts as 0 in arithmetic, so '' + 1 is 1, but a lone
  // non-numeric string is an error.
  const Case cases[] = {
      {"'abc' = 'ABC'", "1", 0},
      {"'abcdef' = 'abc*'", "1", 0},
      {"'ab*' = 'abcdef'", "1", 0},
      {"'abc' != 'abd'", "1", 0},
      {"'abc' < 'abd'", "1", 0},
      {"'abc' contains 'B'", "1", 0},
      {"'abc' contains 'c c'", "0", 0},
      {"'abc' contains ''", "1", 0},
      {"'abc' beginswith 'ab'", "1", 0},
      {"'abc' endswith 'BC'", "1", 0},
      {"'abc' beginswith 'abcd'", "0", 0},
      {"10 > 9", "1", 0},
      {"'10' > '9'", "1", 0},
      {"'10' = '10.0'", "1", 0},
      {"'abc'", "", FCalc::kComparisonExpected},
      {"'a' = 'b' || 'c' = 'c'", "1", 0},
      {"'it\\'s' = 'IT\\'S'", "1", 0},
      {"'a' (", "", FCalc::kNoSuchFunction},
      {"'a' = (", "", FCalc::kStringExpected},
      {"'' = 'x'", "0", 0},
      {"'' + 1", "1", 0},
      {"5 = 'x'", "0", 0},
      {"123 contains 2", "1", 0},
      {"abc beginswith a", "", FCalc::kStringExpected},
  };
  for (const auto& c : cases) Check(c);
}

TEST(CalcTest, ResultFormatting) {
  struct Formatted {
    const char* expression;
    const char* precision;
    const char* decimal;
    const char* result;
  };
  // Halves round away from zero, so -2.5 becomes -3 at precision 0. Precisions -1 and 16 give the
  // same text as no precision, and "1x" acts as 1.
  const Formatted cases[] = {
      {"1/3", "2", ".", "0.33"},     {"2/3", "2", ".", "0.67"},   {"-1/20", "2", ".", "-0.05"},
      {"0", "2", ".", "0.00"},       {"2.5", "0", ".", "3"},      {"-2.5", "0", ".", "-3"},
      {"1/4", "", ",", "0,25"},      {"1/3", "-1", ".", "0.333333333333333"},
      {"1/3", "16", ".", "0.333333333333333"}, {"12.345", "1x", ".", "12.3"},
      {"1e300*10", "2", ".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    FCalc calc(nullptr, ZoText(c.precision), ZoText(c.decimal), ZoText("$"), ZoText(""));
    ZoText text(c.expression);
    EXPECT_EQ(calc.Evaluate(text), 0);
    // An empty expectation means that only success is checked, not the text; the row with 1e300*10
    // uses this.
    if (*c.result != 0) {
      EXPECT_EQ(Str(text), c.result);
    }
  }
}

// A decimal reads as the double nearest to it, so it equals the same
// quotient computed; the arithmetic itself stays binary (0.1 + 0.2 is not
// 0.3). Rounding to a precision works on the decimal a value reads as.
TEST(CalcTest, DecimalsReadAsTheNearestDouble) {
  // Exponents beyond the range of a double are no error: 1e400 reads as something above 1e308 and
  // 1e-400 as 0. Different spellings of one value, such as 30E-2 and 0.003e2, have to give the
  // same double.
  const Case comparisons[] = {
      {"0.3 = 3/10", "1", 0},
      {"0.7 = 7/10", "1", 0},
      {"1.15 = 115/100", "1", 0},
      {"0.3 - 3/10", "0", 0},
      {"3e-1 = 3/10", "1", 0},
      {"0.3 = 3e-1", "1", 0},
      {"30E-2 = 0.3", "1", 0},
      {"0.003e2 = 0.3", "1", 0},
      {"1.5e3", "1500", 0},
      {"2.5E+2", "250", 0},
      {"-1.25e-2 = -1/80", "1", 0},
      {"1,234.5 = 2469/2", "1", 0},
      {"0.1 + 0.2 = 0.3", "0", 0},
      {"0.10000000000000000555111512312578270211815834 = 1/10", "1", 0},
      {"123456789012345678901234567890 = 1.2345678901234568e29", "1", 0},
      {"1e400 > 1e308", "1", 0},
      {"1e-400 = 0", "1", 0},
      {".5 = 1/2", "1", 0},
      {"5. = 5", "1", 0},
  };
  for (const Case& c : comparisons) Check(c);
  // The request's own decimal character reads the same way.
  Check({"0,3 = 3/10", "1", 0}, "", ",", ".");
  // With the comma as decimal and the full stop as thousands character this reads 1000.7, which
  // equals 10007/10.
  Check({"1.000,7 = 10007/10", "1", 0}, "", ",", ".");

  struct Rounded {
    const char* expression;
    const char* precision;
    const char* result;
  };
  // The double nearest to 1.005 lies slightly below it, so rounding the binary value would give
  // 1.00; the expected 1.01 comes from rounding the decimal. 0.284999 must round once, to 0.28,
  // and not by way of 0.285 to 0.29. A negative value that rounds to zero loses its sign.
  const Rounded rounded[] = {
      {"0.285", "2", "0.29"},  {"-0.285", "2", "-0.29"},  {"0.575", "2", "0.58"},
      {"1.005", "2", "1.01"},  {"2.675", "2", "2.68"},    {"0.665", "2", "0.67"},
      {"0.125", "2", "0.13"},  {"1.45", "1", "1.5"},      {"0.5", "0", "1"},
      {"-0.5", "0", "-1"},     {"0.005", "2", "0.01"},    {"0.0049", "2", "0.00"},
      {"9.995", "2", "10.00"}, {"-0.001", "2", "0.00"},   {"0.284999", "2", "0.28"},
      {"2.5e-1", "1", "0.3"},  {"1e20", "2", "100000000000000000000.00"},
      {"1/3", "15", "0.333333333333333"}, {"0.1 + 0.2", "2", "0.30"},
  };
  for (const Rounded& r : rounded) Check({r.expression, r.result, 0}, r.precision);
}

TEST(CalcTest, PreparationFencesOperands) {
  const char F = FCalc::kFence;
  struct Prepared {
    const char* in;
    std::string out;
  };
  // An operand that is the whole expression stays bare; beside other text it gets a fence on both
  // sides, except that an unclosed quote gets only the first. Quotes are dropped, and an escaped
  // single quote, double quote or backslash becomes \x02, \x03 or \x04, while other backslashes
  // vanish. One expected literal is split after \x04 and \x03 because a hex escape would otherwise
  // take the following b or c as further digits.
  const Prepared cases[] = {
      {"<@VAR x>", "<@VAR x>"},
      {"'abc'", "abc"},
      {"1 + <@VAR x>", std::string("1 + ") + F + "<@VAR x>" + F},
      {"<@VAR a><@VAR b> = 'x'", std::string() + F + "<@VAR a><@VAR b>" + F + " = " + F + "x" + F},
      {"@@a.b = 1", std::string() + F + "@@a" + F + ".b = 1"},
      {"@@a[1,'2'] > 0", std::string() + F + "@@a[1,'2']" + F + " > 0"},
      {"@@a'b'", std::string() + F + "@@a" + F + F + "b" + F},
      {"'it\\'s'", "it\x02s"},
      {"'a\\\\b\\\"c\\d' = 1", std::string() + F + "a\x04" "b\x03" "cd" + F + " = 1"},
      {"\"say 'hi'\" = 1", std::string() + F + "say 'hi'" + F + " = 1"},
      {"<@IF '>' x> = 1", std::string() + F + "<@IF '>' x>" + F + " = 1"},
      {"'open", std::string() + F + "open"},
      {"@@a", "@@a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ZoText text(c.in);
    FCalc::PrepareExpression(text);
    EXPECT_EQ(Str(text), c.out);
  }
}

TEST(CalcTest, SingleMetatagValueIsTheExpression) {
  // After preparation a lone metatag stands bare, so its value is parsed.
  FCalc calc(nullptr, ZoText("."), ZoText("$"), ZoText(","));
  ZoText lone("<@VAR x>");
  FCalc::PrepareExpression(lone);
  lone = "2*3";  // what substitution puts in its place
  EXPECT_EQ(calc.Evaluate(lone), 0);
  EXPECT_EQ(Str(lone), "6");
  ZoText embedded("1 + <@VAR x>");
  FCalc::PrepareExpression(embedded);
  std::string substituted = Str(embedded);
  // Replaces the 8 characters of the tag but leaves the fences around them, so 2*3 arrives as a
  // string and cannot be added to 1.
  substituted.replace(substituted.find("<@VAR x>"), 8, "2*3");
  ZoText text(substituted.c_str());
  EXPECT_EQ(calc.Evaluate(text), FCalc::kStringNotAllowed);
}

TEST(CalcTest, ErrorMessagesNameTheStatement) {
  // Position 7 is the semicolon, so the message quotes the first statement only, with its fences
  // shown as double quotes. The division message below carries no statement at all.
  EXPECT_EQ(FCalc::FormatMessage(FCalc::kStringNotAllowed, "1 + \x01x\x01; 2", 7),
            "String not allowed in statement [1 + \"x\"]");
  EXPECT_EQ(FCalc::FormatMessage(FCalc::kDivisionByZero, "1/0", 3), "Division by zero");
}

TEST(CalcTest, CompareAndNumbers) {
  FCalc calc(nullptr, ZoText("."), ZoText("$"), ZoText(","));
  struct Pair {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers are compared by value, so "$5" equals "5.00". "10a" is no number, so it is compared
  // with "9" as text and sorts before it.
  const Pair pairs[] = {
      {"", "", 0},       {"", "a", -1},      {"a", "", 1},         {"10", "9", 1},
      {"$5", "5.00", 0}, {"abc", "ABD", -1}, {"abcdef", "abc*", 0}, {"abc*", "abcdef", 0},
      {"abc", "ab", 1},  {"ab", "abc", -1},  {"1,000", "1000", 0}, {"10a", "9", -1},
      {"0.3", "3e-1", 0}, {"0.7", "0.70", 0}, {"1.15", "115e-2", 0}, {"0.3", "0.30000000000000004", -1},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " vs " + p.b);
    EXPECT_EQ(calc.Compare(ZoText(p.a), ZoText(p.b)), p.order);
  }
  // Signs, the currency character, surrounding blanks, true and a function call are accepted; the
  // second list shows that sums and repeated signs are not.
  const char* numbers[] = {"1", "-1.5", "+2", "$3", "1e5", "true", "len(ab)", " 7 ", "-$5"};
  for (const char* n : numbers) EXPECT_TRUE(calc.IsNumber(ZoText(n))) << n;
  const char* others[] = {"", "abc", "1 2", "- -1", "1+1", "x"};
  for (const char* n : others) EXPECT_FALSE(calc.IsNumber(ZoText(n))) << n;
  char* end;
  // Leading blanks and the trailing currency character are consumed, and end is left at the blank
  // after them.
  EXPECT_EQ(calc.ParseNumber("  12.5$ x", &end), 12.5);
  EXPECT_STREQ(end, " x");
  const char* word = "abc";
  calc.ParseNumber(word, &end);
  // Compares pointers: when no number is found, end is the start of the text.
  EXPECT_EQ(end, word);
  EXPECT_EQ(calc.ParseNumber("1,", &end), 1);
  // A thousands character without digits after it is not part of the number.
  EXPECT_STREQ(end, ",");
  // Only the first 3 characters count, so the differing fourth is ignored.
  EXPECT_EQ(FCalc::CompareNoCase("abcX", "ABCy", 3), 0);
  EXPECT_LT(FCalc::CompareNoCase("ab", "abc", 3), 0);
}

TEST(CalcTest, DeepNestingIsAnErrorNotACrash) {
  // Nesting this deep has to end in an error number; recursion without a limit could exhaust the
  // stack.
  std::string deep(100000, '(');
  ZoText text(deep.c_str());
  FCalc calc(nullptr, ZoText("."), ZoText("$"), ZoText(","));
  EXPECT_NE(calc.Evaluate(text), 0);
  // A chain of signs nests without any bracket, so it needs the same limit.
  std::string minus(100000, '-');
  minus += "1";
  ZoText text2(minus.c_str());
  EXPECT_NE(calc.Evaluate(text2), 0);
}

}  // namespace
}  // namespace quorvel
