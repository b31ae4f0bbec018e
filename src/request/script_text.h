#pragma once
// Page text as scripts see it. A page's bytes are text in the page's
// charset; a script engine works on UTF-16. Both engines cross between the
// two here, so that what a page holds reaches a script as the characters
// the browser shows, and what a script gives back is written in the bytes
// the page is sent in.
#include <cstddef>
#include <string>

#include "string/page_charset.h"
#include "string/zo_text.h"

namespace quorvel {

// The charset named by the charset parameter of a header template's
// Content-Type line: UTF-8 when it names UTF-8, else ISO-8859-1 (also when
// it names none, as HTTP has it for text).
PageCharset CharsetOfHeader(const ZoText& header);

// The page bytes as UTF-16. In UTF-8 a byte that begins no well-formed
// sequence becomes the lone surrogate U+DC00 + byte, which
// Utf16ToPageText turns back into the same byte: bytes a user sent that
// are no UTF-8 pass through a script unchanged.
std::u16string PageTextToUtf16(const char* text, size_t length, PageCharset charset);

// UTF-16 as page bytes, appended to out. A character the charset cannot
// hold (past U+00FF in ISO-8859-1) becomes a numeric character reference
// "&#N;", as browsers send such characters from a form of that page. A
// lone surrogate that no byte made becomes U+FFFD.
void Utf16ToPageText(const char16_t* text, size_t length, PageCharset charset, ZoText& out);

}  // namespace quorvel
