/*
 * Parses the ODBC form by giving YVMtsParseJoined a blank as separator and its own two grammars;
 * an empty date part is not waved through but goes to the date grammar.
 */
#include <string>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

int ParseDate(const std::string& part, YVMts* ts) {
  YVMtsGroups g;
  if (!YVMtsMatch(YVMtsGrammar::OdbcYmd, part.c_str(), &g)) return 0;
  return YVMtsTakeYmd(part.c_str(), g, ts);
}

int ParseTime(const std::string& part, YVMts* ts) {
  YVMtsGroups g;
  if (!YVMtsMatch(YVMtsGrammar::OdbcHmsf, part.c_str(), &g)) return 0;
  return YVMtsTakeHmsf(part.c_str(), g, ts);
}

}  // namespace

int YVMtsParseODBC(const char* text, YVMts* ts) {
  return YVMtsParseJoined(text, ' ', false, ParseDate, ParseTime, ts);
}

}  // namespace quorvel
