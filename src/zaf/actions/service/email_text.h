#pragma once
// The texts of a composed mail message that depend on nothing but their
// input: the encoded Subject, the Date value, the multipart boundary and
// the text body.
#include <ctime>

#include "string/zo_text.h"

namespace quorvel::zaf::actions {

// text as it goes into a header: unchanged when it is printable ASCII,
// otherwise RFC 2047 encoded words ("B" encoding, at most 75 characters
// each, folded onto continuation lines) labelled with characterSet, or,
// when that is empty or "us-ascii", "utf-8" for valid UTF-8 and
// "iso-8859-1" for anything else. A UTF-8 character never straddles two
// words.
void EncodeHeaderWord(const ZoText& text, const ZoText& characterSet, ZoText& out);

// The Date header value of a moment: "Tue, 03 Feb 2026 14:05:09 +0100",
// local time, with English day and month names whatever the locale.
void FormatMailDate(std::time_t moment, ZoText& out);

// A new random boundary of a multipart body.
void MakeBoundary(ZoText& out);

// The wire form of a text body. Line ends become CR LF; a 7bit body is
// wrapped at wrap characters (72 for 0, at most 998) with trailing blanks
// removed from each line; otherwise the text is quoted-printable encoded.
void MakeBodyText(const ZoText& body, bool sevenBit, long wrap, ZoText& out);

}  // namespace quorvel::zaf::actions
