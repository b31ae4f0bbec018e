#include <cstring>
#include <string>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxLength = 30;
// A date of 8 digits or a week date with only one of its two hyphens.
constexpr std::size_t kOneHyphenLength = 9;
// Hour to second with only one of the two colons.
constexpr std::ptrdiff_t kOneColonSpan = 7;

int ParseDate(const std::string& part, YVMts* ts) {
  const char* s = part.c_str();
  YVMtsGroups g;
  if (YVMtsMatch(YVMtsGrammar::IsoYmd, s, &g)) {
    if (part.size() == kOneHyphenLength) return 0;
    ts->ts_yr = YVMtsFieldValue(s, g[1]);
    ts->ts_mo = YVMtsFieldValue(s, g[2]);
    ts->ts_dy = YVMtsFieldValue(s, g[3]);
    return ts->ValidateDate();
  }
  if (YVMtsMatch(YVMtsGrammar::IsoYwd, s, &g)) {
    if (part.size() == kOneHyphenLength) return 0;
    return YVMtsFromWeekDate(ts, YVMtsFieldValue(s, g[1]), YVMtsFieldValue(s, g[2]),
                             YVMtsFieldValue(s, g[3]));
  }
  if (YVMtsMatch(YVMtsGrammar::IsoYd, s, &g)) {
    ts->ts_yr = YVMtsFieldValue(s, g[1]);
    ts->ts_doy = YVMtsFieldValue(s, g[2]);
    return ts->ValidateOrdinalDate();
  }
  return 0;
}

int ParseTime(const std::string& part, YVMts* ts) {
  const char* s = part.c_str();
  YVMtsGroups g;
  if (!YVMtsMatch(YVMtsGrammar::IsoHmsf, s, &g)) return 0;
  if (g[3].eo - g[1].so == kOneColonSpan) return 0;
  ts->ts_hr = YVMtsFieldValue(s, g[1]);
  ts->ts_mi = YVMtsFieldValue(s, g[2]);
  ts->ts_se = YVMtsFieldValue(s, g[3]);
  ts->ts_ns = YVMtsFractionNanoseconds(s, g[4]);
  return ts->ValidateTime();
}

}  // namespace

int YVMtsParseISO(const char* text, YVMts* ts) {
  if (text == nullptr) return 0;
  *ts = YVMts{};
  std::size_t length = strnlen(text, kMaxLength);
  if (length >= kMaxLength) return 0;
  std::string whole(text, length);
  std::size_t split = whole.find('T');
  if (split == std::string::npos) {
    if (ParseDate(whole, ts)) return 1;
    *ts = YVMts{};
    return ParseTime(whole, ts);
  }
  if (whole.find('T', split + 1) != std::string::npos) return 0;
  std::string date = whole.substr(0, split);
  if (!date.empty() && !ParseDate(date, ts)) return 0;
  return ParseTime(whole.substr(split + 1), ts);
}

}  // namespace quorvel
