/*
 * Reads a tag's attributes from its iterator, substitutes the metatags inside them, and reads the
 * results as numbers or formats. Reading and substituting are separate steps, so a caller can test
 * or unquote the written text before nested tags run.
 */
#include "zml/tags/tag_support.h"

#include <cstdio>
#include <cstdlib>

#include "request/request.h"
#include "zml/keywords.h"
#include "zml/substitute.h"
#include "zml/tag_iterator.h"

namespace quorvel::zml::tags {

bool ReadAttribute(CTagIterator* it, const char* name, int position, ZoText& out) {
  out.Clear();
  return it->GetAttribute(name, position, out, true);
}

bool ReadAttributeTwice(CTagIterator* it, const char* name, int position, ZoText& out) {
  if (!ReadAttribute(it, name, position, out)) return false;
  out.StripQuotes();
  return true;
}

void Substitute(Request* request, ZoText& text, bool valuesOnly) {
  SubstituteMetaTags(request, text, kWholeText, valuesOnly, false, false, false);
}

void ReadSubstituted(Request* request, CTagIterator* it, const char* name, int position,
                     ZoText& out, bool valuesOnly) {
  // The result is dropped: an absent attribute goes on as an empty text, and the caller cannot
  // tell the two apart.
  ReadAttribute(it, name, position, out);
  Substitute(request, out, valuesOnly);
}

void SubstituteRendered(Request* request, ZoText& text, bool valuesOnly) {
  SubstituteMetaTags(request, text, kWholeText, valuesOnly, false, true, false);
}

bool TagIs(CTagIterator* it, int ordinal) {
  const ZoText& name = it->GetName();
  return keywords::Is(name.GetTextEx(), name.GetUsableDataSize(), ordinal);
}

const ZoText& TagName(CTagIterator* it) { return it->GetName(); }

void Warn(Request* request, const ZoText& line) { request->WriteDebugLog(line, 1, false); }

// "12abc" reads as 12 and "abc" as 0, so a zero may also mean that there was no number.
long ReadInteger(const ZoText& text) { return std::atol(text.GetTextEx()); }

unsigned long ReadUnsigned(const ZoText& text) {
  unsigned value = 0;
  if (std::sscanf(text.GetTextEx(), "%u", &value) != 1) return 0;
  return value;
}

void ApplyFormatAttribute(Request* request, CTagIterator* it, ZoText& text, const char* label) {
  ZoText format;
  // An absent FORMAT ends here, before anything is substituted.
  if (!ReadAttribute(it, "FORMAT", 0, format)) return;
  Substitute(request, format);
  Tag::ApplyFormat(request, text, format.GetTextEx(), nullptr, label);
}

}  // namespace quorvel::zml::tags
