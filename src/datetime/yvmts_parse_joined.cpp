/*
 * Shared core of the ISO and ODBC parsers: it bounds the text, splits it at a single separator and
 * hands the halves to the caller's date and time parsers, which use the two Take functions to turn
 * match groups into validated fields.
 */
#include <cstring>
#include <string>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

// No ISO or ODBC form is this long; longer texts never reach the matcher.
constexpr std::size_t kMaxLength = 30;

}  // namespace

int YVMtsTakeYmd(const char* text, const YVMtsGroups& g, YVMts* ts) {
  ts->ts_yr = YVMtsFieldValue(text, g[1]);
  ts->ts_mo = YVMtsFieldValue(text, g[2]);
  ts->ts_dy = YVMtsFieldValue(text, g[3]);
  return ts->ValidateDate();
}

int YVMtsTakeHmsf(const char* text, const YVMtsGroups& g, YVMts* ts) {
  ts->ts_hr = YVMtsFieldValue(text, g[1]);
  ts->ts_mi = YVMtsFieldValue(text, g[2]);
  ts->ts_se = YVMtsFieldValue(text, g[3]);
  ts->ts_ns = YVMtsFractionNanoseconds(text, g[4]);
  return ts->ValidateTime();
}

int YVMtsParseJoined(const char* text, char separator, bool dateOptional, YVMtsPartParser date,
                     YVMtsPartParser time, YVMts* ts) {
  if (text == nullptr) return 0;
  *ts = YVMts{};
  std::size_t length = strnlen(text, kMaxLength);
  if (length >= kMaxLength) return 0;
  std::string whole(text, length);
  std::size_t split = whole.find(separator);
  if (split == std::string::npos) {
    // Without a separator the text is tried as a date, then as a time on a cleared value, since a
    // failed date may leave fields behind.
    if (date(whole, ts)) return 1;
    *ts = YVMts{};
    return time(whole, ts);
  }
  if (whole.find(separator, split + 1) != std::string::npos) return 0;
  std::string datePart = whole.substr(0, split);
  // With dateOptional an empty left half is accepted, as in "T10:20:30".
  if (!(dateOptional && datePart.empty()) && !date(datePart, ts)) return 0;
  return time(whole.substr(split + 1), ts);
}

}  // namespace quorvel
