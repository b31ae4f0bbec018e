#include <string>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

// A date of 8 digits or a week date with only one of its two hyphens.
constexpr std::size_t kOneHyphenLength = 9;
// Hour to second with only one of the two colons.
constexpr std::ptrdiff_t kOneColonSpan = 7;

int ParseDate(const std::string& part, YVMts* ts) {
  const char* s = part.c_str();
  YVMtsGroups g;
  if (YVMtsMatch(YVMtsGrammar::IsoYmd, s, &g)) {
    if (part.size() == kOneHyphenLength) return 0;
    return YVMtsTakeYmd(s, g, ts);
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
  YVMtsGroups g;
  if (!YVMtsMatch(YVMtsGrammar::IsoHmsf, part.c_str(), &g)) return 0;
  if (g[3].eo - g[1].so == kOneColonSpan) return 0;
  return YVMtsTakeHmsf(part.c_str(), g, ts);
}

}  // namespace

int YVMtsParseISO(const char* text, YVMts* ts) {
  return YVMtsParseJoined(text, 'T', true, ParseDate, ParseTime, ts);
}

}  // namespace quorvel
