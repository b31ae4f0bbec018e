#include "net/zosp_refusal.h"

#include "net/zosp_protocol.h"
#include "string/ascii_compare.h"

namespace quorvel::net {

namespace {

constexpr char kNotProcessed[] = "<h2>Application server can not process regular requests</h2><hr />";

const char* FieldValue(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::kBusy: return "busy";
    case RefusalKind::kStarting: return "starting";
    case RefusalKind::kStopping:
    case RefusalKind::kNotServing: break;
  }
  return "stopping";
}

void PutUnsigned(std::string& out, unsigned value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

void PutMessage(std::string& out, unsigned type, const std::string* text) {
  out += "ZOSP";
  PutUnsigned(out, kZospVersion);
  PutUnsigned(out, type);
  if (text != nullptr) {
    PutUnsigned(out, static_cast<unsigned>(text->size()));
    out += *text;
  }
  out += "END!";
}

// Where the line of the refusal field begins in head, or npos.
size_t FindFieldLine(std::string_view head) {
  const size_t name = sizeof kRefusalField - 1;
  for (size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
    const size_t line = at + 1;
    if (head.size() - line > name && head[line + name] == ':' &&
        _strnicmp(head.data() + line, kRefusalField, name) == 0) {
      return line;
    }
  }
  return std::string_view::npos;
}

}  // namespace

const char* RefusalPage(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::kBusy:
      return "<h2>Application server can not process regular requests</h2><hr />The server is too busy. The number "
             "of users trying to connect to the Server exceeds limit.";
    case RefusalKind::kStarting:
      return "<h2>Application server can not process regular requests</h2><hr />The server is starting up";
    case RefusalKind::kStopping:
      return "<h2>Application server can not process regular requests</h2><hr />The server is shutting down";
    case RefusalKind::kNotServing:
      break;
  }
  return "<h2>Application server can not process regular requests</h2><hr />The server is in the state in which "
         "it can not process regular requests";
}

std::string RefusalHead(RefusalKind kind) {
  std::string head = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html; charset=iso-8859-1\r\n";
  head += "Retry-After: " + std::to_string(kRefusalRetryAfter) + "\r\n";
  head += kRefusalField;
  head += ": ";
  head += FieldValue(kind);
  head += "\r\n\r\n";
  return head;
}

std::string RefusalAnswer(RefusalKind kind) {
  const std::string head = RefusalHead(kind);
  const std::string page = RefusalPage(kind);
  std::string answer;
  PutMessage(answer, ZOSP_HEADER, &head);
  PutMessage(answer, ZOSP_BODY, &page);
  PutMessage(answer, ZOSP_END, nullptr);
  return answer;
}

bool IsRefusalHead(std::string_view head) { return FindFieldLine(head) != std::string_view::npos; }

std::string WithoutRefusalField(std::string_view head) {
  const size_t line = FindFieldLine(head);
  if (line == std::string_view::npos) return std::string(head);
  size_t end = head.find('\n', line);
  end = end == std::string_view::npos ? head.size() : end + 1;
  std::string out(head.substr(0, line));
  out += head.substr(end);
  return out;
}

}  // namespace quorvel::net
