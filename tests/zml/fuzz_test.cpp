// Random texts through the scanner, the substitution engine and the
// calculator: every run ends, and nothing reads or writes out of bounds.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine_fixture.h"

namespace quorvel::zmltest {
namespace {

// Pieces that make tags, quotes, brackets and expressions likely.
const char* const kPieces[] = {
    "<@",  "</@", "@@",   ">",     "<",     "'",     "\"",     "[",      "]",       "=",
    " ",   "\n",  "\t",   "a",     "x",     "1",     "$",      "VAR ",   "IF ",     "ELSE>",
    "/@IF>", "ENDIF", "IFEQUAL ", "IFEMPTY ", "ELSEIF ", "EXCLUDE>", "/@EXCLUDE>", "UPPER ",
    "CALC ", "ARRAY ", "ASSIGN ", "EXPR=", "TRUE=", "FALSE=", "VALUE=", "ENCODING=META",
    "ENCODING=HTML", "NAME=", "XPATH=", "v", "loop", "(", ")", "+", "*", "/", "%", "^",
    "&&", "||", ":=", "?", ":", ";", "{", "}", "foreach", "sum(", "num(", "len(", "contains",
    "\\", "\x01", "\x02", ",", ".", "-", "0x", "e", "E", "\xe9", "<@__REF name=g userref=",
};

// The same seeded generator is passed in for each call, so a failing round can be repeated by
// running the test again. Both ends of the distribution are inclusive, hence the minus one;
// without it the last pick would read past kPieces.
std::string RandomText(std::mt19937& random, size_t pieces) {
  std::uniform_int_distribution<size_t> pick(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::string text;
  for (size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
  return text;
}

TEST(FuzzTest, ScannerEndsOnAnyText) {
  std::mt19937 random(20240518);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 1 to 60 pieces and start over, so short broken tags and long nested ones
    // are both tried.
    const std::string source = RandomText(random, 1 + round % 60);
    ZoText text;
    text.SetEqualTo(source.data(), source.size(), 0);
    CTagIterator it(&text);
    size_t steps = 0;
    ZoText value;
    while (it.NextTag()) {
      ASSERT_LE(it.GetPosition() + it.GetTagLength(), text.GetUsableDataSize()) << source;
      // Index -1 asks for the last token, so the loop covers that form as well as 0 to count - 1.
      for (int i = -1; i < it.GetTokenCount(); ++i) it.GetToken(i, value);
      it.GetAttribute("NAME", 1, value, true);
      it.GetLineNumber();
      // A scan resumes past the start of the tag it just returned, so a text cannot give more tags
      // than it has characters. A scanner that stands still fails here instead of hanging.
      ASSERT_LT(++steps, source.size() + 1) << source;
    }
    CTagIterator blocks(&text);
    if (blocks.NextTag()) {
      blocks.GetBlockContent(value);
      // Taking the block content may stretch the current tag over its whole block, so the bound is
      // checked again.
      ASSERT_LE(blocks.GetPosition() + blocks.GetTagLength(), text.GetUsableDataSize());
    }
    CTagIterator conditions(&text);
    ZoText a1, a2;
    size_t elsePos, elseLen, endPos, endLen;
    conditions.FindIfBlockBounds(a1, a2, &elsePos, &elseLen, &endPos, &endLen);
  }
}

TEST(FuzzTest, SubstitutionEndsOnAnyText) {
  EngineApplication application;
  EngineRequest request{application};
  request.Run([](EngineRequest& r) {
    // This value evaluates itself through META, so random text that hits v also tests the stop on
    // endless nesting.
    r.SetVariable("v", "<@VAR v ENCODING=META>");
    r.SetVariable("x", "1<2");
    std::mt19937 random(77);
    for (int round = 0; round < 3000; ++round) {
      const std::string source = RandomText(random, 1 + round % 40);
      // The two flags change with periods 2 and 3, so six rounds go through all four combinations.
      r.Substitute(source, round % 2 == 0, round % 3 == 0);
      r.ClearErrors();
    }
  });
}

TEST(FuzzTest, CalculatorEndsOnAnyExpression) {
  FCalc calc(nullptr, ZoText("."), ZoText("$"), ZoText(","));
  std::mt19937 random(5);
  for (int round = 0; round < 20000; ++round) {
    const std::string source = RandomText(random, 1 + round % 30);
    ZoText text;
    text.SetEqualTo(source.data(), source.size(), 0);
    // Half of the rounds evaluate the raw text, so the calculator must also cope with expressions
    // that were not prepared.
    if (round % 2 == 0) FCalc::PrepareExpression(text);
    calc.Evaluate(text);
    ZoText other(source.c_str());
    calc.Compare(text, other);
    calc.IsNumber(other);
  }
}

}  // namespace
}  // namespace quorvel::zmltest
