#pragma once
// Texts beyond ASCII in a message: the character set their bytes are in,
// and header texts as RFC 2047 encoded words.
#include <cstddef>
#include <string>

#include "string/zo_text.h"

namespace quorvel::email {

// The label of the bytes' character set as a message declares it:
// "us-ascii" for ASCII alone, "utf-8" for UTF-8 (read by the shape of its
// sequences, so surrogates encoded one by one count), and "iso-8859-1" for
// anything else (every byte is a Latin-1 character).
const char* CharsetOfText(const char* bytes, std::size_t n);
inline const char* CharsetOfText(const ZoText& text) { return CharsetOfText(text.GetTextEx(), text.GetSize()); }

// True when the text can stand in a header as it is: printable ASCII and
// tabs.
bool IsPlainHeaderText(const ZoText& text);

// text as it goes into a header: unchanged when it is plain, otherwise
// RFC 2047 encoded words ("B" encoding, at most 75 characters each, folded
// onto continuation lines) labelled with characterSet, or, when that is
// empty or "us-ascii", with CharsetOfText's label. A UTF-8 character never
// straddles two words.
void EncodeHeaderWords(const ZoText& text, const ZoText& characterSet, ZoText& out);

}  // namespace quorvel::email

namespace quorvel::email {

// The IMAP form of a mailbox name beyond ASCII: modified UTF-7 (RFC 3501
// 5.1.3) of its letters, read from UTF-8 when the bytes are well-formed
// UTF-8 and from ISO-8859-1 otherwise. A name in ASCII that is modified
// UTF-7 already goes as it is; in any other an "&" becomes "&-".
std::string ImapMailboxName(const char* name);

}  // namespace quorvel::email
