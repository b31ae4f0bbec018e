#pragma once
// Helpers over Boost.Regex's POSIX-style interface (extended syntax).
#include <boost/cregex.hpp>

#include "string/zo_text.h"

namespace quorvel::regex {

// Compiles pattern as an extended regular expression and tells whether it
// matches anywhere in text; false for a pattern that does not compile.
bool RegExMatch(const char* text, const char* pattern);

// Whether the characters that match selects in text are name, ignoring ASCII
// case. False for empty texts or a match outside text.
bool CompRegExMatch(const char* text, const boost::regmatch_t& match, const char* name);

// out becomes the characters that match selects in text; returns their
// count, or 0 (out unchanged) when the match lies outside text.
size_t CopyRegExMatch(const char* text, const boost::regmatch_t& match, ZoText& out);

}  // namespace quorvel::regex
