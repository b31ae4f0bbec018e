// The textual date grammar and its search against the earlier grammar under
// the POSIX-style search, whose words had a split point for every letter:
// both must accept the same texts with the same spans in every group outside
// a word, those being what the parser reads. Where the earlier form made the
// matcher give up (too many steps, taken as no match), the current one must
// finish.

// Boost first: the test framework brings in the C library's <regex.h>,
// whose macros of the same names would hide Boost's constants.
#include <boost/cregex.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "datetime/parsers_fixture.h"
#include "datetime/yvmts_int.h"

#undef REG_EXTENDED
#undef REG_NOMATCH

namespace quorvel {
namespace {

// clang-format off
const char kEarlierTextualDate[] =
    "^([[:space:]]*)((([a-zA-Z]+(([-a-zA-Z]*)[a-zA-Z]+)?)(([,.])?  ?))?([a-zA-Z]+(([-a-zA-Z]*)[a-zA-Z]+)?)(([,.])?  ?)([[:digit:]]{1,2})(([,.])?  ?)([[:digit:]]{3,4}))"
    "|((([a-zA-Z]+(([-a-zA-Z]*)[a-zA-Z]+)?)(([,.])?  ?))?([[:digit:]]{1,2})(([,.])?  ?)([a-zA-Z]+(([-a-zA-Z]*)[a-zA-Z]+)?)(([,.])?  ?)([[:digit:]]{3,4}))"
    "|(([[:digit:]]{3,4})((([,.])?  ?)|(-))([a-zA-Z]+(([-a-zA-Z]*)[a-zA-Z]+)?)((([,.])?  ?)|(-))([[:digit:]]{1,2}))([[:space:]]*)$";
// clang-format on

// Each word is a group of its own followed by two groups inside it; only
// the inner two differ between the forms.
const int kWordGroups[] = {4, 9, 20, 28, 40};

bool InsideWord(int group) {
  for (int w : kWordGroups) {
    if (group == w + 1 || group == w + 2) return true;
  }
  return false;
}

// The result code, then the start and end of every group (-2 inside a
// word): group g at 1 + 2g.
std::vector<long> Outcome(int rc, const YVMtsGroups& groups) {
  std::vector<long> out{rc};
  if (rc != 0) return out;
  for (int i = 0; i < Textual_rs_MAX; ++i) {
    out.push_back(InsideWord(i) ? -2 : groups[i].so);
    out.push_back(InsideWord(i) ? -2 : groups[i].eo);
  }
  return out;
}

class EarlierGrammar {
 public:
  EarlierGrammar() { ok_ = boost::regcompA(&re_, kEarlierTextualDate, boost::REG_EXTENDED) == 0; }
  ~EarlierGrammar() {
    if (ok_) boost::regfreeA(&re_);
  }
  EarlierGrammar(const EarlierGrammar&) = delete;
  EarlierGrammar& operator=(const EarlierGrammar&) = delete;
  bool ok() const { return ok_; }

  std::vector<long> Run(const std::string& text) {
    boost::regmatch_t m[Textual_rs_MAX];
    int rc = boost::regexecA(&re_, text.c_str(), Textual_rs_MAX, m, 0);
    YVMtsGroups groups;
    for (int i = 0; i < Textual_rs_MAX; ++i) groups[i] = YVMtsSpan{m[i].rm_so, m[i].rm_eo};
    return Outcome(rc, groups);
  }

 private:
  boost::regex_tA re_{};
  bool ok_ = false;
};

std::vector<long> RunCurrent(const std::string& text) {
  YVMtsGroups groups;
  int rc = YVMtsExec(YVMtsGrammar::TextualDate, text.c_str(), &groups);
  return Outcome(rc, groups);
}

std::string Repeat(const std::string& unit, std::size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

// Texts near the three forms: a shape of words (w), days (d), years (D) and
// anything (x), with random words, digits, separators and surroundings; at
// most 99 characters (the textual parser's limit).
std::string RandomText(std::mt19937& rng) {
  static const char* const kShapes[] = {"wwdD", "wdD",  "wdwD", "dwD", "Dwd",  "wwwdD", "wdwDx",
                                        "Dwdx", "xwdD", "xx",   "xxx", "xxxx", "xxxxx"};
  static const char* const kSeparators[] = {" ", "  ", ", ", ",  ", ". ", ".  ", "-"};
  static const char* const kOddSeparators[] = {"",   ",",  ".",  "--", "   ",
                                               " -", ",-", "\t", "\n", ":"};
  static const char* const kAround[] = {
      "", "", "", " ", "  ", "\t", "\n", "x", "-", "5", "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n",
      " \r\n \r\n \r\n \r\n \r\n \r\n \f", "\n \n \n \n \n \n \n \n \n ", "                    "};
  auto pick = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  auto digits = [&](std::size_t low, std::size_t high) {
    if (pick(4) == 0) {  // any length now and then
      low = 1;
      high = 5;
    }
    std::string out;
    for (std::size_t n = low + pick(high - low + 1); n > 0; --n)
      out += static_cast<char>('0' + pick(10));
    return out;
  };
  auto word = [&]() {
    std::string out;
    // Now and then longer than any name.
    for (std::size_t n = pick(10) == 0 ? 17 + pick(14) : 1 + pick(9); n > 0; --n) {
      std::size_t c = pick(52);
      out += static_cast<char>(c < 26 ? 'a' + c : 'A' + c - 26);
      if (pick(8) == 0) out += '-';
    }
    if (pick(8) == 0) out.insert(0, "-");
    return out;
  };
  std::string text = kAround[pick(sizeof kAround / sizeof kAround[0])];
  const char* shape = kShapes[pick(sizeof kShapes / sizeof kShapes[0])];
  for (const char* p = shape; *p != '\0'; ++p) {
    char kind = *p == 'x' ? "wdD"[pick(3)] : *p;
    text += kind == 'w' ? word() : kind == 'd' ? digits(1, 2) : digits(3, 4);
    if (p[1] == '\0') break;
    text += pick(4) != 0 ? kSeparators[pick(sizeof kSeparators / sizeof kSeparators[0])]
                         : kOddSeparators[pick(sizeof kOddSeparators / sizeof kOddSeparators[0])];
  }
  text += kAround[pick(sizeof kAround / sizeof kAround[0])];
  if (text.size() > 99) text.resize(99);
  return text;
}

class YVMtsTextualDateGrammar : public YVMtsParsers {};

TEST_F(YVMtsTextualDateGrammar, MatchesAsItsEarlierForm) {
  EarlierGrammar earlier;
  ASSERT_TRUE(earlier.ok());

  std::vector<std::string> texts = {
      "3 January 2011",
      "January 3 2011",
      "Monday, January 3, 2011",
      "Mon,  Jan.  3,  2011",
      "Mo, 3 Januar 2011",
      "2011 Jan 03",
      "2011-Jan-03",
      "2011-Jan-Feb-03",
      "2011-jan--03",
      "2011 Jan-03  ",
      "  2011. Jan. 03  ",
      "2011-Jan-033",
      "3 Jan 20111",
      "3 January 11",
      "segunda-feira, 3 janeiro 2011",
      "a-b-c 3 Jan 2011",
      "-ab 3 Jan 2011",
      "ab- 3 Jan 2011",
      "ab-cd- 3 Jan 2011",
      "x-3 Jan 2011",
      "Jan- 3 2011",
      "a--b 3 c 2011",
      "A-B 12 c-D 2011",
      "a b c d 1 e 2011",
      "a 1 b 2011 c 1 d 2011",
      "Jan 3 2011 2011-Feb-04",
      "junk\nJanuary 3, 2011",
      "January 3, 2011\njunk",
      "3 January 2011\n",
      "\n2011-Jan-03",
      "3 January 2011 " + Repeat("a", 60),
      Repeat("a", 60) + " 3 January 2011",
      Repeat("ab-", 60) + " 3 Jan 2011",
      "2011-" + Repeat("a-", 40) + "b-03",
      Repeat("a", 40) + " 3 " + Repeat("b", 40) + " 2011",
      Repeat("a", 35) + " " + Repeat("a", 35) + " Mon 3 Jan 2011",
      Repeat("a", 99),
      Repeat("a-", 99),
      Repeat("ab-1 ", 99),
      Repeat("abc de 12 ", 99),
      "",
      "   ",
  };
  std::mt19937 rng(19700101);
  for (int i = 0; i < 6000; ++i) texts.push_back(RandomText(rng));

  // Texts taken by each alternative (its group: 2, 18, 34), and texts on
  // which the earlier form gave up.
  int byAlternative[3] = {}, gaveUp = 0;
  for (const std::string& text : texts) {
    std::vector<long> before = earlier.Run(text);
    std::vector<long> now = RunCurrent(text);
    if (before[0] == boost::REG_E_UNKNOWN) {
      ++gaveUp;
      EXPECT_TRUE(now[0] == 0 || now[0] == boost::REG_NOMATCH) << "\"" << text << "\"";
      continue;
    }
    ASSERT_EQ(now, before) << "\"" << text << "\"";
    for (int k = 0; k < 3 && before[0] == 0; ++k) {
      if (before[1 + 2 * (2 + 16 * k)] >= 0) ++byAlternative[k];
    }
  }
  // The random texts must reach every accepting path, not only failing ones.
  for (int count : byAlternative) EXPECT_GT(count, 100);
  EXPECT_LT(gaveUp, 10);
}

// Far longer texts than the parser takes, runs of letters and of line
// breaks that the earlier form would take hours over: the leftmost match and
// its groups.
TEST_F(YVMtsTextualDateGrammar, FindsTheLeftmostMatchInLongTexts) {
  const std::string run(100000, 'a');
  struct Case {
    std::string text;
    long rc;
    long start, end, month;  // groups 0 and the month's (9, 28 or 40)
  } cases[] = {
      {run, boost::REG_NOMATCH, 0, 0, 0},
      {Repeat("a-", 100000), boost::REG_NOMATCH, 0, 0, 0},
      {Repeat("\n ", 100000) + "x", boost::REG_NOMATCH, 0, 0, 0},
      {Repeat("\n", 100000) + "3 Jan 2011", 0, 100000, 100010, 100002},
      {Repeat("\r\n", 100000) + "Jan 3 2011", 0, 0, 100010, 100000},
      {run + "1 " + run + " 20", boost::REG_NOMATCH, 0, 0, 0},
      {run + " 3 Jan 2011", 0, 0, 100011, 100003},
      {"3 Jan 2011 " + run, 0, 0, 10, 2},
      {"-" + run + " 3 Jan 2011", 0, 1, 100012, 100004},
      {Repeat("ab-", 90000) + "b 3 Jan 2011", 0, 0, 90012, 90004},
      {run + "1 " + run + " 2011", 0, 100000, 200007, 100002},
      {run + " " + run + " 2011 3 Jan 2011", 0, 200007, 200017, 200009},
  };
  for (const Case& c : cases) {
    std::vector<long> r = RunCurrent(c.text);
    std::string tail = c.text.substr(c.text.size() - 20);
    ASSERT_EQ(r[0], c.rc) << tail;
    if (c.rc != 0) continue;
    EXPECT_EQ(r[1], c.start) << tail;
    EXPECT_EQ(r[2], c.end) << tail;
    long month = -1;
    for (int g : {9, 28, 40}) month = std::max(month, r[1 + 2 * g]);
    EXPECT_EQ(month, c.month) << tail;
  }
}

class YVMtsTextualLongWords : public YVMtsParsers {};

// Words before a date that the grammar skips are skipped whatever their
// length; the earlier grammar gave up on long ones and refused the date.
TEST_F(YVMtsTextualLongWords, AreSkippedAsShortOnesAre) {
  for (std::size_t length : {2, 35}) {
    std::string word(length, 'a');
    std::string text = word + " " + word + " Mon 3 Jan 2011";
    YVMts ts{};
    ASSERT_EQ(YVMtsParseTextual(text.c_str(), &ts), 1) << text;
    EXPECT_EQ(ts.ts_yr, 2011);
    EXPECT_EQ(ts.ts_mo, 1);
    EXPECT_EQ(ts.ts_dy, 3);
    text = word + " " + word + " Tue 3 Jan 2011";  // 3 January 2011 was a Monday
    EXPECT_EQ(YVMtsParseTextual(text.c_str(), &ts), 0) << text;
  }
}

}  // namespace
}  // namespace quorvel
