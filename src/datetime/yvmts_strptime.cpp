/*
 * Reads a date and time from text under a strptime-like format. BuildPattern turns the format into
 * sscanf patterns, one per storing directive, and YVMtsStrptime runs them in turn from a moving
 * cursor. It then settles the year, the names and the 12-hour clock, and clamps the fields into
 * range. The result points behind the matched text or is null; the tm is filled in either case,
 * and the longer overload can also report whether form or range failed.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

enum class Target {
  Hour,
  Hour12,
  Minute,
  Second,
  Day,
  Month,
  Year,
  Year4,
  WeekdayAbbrev,
  WeekdayFull,
  MonthAbbrev,
  MonthFull,
  AmPm,
};

// Words are read into fields of this many characters; the scan width keeps
// a longer word from running past them.
constexpr int kWordLength = 31;
constexpr int kMaxStoring = 8;

// One storing conversion with the literal text and skips before it.
struct Piece {
  // Ends in %n, which reports how far the scan got; `word` tells whether the conversion stores
  // into a character buffer or an unsigned.
  std::string pattern;
  Target target;
  bool word;
};

const char* const kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};

// Folds ASCII letters alone, so the locale has no influence on name matching.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualAscii(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    // Both strings end here, so n may be larger than their length; a NUL in just one of them has
    // already counted as a difference.
    if (a[i] == '\0') return true;
  }
  return true;
}

// Index of a full name, or of a 3-letter abbreviation of one; -1 for none.
int FindName(const char* const* names, int count, const std::string& word, bool full) {
  for (int i = 0; i < count; ++i) {
    // Comparing strlen + 1 characters takes in the NUL, so for a full name neither "Mon" nor
    // "Mondays" passes as "Monday".
    if (full) {
      if (EqualAscii(word.c_str(), names[i], std::strlen(names[i]) + 1)) return i;
    } else if (word.size() == 3 && EqualAscii(word.c_str(), names[i], 3)) {
      return i;
    }
  }
  return -1;
}

// Splits the format into scan patterns, one per storing directive, and the
// trailing rest. False when it holds more storing directives than are taken.
bool BuildPattern(const char* format, std::vector<Piece>* pieces, std::string* rest) {
  std::string current;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      // Literals keep their scanf meaning: a blank in the format skips any run of white space,
      // even an empty one.
      current += *p;
      continue;
    }
    char d = *++p;
    if (d == '\0') {
      // A lone "%" at the end stands for itself.
      current += "%%";
      break;
    }
    const char* conversion = nullptr;
    Target target = Target::Hour;
    bool word = false;
    switch (d) {
      case 'H': conversion = "%2u"; target = Target::Hour; break;
      case 'I': conversion = "%2u"; target = Target::Hour12; break;
      case 'M': conversion = "%2u"; target = Target::Minute; break;
      case 'S': conversion = "%2u"; target = Target::Second; break;
      case 'd': conversion = "%2u"; target = Target::Day; break;
      case 'm': conversion = "%2u"; target = Target::Month; break;
      case 'y': conversion = "%2u"; target = Target::Year; break;
      case 'Y': conversion = "%4u"; target = Target::Year4; break;
      case 'a': conversion = "%31[a-zA-Z]"; target = Target::WeekdayAbbrev; word = true; break;
      case 'A': conversion = "%31[a-zA-Z]"; target = Target::WeekdayFull; word = true; break;
      case 'b': conversion = "%31[a-zA-Z]"; target = Target::MonthAbbrev; word = true; break;
      case 'B': conversion = "%31[a-zA-Z]"; target = Target::MonthFull; word = true; break;
      case 'p': conversion = "%31[APMapm]"; target = Target::AmPm; word = true; break;
      // Skips store nothing, so they do not count towards kMaxStoring and become part of the next
      // piece's pattern. %t needs at least one white-space character; an unlisted directive skips
      // a whole word.
      case 't': current += "%*[ \t\v\r\n]"; continue;
      case '%': current += "%%"; continue;
      default: current += "%*s"; continue;
    }
    // The ninth storing directive refuses the format.
    if (pieces->size() == kMaxStoring) return false;
    current += conversion;
    // "%Y-%m" becomes the pieces "%4u%n" and "-%2u%n", with "%n" as the rest.
    pieces->push_back(Piece{current + "%n", target, word});
    current.clear();
  }
  *rest = current + "%n";
  return true;
}

}  // namespace

const char* YVMtsStrptime(const char* text, const char* format, std::tm* t) {
  return YVMtsStrptime(text, format, t, nullptr);
}

const char* YVMtsStrptime(const char* text, const char* format, std::tm* t, YVMtsScanFault* fault) {
  std::memset(t, 0, sizeof *t);
  // The month counts from 1 until the decrement below, so a format without a month yields January.
  t->tm_mon = 1;
  t->tm_isdst = -1;

  std::vector<Piece> pieces;
  std::string rest;
  bool scanned = false;
  const char* cursor = text;
  bool haveYear = false, fourDigitYear = false, twelveHour = false;
  // Month and Day stand for "no name directive seen"; the loop stores only the name kinds here.
  Target monthKind = Target::Month, weekdayKind = Target::Day;
  std::string monthWord, weekdayWord, ampmWord;
  // Records which fields the text supplied, so that a default outside its range, such as day 0, is
  // corrected without refusing the text.
  struct {
    bool hour = false, minute = false, second = false, day = false, month = false;
  } given;

  if (text != nullptr && format != nullptr && BuildPattern(format, &pieces, &rest)) {
    // Directive by directive: each call gets the argument types of its own
    // conversion, and what was read so far is kept when a later one fails.
    bool assigned = true;
    for (const Piece& piece : pieces) {
      // These flags are set even after a scan has failed, because the year and clock rules below
      // depend on the format and not on how far the text matched.
      if (piece.target == Target::Year || piece.target == Target::Year4) haveYear = true;
      if (piece.target == Target::Year4) fourDigitYear = true;
      if (piece.target == Target::Hour12) twelveHour = true;
      if (piece.target == Target::MonthAbbrev || piece.target == Target::MonthFull)
        monthKind = piece.target;
      if (piece.target == Target::WeekdayAbbrev || piece.target == Target::WeekdayFull)
        weekdayKind = piece.target;
      if (!assigned) continue;
      // sscanf does not count %n in its result, so a consumed still at -1 is what shows that the
      // pattern did not run to its end.
      int consumed = -1;
      if (piece.word) {
        char buffer[kWordLength + 1] = {};
        if (std::sscanf(cursor, piece.pattern.c_str(), buffer, &consumed) != 1 || consumed < 0) {
          assigned = false;
          continue;
        }
        if (piece.target == Target::AmPm) {
          ampmWord = buffer;
        } else if (piece.target == Target::MonthAbbrev || piece.target == Target::MonthFull) {
          monthWord = buffer;
        } else {
          weekdayWord = buffer;
        }
      } else {
        unsigned value = 0;
        if (std::sscanf(cursor, piece.pattern.c_str(), &value, &consumed) != 1 || consumed < 0) {
          assigned = false;
          continue;
        }
        int v = static_cast<int>(value);
        switch (piece.target) {
          case Target::Hour:
          case Target::Hour12: t->tm_hour = v; given.hour = true; break;
          case Target::Minute: t->tm_min = v; given.minute = true; break;
          case Target::Second: t->tm_sec = v; given.second = true; break;
          case Target::Day: t->tm_mday = v; given.day = true; break;
          case Target::Month: t->tm_mon = v; given.month = true; break;
          default: t->tm_year = v; break;
        }
      }
      cursor += consumed;
    }
    if (assigned) {
      int consumed = -1;
      // Nothing is stored here, so reaching %n is the sole proof that the trailing literals
      // matched. Text beyond them is left to the caller.
      std::sscanf(cursor, rest.c_str(), &consumed);
      if (consumed >= 0) {
        cursor += consumed;
        scanned = true;
      }
    }
  }

  // No year directive means 2000. Values up to 37 fall in 2000 to 2037, and 38 to 99 stay in 1938
  // to 1999; %Y values below 100 follow the same rule, while 2024 becomes 124.
  if (!haveYear) {
    t->tm_year = 100;
  } else if (!(fourDigitYear && t->tm_year > 99)) {
    if (t->tm_year <= 37) t->tm_year += 100;
  } else {
    t->tm_year -= 1900;
  }
  t->tm_mon -= 1;

  // A name wins over a numeric month. An unknown or unread name counts as a failure of form.
  if (monthKind != Target::Month) {
    int m = FindName(kMonthNames, 12, monthWord, monthKind == Target::MonthFull);
    if (m < 0) {
      scanned = false;
    } else {
      t->tm_mon = m;
    }
  }
  // The weekday word must be a known name, but it is neither stored nor compared with the date.
  if (weekdayKind != Target::Day &&
      FindName(kWeekdayNames, 7, weekdayWord, weekdayKind == Target::WeekdayFull) < 0) {
    scanned = false;
  }
  // The fields stay within their ranges for callers that look at them;
  // a field the text gave out of its range refuses the text. On the
  // 12-hour clock that range ends at 12.
  bool inRange = !(twelveHour && given.hour && t->tm_hour > 12);
  if (twelveHour) {
    // Length 3 takes in the NUL, so the word must be exactly PM in either case. Anything else,
    // even no word, counts as AM and turns 12 into 0.
    if (EqualAscii(ampmWord.c_str(), "PM", 3)) {
      if (t->tm_hour < 12) t->tm_hour += 12;
    } else if (t->tm_hour == 12) {
      t->tm_hour = 0;
    }
  }

  // A minute of 61 from the text becomes 59 and refuses it; a day of 0 that was never given
  // becomes 1 silently.
  auto clamp = [&inRange](int* v, int lo, int hi, bool given) {
    const int kept = *v < lo ? lo : (*v > hi ? hi : *v);
    if (given && kept != *v) inRange = false;
    *v = kept;
  };
  clamp(&t->tm_hour, 0, 23, given.hour);
  clamp(&t->tm_mday, 1, 31, given.day);
  clamp(&t->tm_min, 0, 59, given.minute);
  clamp(&t->tm_mon, 0, 11, given.month);
  clamp(&t->tm_sec, 0, 59, given.second);
  clamp(&t->tm_wday, 0, 6, false);
  clamp(&t->tm_yday, 0, 365, false);
  // A failure of form takes precedence over one of range.
  if (fault != nullptr) {
    *fault = !scanned ? YVMtsScanFault::kForm : inRange ? YVMtsScanFault::kNone : YVMtsScanFault::kRange;
  }
  return scanned && inRange ? cursor : nullptr;
}

}  // namespace quorvel
