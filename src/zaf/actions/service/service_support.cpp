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

bool LooksLikeSecretName(const ZoText& name) {
  if (LooksLikePasswordName(name)) return true;
  ZoText lower(name);
  lower.LowerCase();
  static const char* const kWords[] = {"secret", "token", "apikey", "api_key", "credential", "private"};
  for (const char* word : kWords) {
    if (std::strstr(lower.GetTextEx(), word) != nullptr) return true;
  }
  return false;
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

void MaskSecretQueryValues(ZoText& url) {
  const std::string text(url.GetTextEx(), url.GetSize());
  const size_t query = text.find('?');
  if (query == std::string::npos) return;
  const size_t fragment = text.find('#', query);
  const size_t end = fragment == std::string::npos ? text.size() : fragment;
  std::string out = text.substr(0, query + 1);
  size_t start = query + 1;
  while (start <= end) {
    size_t pairEnd = text.find('&', start);
    if (pairEnd == std::string::npos || pairEnd > end) pairEnd = end;
    const std::string pair = text.substr(start, pairEnd - start);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && LooksLikeSecretName(ZoText(pair.substr(0, equals).c_str()))) {
      out += pair.substr(0, equals + 1) + "********";
    } else {
      out += pair;
    }
    if (pairEnd >= end) break;
    out += '&';
    start = pairEnd + 1;
  }
  out += text.substr(end);
  url = out.c_str();
}

}  // namespace quorvel::zaf::actions
