#pragma once
// Byte-level helpers for mail texts: appending to any byte buffer, and the
// checks that keep outside input from starting a new header line or a new
// protocol command.
#include <cstddef>

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::email {

// Empties a buffer or text (a text keeps its terminator rules).
void ClearData(ZoData& out);
// Appends n bytes at the end of the data of out (a text or a plain buffer);
// false when memory runs out.
bool AppendData(ZoData& out, const char* bytes, std::size_t n);
inline bool AppendData(ZoData& out, const ZoText& text) {
  return AppendData(out, text.GetTextEx(), text.GetSize());
}
bool AppendData(ZoData& out, const char* s);

// A text of exactly n bytes (the text constructor stops at a NUL byte).
ZoText BytesToText(const char* bytes, std::size_t n);

// True when the bytes hold a CR, an LF or a NUL.
bool HasLineBreakOrNul(const char* bytes, std::size_t n);
inline bool HasLineBreakOrNul(const ZoText& text) {
  return HasLineBreakOrNul(text.GetTextEx(), text.GetSize());
}
// A header value may be folded (CR LF followed by a blank or a tab); any
// other CR, LF or a NUL would end the field or the header block early.
bool IsSafeHeaderValue(const char* bytes, std::size_t n);
// A field name is printable US-ASCII without a colon.
bool IsSafeFieldName(const ZoText& name);

}  // namespace quorvel::email
