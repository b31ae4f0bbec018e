/*
 * Converts between calendar dates, ordinal dates, week dates, std::tm records and serial day
 * numbers, with the day number as the common form in the middle. YVMtsDateToSerialDay and
 * YVMtsSerialDayToDate are the two directions of one arithmetic, and weekday and day of year are
 * derived from its results. Date fields count only while ts_datevalid is 1, and time fields only
 * while ts_timevalid is 1.
 */
#include "datetime/yvmts.h"

#include <cstdint>
#include <type_traits>

namespace quorvel {

static_assert(sizeof(YVMts) == 11 * sizeof(int32_t), "YVMts is eleven 32-bit fields");
static_assert(std::is_trivially_copyable<YVMts>::value, "YVMts is copied by value");

namespace {

// February holds 29; the leap-year test refuses 29 February where needed.
constexpr int kMonthLength[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int StoredWeekday(int dayNumber) {
  int w = YVMtsSerialDayToWeekday(dayNumber);
  return w == 0 ? 7 : w;
}

}  // namespace

int YVMtsIsLeapYear(int year) {
  if (year <= 0) return 0;
  return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 1 : 0;
}

// Years are counted from 1 March, so the leap day comes last, and shifted by 4800 to stay
// positive. For 1 January 2000, Y is 6799 and M is 10: 2447124 + 36159 + 306 + 1 - 32045 =
// 2451545. Month lengths are not checked: 30 February 2023 gives the number of 2 March.
int YVMtsDateToSerialDay(int y, int m, int d) {
  if (y == 0 || y < -4714 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
  // 25 November of year -4714 is day 1, the first positive number.
  if (y == -4714 && (m < 11 || (m == 11 && d < 25))) return 0;
  // 64-bit so that a huge year cannot overflow; a result the reverse
  // conversion cannot handle is no day number at all.
  int64_t Y = y < 0 ? int64_t{y} + 4801 : int64_t{y} + 4800;
  int64_t M;
  if (m > 2) {
    M = m - 3;
  } else {
    M = m + 9;
    Y -= 1;
  }
  int64_t n = ((Y / 100) * 146097) / 4 + ((Y % 100) * 1461) / 4 + (M * 153 + 2) / 5 + d - 32045;
  if (n <= 0 || n > kYVMtsMaxSerialDay) return 0;
  return static_cast<int>(n);
}

void YVMtsSerialDayToDate(int n, int* year, int* month, int* day) {
  if (n <= 0 || n > kYVMtsMaxSerialDay) {
    *year = *month = *day = 0;
    return;
  }
  // At kYVMtsMaxSerialDay this is 2147483643; one day more would overflow 32 bits.
  int t = (n + 32045) * 4 - 1;
  int century = t / 146097;
  t = ((t % 146097) / 4) * 4 + 3;
  int y = century * 100 + t / 1461;
  // Counted from 1 March: day 2451545 gives y 6799 and doy 307, hence m 10 and d 1, which the
  // branch below turns into January of 6800, the year 2000.
  int doy = (t % 1461) / 4 + 1;
  t = doy * 5 - 3;
  int m = t / 153;
  int d = (t % 153) / 5 + 1;
  if (m < 10) {
    m += 3;
  } else {
    y += 1;
    m -= 9;
  }
  y -= 4800;
  // There is no year 0, so the year before 1 is -1.
  if (y <= 0) y -= 1;
  *year = y;
  *month = m;
  *day = d;
}

int YVMtsSerialDayToWeekday(int n) {
  // Widened because n + 1 would overflow at INT_MAX. Day 2451545 gives 2451546 % 7 = 6, a
  // Saturday.
  int64_t w = (int64_t{n} + 1) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

int YVMts::ValidateDate() {
  // The month must be tested before it indexes the table.
  if (ts_yr <= 0 || ts_mo < 1 || ts_mo > 12 || ts_dy < 1 || ts_dy > kMonthLength[ts_mo - 1] ||
      (ts_mo == 2 && ts_dy == 29 && !YVMtsIsLeapYear(ts_yr))) {
    ts_datevalid = 0;
    return 0;
  }
  int j = YVMtsDateToSerialDay(ts_yr, 1, 1);
  int n = YVMtsDateToSerialDay(ts_yr, ts_mo, ts_dy);
  // Only a year beyond the day-number range gets here without both.
  if (j <= 0 || n <= 0) {
    ts_datevalid = 0;
    return 0;
  }
  ts_doy = n - j + 1;
  ts_dow = StoredWeekday(n);
  ts_datevalid = 1;
  return 1;
}

int YVMts::ValidateTime() {
  // The casts turn negative values into huge ones, so one comparison checks both bounds.
  bool ok = static_cast<uint32_t>(ts_hr) <= 23 && static_cast<uint32_t>(ts_mi) <= 59 &&
            static_cast<uint32_t>(ts_se) <= 59 && static_cast<uint32_t>(ts_ns) <= 999999999u;
  ts_timevalid = ok ? 1 : 0;
  return ts_timevalid;
}

int YVMts::ValidateOrdinalDate() {
  if (ts_yr <= 0 || ts_doy < 1 || ts_doy > (YVMtsIsLeapYear(ts_yr) ? 366 : 365)) {
    ts_datevalid = 0;
    return 0;
  }
  int j = YVMtsDateToSerialDay(ts_yr, 1, 1);
  if (j <= 0) {
    ts_datevalid = 0;
    return 0;
  }
  int n = j + ts_doy - 1;
  int y = 0, m = 0, d = 0;
  YVMtsSerialDayToDate(n, &y, &m, &d);
  if (y != ts_yr) {
    // Only the last days below the day-number limit can get here.
    ts_datevalid = 0;
    return 0;
  }
  ts_mo = m;
  ts_dy = d;
  ts_dow = StoredWeekday(n);
  ts_datevalid = 1;
  return 1;
}

// The round trip exposes a day past the end of its month: 30 February comes back as a day in
// March, differs, and gives -1.
int YVMts::GetSerialDayNumber() const {
  int n = YVMtsDateToSerialDay(ts_yr, ts_mo, ts_dy);
  int y = 0, m = 0, d = 0;
  YVMtsSerialDayToDate(n, &y, &m, &d);
  if (y != ts_yr || m != ts_mo || d != ts_dy) return -1;
  return n;
}

int YVMtsFromWeekDate(YVMts* ts, int year, int week, int weekday) {
  ts->ts_datevalid = 0;
  if (year <= 0 || week < 1 || week > 53 || weekday < 1 || weekday > 7) return 0;
  int j = YVMtsDateToSerialDay(year, 1, 1);
  if (j <= 0) return 0;
  int w = YVMtsSerialDayToWeekday(j);
  // Week 1 is the week holding the year's first Thursday. If 1 January is a Friday, as in 2021,
  // its Monday is 4 January; if a Wednesday, as in 2020, it is 30 December before.
  int monday;
  if (w == 0) {
    monday = j + 1;
  } else if (w == 5 || w == 6) {
    monday = j - w + 8;
  } else {
    monday = j - w + 1;
  }
  int n = monday + (week - 1) * 7 + (weekday - 1);
  int y = 0, m = 0, d = 0;
  YVMtsSerialDayToDate(n, &y, &m, &d);
  if (y <= 0) return 0;
  // The date may lie in a neighbouring year, so the day of year is counted from that year's own 1
  // January.
  int jy = YVMtsDateToSerialDay(y, 1, 1);
  if (jy <= 0) return 0;
  ts->ts_yr = y;
  ts->ts_mo = m;
  ts->ts_dy = d;
  ts->ts_dow = weekday;
  ts->ts_doy = n - jy + 1;
  ts->ts_datevalid = 1;
  return 1;
}

int YVMtsFromSerialDayNumber(int dayNumber, YVMts* ts) {
  ts->ts_datevalid = 0;
  YVMtsSerialDayToDate(dayNumber, &ts->ts_yr, &ts->ts_mo, &ts->ts_dy);
  return ts->ValidateDate();
}

int YVMtsFromTm(YVMts* ts, const std::tm* t) {
  ts->ts_timevalid = 0;
  ts->ts_datevalid = 0;
  if (static_cast<unsigned>(t->tm_sec) > 59 || static_cast<unsigned>(t->tm_min) > 59 ||
      static_cast<unsigned>(t->tm_hour) > 23 || static_cast<unsigned>(t->tm_mday) > 31 ||
      static_cast<unsigned>(t->tm_mon) > 11) {
    return 0;
  }
  // A year the record cannot hold is out of range like the fields above.
  if (t->tm_year > INT32_MAX - 1900) return 0;
  ts->ts_ns = 0;
  ts->ts_se = t->tm_sec;
  ts->ts_mi = t->tm_min;
  ts->ts_hr = t->tm_hour;
  ts->ts_timevalid = 1;
  ts->ts_dy = t->tm_mday;
  ts->ts_mo = t->tm_mon + 1;
  ts->ts_yr = t->tm_year + 1900;
  // Day 0 or year 0 means no date was given: the call succeeds with only the time valid.
  if (t->tm_mday != 0 && t->tm_year != -1900) return ts->ValidateDate();
  return 1;
}

int YVMtsToTm(std::tm* t, const YVMts* ts, bool clearMissing) {
  if (ts->ts_datevalid) {
    // Validating a copy recomputes ts_dow and ts_doy, which may be stale, and leaves the caller's
    // record alone.
    YVMts copy = *ts;
    if (!copy.ValidateDate()) return 0;
    t->tm_year = copy.ts_yr - 1900;
    t->tm_mon = copy.ts_mo - 1;
    t->tm_mday = copy.ts_dy;
    t->tm_wday = copy.ts_dow == 7 ? 0 : copy.ts_dow;
    t->tm_yday = copy.ts_doy - 1;
    t->tm_isdst = -1;
  } else if (clearMissing) {
    t->tm_mday = 0;
    t->tm_mon = 0;
    t->tm_year = 0;
    t->tm_wday = 0;
    t->tm_yday = 0;
    t->tm_isdst = -1;
  }
  if (ts->ts_timevalid) {
    if (static_cast<uint32_t>(ts->ts_hr) > 23 || static_cast<uint32_t>(ts->ts_mi) > 59 ||
        static_cast<uint32_t>(ts->ts_se) > 59 || static_cast<uint32_t>(ts->ts_ns) > 999999999u) {
      return 0;
    }
    t->tm_hour = ts->ts_hr;
    t->tm_min = ts->ts_mi;
    t->tm_sec = ts->ts_se;
  } else if (clearMissing) {
    t->tm_hour = 0;
    t->tm_min = 0;
    t->tm_sec = 0;
  }
  return 1;
}

}  // namespace quorvel
