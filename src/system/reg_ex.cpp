/*
 * Tests a text against a pattern, and compares or copies the part of a text that an earlier match
 * selected. RegExMatch compiles its pattern on each call and keeps nothing; the other two take a
 * match from the caller, whose offsets must count from the start of the same text.
 */
#include "system/reg_ex.h"

#include <cstring>

#include "string/ascii_compare.h"

namespace quorvel::regex {

namespace {

// The match's range, when it lies wholly inside a text of that length.
bool MatchInside(size_t textLength, const boost::regmatch_t& match) {
  // A group that took no part in a match has offset -1 and is refused here, before the cast to an
  // unsigned type.
  return match.rm_so >= 0 && match.rm_eo >= match.rm_so &&
         static_cast<size_t>(match.rm_eo) <= textLength;
}

}  // namespace

bool RegExMatch(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return false;
  boost::regex_tA compiled;
  if (boost::regcompA(&compiled, pattern, boost::REG_EXTENDED | boost::REG_NOSUB) != 0)
    return false;
  const bool matched = boost::regexecA(&compiled, text, 0, nullptr, 0) == 0;
  boost::regfreeA(&compiled);
  return matched;
}

bool CompRegExMatch(const char* text, const boost::regmatch_t& match, const char* name) {
  if (text == nullptr || name == nullptr || text[0] == 0 || name[0] == 0) return false;
  const size_t nameLength = std::strlen(name);
  if (!MatchInside(std::strlen(text), match)) return false;
  // Equal lengths are required first, so a name that is only the beginning of the selected
  // characters does not pass.
  if (static_cast<size_t>(match.rm_eo - match.rm_so) != nameLength) return false;
  return _strnicmp(text + match.rm_so, name, nameLength) == 0;
}

size_t CopyRegExMatch(const char* text, const boost::regmatch_t& match, ZoText& out) {
  if (text == nullptr || text[0] == 0) return 0;
  if (!MatchInside(std::strlen(text), match)) return 0;
  const size_t n = static_cast<size_t>(match.rm_eo - match.rm_so);
  if (n == 0) return 0;
  out = ZoText(text + match.rm_so, n);
  return n;
}

}  // namespace quorvel::regex
