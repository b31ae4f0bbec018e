#pragma once
// Small pieces the service actions share: deciphering credentials marked
// Encrypted, transcripts fit to be shown, and the request-log forms of
// names and addresses.
#include "string/zo_text.h"

namespace quorvel::zaf::actions {

// The most messages a message block may name.
inline constexpr unsigned long kMaxMessageBlock = 100000;

// The transcript without the lines that carry credentials (USER, PASS,
// LOGIN, AUTH and AUTHENTICATE commands).
void DropAuthenticationLines(const ZoText& transcript, ZoText& out);

// The URL without the user information before its host.
void UrlWithoutUserInfo(const ZoText& url, ZoText& out);

}  // namespace quorvel::zaf::actions
