// The grammars live behind the POSIX-style interface of Boost regex; glibc's
// <regex.h> must stay out of this file, its names clash with Boost's.
#include <boost/cregex.hpp>
#include <boost/regex.hpp>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "datetime/yvmts_int.h"

namespace quorvel {

namespace {

struct GrammarText {
  const char* text;
  int capacity;
};

// A word of the textual date is a letter, or letters and hyphens between two
// letters. It is written so that each word has one parse: a form with a
// split point for every letter made the matcher try them all, a cost that
// grew with the cube of a run of letters.
// clang-format off
const GrammarText kGrammars[kYVMtsGrammarCount] = {
  {"^([[:digit:]]{4})-?([[:digit:]]{2})-?([[:digit:]]{2})$", ISO_rs_MAX},
  {"^([[:digit:]]{4})-?W([[:digit:]]{2})-?([[:digit:]])$", ISO_rs_MAX},
  {"^([[:digit:]]{4})-?([[:digit:]]{3})$", ISO_rs_MAX},
  {"^([[:digit:]]{2}):?([[:digit:]]{2}):?([[:digit:]]{2})([.,][[:digit:]]{1,9})?$", ISO_rs_MAX},
  {"^([[:digit:]]{4})-([[:digit:]]{2})-([[:digit:]]{2})$", ODBC_rs_MAX},
  {"^([[:digit:]]{2}):([[:digit:]]{2}):([[:digit:]]{2})(\\.[[:digit:]]{1,9})?$", ODBC_rs_MAX},
  {"^((([[:digit:]]{1,4})(//|/|-|\\.)([[:digit:]]{1,4})(//|/|-|\\.)([[:digit:]]{1,4}))"
   "|(([[:digit:]]{1,2})(:|\\.)([[:digit:]]{2})(:|\\.)([[:digit:]]{2})(( ?)(AM|PM|am|pm))?)"
   "|((([[:digit:]]{1,4})(//|/|-|\\.)([[:digit:]]{1,4})(//|/|-|\\.)([[:digit:]]{1,4}))"
   "[[:space:]](([[:digit:]]{1,2})(:|\\.)([[:digit:]]{2})(:|\\.)([[:digit:]]{2})(( ?)(AM|PM|am|pm))?)))$",
   Numeric_rs_MAX},
  {"(^|[[:space:]])(([[:digit:]]{1,2})(:|\\.)([[:digit:]]{2})(:|\\.)([[:digit:]]{2})(( ?)([[:alpha:]]{2,}))?)($|[[:space:]])",
   Textual_rs_MAX},
  {"^([[:space:]]*)((([a-zA-Z](([-a-zA-Z]*)[a-zA-Z])?)(([,.])?  ?))?([a-zA-Z](([-a-zA-Z]*)[a-zA-Z])?)(([,.])?  ?)([[:digit:]]{1,2})(([,.])?  ?)([[:digit:]]{3,4}))"
   "|((([a-zA-Z](([-a-zA-Z]*)[a-zA-Z])?)(([,.])?  ?))?([[:digit:]]{1,2})(([,.])?  ?)([a-zA-Z](([-a-zA-Z]*)[a-zA-Z])?)(([,.])?  ?)([[:digit:]]{3,4}))"
   "|(([[:digit:]]{3,4})((([,.])?  ?)|(-))([a-zA-Z](([-a-zA-Z]*)[a-zA-Z])?)((([,.])?  ?)|(-))([[:digit:]]{1,2}))([[:space:]]*)$",
   Textual_rs_MAX},
};
// clang-format on

// Groups of the textual date grammar whose alternatives carry an anchor.
constexpr int kTextualDateFirst = 2;
constexpr int kTextualDateThird = 34;

// The traits and syntax that the POSIX-style interface compiles with.
using SearchGrammar = boost::basic_regex<char, boost::c_regex_traits<char>>;

struct Compiled {
  boost::regex_tA re[kYVMtsGrammarCount];
  int count = 0;  // compiled, from the first on
  // The textual date grammar once more, for the search of SearchTextualDate.
  SearchGrammar textualDate;
};

std::mutex gLifecycle;
Compiled gCompiled;
std::atomic<bool> gReady{false};

void FreeAll() {
  for (int i = 0; i < gCompiled.count; ++i) boost::regfreeA(&gCompiled.re[i]);
  gCompiled.count = 0;
  gCompiled.textualDate = SearchGrammar();
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where "^" holds, as the matcher decides it: at the start, and after a line
// break other than the "\r" of "\r\n".
bool AtLineStart(const char* text, const char* p) {
  if (p == text) return true;
  char before = p[-1];
  return (before == '\n' || before == '\f' || before == '\r') && !(before == '\r' && *p == '\n');
}

// Runs of letters and hyphens, or of white space, up to this length (every
// date's words and gaps) cost the one search little; texts with longer runs
// go to SearchTextualDate.
constexpr std::size_t kShortRun = 16;

bool HasLongRun(const char* text) {
  std::size_t word = 0, space = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    word = (IsAsciiLetter(*p) || *p == '-') ? word + 1 : 0;
    space = IsWhiteSpace(*p) ? space + 1 : 0;
    if (word > kShortRun || space > kShortRun) return true;
  }
  return false;
}

// What the POSIX-style search gives for the textual date grammar (0 and the
// groups, or an error code), at a cost linear in the text. That search tries
// every start: from each start inside a run of letters the middle form scans
// the rest of the run, and from each line start inside a run of white space
// the first form does, so such runs cost the square of their length. Those
// starts never hold the leftmost match. The first form starts at a line
// start, the others at a word or a digit; so at a letter with another letter
// before it in its run of letters and hyphens only a word can start a match,
// and the same word reaching back to that letter starts one further left;
// at white space reached by white space from a line start only the first
// form can, and its leading white space reaching back to that line start
// starts one further left. Those starts are skipped; the others are tried
// in order, as the search does, each anchored where it stands.
int SearchTextualDate(const char* text, boost::regmatch_t* match, int capacity) {
  const char* end = text + std::strlen(text);
  boost::cmatch found;
  bool letterBefore = false;        // in the run of letters and hyphens at p
  bool spaceFromLineStart = false;  // white space from a line start up to p
  for (const char* p = text;; ++p) {
    bool letter = p < end && IsAsciiLetter(*p);
    bool space = p < end && IsWhiteSpace(*p);
    if (!(letter && letterBefore) && !(space && spaceFromLineStart)) {
      // The character before p stays visible to "^".
      boost::match_flag_type flags = boost::match_default | boost::match_continuous;
      if (p > text) flags |= boost::match_prev_avail;
      try {
        if (boost::regex_search(p, end, found, gCompiled.textualDate, flags)) break;
      } catch (const std::exception&) {
        // Too complex or out of memory: no match, as the POSIX-style search has it.
        return boost::REG_E_UNKNOWN;
      }
    }
    if (p == end) return boost::REG_NOMATCH;
    letterBefore = letter || (*p == '-' && letterBefore);
    spaceFromLineStart = space && (spaceFromLineStart || AtLineStart(text, p));
  }
  for (int i = 0; i < capacity; ++i) {
    bool taken = i < static_cast<int>(found.size()) && found[i].matched;
    match[i].rm_so = taken ? found[i].first - text : -1;
    match[i].rm_eo = taken ? found[i].second - text : -1;
  }
  return 0;
}

}  // namespace

int YVMtsInitParsers() {
  std::lock_guard<std::mutex> lock(gLifecycle);
  gReady.store(false);
  FreeAll();
  for (int i = 0; i < kYVMtsGrammarCount; ++i) {
    if (boost::regcompA(&gCompiled.re[i], kGrammars[i].text, boost::REG_EXTENDED) != 0) return 0;
    gCompiled.count = i + 1;
  }
  try {
    gCompiled.textualDate.assign(kGrammars[static_cast<int>(YVMtsGrammar::TextualDate)].text,
                                 boost::regex_constants::extended);
  } catch (const boost::regex_error&) {
    return 0;  // the grammar compiled above; only memory can be short here
  }
  gReady.store(true);
  return 1;
}

void YVMtsTermParsers() {
  std::lock_guard<std::mutex> lock(gLifecycle);
  gReady.store(false);
  FreeAll();
}

bool YVMtsGrammarsReady() { return gReady.load(std::memory_order_acquire); }

int YVMtsExec(YVMtsGrammar grammar, const char* text, YVMtsGroups* groups) {
  if (!YVMtsGrammarsReady()) return boost::REG_BADPAT;
  int index = static_cast<int>(grammar);
  int capacity = kGrammars[index].capacity;
  boost::regmatch_t match[Textual_rs_MAX];
  int rc = grammar == YVMtsGrammar::TextualDate && HasLongRun(text)
               ? SearchTextualDate(text, match, capacity)
               : boost::regexecA(&gCompiled.re[index], text, capacity, match, 0);
  if (rc != 0) return rc;
  for (int i = 0; i < Textual_rs_MAX; ++i) (*groups)[i] = YVMtsSpan{};
  for (int i = 0; i < capacity; ++i) {
    (*groups)[i].so = match[i].rm_so;
    (*groups)[i].eo = match[i].rm_eo;
  }
  return 0;
}

bool YVMtsMatch(YVMtsGrammar grammar, const char* text, YVMtsGroups* groups) {
  // Any failure inside the matcher (such as a too complex match) is no match.
  if (YVMtsExec(grammar, text, groups) != 0) return false;
  // The interface lets "^" and "$" match at line breaks inside the text; the
  // grammars mean the ends of the whole text.
  std::ptrdiff_t length = static_cast<std::ptrdiff_t>(std::strlen(text));
  const YVMtsGroups& g = *groups;
  switch (grammar) {
    case YVMtsGrammar::TextualTime:
      // Its anchors stand beside white space, which covers every line break.
      return true;
    case YVMtsGrammar::TextualDate:
      if (g[kTextualDateFirst].Matched() && g[0].so != 0) return false;
      if (g[kTextualDateThird].Matched() && g[0].eo != length) return false;
      return true;
    default:
      return g[0].so == 0 && g[0].eo == length;
  }
}

int YVMtsFieldValue(const char* text, const YVMtsSpan& span) {
  int value = 0;
  for (std::ptrdiff_t i = span.so; span.Matched() && i < span.eo && i - span.so < 9; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string YVMtsFieldText(const char* text, const YVMtsSpan& span) {
  if (!span.Matched()) return std::string();
  return std::string(text + span.so, static_cast<std::size_t>(span.eo - span.so));
}

int YVMtsFractionNanoseconds(const char* text, const YVMtsSpan& span) {
  if (span.Length() < 2) return 0;
  YVMtsSpan digits{span.so + 1, span.eo};
  int n = static_cast<int>(digits.Length());
  if (n > 9) return 0;
  int value = YVMtsFieldValue(text, digits);
  for (int i = n; i < 9; ++i) value *= 10;
  return value;
}

}  // namespace quorvel
