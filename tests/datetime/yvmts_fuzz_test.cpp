// Random and very long texts through every parser and both directive
// engines: nothing may crash, hang or read outside its input, and every
// success must hold what it claims.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datetime/parsers_fixture.h"
#include "datetime/yvmts.h"

namespace quorvel {
namespace {

using ParseFn = int (*)(const char*, YVMts*);
// Called one by one with the same text; YVMtsParse, which gives an index instead of a yes or no,
// is checked separately in FeedEverything.
const ParseFn kParsers[] = {YVMtsParseISO, YVMtsParseODBC, YVMtsParseNumeric, YVMtsParseTextual};

// Besides usual dates these hold formats without separators, white space that must be present, an
// unknown directive, one directive repeated eight times and a lone percent sign.
const char* const kFormats[] = {
    "%m/%d/%y", "%d %b %Y", "%a %d %m %Y", "%I:%M %p", "%A, %B %d %Y %H:%M:%S",
    "%Y%m%d%H%M%S", "%t%H%t", "%Q %% %d", "%p%p%p%p%p%p%p%p", "%",
};

// A success must bring a valid date, a valid time or both. Validation runs on copies, so the
// weekday and day of the year that the parser gave can be compared with those found afresh.
void CheckResult(int result, const YVMts& ts, const std::string& text) {
  ASSERT_TRUE(result == 0 || result == 1) << text;
  if (result != 1) return;
  ASSERT_TRUE(ts.ts_datevalid == 1 || ts.ts_timevalid == 1) << text;
  if (ts.ts_datevalid) {
    YVMts copy = ts;
    ASSERT_EQ(copy.ValidateDate(), 1) << text;
    EXPECT_EQ(copy.ts_dow, ts.ts_dow) << text;
    EXPECT_EQ(copy.ts_doy, ts.ts_doy) << text;
  }
  if (ts.ts_timevalid) {
    YVMts copy = ts;
    ASSERT_EQ(copy.ValidateTime(), 1) << text;
  }
}

// Called after failed reads as well, so these ranges must hold whatever the text was. Seconds end
// at 59, with no room for a leap second.
void CheckTm(const std::tm& t) {
  EXPECT_GE(t.tm_hour, 0);
  EXPECT_LE(t.tm_hour, 23);
  EXPECT_GE(t.tm_mday, 1);
  EXPECT_LE(t.tm_mday, 31);
  EXPECT_GE(t.tm_min, 0);
  EXPECT_LE(t.tm_min, 59);
  EXPECT_GE(t.tm_mon, 0);
  EXPECT_LE(t.tm_mon, 11);
  EXPECT_GE(t.tm_sec, 0);
  EXPECT_LE(t.tm_sec, 59);
  EXPECT_EQ(t.tm_isdst, -1);
}

// Two picks in ten give the smallest or largest int, where adding 1900 to a year would overflow.
// The others lie between -50 and 120, inside and just outside the usual ranges.
std::tm RandomTm(std::mt19937& rng) {
  std::uniform_int_distribution<int> small(-50, 120);
  std::uniform_int_distribution<int> pick(0, 9);
  auto value = [&]() {
    switch (pick(rng)) {
      case 0: return INT_MIN;
      case 1: return INT_MAX;
      default: return small(rng);
    }
  };
  std::tm t{};
  t.tm_sec = value();
  t.tm_min = value();
  t.tm_hour = value();
  t.tm_mday = value();
  t.tm_mon = value();
  t.tm_year = value();
  t.tm_wday = value();
  t.tm_yday = value();
  t.tm_isdst = -1;
  return t;
}

// Everything that reads or writes texts, once over `text`.
void FeedEverything(const std::string& text, std::mt19937& rng) {
  const char* s = text.c_str();
  for (ParseFn parse : kParsers) {
    // Zeroed for each parser, so no validity flag can be left over from the one before.
    YVMts ts{};
    int result = parse(s, &ts);
    CheckResult(result, ts, text);
  }
  YVMts ts{};
  int index = YVMtsParse(s, &ts);
  // The values 0 to 3 mean that the text was understood, and 4 that it was not.
  ASSERT_GE(index, 0);
  ASSERT_LE(index, 4);
  if (index < 4) CheckResult(1, ts, text);

  for (const char* format : kFormats) {
    std::tm t;
    const char* end = YVMtsStrptime(s, format, &t);
    if (end != nullptr) {
      ASSERT_GE(end, s);
      // The position may be the terminating zero itself, but not beyond it.
      ASSERT_LE(end, s + text.size());
    }
    CheckTm(t);
  }
  // The text as a format, for reading and for writing.
  std::tm t;
  const char* end = YVMtsStrptime(s, s, &t);
  if (end != nullptr) {
    ASSERT_LE(end, s + text.size());
  }
  CheckTm(t);
  std::tm out = RandomTm(rng);
  // Too small for many outputs, so that running out of space is tried as well. The result must be
  // shorter than the buffer and terminated in either case.
  char small[16];
  std::size_t n = YVMtsStrftime(small, sizeof small, s, &out);
  ASSERT_LT(n, sizeof small);
  ASSERT_EQ(n, std::strlen(small));
  // Twelve bytes for each format character suit %C, whose two characters become 24 in "Sun Jan  2
  // 15:04:05 2011". Longer output from extreme values may fail, but must still stay inside.
  std::vector<char> big(text.size() * 12 + 64);
  n = YVMtsStrftime(big.data(), big.size(), s, &out);
  ASSERT_LT(n, big.size());
}

std::string RandomText(std::mt19937& rng) {
  static const char* const kTokens[] = {
      "2011", "01", "1", "12", "31", "366", "W", "T", "-", "/", "//", ".", ",", ":", " ",
      "  ", "\t", "\n", "\r", "AM", "pm", "FM", "January", "Jan", "janvier", "Monday", "Mon",
      "Mo", "%", "%Y", "%B", "%p", "%t", "%d", "%s", "%C", "\xe4", "\xc3\xa4", "\x85", "-W",
      "10:20:30", "1/2/2011", "2011-01-02", "segunda-feira"};
  std::uniform_int_distribution<int> count(0, 14);
  std::uniform_int_distribution<std::size_t> token(0, sizeof kTokens / sizeof kTokens[0] - 1);
  // Starts at 1 because a zero byte would end the text early for functions that take a C string.
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> coin(0, 3);
  std::string text;
  for (int i = count(rng); i > 0; --i) {
    // One piece in four is a random byte and the rest come from the token list, so many texts come
    // close to a real date. With a count of 0 the text is empty.
    if (coin(rng) == 0) {
      text += static_cast<char>(byte(rng));
    } else {
      text += kTokens[token(rng)];
    }
  }
  return text;
}

// Inherits the suite set-up, so the parsers are ready before the first test and released after the
// last.
class YVMtsFuzz : public YVMtsParsers {};

TEST_F(YVMtsFuzz, RandomTexts) {
  // A fixed seed makes each run the same, so a reported case number can be found again.
  std::mt19937 rng(20110102);
  for (int i = 0; i < 20000; ++i) {
    std::string text = RandomText(rng);
    // A fatal failure only leaves the function it happens in; this check carries it up and ends
    // the loop.
    ASSERT_NO_FATAL_FAILURE(FeedEverything(text, rng)) << "case " << i;
  }
}

TEST_F(YVMtsFuzz, VeryLongTexts) {
  std::mt19937 rng(4714);
  const std::size_t kLong = 1 << 20;
  std::vector<std::string> texts = {
      std::string(kLong, '1'),
      std::string(kLong, ' '),
      std::string(kLong, 'a'),
      std::string(kLong, '%'),
      std::string(kLong, '\n'),
  };
  std::string repeated;
  while (repeated.size() < kLong) repeated += "1/2/2011 10:20:30 PM January ";
  texts.push_back(repeated);
  // An eighth of the length is enough here, because the directives grow when written and the
  // output buffer is twelve times the text.
  std::string directives;
  while (directives.size() < kLong / 8) directives += "%Y%C%B%s";
  texts.push_back(directives);
  std::uniform_int_distribution<int> byte(1, 255);
  std::string noise;
  for (std::size_t i = 0; i < kLong; ++i) noise += static_cast<char>(byte(rng));
  texts.push_back(noise);
  // Just under and over the length limits of the parsers.
  for (std::size_t length : {29, 30, 63, 64, 99, 100}) {
    texts.push_back(std::string(length, '1'));
    // The date has 14 characters and is filled with spaces to the wanted length, 16 of them for
    // 30. The test against 14 keeps the unsigned subtraction from wrapping.
    texts.push_back("3 January 2011" + std::string(length > 14 ? length - 14 : 0, ' '));
  }
  for (const std::string& text : texts) {
    ASSERT_NO_FATAL_FAILURE(FeedEverything(text, rng)) << "length " << text.size();
  }
}

TEST_F(YVMtsFuzz, FormattedDatesParseBack) {
  std::mt19937 rng(1582);
  // Serial days from the first of year 1 to the last of year 9999, so %Y has at most four digits.
  std::uniform_int_distribution<int> day(YVMtsDateToSerialDay(1, 1, 1),
                                         YVMtsDateToSerialDay(9999, 12, 31));
  for (int i = 0; i < 3000; ++i) {
    YVMts expected{};
    ASSERT_EQ(YVMtsFromSerialDayNumber(day(rng), &expected), 1);
    std::tm t{};
    ASSERT_EQ(YVMtsToTm(&t, &expected, true), 1);
    for (const char* format : {"%Y-%m-%d", "%m/%d/%Y", "%d %B %Y", "%A, %B %d, %Y", "%Y-%b-%d"}) {
      char text[64];
      ASSERT_GT(YVMtsStrftime(text, sizeof text, format, &t), 0u);
      YVMts ts{};
      // It does not matter which parser accepts the text, only that one does and that it finds the
      // same day and no time.
      ASSERT_LT(YVMtsParse(text, &ts), 4) << text;
      EXPECT_EQ(ts.ts_datevalid, 1) << text;
      EXPECT_EQ(ts.ts_timevalid, 0) << text;
      EXPECT_EQ(ts.GetSerialDayNumber(), expected.GetSerialDayNumber()) << text;
    }
  }
}

}  // namespace
}  // namespace quorvel
