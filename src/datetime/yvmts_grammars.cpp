// The grammars live behind the POSIX-style interface of Boost regex; glibc's
// <regex.h> must stay out of this file, its names clash with Boost's.
#include <boost/cregex.hpp>

#include <atomic>
#include <cstring>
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

struct Compiled {
  boost::regex_tA re[kYVMtsGrammarCount];
  int count = 0;  // compiled, from the first on
};

std::mutex gLifecycle;
Compiled gCompiled;
std::atomic<bool> gReady{false};

void FreeAll() {
  for (int i = 0; i < gCompiled.count; ++i) boost::regfreeA(&gCompiled.re[i]);
  gCompiled.count = 0;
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
  gReady.store(true);
  return 1;
}

void YVMtsTermParsers() {
  std::lock_guard<std::mutex> lock(gLifecycle);
  gReady.store(false);
  FreeAll();
}

const char* YVMtsGrammarText(YVMtsGrammar grammar) {
  return kGrammars[static_cast<int>(grammar)].text;
}

bool YVMtsGrammarsReady() { return gReady.load(std::memory_order_acquire); }

bool YVMtsMatch(YVMtsGrammar grammar, const char* text, YVMtsGroups* groups) {
  if (!YVMtsGrammarsReady()) return false;
  int index = static_cast<int>(grammar);
  int capacity = kGrammars[index].capacity;
  boost::regmatch_t match[Textual_rs_MAX];
  // Any failure inside the matcher (such as a too complex match) is no match.
  if (boost::regexecA(&gCompiled.re[index], text, capacity, match, 0) != 0) return false;
  for (int i = 0; i < Textual_rs_MAX; ++i) (*groups)[i] = YVMtsSpan{};
  for (int i = 0; i < capacity; ++i) {
    (*groups)[i].so = match[i].rm_so;
    (*groups)[i].eo = match[i].rm_eo;
  }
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
