#include <cstring>
#include <ctime>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

// No numeric form is longer than this; longer texts never reach the matcher.
constexpr std::size_t kMaxLength = 64;

// Groups of the alternatives: date alone, time alone, date and time, and
// where the fields of a date and of a time start within them.
constexpr int kDateAlone = 2;
constexpr int kDateAloneFields = 3;
constexpr int kTimeAlone = 8;
constexpr int kTimeAloneFields = 9;
constexpr int kDateTimeFields = 19;
constexpr int kDateTimeTimeFields = 25;
// From the first time field to its AM/PM word.
constexpr int kAmPmOffset = 7;

bool CurrentCentury(int* century) {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return false;
  *century = ((local.tm_year + 1900) / 100) * 100;
  return true;
}

// Fields at `first`, first + 2 and first + 4; separators between them.
int ParseDate(const char* text, const YVMtsGroups& g, int first, YVMts* ts) {
  int value[3];
  std::ptrdiff_t digits[3];
  for (int i = 0; i < 3; ++i) {
    value[i] = YVMtsFieldValue(text, g[first + 2 * i]);
    digits[i] = g[first + 2 * i].Length();
  }
  int year = 0, month = 1, day = 2;
  // Month first and day second, unless only the first can be a day.
  auto monthThenDay = [&](int a, int b) {
    if (value[a] > 12 && value[b] <= 12) {
      day = a;
      month = b;
    } else {
      month = a;
      day = b;
    }
  };
  bool shortYear = false;
  if (digits[0] >= 3) {
    year = 0;
    month = 1;
    day = 2;
  } else if (digits[2] >= 3) {
    year = 2;
    monthThenDay(0, 1);
  } else {
    shortYear = true;
    if (value[0] == value[2] && digits[0] == digits[2] && value[0] <= 31) {
      year = 0;
      if (value[1] <= 12) {
        month = 1;
        day = 2;
      } else {
        month = 2;
        day = 1;
      }
    } else {
      bool firstIsYear = digits[0] == 2 && value[0] > 31;
      bool thirdIsYear = digits[2] == 2 && value[2] > 31;
      if (firstIsYear == thirdIsYear) return 0;
      if (firstIsYear) {
        year = 0;
        month = 1;
        day = 2;
      } else {
        year = 2;
        monthThenDay(0, 1);
      }
    }
  }
  if (digits[month] > 2 || digits[day] > 2) return 0;
  int yearValue = value[year];
  if (shortYear) {
    int century = 0;
    if (!CurrentCentury(&century)) return 0;
    yearValue += century;
  }
  ts->ts_yr = yearValue;
  ts->ts_mo = value[month];
  ts->ts_dy = value[day];
  return ts->ValidateDate();
}

// Fields at `first`, first + 2 and first + 4; AM/PM at first + 7.
int ParseTime(const char* text, const YVMtsGroups& g, int first, YVMts* ts) {
  int hour = YVMtsFieldValue(text, g[first]);
  const YVMtsSpan& ampm = g[first + kAmPmOffset];
  if (ampm.Matched()) {
    bool beforeNoon = text[ampm.so] == 'A' || text[ampm.so] == 'a';
    if (hour > 12) return 0;
    if (beforeNoon && hour == 12) hour = 0;
    if (!beforeNoon && hour < 12) hour += 12;
  }
  ts->ts_hr = hour;
  ts->ts_mi = YVMtsFieldValue(text, g[first + 2]);
  ts->ts_se = YVMtsFieldValue(text, g[first + 4]);
  ts->ts_ns = 0;
  return ts->ValidateTime();
}

bool SameSeparators(const char* text, const YVMtsGroups& g, int first) {
  return YVMtsFieldText(text, g[first + 1]) == YVMtsFieldText(text, g[first + 3]);
}

}  // namespace

int YVMtsParseNumeric(const char* text, YVMts* ts) {
  if (text == nullptr) return 0;
  *ts = YVMts{};
  if (strnlen(text, kMaxLength) >= kMaxLength) return 0;
  YVMtsGroups g;
  if (!YVMtsMatch(YVMtsGrammar::Numeric, text, &g)) return 0;
  int dateFields = -1;
  int timeFields = -1;
  if (g[kDateAlone].Matched()) {
    dateFields = kDateAloneFields;
  } else if (g[kTimeAlone].Matched()) {
    timeFields = kTimeAloneFields;
  } else {
    dateFields = kDateTimeFields;
    timeFields = kDateTimeTimeFields;
  }
  if (dateFields >= 0 && !SameSeparators(text, g, dateFields)) return 0;
  if (timeFields >= 0 && !SameSeparators(text, g, timeFields)) return 0;
  if (dateFields >= 0 && !ParseDate(text, g, dateFields, ts)) return 0;
  if (timeFields >= 0 && !ParseTime(text, g, timeFields, ts)) return 0;
  return 1;
}

}  // namespace quorvel
