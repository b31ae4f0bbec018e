/*
 * Tries the ISO, ODBC, numeric and textual parsers in that order on one text; the first to return
 * 1 wins and its index is the result, or 4 when none does.
 */
#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

using Parser = int (*)(const char*, YVMts*);
constexpr Parser kParserOrder[] = {YVMtsParseISO, YVMtsParseODBC, YVMtsParseNumeric,
                                   YVMtsParseTextual};
constexpr int kNoParser = 4;

}  // namespace

int YVMtsParse(const char* text, YVMts* ts) {
  if (!YVMtsGrammarsReady()) {
    // Without grammars no form can be recognised.
    if (text != nullptr) *ts = YVMts{};
    return kNoParser;
  }
  for (int i = 0; i < kNoParser; ++i) {
    if (kParserOrder[i](text, ts) == 1) return i;
  }
  return kNoParser;
}

}  // namespace quorvel
