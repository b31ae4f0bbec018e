#pragma once
// Internals shared by the date-time parsers: the compiled grammars, match
// groups, field conversion and the table of month, weekday and AM/PM names.

#include <array>
#include <cstddef>
#include <string>

#include "datetime/yvmts.h"

namespace quorvel {

// In the order they are compiled.
enum class YVMtsGrammar : int {
  IsoYmd,
  IsoYwd,
  IsoYd,
  IsoHmsf,
  OdbcYmd,
  OdbcHmsf,
  Numeric,
  TextualTime,
  TextualDate,
};
constexpr int kYVMtsGrammarCount = 9;

// Match capacities (groups + 1).
constexpr int ISO_rs_MAX = 5;
constexpr int ODBC_rs_MAX = 5;
constexpr int Numeric_rs_MAX = 33;
constexpr int Textual_rs_MAX = 49;

// One match group as offsets into the text; so < 0 when it took no part.
struct YVMtsSpan {
  std::ptrdiff_t so = -1;
  std::ptrdiff_t eo = -1;
  bool Matched() const { return so >= 0 && eo >= so; }
  std::ptrdiff_t Length() const { return Matched() ? eo - so : 0; }
};
using YVMtsGroups = std::array<YVMtsSpan, Textual_rs_MAX>;

bool YVMtsGrammarsReady();
// The matcher's own answer: 0 when the grammar matches somewhere in the text
// (`groups` then holds its groups as the POSIX interface gives them), else
// that interface's error code (REG_NOMATCH, or a failure of the matcher).
int YVMtsExec(YVMtsGrammar grammar, const char* text, YVMtsGroups* groups);
// True when the grammar matches the text; `groups` then holds its groups.
// The anchors of the grammars bind to the ends of the whole text.
bool YVMtsMatch(YVMtsGrammar grammar, const char* text, YVMtsGroups* groups);

// The decimal value of a group of digits (at most 9 of them).
int YVMtsFieldValue(const char* text, const YVMtsSpan& span);
std::string YVMtsFieldText(const char* text, const YVMtsSpan& span);
// Nanoseconds of a fraction group: its separator followed by 1-9 digits.
int YVMtsFractionNanoseconds(const char* text, const YVMtsSpan& span);

// Byte comparison folding ASCII and ISO-8859-1 capitals onto small letters:
// 0 when equal, else the sign of the first difference.
int YVMtsCompareNoCase(const char* a, const char* b);

// Year, month and day from groups 1 to 3 of a match, then validated.
int YVMtsTakeYmd(const char* text, const YVMtsGroups& groups, YVMts* ts);
// Hour, minute, second and fraction from groups 1 to 4, then validated.
int YVMtsTakeHmsf(const char* text, const YVMtsGroups& groups, YVMts* ts);

// The frame of the ISO and ODBC forms: a date alone, a time alone, or a date
// and a time joined by one separator. With dateOptional the date before the
// separator may be left out.
using YVMtsPartParser = int (*)(const std::string& part, YVMts* ts);
int YVMtsParseJoined(const char* text, char separator, bool dateOptional, YVMtsPartParser date,
                     YVMtsPartParser time, YVMts* ts);

constexpr int kYVMtsNameRows = 13;
// Finds the first row holding every given word (null = not given). Returns
// the row, or kYVMtsNameRows when none does; indexes not found are -1.
int YVMtsLookupNames(const char* month, const char* weekday, const char* ampm, int* monthIndex,
                     int* weekdayIndex, int* ampmIndex);

}  // namespace quorvel
