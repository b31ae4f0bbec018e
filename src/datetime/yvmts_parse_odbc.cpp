#include <cstring>
#include <string>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxLength = 30;

int ParseDate(const std::string& part, YVMts* ts) {
  const char* s = part.c_str();
  YVMtsGroups g;
  if (!YVMtsMatch(YVMtsGrammar::OdbcYmd, s, &g)) return 0;
  ts->ts_yr = YVMtsFieldValue(s, g[1]);
  ts->ts_mo = YVMtsFieldValue(s, g[2]);
  ts->ts_dy = YVMtsFieldValue(s, g[3]);
  return ts->ValidateDate();
}

int ParseTime(const std::string& part, YVMts* ts) {
  const char* s = part.c_str();
  YVMtsGroups g;
  if (!YVMtsMatch(YVMtsGrammar::OdbcHmsf, s, &g)) return 0;
  ts->ts_hr = YVMtsFieldValue(s, g[1]);
  ts->ts_mi = YVMtsFieldValue(s, g[2]);
  ts->ts_se = YVMtsFieldValue(s, g[3]);
  ts->ts_ns = YVMtsFractionNanoseconds(s, g[4]);
  return ts->ValidateTime();
}

}  // namespace

int YVMtsParseODBC(const char* text, YVMts* ts) {
  if (text == nullptr) return 0;
  *ts = YVMts{};
  std::size_t length = strnlen(text, kMaxLength);
  if (length >= kMaxLength) return 0;
  std::string whole(text, length);
  std::size_t split = whole.find(' ');
  if (split == std::string::npos) {
    if (ParseDate(whole, ts)) return 1;
    *ts = YVMts{};
    return ParseTime(whole, ts);
  }
  if (whole.find(' ', split + 1) != std::string::npos) return 0;
  if (!ParseDate(whole.substr(0, split), ts)) return 0;
  return ParseTime(whole.substr(split + 1), ts);
}

}  // namespace quorvel
