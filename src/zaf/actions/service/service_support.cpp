#include "zaf/actions/service/service_support.h"

#include <cstring>
#include <list>
#include <string>

#include "request/request.h"
#include "system/event_log.h"

namespace quorvel::zaf::actions {

namespace {

// The command word of a transcript line "[Command]: [tag ]WORD ...".
bool IsAuthenticationCommand(const char* line, size_t length) {
  static const char kCommand[] = "[Command]: ";
  const size_t prefix = sizeof kCommand - 1;
  if (length < prefix || std::strncmp(line, kCommand, prefix) != 0) return false;
  ZoText rest(line + prefix, length - prefix);
  std::list<ZoText> words;
  rest.Tokenizer(" \r\n", false, words);
  static const char* const kWords[] = {"USER", "PASS", "LOGIN", "AUTH", "AUTHENTICATE", "APOP"};
  size_t seen = 0;
  for (const ZoText& word : words) {
    // An IMAP command starts with its tag.
    if (seen++ > 1) break;
    for (const char* w : kWords) {
      if (word == w) return true;
    }
  }
  return false;
}

}  // namespace

void DropAuthenticationLines(const ZoText& transcript, ZoText& out) {
  out.Clear();
  const char* p = transcript.GetTextEx();
  const char* end = p + transcript.GetSize();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    lineEnd = lineEnd != nullptr ? lineEnd + 1 : end;
    const size_t length = static_cast<size_t>(lineEnd - p);
    if (!IsAuthenticationCommand(p, length)) out.Append(p, length);
    p = lineEnd;
  }
}

void UrlWithoutUserInfo(const ZoText& url, ZoText& out) {
  const char* text = url.GetTextEx();
  const char* scheme = std::strstr(text, "://");
  if (scheme == nullptr) {
    out = url;
    return;
  }
  const char* host = scheme + 3;
  const char* authorityEnd = host + std::strcspn(host, "/?#");
  const char* at = nullptr;
  for (const char* c = host; c < authorityEnd; ++c) {
    if (*c == '@') at = c;
  }
  out.Clear();
  if (at == nullptr) {
    out = url;
    return;
  }
  out.Append(text, static_cast<size_t>(host - text));
  out += at + 1;
}

}  // namespace quorvel::zaf::actions
