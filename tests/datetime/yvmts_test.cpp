/*
 * Checks the record's own validation and the calendar arithmetic below the parsers: day numbers,
 * weekdays, leap years, ordinal and week dates, and conversion to and from std::tm. The functions
 * under test work on plain fields, so no grammars are set up. Many cases first fill the flags and
 * outputs with wrong values, so that a function that forgets to write them is caught. Weekday
 * numbering differs by place: a record stores Sunday as 7, while YVMtsSerialDayToWeekday and
 * std::tm use 0.
 */
#include "datetime/yvmts.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace quorvel {
namespace {

// Fills in the three date fields without validating them, so impossible dates can be built and
// ts_datevalid stays unset until a test sets it or calls ValidateDate.
YVMts Date(int y, int m, int d) {
  YVMts ts{};
  ts.ts_yr = y;
  ts.ts_mo = m;
  ts.ts_dy = d;
  return ts;
}

TEST(YVMtsDate, ValidationTable) {
  struct Case {
    int y, m, d;
    int valid, doy, dow;
  } cases[] = {
      {2000, 2, 29, 1, 60, 2},    // leap year by the 400 rule, a Tuesday
      {1900, 2, 29, 0, 0, 0},     // not leap: divisible by 100
      {2011, 2, 29, 0, 0, 0},
      {2011, 2, 31, 0, 0, 0},
      {2012, 12, 31, 1, 366, 1},  // a Monday
      {2000, 1, 2, 1, 2, 7},      // a Sunday is stored as 7
      {1, 1, 1, 1, 1, 1},         // proleptic Gregorian: a Monday
      {0, 1, 1, 0, 0, 0},
      {-5, 1, 1, 0, 0, 0},
      {2011, 0, 1, 0, 0, 0},
      {2011, 13, 1, 0, 0, 0},
      {2011, -1, 1, 0, 0, 0},
      {2011, 4, 31, 0, 0, 0},
      {2011, 4, 0, 0, 0, 0},
      {INT_MAX, 12, 31, 0, 0, 0},  // beyond the day-number range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    YVMts ts = Date(c.y, c.m, c.d);
    // Marker values that no row expects, to tell a field left alone from one that was computed.
    ts.ts_doy = 77;
    ts.ts_dow = 88;
    ts.ts_datevalid = 1;
    EXPECT_EQ(ts.ValidateDate(), c.valid);
    EXPECT_EQ(ts.ts_datevalid, c.valid);
    // A refused date leaves the derived fields alone.
    EXPECT_EQ(ts.ts_doy, c.valid ? c.doy : 77);
    EXPECT_EQ(ts.ts_dow, c.valid ? c.dow : 88);
  }
}

// Read as unsigned, -1 becomes a huge number, so a comparison with the upper limit also refuses
// negative fields.
TEST(YVMtsDate, ValidateTimeComparesUnsigned) {
  struct Case {
    int hr, mi, se, ns, valid;
  } cases[] = {
      {0, 0, 0, 0, 1},   {23, 59, 59, 999999999, 1}, {24, 0, 0, 0, 0}, {0, 60, 0, 0, 0},
      {0, 0, 60, 0, 0},  {0, 0, 0, 1000000000, 0},   {-1, 0, 0, 0, 0}, {0, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    YVMts ts{};
    // Starts as the opposite of the expected flag, so it has to be written in both directions.
    ts.ts_timevalid = 1 - c.valid;
    ts.ts_hr = c.hr;
    ts.ts_mi = c.mi;
    ts.ts_se = c.se;
    ts.ts_ns = c.ns;
    EXPECT_EQ(ts.ValidateTime(), c.valid) << c.hr << ":" << c.mi << ":" << c.se << "." << c.ns;
    EXPECT_EQ(ts.ts_timevalid, c.valid);
  }
}

TEST(YVMtsDayNumber, KnownDaysAndWeekdays) {
  EXPECT_EQ(YVMtsDateToSerialDay(2000, 1, 1), 2451545);
  // The weekday is (n + 1) % 7 with Sunday as 0: 2451546 leaves 6.
  EXPECT_EQ(YVMtsSerialDayToWeekday(2451545), 6);  // Saturday
  EXPECT_EQ(YVMtsDateToSerialDay(1970, 1, 1), 2440588);
  // The count starts here, at day 1. The result 0 stands for everything without a day number:
  // earlier dates, year 0, and months or days out of range.
  EXPECT_EQ(YVMtsDateToSerialDay(-4714, 11, 25), 1);
  EXPECT_EQ(YVMtsDateToSerialDay(-4714, 11, 24), 0);
  EXPECT_EQ(YVMtsDateToSerialDay(-4715, 12, 31), 0);
  EXPECT_EQ(YVMtsDateToSerialDay(0, 6, 1), 0);
  EXPECT_EQ(YVMtsDateToSerialDay(2011, 13, 1), 0);
  EXPECT_EQ(YVMtsDateToSerialDay(2011, 1, 32), 0);
  // No year 0: 31 December 1 BC is followed by 1 January AD 1.
  EXPECT_EQ(YVMtsDateToSerialDay(-1, 12, 31) + 1, YVMtsDateToSerialDay(1, 1, 1));
  // The day is not held to the month's length.
  EXPECT_EQ(YVMtsDateToSerialDay(2011, 2, 31), YVMtsDateToSerialDay(2011, 3, 3));
  // February 2012 has 29 days, so day 31 runs over by 2 and lands on 2 March; in 2011 it runs over
  // by 3.
  EXPECT_EQ(YVMtsDateToSerialDay(2012, 2, 31), YVMtsDateToSerialDay(2012, 3, 2));
  EXPECT_EQ(YVMtsDateToSerialDay(INT_MAX, 12, 31), 0);
  EXPECT_EQ(YVMtsSerialDayToWeekday(0), 1);
  EXPECT_EQ(YVMtsSerialDayToWeekday(-1), 0);
  EXPECT_EQ(YVMtsSerialDayToWeekday(-8), 0);
  // Widened before adding, since INT_MAX + 1 overflows an int.
  EXPECT_EQ(YVMtsSerialDayToWeekday(INT_MAX), (static_cast<long long>(INT_MAX) + 1) % 7);
}

TEST(YVMtsDayNumber, RoundTripsOverTheWholeRange) {
  int y = 0, m = 0, d = 0;
  int previous = YVMtsSerialDayToWeekday(0);
  // Every day is tried up to 3000000, in the year 3501, then one in 997 to keep the run short. The
  // counter is a long long so that the last step past the limit cannot overflow.
  for (long long n = 1; n <= kYVMtsMaxSerialDay; n += (n < 3000000 ? 1 : 997)) {
    YVMtsSerialDayToDate(static_cast<int>(n), &y, &m, &d);
    ASSERT_NE(y, 0) << n;
    ASSERT_EQ(YVMtsDateToSerialDay(y, m, d), n) << y << "-" << m << "-" << d;
    // The weekday can be compared with the previous one only while n advances by a single day.
    if (n < 3000000) {
      ASSERT_EQ(YVMtsSerialDayToWeekday(static_cast<int>(n)), (previous + 1) % 7) << n;
      previous = YVMtsSerialDayToWeekday(static_cast<int>(n));
    }
  }
  // Steps of 997 may jump over the last day, so it is tried by itself.
  YVMtsSerialDayToDate(kYVMtsMaxSerialDay, &y, &m, &d);
  EXPECT_EQ(YVMtsDateToSerialDay(y, m, d), kYVMtsMaxSerialDay);
  for (int n : {0, -1, INT_MIN, kYVMtsMaxSerialDay + 1, INT_MAX}) {
    // Nonzero beforehand, so the zeros expected for a number out of range must really be written.
    y = m = d = 9;
    YVMtsSerialDayToDate(n, &y, &m, &d);
    EXPECT_EQ(y, 0) << n;
    EXPECT_EQ(m, 0) << n;
    EXPECT_EQ(d, 0) << n;
  }
}

// A wholly empty date gives 0, while a partly filled or impossible one gives -1. The answer comes
// from the fields themselves: Date leaves ts_datevalid unset, yet 1 January 2000 gets its number.
TEST(YVMtsDayNumber, RecordDayNumbers) {
  EXPECT_EQ(Date(2011, 2, 31).GetSerialDayNumber(), -1);
  EXPECT_EQ(Date(0, 0, 0).GetSerialDayNumber(), 0);
  EXPECT_EQ(Date(0, 3, 0).GetSerialDayNumber(), -1);
  EXPECT_EQ(Date(0, 0, 4).GetSerialDayNumber(), -1);
  EXPECT_EQ(Date(2000, 1, 1).GetSerialDayNumber(), 2451545);
  EXPECT_EQ(Date(INT_MAX, 1, 1).GetSerialDayNumber(), -1);

  YVMts ts = Date(1, 2, 3);
  ts.ts_datevalid = 1;
  EXPECT_EQ(YVMtsFromSerialDayNumber(2451545, &ts), 1);
  EXPECT_EQ(ts.ts_yr, 2000);
  EXPECT_EQ(ts.ts_mo, 1);
  EXPECT_EQ(ts.ts_dy, 1);
  EXPECT_EQ(ts.ts_dow, 6);
  EXPECT_EQ(ts.ts_doy, 1);
  for (int n : {0, -7, INT_MIN}) {
    ts.ts_datevalid = 1;
    EXPECT_EQ(YVMtsFromSerialDayNumber(n, &ts), 0);
    EXPECT_EQ(ts.ts_datevalid, 0);
    EXPECT_EQ(ts.ts_yr, 0);
    EXPECT_EQ(ts.ts_mo, 0);
    EXPECT_EQ(ts.ts_dy, 0);
  }
  // Day numbers of BC dates give negative years, which no record accepts.
  EXPECT_EQ(YVMtsFromSerialDayNumber(YVMtsDateToSerialDay(-1, 6, 1), &ts), 0);
  // The converted fields stay in the record even though validation then refuses them.
  EXPECT_EQ(ts.ts_yr, -1);
}

TEST(YVMtsDayNumber, LeapYears) {
  for (int y : {4, 1996, 2000, 2012, 2400}) EXPECT_EQ(YVMtsIsLeapYear(y), 1) << y;
  // Years below 1 are never leap here, even when divisible by 4 or 400.
  for (int y : {0, -4, -400, 1, 1900, 2011, 2100}) EXPECT_EQ(YVMtsIsLeapYear(y), 0) << y;
}

// In 2011 January and February have 59 days, so day 60 is 1 March; in 2012 it is 29 February. Day
// 366 of a common year is refused, not carried into the next year.
TEST(YVMtsCalendar, OrdinalDates) {
  struct Case {
    int y, doy, valid, m, d;
  } cases[] = {
      {2011, 366, 0, 0, 0}, {2012, 366, 1, 12, 31}, {2011, 1, 1, 1, 1},
      {2011, 60, 1, 3, 1},  {2012, 60, 1, 2, 29},   {2011, 0, 0, 0, 0},
      {0, 10, 0, 0, 0},     {2011, -3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    YVMts ts{};
    ts.ts_yr = c.y;
    ts.ts_doy = c.doy;
    ts.ts_datevalid = 1;
    EXPECT_EQ(ts.ValidateOrdinalDate(), c.valid) << c.y << "/" << c.doy;
    EXPECT_EQ(ts.ts_datevalid, c.valid);
    if (c.valid) {
      EXPECT_EQ(ts.ts_yr, c.y);
      EXPECT_EQ(ts.ts_mo, c.m);
      EXPECT_EQ(ts.ts_dy, c.d);
      // The weekday is compared with the one ValidateDate derives from year, month and day.
      YVMts check = Date(c.y, c.m, c.d);
      check.ValidateDate();
      EXPECT_EQ(ts.ts_dow, check.ts_dow);
    }
  }
}

// Week 1 is the one that holds the year's first Thursday. 1 January 2009 is a Thursday, so week 1
// starts on 29 December 2008; 52 weeks later week 53 starts on 28 December 2009, and its day 7 is
// 3 January 2010. The resulting year can thus differ from the one passed in, on either side.
TEST(YVMtsCalendar, WeekDates) {
  struct Case {
    int year, week, weekday;
    int valid, y, m, d, doy;
  } cases[] = {
      {2009, 53, 7, 1, 2010, 1, 3, 3},
      {2010, 53, 1, 1, 2011, 1, 3, 3},  // week 53 of a 52-week year
      {2009, 1, 1, 1, 2008, 12, 29, 364},
      {2010, 52, 7, 1, 2011, 1, 2, 2},
      {2011, 1, 7, 1, 2011, 1, 9, 9},
      {2004, 1, 1, 1, 2003, 12, 29, 363},  // 1 January a Thursday
      {2005, 1, 1, 1, 2005, 1, 3, 3},      // 1 January a Saturday
      {2006, 1, 1, 1, 2006, 1, 2, 2},      // 1 January a Sunday
      {2011, 0, 1, 0, 0, 0, 0, 0},
      {2011, 54, 1, 0, 0, 0, 0, 0},
      {2011, 1, 0, 0, 0, 0, 0, 0},
      {2011, 1, 8, 0, 0, 0, 0, 0},
      {0, 1, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-W" << c.week << "-" << c.weekday);
    YVMts ts{};
    ts.ts_datevalid = 1;
    EXPECT_EQ(YVMtsFromWeekDate(&ts, c.year, c.week, c.weekday), c.valid);
    EXPECT_EQ(ts.ts_datevalid, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(ts.ts_yr, c.y);
    EXPECT_EQ(ts.ts_mo, c.m);
    EXPECT_EQ(ts.ts_dy, c.d);
    EXPECT_EQ(ts.ts_doy, c.doy);
    EXPECT_EQ(ts.ts_dow, c.weekday);
  }
}

// std::tm counts years from 1900 and months from 0, so 111 and 0 mean January 2011.
TEST(YVMtsTm, FromTm) {
  std::tm t{};
  t.tm_year = 111;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 10;
  t.tm_min = 20;
  t.tm_sec = 30;
  YVMts ts{};
  // std::tm has no fraction of a second, so this leftover must be reset to 0.
  ts.ts_ns = 5;
  EXPECT_EQ(YVMtsFromTm(&ts, &t), 1);
  EXPECT_EQ(ts.ts_timevalid, 1);
  EXPECT_EQ(ts.ts_datevalid, 1);
  EXPECT_EQ(ts.ts_yr, 2011);
  EXPECT_EQ(ts.ts_mo, 1);
  EXPECT_EQ(ts.ts_dy, 2);
  EXPECT_EQ(ts.ts_dow, 7);
  EXPECT_EQ(ts.ts_hr, 10);
  EXPECT_EQ(ts.ts_ns, 0);

  // Day 0 (or year -1900) means no date: a time alone.
  t.tm_mday = 0;
  EXPECT_EQ(YVMtsFromTm(&ts, &t), 1);
  EXPECT_EQ(ts.ts_timevalid, 1);
  EXPECT_EQ(ts.ts_datevalid, 0);
  t.tm_mday = 2;
  t.tm_year = -1900;
  EXPECT_EQ(YVMtsFromTm(&ts, &t), 1);
  EXPECT_EQ(ts.ts_datevalid, 0);

  // An impossible date gives the date validation's result.
  t.tm_year = 111;
  t.tm_mon = 1;
  t.tm_mday = 30;
  EXPECT_EQ(YVMtsFromTm(&ts, &t), 0);
  // Day 30 is within the range std::tm allows, so the time is already stored when the date is
  // refused.
  EXPECT_EQ(ts.ts_timevalid, 1);
  EXPECT_EQ(ts.ts_datevalid, 0);

  // A field outside its own range refuses the whole conversion and clears both flags, unlike the
  // impossible date above. Second 60, which std::tm allows for a leap second, is refused too, and
  // a year of INT_MAX would overflow once 1900 is added.
  struct Bad {
    int std::tm::*field;
    int value;
  } bad[] = {{&std::tm::tm_sec, 60},  {&std::tm::tm_min, 60},   {&std::tm::tm_hour, 24},
             {&std::tm::tm_mday, 32}, {&std::tm::tm_mon, 12},   {&std::tm::tm_sec, -1},
             {&std::tm::tm_mon, -1},  {&std::tm::tm_year, INT_MAX}};
  for (const Bad& b : bad) {
    std::tm u = t;
    // Makes the base 30 January, a real date, so that the one bad field is the sole cause. It
    // comes before the bad value is stored, or it would overwrite the tm_mon cases.
    u.tm_mon = 0;
    u.*(b.field) = b.value;
    ts = YVMts{};
    ts.ts_timevalid = ts.ts_datevalid = 1;
    EXPECT_EQ(YVMtsFromTm(&ts, &u), 0) << b.value;
    EXPECT_EQ(ts.ts_timevalid, 0);
    EXPECT_EQ(ts.ts_datevalid, 0);
  }
}

TEST(YVMtsTm, ToTm) {
  YVMts ts = Date(2011, 1, 2);
  ts.ts_datevalid = 1;  // derived fields deliberately stale
  ts.ts_hr = 10;
  ts.ts_mi = 20;
  ts.ts_se = 30;
  ts.ts_timevalid = 1;
  std::tm t{};
  EXPECT_EQ(YVMtsToTm(&t, &ts, false), 1);
  EXPECT_EQ(t.tm_year, 111);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 2);
  // Weekday and day of the year are worked out afresh from the date, then shifted to the std::tm
  // numbering: 7 becomes 0, and day 2 becomes 1.
  EXPECT_EQ(t.tm_wday, 0);  // Sunday
  EXPECT_EQ(t.tm_yday, 1);
  // Negative tells mktime to find out by itself whether daylight saving time applies.
  EXPECT_EQ(t.tm_isdst, -1);
  EXPECT_EQ(t.tm_hour, 10);
  EXPECT_EQ(t.tm_min, 20);
  EXPECT_EQ(t.tm_sec, 30);

  // A time alone leaves the caller's date fields, unless told to clear them.
  YVMts timeOnly{};
  timeOnly.ts_hr = 1;
  timeOnly.ts_timevalid = 1;
  std::tm kept = t;
  // Differs from the -1 that a date conversion writes, so the check below shows that the field was
  // left alone.
  kept.tm_isdst = 1;
  EXPECT_EQ(YVMtsToTm(&kept, &timeOnly, false), 1);
  EXPECT_EQ(kept.tm_year, 111);
  EXPECT_EQ(kept.tm_mday, 2);
  EXPECT_EQ(kept.tm_isdst, 1);
  EXPECT_EQ(kept.tm_hour, 1);
  std::tm cleared = t;
  EXPECT_EQ(YVMtsToTm(&cleared, &timeOnly, true), 1);
  EXPECT_EQ(cleared.tm_year, 0);
  EXPECT_EQ(cleared.tm_mon, 0);
  EXPECT_EQ(cleared.tm_mday, 0);
  EXPECT_EQ(cleared.tm_wday, 0);
  EXPECT_EQ(cleared.tm_yday, 0);
  EXPECT_EQ(cleared.tm_isdst, -1);

  YVMts dateOnly = Date(2011, 1, 2);
  // Sets ts_datevalid; without it the record would count as having no date part.
  dateOnly.ValidateDate();
  cleared = t;
  EXPECT_EQ(YVMtsToTm(&cleared, &dateOnly, true), 1);
  EXPECT_EQ(cleared.tm_hour, 0);
  EXPECT_EQ(cleared.tm_min, 0);
  EXPECT_EQ(cleared.tm_sec, 0);

  // A date marked valid that is not: the tm stays untouched.
  YVMts broken = Date(2011, 2, 31);
  broken.ts_datevalid = 1;
  std::tm untouched{};
  untouched.tm_year = 5;
  // Clearing was asked for, but the date is checked first, so a refusal changes nothing.
  EXPECT_EQ(YVMtsToTm(&untouched, &broken, true), 0);
  EXPECT_EQ(untouched.tm_year, 5);
  EXPECT_EQ(untouched.tm_isdst, 0);

  YVMts badTime = dateOnly;
  // The time is validated again as well: a set flag does not get hour 24 through.
  badTime.ts_timevalid = 1;
  badTime.ts_hr = 24;
  EXPECT_EQ(YVMtsToTm(&untouched, &badTime, false), 0);
}

}  // namespace
}  // namespace quorvel
