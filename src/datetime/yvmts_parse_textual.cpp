/*
 * Parses dates written with month names, and times with or without such a date. The time grammar
 * runs first; its match is cut out, and what remains must be blank or match the date grammar.
 * Month, weekday and AM/PM words then go through one name lookup, whose indexes complete the
 * fields before they are validated.
 */
#include <cstring>
#include <string>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxLength = 100;

// Groups of the time grammar.
constexpr int kTimeWithWord = 2;
constexpr int kHour = 3;
constexpr int kMinute = 5;
constexpr int kSecond = 7;
constexpr int kAmPmWord = 10;

// Groups of the date grammar's three alternatives.
struct DateLayout {
  // Group numbers in the date grammar: `alternative` tells which word order matched, and a weekday
  // of -1 means that order has none.
  int alternative, weekday, month, day, year;
};
constexpr DateLayout kDateLayouts[] = {
    {2, 4, 9, 14, 17},    // [weekday] month day year
    {18, 20, 28, 25, 33}, // [weekday] day month year
    {34, -1, 40, 47, 35}, // year month day
};

bool IsBlank(const std::string& s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

}  // namespace

int YVMtsParseTextual(const char* text, YVMts* ts) {
  if (text == nullptr) return 0;
  *ts = YVMts{};
  std::size_t length = strnlen(text, kMaxLength);
  if (length >= kMaxLength) return 0;

  YVMtsGroups g;
  bool haveTime = YVMtsMatch(YVMtsGrammar::TextualTime, text, &g);
  int hour = 0, minute = 0, second = 0;
  std::string ampmWord;
  std::string dateText;
  if (haveTime) {
    hour = YVMtsFieldValue(text, g[kHour]);
    minute = YVMtsFieldValue(text, g[kMinute]);
    second = YVMtsFieldValue(text, g[kSecond]);
    ampmWord = YVMtsFieldText(text, g[kAmPmWord]);
    const YVMtsSpan& cut = g[kTimeWithWord];
    // The text on both sides of the time is joined, so a date may surround it.
    dateText.assign(text, static_cast<std::size_t>(cut.so));
    dateText.append(text + cut.eo, length - static_cast<std::size_t>(cut.eo));
  } else {
    dateText.assign(text, length);
  }

  bool haveDate = !IsBlank(dateText);
  std::string weekdayWord, monthWord;
  int dayValue = 0, yearValue = 0;
  if (haveDate) {
    const char* d = dateText.c_str();
    // This match overwrites g, so the time fields had to be read out above.
    if (!YVMtsMatch(YVMtsGrammar::TextualDate, d, &g)) return 0;
    const DateLayout* layout = nullptr;
    for (const DateLayout& l : kDateLayouts) {
      if (g[l.alternative].Matched()) {
        layout = &l;
        break;
      }
    }
    if (layout == nullptr) return 0;
    if (layout->weekday >= 0) weekdayWord = YVMtsFieldText(d, g[layout->weekday]);
    monthWord = YVMtsFieldText(d, g[layout->month]);
    dayValue = YVMtsFieldValue(d, g[layout->day]);
    yearValue = YVMtsFieldValue(d, g[layout->year]);
  }
  // A time without a date counts only when it carries an AM/PM word.
  if (!haveDate && ampmWord.empty()) return 0;

  int monthIndex = -1, weekdayIndex = -1, ampmIndex = -1;
  int row = YVMtsLookupNames(haveDate ? monthWord.c_str() : nullptr,
                             weekdayWord.empty() ? nullptr : weekdayWord.c_str(),
                             ampmWord.empty() ? nullptr : ampmWord.c_str(), &monthIndex,
                             &weekdayIndex, &ampmIndex);
  if (row >= kYVMtsNameRows) return 0;

  if (haveDate) {
    ts->ts_yr = yearValue;
    ts->ts_mo = monthIndex + 1;
    ts->ts_dy = dayValue;
    if (!ts->ValidateDate()) return 0;
    // ts_dow counts from 1, the lookup from 0. A weekday that contradicts the date refuses the
    // text.
    if (!weekdayWord.empty() && ts->ts_dow != weekdayIndex + 1) {
      ts->ts_datevalid = 0;
      return 0;
    }
  }
  if (haveTime) {
    if (ampmIndex >= 0) {
      // 3 PM becomes 15, 12 PM stays 12 and 12 AM becomes 0.
      if (hour > 12) return 0;
      if (ampmIndex == 1 && hour != 12) hour += 12;
      if (ampmIndex == 0 && hour == 12) hour = 0;
    }
    ts->ts_hr = hour;
    ts->ts_mi = minute;
    ts->ts_se = second;
    ts->ts_ns = 0;
    if (!ts->ValidateTime()) return 0;
  }
  return 1;
}

}  // namespace quorvel
