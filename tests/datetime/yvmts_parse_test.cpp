/*
 * Runs the date parsers over tables of texts and compares the outcome with the expected record.
 * Check does the comparison for the four single-family parsers, which return 1 or 0, while
 * YVMtsParse returns the index of the family that matched, or 4 for none. The later tests cover
 * the order of the families, use from several threads, null text, and the state after
 * YVMtsTermParsers. The compiled grammars are shared by the whole process, so the test that drops
 * them has to build them again before it goes on parsing.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "datetime/parsers_fixture.h"
#include "datetime/yvmts.h"

namespace quorvel {
namespace {

using ParseFn = int (*)(const char*, YVMts*);

// Expected outcome: date fields (0 when no date part), time fields (-1 when
// no time part).
struct Expect {
  const char* text;
  int result;
  int y, m, d;
  // Midnight is a valid hour 0, so the missing time needs -1 as its mark; year 0 can mark a
  // missing date because the parsers refuse that year.
  int hr = -1, mi = -1, se = -1, ns = 0;
};

// Calls one parser on a record filled with stale values and compares only the parts the text
// should have. ASSERT_EQ leaves this function alone, so the caller's loop goes on with its next
// text.
void Check(ParseFn parse, const Expect& e) {
  SCOPED_TRACE(testing::Message() << "text \"" << e.text << "\"");
  YVMts ts{};
  ts.ts_yr = 77;  // the parser clears the record first
  ts.ts_timevalid = ts.ts_datevalid = 1;
  ASSERT_EQ(parse(e.text, &ts), e.result);
  if (e.result == 0) {
    // A refused text may leave one of the two flags set, for instance when only its other half was
    // wrong; just both together are ruled out.
    EXPECT_FALSE(ts.ts_datevalid && ts.ts_timevalid);
    return;
  }
  EXPECT_EQ(ts.ts_datevalid, e.y != 0 ? 1 : 0);
  if (e.y != 0) {
    EXPECT_EQ(ts.ts_yr, e.y);
    EXPECT_EQ(ts.ts_mo, e.m);
    EXPECT_EQ(ts.ts_dy, e.d);
  }
  EXPECT_EQ(ts.ts_timevalid, e.hr >= 0 ? 1 : 0);
  if (e.hr >= 0) {
    EXPECT_EQ(ts.ts_hr, e.hr);
    EXPECT_EQ(ts.ts_mi, e.mi);
    EXPECT_EQ(ts.ts_se, e.se);
    EXPECT_EQ(ts.ts_ns, e.ns);
  }
}

TEST_F(YVMtsParsers, Iso8601) {
  // A week date can fall in the next calendar year: week 1 of 2010 starts on Monday 4 January,
  // week 52 on 27 December, so its day 7 is 2 January 2011. Six bare digits are a time, so 201101
  // is 20:11:01. A fraction is scaled to nanoseconds: ",5" gives 500000000, and a tenth digit is
  // refused.
  const Expect cases[] = {
      {"20110102", 1, 2011, 1, 2},
      {"2011-01-02", 1, 2011, 1, 2},
      {"2010-W52-7", 1, 2011, 1, 2},
      {"2010W527", 1, 2011, 1, 2},
      {"2011-002", 1, 2011, 1, 2},
      {"2011002", 1, 2011, 1, 2},
      {"2011-W01-7", 1, 2011, 1, 9},
      {"2011-0102", 0, 0, 0, 0},  // one hyphen of two
      {"201101-02", 0, 0, 0, 0},
      {"2011-W017", 0, 0, 0, 0},
      {"2011W01-7", 0, 0, 0, 0},
      {"2011-02-30", 0, 0, 0, 0},
      {"2011-366", 0, 0, 0, 0},
      {"2012-366", 1, 2012, 12, 31},
      {"0000-01-01", 0, 0, 0, 0},
      {"201101", 1, 0, 0, 0, 20, 11, 1},
      {"T10:20:30", 1, 0, 0, 0, 10, 20, 30},
      {"10:20:30", 1, 0, 0, 0, 10, 20, 30},
      {"2011-01-02T10:20:30,5", 1, 2011, 1, 2, 10, 20, 30, 500000000},
      {"2011-01-02T10:20:30.123456789", 1, 2011, 1, 2, 10, 20, 30, 123456789},
      {"20110102T102030.000000001", 1, 2011, 1, 2, 10, 20, 30, 1},
      {"2011-01-02T10:20:30.1234567890", 0, 0, 0, 0},
      {"10:2030", 0, 0, 0, 0},  // one colon of two
      {"1020:30", 0, 0, 0, 0},
      {"24:00:00", 0, 0, 0, 0},
      {"2011-01-02T", 0, 0, 0, 0},
      {"2011-01-02T10:20:30T", 0, 0, 0, 0},
      {"2011-13-02T10:20:30", 0, 0, 0, 0},
      {"2011-01-02t10:20:30", 0, 0, 0, 0},
      {"2011-01-02 10:20:30", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      // Anchors hold to the ends of the text, not to its lines.
      {"2011-01-02\nrest", 0, 0, 0, 0},
      {"junk\n10:20:30", 0, 0, 0, 0},
  };
  for (const Expect& e : cases) Check(YVMtsParseISO, e);
}

TEST_F(YVMtsParsers, OdbcCanonical) {
  // This form is stricter than the ISO one: one blank between date and time, a point before the
  // fraction, and separators throughout.
  const Expect cases[] = {
      {"2011-01-02 10:20:30.123456789", 1, 2011, 1, 2, 10, 20, 30, 123456789},
      {"2011-01-02 10:20:30", 1, 2011, 1, 2, 10, 20, 30},
      {"2011-01-02", 1, 2011, 1, 2},
      {"10:20:30.5", 1, 0, 0, 0, 10, 20, 30, 500000000},
      {" 10:20:30", 0, 0, 0, 0},  // the date before the blank is required
      {"2011-01-02 ", 0, 0, 0, 0},
      {"2011-01-02  10:20:30", 0, 0, 0, 0},
      {"2011-01-02 10:20:30,5", 0, 0, 0, 0},
      {"20110102 102030", 0, 0, 0, 0},
      {"2011-02-29 10:20:30", 0, 0, 0, 0},
      {"2011-01-02 10:20:60", 0, 0, 0, 0},
  };
  for (const Expect& e : cases) Check(YVMtsParseODBC, e);
}

TEST_F(YVMtsParsers, Numeric) {
  // Taken from the clock side of the fixture's helper rather than written as a number, and added
  // to a two-digit year: 48 is expected as c + 48.
  const int c = CurrentCentury();
  // With a four-digit year last, the month comes first unless that is impossible: 1/2/2011 is 2
  // January, 13/2/2011 is 13 February. In 12/25/48 only 48 can be the year. With a suffix the hour
  // is on the 12-hour clock: 12 AM becomes 0, 12 PM stays 12, 10 PM becomes 22, and 13 PM is
  // refused.
  const Expect cases[] = {
      {"1/2/2011", 1, 2011, 1, 2},
      {"13/2/2011", 1, 2011, 2, 13},
      {"13/14/2011", 0, 0, 0, 0},
      {"2011.1.2", 1, 2011, 1, 2},
      {"1//2//2011", 1, 2011, 1, 2},
      {"2011-12-31", 1, 2011, 12, 31},
      {"05/06/05", 1, c + 5, 6, 5},  // first and last alike: the first is the year
      {"05/13/05", 1, c + 5, 5, 13},
      {"99/12/25", 1, c + 99, 12, 25},
      {"12/25/48", 1, c + 48, 12, 25},
      {"25/12/48", 1, c + 48, 12, 25},
      {"5/6/05", 0, 0, 0, 0},  // no field can be the year
      {"40/6/45", 0, 0, 0, 0},  // two can
      {"1-2/2011", 0, 0, 0, 0},  // separators differ
      {"1/2//2011", 0, 0, 0, 0},
      {"2011/1/123", 0, 0, 0, 0},
      {"12/2011/12", 0, 0, 0, 0},
      {"10:20:30 pm", 1, 0, 0, 0, 22, 20, 30},
      {"10:20:30PM", 1, 0, 0, 0, 22, 20, 30},
      {"12:00:00 AM", 1, 0, 0, 0, 0, 0, 0},
      {"12:00:00 PM", 1, 0, 0, 0, 12, 0, 0},
      {"13:00:00 PM", 0, 0, 0, 0},
      {"13:00:00", 1, 0, 0, 0, 13, 0, 0},
      {"10.20.30", 0, 0, 0, 0},  // read as a date, in which no field is a year
      {"10:20.30", 0, 0, 0, 0},
      {"1/2/2011 10:20:30 pm", 1, 2011, 1, 2, 22, 20, 30},
      {"1/2/2011\t10.20.30", 1, 2011, 1, 2, 10, 20, 30},
      {"1/2/2011 25:00:00", 0, 0, 0, 0},
      {"1/2/2011 10:20.30", 0, 0, 0, 0},
      {"1/2/2011\nrest", 0, 0, 0, 0},
      {"hello", 0, 0, 0, 0},
  };
  for (const Expect& e : cases) Check(YVMtsParseNumeric, e);
}

TEST_F(YVMtsParsers, Textual) {
  // Month, weekday and day-half words must all fit one language row, so FM is accepted after
  // "januari" but not after "janvier". A weekday that is given must also agree with the date.
  const Expect cases[] = {
      {"Monday, January 3, 2011 10:00:00 PM", 1, 2011, 1, 3, 22, 0, 0},
      {"Sunday, January 3, 2011", 0, 0, 0, 0},  // 3 January 2011 is a Monday
      {"3 janvier 2011", 1, 2011, 1, 3},
      {"2011-Jan-03", 1, 2011, 1, 3},
      {"2011 Jan 03", 1, 2011, 1, 3},
      {"January 3 2011", 1, 2011, 1, 3},
      {"3 Jan. 2011", 1, 2011, 1, 3},
      {"  3  JANUARY  2011  ", 1, 2011, 1, 3},
      {"3 janvier 2011 10:00:00 FM", 0, 0, 0, 0},  // the word is not French
      {"3 januari 2011 10:00:00 FM", 1, 2011, 1, 3, 10, 0, 0},
      {"3 januari 2011 10:00:00 EM", 1, 2011, 1, 3, 22, 0, 0},
      {"Mo, 3 Januar 2011", 1, 2011, 1, 3},  // the German row, not the Danish one
      {"Lundi 3 January 2011", 0, 0, 0, 0},   // no row has both
      {"3 Januar 2011 9.15:00", 1, 2011, 1, 3, 9, 15, 0},
      {"3 January 2011 12:00:00 AM", 1, 2011, 1, 3, 0, 0, 0},
      {"3 January 2011 12:00:00 PM", 1, 2011, 1, 3, 12, 0, 0},
      {"3 January 2011 13:00:00 PM", 0, 0, 0, 0},
      {"3 January 2011 10:00:00 XY", 0, 0, 0, 0},
      {"10:00:00 pm", 1, 0, 0, 0, 22, 0, 0},
      {"10:00:00", 0, 0, 0, 0},  // a bare time is not a textual form
      {"3 M\xc3\xa4rz 2011", 0, 0, 0, 0},
      {"3 M\xe4rz 2011", 0, 0, 0, 0},
      {"3 January 11", 0, 0, 0, 0},
      {"31 February 2011", 0, 0, 0, 0},
      {"3 Smarch 2011", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"junk\nJanuary 3, 2011", 0, 0, 0, 0},
  };
  for (const Expect& e : cases) Check(YVMtsParseTextual, e);

  // 14 characters and 85 blanks make 99, the longest text accepted.
  std::string padded = "3 January 2011" + std::string(85, ' ');
  Check(YVMtsParseTextual, {padded.c_str(), 1, 2011, 1, 3});
  padded += ' ';  // 100 characters
  // The pointer is fetched again because the append may have moved the string's buffer.
  Check(YVMtsParseTextual, {padded.c_str(), 0, 0, 0, 0});
}

// Several texts suit more than one family, and the earliest wins: 2011-01-02 is also a valid ODBC
// date, yet gives 0, and 10:00:00 PM is also textual, yet gives 2.
TEST_F(YVMtsParsers, ParseTriesTheFamiliesInOrder) {
  struct Case {
    const char* text;
    int index;
  } cases[] = {
      {"2011-01-02", 0},
      {"2011-01-02 10:20:30.123456789", 1},
      {"1/2/2011 10:20:30", 2},
      {"10:00:00 PM", 2},
      {"Monday, January 3, 2011 10:00:00 PM", 3},
      {"", 4},
      {"hello", 4},
      {"2011-02-30", 4},
  };
  for (const Case& c : cases) {
    YVMts ts{};
    EXPECT_EQ(YVMtsParse(c.text, &ts), c.index) << c.text;
  }
}

TEST_F(YVMtsParsers, ThreadsShareTheGrammars) {
  const char* const texts[] = {"2011-01-02T10:20:30,5", "2011-01-02 10:20:30.1", "1/2/2011 10:20:30 pm",
                               "Monday, January 3, 2011 10:00:00 PM", "3 januari 2011 10:00:00 FM",
                               "hello"};
  // Results from a single thread serve as the reference. Index, day and hour are packed into one
  // number: the Monday text gives 3 * 100000 + 3 * 1000 + 22 = 303022.
  std::vector<int> expected;
  for (const char* text : texts) {
    YVMts ts{};
    expected.push_back(YVMtsParse(text, &ts) * 100000 + ts.ts_dy * 1000 + ts.ts_hr);
  }
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread gets its own copy of i and writes only its own counter, so no lock is needed;
    // the counters are read after the joins.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 300; ++round) {
        for (std::size_t k = 0; k < expected.size(); ++k) {
          YVMts ts{};
          int got = YVMtsParse(texts[k], &ts) * 100000 + ts.ts_dy * 1000 + ts.ts_hr;
          if (got != expected[k]) ++mismatches[i];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST_F(YVMtsParsers, NullTextLeavesTheRecord) {
  for (ParseFn parse : {YVMtsParseISO, YVMtsParseODBC, YVMtsParseNumeric, YVMtsParseTextual,
                        static_cast<ParseFn>(YVMtsParse)}) {
    YVMts ts{};
    ts.ts_yr = 1234;
    ts.ts_datevalid = 1;
    // In a single-family parser 1 means success, in YVMtsParse it is the ODBC index; null text
    // must give neither.
    EXPECT_NE(parse(nullptr, &ts), 1);
    EXPECT_EQ(ts.ts_yr, 1234);
    EXPECT_EQ(ts.ts_datevalid, 1);
  }
}

TEST_F(YVMtsParsers, WithoutGrammarsNothingIsRecognised) {
  YVMtsTermParsers();
  YVMts ts{};
  ts.ts_datevalid = 1;
  EXPECT_EQ(YVMtsParse("2011-01-02", &ts), 4);
  // Unlike null text, a text that no grammar recognises still clears the record.
  EXPECT_EQ(ts.ts_datevalid, 0);
  EXPECT_EQ(YVMtsParseISO("2011-01-02", &ts), 0);
  EXPECT_EQ(YVMtsParseTextual("3 January 2011", &ts), 0);
  ASSERT_EQ(YVMtsInitParsers(), 1);
  // Here 0 is the ISO index, a success, whereas the 0 from YVMtsParseISO above is a refusal.
  EXPECT_EQ(YVMtsParse("2011-01-02", &ts), 0);
  // Compiling again replaces the grammars.
  ASSERT_EQ(YVMtsInitParsers(), 1);
  EXPECT_EQ(YVMtsParse("3 January 2011", &ts), 3);
}

}  // namespace
}  // namespace quorvel
