#pragma once
// The compiled patterns of the HTTP client, shared by every requester. They
// are compiled before the first use (at start-up, or on demand) and freed
// only after the last.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel::http {

bool CompilePatterns();
void FreePatterns();

// The first "Transfer-Encoding: chunked" header (name case ignored, blanks
// and tabs around the colon) at or after offset from of the head text; its
// range is [start, end).
bool FindChunkedHeader(const char* head, size_t from, size_t& start, size_t& end);

// A status line: a version without blanks, one blank, the status code (the
// first number after the version), one blank and the reason phrase.
bool MatchStatusLine(const char* line, ZoText& statusCode, ZoText& reasonPhrase);

}  // namespace quorvel::http
