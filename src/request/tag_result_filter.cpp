#include "request/tag_result_filter.h"

#include <cstring>

#include "request/default_html.h"
#include "request/request.h"

namespace quorvel {

namespace {

// Tags whose result is their body arranged, not a value of their own.
constexpr const char* kArrangingTags[] = {
    "IF",      "IFEQUAL", "IFEMPTY", "IFNOTEMPTY", "SWITCH",  "FOR",     "WHILE",
    "ROWS",    "COLS",    "FOREACH", "COMMENT",    "EXCLUDE", "INCLUDE", "ERRORS",
    "DEBUG",   "!",       "ISMETASTACKTRACE",      "METASTACKTRACE",
};
// Tags that write whole header lines.
constexpr const char* kHeaderLineTags[] = {"CRLF", "SETCOOKIES", "USERREFERENCECOOKIE"};

template <size_t N>
bool IsOneOf(const ZoText& tagName, const char* const (&names)[N]) {
  const char* name = tagName.GetTextEx();
  if (*name == '@') ++name;
  // Every tag result passes here: the first letter (the names are upper
  // case) rules out most names without a whole comparison.
  const unsigned char first = static_cast<unsigned char>(*name);
  const char upper = static_cast<char>(first >= 'a' && first <= 'z' ? first - ('a' - 'A') : first);
  for (const char* candidate : names) {
    if (candidate[0] == upper && _stricmp(name, candidate) == 0) return true;
  }
  return false;
}

void RemoveLineBreaks(ZoText& text) {
  if (std::memchr(text.GetTextEx(), '\r', text.GetSize()) == nullptr &&
      std::memchr(text.GetTextEx(), '\n', text.GetSize()) == nullptr) {
    return;
  }
  ZoText kept;
  const char* chars = text.GetTextEx();
  for (size_t i = 0; i < text.GetSize(); ++i) {
    if (chars[i] != '\r' && chars[i] != '\n') kept += chars[i];
  }
  text = kept;
}

}  // namespace

void FilterTagResult(Request& request, const ZoText& tagName, ZoText& result, bool htmlEncoded) {
  const unsigned filters = request.GetTagResultFilters();
  if (filters == 0 || result.GetSize() == 0 || IsOneOf(tagName, kArrangingTags)) return;
  if ((filters & kFilterRequestText) != 0 && !htmlEncoded) NeutraliseRequestText(result);
  if ((filters & kFilterHeaderValue) != 0 && !IsOneOf(tagName, kHeaderLineTags)) RemoveLineBreaks(result);
}

TagResultFilterScope::TagResultFilterScope(Request& request, unsigned filters)
    : request_(request), saved_(request.GetTagResultFilters()) {
  request_.SetTagResultFilters(saved_ | filters);
}

TagResultFilterScope::~TagResultFilterScope() { request_.SetTagResultFilters(saved_); }

}  // namespace quorvel
