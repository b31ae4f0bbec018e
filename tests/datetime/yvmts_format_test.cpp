/*
 * Pins down how YVMtsStrptime reads a text by a format into a std::tm, and how YVMtsStrftime
 * writes a std::tm back as text. The reading tests cover the defaults for fields not given, the
 * values left behind by a failed read, the reason for a refusal, and the limits on word length and
 * directive count. The writing tests start from one sample date and cover each directive, buffers
 * that are too small, and fields out of range. A last test sends the sample through both functions
 * and compares the result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "datetime/yvmts.h"

namespace quorvel {
namespace {

// One text and format with the fields expected afterwards, counted as in std::tm: years from 1900
// and months from 0. The fields are compared after a failed read too, but consumed only after a
// successful one.
struct Scan {
  const char* text;
  const char* format;
  bool ok;
  int year, mon, mday, hour, min, sec;
  int consumed;  // characters before the returned position
};

TEST(YVMtsStrptime, ReadsByDirectives) {
  // Fields not given read as midnight on 1 January 2000, that is 100, 0, 1. A refused value is
  // pulled to the nearest limit and reading goes on: 99:99:99 leaves 23, 59, 59, and after an
  // unknown month name the year is still stored. With %y, 37 means 2037 and 38 means 1938. On the
  // 12-hour clock 12 is hour 0 unless PM adds twelve.
  const Scan cases[] = {
      {"05/06/07", "%m/%d/%y", true, 107, 4, 6, 0, 0, 0, 8},
      {"05/06/07 rest", "%m/%d/%y", true, 107, 4, 6, 0, 0, 0, 8},
      {"7 JUN 2011", "%d %b %Y", true, 111, 5, 7, 0, 0, 0, 10},
      {"7 June 2011", "%d %B %Y", true, 111, 5, 7, 0, 0, 0, 11},
      {"7 Jun 2011", "%d %B %Y", false, 111, 0, 7, 0, 0, 0, 0},   // not the full name
      {"7 June 2011", "%d %b %Y", false, 111, 0, 7, 0, 0, 0, 0},  // not 3 letters
      {"7 Jux 2011", "%d %b %Y", false, 111, 0, 7, 0, 0, 0, 0},
      {"Tue 07 06 2011", "%a %d %m %Y", true, 111, 5, 7, 0, 0, 0, 14},
      {"tuesday 07 06 2011", "%A %d %m %Y", true, 111, 5, 7, 0, 0, 0, 18},
      {"Tux 07 06 2011", "%a %d %m %Y", false, 111, 5, 7, 0, 0, 0, 0},
      {"12:30 am", "%I:%M %p", true, 100, 0, 1, 0, 30, 0, 8},
      {"12:30 pm", "%I:%M %p", true, 100, 0, 1, 12, 30, 0, 8},
      {"01:30 PM", "%I:%M %p", true, 100, 0, 1, 13, 30, 0, 8},
      {"12:30", "%I:%M", true, 100, 0, 1, 0, 30, 0, 5},
      {"01:30 PM", "%H:%M %p", true, 100, 0, 1, 1, 30, 0, 8},  // 24-hour clock ignores PM
      {"10:20:30", "%H:%M:%S", true, 100, 0, 1, 10, 20, 30, 8},
      {"1999", "%Y", true, 99, 0, 1, 0, 0, 0, 4},
      {"38", "%Y", true, 38, 0, 1, 0, 0, 0, 2},
      {"37", "%y", true, 137, 0, 1, 0, 0, 0, 2},
      {"38", "%y", true, 38, 0, 1, 0, 0, 0, 2},
      {"10\t \n20", "%H%t%M", true, 100, 0, 1, 10, 20, 0, 7},
      {"1020", "%H%t%M", false, 100, 0, 1, 10, 0, 0, 0},  // %t needs white space
      {"50%", "%d%%", false, 100, 0, 31, 0, 0, 0, 0},      // day 50: refused
      {"word 10", "%Q %H", true, 100, 0, 1, 10, 0, 0, 7},  // unknown: skips a word
      {"99:99:99", "%H:%M:%S", false, 100, 0, 1, 23, 59, 59, 0},
      {"00", "%m", false, 100, 0, 1, 0, 0, 0, 0},  // month 0
      {"05-06-07", "%m/%d/%y", false, 100, 4, 1, 0, 0, 0, 0},
      {"05/06", "%m/%d/%y", false, 100, 4, 6, 0, 0, 0, 0},
      {"05/06/07", "%m/%d/%y!", false, 107, 4, 6, 0, 0, 0, 0},
      {"", "", true, 100, 0, 1, 0, 0, 0, 0},
      {"10%", "%H%", true, 100, 0, 1, 10, 0, 0, 3},  // a lone "%" at the end
  };
  for (const Scan& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" by \"" << c.format << "\"");
    std::tm t;
    // Filled with a pattern so that a field the function leaves unwritten shows up as a wrong
    // value instead of a lucky zero.
    std::memset(&t, 0x5a, sizeof t);
    const char* end = YVMtsStrptime(c.text, c.format, &t);
    EXPECT_EQ(end != nullptr, c.ok);
    // Without a returned position there is nothing to subtract from.
    if (c.ok && end != nullptr) {
      EXPECT_EQ(end - c.text, c.consumed);
    }
    EXPECT_EQ(t.tm_year, c.year);
    EXPECT_EQ(t.tm_mon, c.mon);
    EXPECT_EQ(t.tm_mday, c.mday);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.min);
    EXPECT_EQ(t.tm_sec, c.sec);
    // The weekday is checked as a word but not stored: "Tue 07 06 2011" leaves 0 here, although
    // Tuesday would be 2. The value -1 leaves the question of daylight saving open.
    EXPECT_EQ(t.tm_wday, 0);
    EXPECT_EQ(t.tm_yday, 0);
    EXPECT_EQ(t.tm_isdst, -1);
  }
}

TEST(YVMtsStrptime, RefusesAGivenFieldOutOfRangeAndSaysWhy) {
  using Fault = YVMtsScanFault;
  struct Case {
    const char* text;
    const char* format;
    Fault fault;
  };
  // kRange means that the text fits the format but a given number is out of range. A misfit
  // outranks it: "13/05" has month 13, yet it ends before the year and so is kForm.
  const Case cases[] = {
      {"12/31/2023", "%m/%d/%Y", Fault::kNone},  {"13/45/2023", "%m/%d/%Y", Fault::kRange},
      {"13/05/2024", "%m/%d/%Y", Fault::kRange}, {"00/10/2023", "%m/%d/%Y", Fault::kRange},
      {"02/00/2023", "%m/%d/%Y", Fault::kRange},
      {"02/30/2023", "%m/%d/%Y", Fault::kNone},  // a day the month lacks is the stamp's to refuse
      {"23:59:59", "%H:%M:%S", Fault::kNone},    {"24:00:00", "%H:%M:%S", Fault::kRange},
      {"10:60:00", "%H:%M:%S", Fault::kRange},   {"10:00:60", "%H:%M:%S", Fault::kRange},
      {"13:30 pm", "%I:%M %p", Fault::kRange},   // the 12-hour clock ends at 12
      {"12:30 pm", "%I:%M %p", Fault::kNone},    {"10:20", "%H:%M", Fault::kNone},  // no day given
      {"7 June 2011", "%d %B %Y", Fault::kNone},
      // Another form: never a range fault, also with a field out of range.
      {"2024-13-05", "%m/%d/%Y", Fault::kForm},  {"13/05", "%m/%d/%Y", Fault::kForm},
      {"7 Jux 2011", "%d %b %Y", Fault::kForm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" by \"" << c.format << "\"");
    std::tm t, plain;
    Fault fault = Fault::kNone;
    const char* end = YVMtsStrptime(c.text, c.format, &t, &fault);
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(end != nullptr, c.fault == Fault::kNone);
    // The form without the reason reads the same.
    EXPECT_EQ(YVMtsStrptime(c.text, c.format, &plain), end);
    // Compares every byte of two structures that started uninitialised, so the function has to
    // fill the whole of std::tm and not just the fields it reads.
    EXPECT_EQ(std::memcmp(&t, &plain, sizeof t), 0);
  }
}

TEST(YVMtsStrptime, WordsAreBoundedByTheirFields) {
  std::string longWord(5000, 'a');
  std::tm t;
  EXPECT_EQ(YVMtsStrptime(longWord.c_str(), "%B", &t), nullptr);
  EXPECT_EQ(YVMtsStrptime(longWord.c_str(), "%a", &t), nullptr);
  // An over-long AM/PM word is cut at the field and read as not "PM".
  std::string ampm = "12 " + std::string(5000, 'P');
  const char* end = YVMtsStrptime(ampm.c_str(), "%I %p", &t);
  ASSERT_NE(end, nullptr);
  // Three characters for "12 ", then 31 of the 5000 letters. Since the cut word is not "PM", the
  // hour 12 becomes 0.
  EXPECT_EQ(end - ampm.c_str(), 3 + 31);
  EXPECT_EQ(t.tm_hour, 0);
  // A word is cut at the field's length; the rest must then match the format.
  std::string text = std::string(31, 'x') + "January";
  // The 31 letters x are taken as the month name and refused; the real name behind them does not
  // help.
  EXPECT_EQ(YVMtsStrptime(text.c_str(), "%B", &t), nullptr);
}

TEST(YVMtsStrptime, AtMostEightStoringDirectives) {
  std::tm t;
  const char* eight = "01 02 03 04 05 06 07 08";
  EXPECT_NE(YVMtsStrptime(eight, "%d %d %d %d %d %d %d %d", &t), nullptr);
  // Each %d overwrites the one before, so the last number stands.
  EXPECT_EQ(t.tm_mday, 8);
  const char* nine = "01 02 03 04 05 06 07 08 09";
  EXPECT_EQ(YVMtsStrptime(nine, "%d %d %d %d %d %d %d %d %d", &t), nullptr);
  // The defaults are back: with a ninth storing directive not even the first eight leave a value
  // behind.
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_year, 100);
  // Skipping directives do not count.
  EXPECT_NE(YVMtsStrptime("a b c d e f g h i j 5", "%Q %Q %Q %Q %Q %Q %Q %Q %Q %Q %d", &t),
            nullptr);
  EXPECT_EQ(t.tm_mday, 5);
}

// Set by hand and not normalised, so the weekday and the day of the year must be kept in step with
// the date: Sunday is 0, and 2 January is 1, counted from 0.
std::tm Sample() {
  std::tm t{};
  t.tm_year = 111;  // Sunday 2 January 2011, 15:04:05
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 15;
  t.tm_min = 4;
  t.tm_sec = 5;
  t.tm_wday = 0;
  t.tm_yday = 1;
  t.tm_isdst = -1;
  return t;
}

std::string Format(const char* format, const std::tm& t) {
  char buffer[256];
  std::size_t n = YVMtsStrftime(buffer, sizeof buffer, format, &t);
  // The returned length leaves out the terminating zero, and the buffer must be terminated even
  // when nothing is written.
  EXPECT_EQ(n, std::strlen(buffer));
  return std::string(buffer, n);
}

TEST(YVMtsStrftime, Directives) {
  const std::tm t = Sample();
  // %C gives the full date and time, unlike the century of the C library. %U and %W differ because
  // 2 January 2011 is a Sunday: it opens week 1 when weeks start on Sunday, but still lies before
  // the first Monday, in week 0. An unknown directive writes its own letter.
  struct Case {
    const char* format;
    const char* out;
  } cases[] = {
      {"%A", "Sunday"},       {"%a", "Sun"},      {"%B", "January"},
      {"%b", "Jan"},          {"%h", "Jan"},      {"%C", "Sun Jan  2 15:04:05 2011"},
      {"%c", "01/02/11 15:04:05"},                {"%D", "01/02/11"},
      {"%x", "01/02/11"},     {"%d", "02"},       {"%e", " 2"},
      {"%H", "15"},           {"%I", "03"},       {"%j", "002"},
      {"%k", "15"},           {"%l", " 3"},       {"%M", "04"},
      {"%m", "01"},           {"%n", "\n"},       {"%p", "PM"},
      {"%R", "15:04"},        {"%r", "03:04:05 PM"},                {"%S", "05"},
      {"%T", "15:04:05"},     {"%X", "15:04:05"}, {"%t", "\t"},
      {"%U", "01"},           {"%W", "00"},       {"%w", "0"},
      {"%Y", "2011"},         {"%y", "11"},       {"%%", "%"},
      {"%Q", "Q"},            {"100%", "100%"},   {"at %H:%M!", "at 15:04!"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, t), c.out) << c.format;

  std::tm m = t;
  m.tm_hour = 0;
  m.tm_yday = 0;
  m.tm_wday = 3;
  // Stored as 5 - 1900, and padded to 0005 by %Y. Midnight shows as 0 on the 24-hour clock and as
  // 12 AM on the other.
  m.tm_year = -1895;  // year 5
  EXPECT_EQ(Format("%k|%I|%l|%p|%j|%Y|%y|%U|%W", m), " 0|12|12|AM|001|0005|05|00|00");
  m.tm_hour = 12;
  EXPECT_EQ(Format("%I %p", m), "12 PM");
  m.tm_mday = 123;  // a longer number is written whole
  EXPECT_EQ(Format("%d", m), "123");
}

TEST(YVMtsStrftime, SpaceAndFailures) {
  const std::tm t = Sample();
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  // "2011" needs 5 bytes with its terminating zero, so 5 is just enough and 4 fails with a length
  // of 0.
  EXPECT_EQ(YVMtsStrftime(buffer, 5, "%Y", &t), 4u);
  EXPECT_STREQ(buffer, "2011");
  EXPECT_EQ(YVMtsStrftime(buffer, 4, "%Y", &t), 0u);
  EXPECT_EQ(YVMtsStrftime(buffer, 0, "%Y", &t), 0u);
  EXPECT_EQ(YVMtsStrftime(buffer, 8, "%C", &t), 0u);

  std::tm bad = t;
  // Weekdays run from 0 to 6. A bad one fails the whole call, so in the second format even the "x"
  // before it does not count.
  bad.tm_wday = 7;
  EXPECT_EQ(YVMtsStrftime(buffer, sizeof buffer, "%a", &bad), 0u);
  EXPECT_EQ(YVMtsStrftime(buffer, sizeof buffer, "x%A", &bad), 0u);
  // Starts again from the good sample so that only the month is wrong; -1 and 12 lie just outside
  // 0 to 11.
  bad = t;
  bad.tm_mon = -1;
  EXPECT_EQ(YVMtsStrftime(buffer, sizeof buffer, "%b", &bad), 0u);
  bad.tm_mon = 12;
  EXPECT_EQ(YVMtsStrftime(buffer, sizeof buffer, "%B", &bad), 0u);
}

TEST(YVMtsStrftime, SecondsSinceTheEpoch) {
  // %s depends on the local time zone. In UTC, midnight on 2 January 1970 is exactly 86400
  // seconds.
  ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
  tzset();
  std::tm t{};
  t.tm_year = 70;
  t.tm_mday = 2;
  t.tm_isdst = -1;
  EXPECT_EQ(Format("%s", t), "86400");
  t.tm_mday = 1;
  // The epoch itself, second 0, writes nothing, and so does 1960 below, while the text around the
  // directive is kept.
  EXPECT_EQ(Format("[%s]", t), "[]");
  t.tm_year = 60;
  EXPECT_EQ(Format("[%s]", t), "[]");
}

TEST(YVMtsStrftime, ReadsBackWhatItWrites) {
  std::tm t = Sample();
  char buffer[64];
  ASSERT_GT(YVMtsStrftime(buffer, sizeof buffer, "%a %d %b %Y %I:%M:%S %p", &t), 0u);
  std::tm back;
  ASSERT_NE(YVMtsStrptime(buffer, "%a %d %b %Y %I:%M:%S %p", &back), nullptr) << buffer;
  EXPECT_EQ(back.tm_year, t.tm_year);
  EXPECT_EQ(back.tm_mon, t.tm_mon);
  EXPECT_EQ(back.tm_mday, t.tm_mday);
  EXPECT_EQ(back.tm_hour, t.tm_hour);
  EXPECT_EQ(back.tm_min, t.tm_min);
  EXPECT_EQ(back.tm_sec, t.tm_sec);
}

}  // namespace
}  // namespace quorvel
