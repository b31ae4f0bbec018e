#include "cppq/sql99/check.h"

#include <cstring>

#include "system/exceptions.h"

namespace quorvel::cppq {
namespace {

// At most this many bytes of a refused text go into the message.
constexpr size_t kShownBytes = 80;

// The text as it may appear in a log line: control characters become '?'
// so that a refused value cannot forge a line of its own.
std::string Shown(const std::string& text) {
  std::string shown = text.substr(0, kShownBytes);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (text.size() > kShownBytes) shown += "...";
  return shown;
}

}  // namespace

void CheckFailed(const char* condition, const char* file, int line) {
  const char* slash = std::strrchr(file, '/');
  throw new ExError("SQL construct library: internal check failed: %s (%s:%d)", condition, slash ? slash + 1 : file,
                    line);
}

void RefuseText(const char* what, const std::string& text) {
  throw new ExError("SQL construct library: \"%s\" is not %s", Shown(text).c_str(), what);
}

void RefuseNul(const char* what, const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    throw new ExError("SQL construct library: %s \"%s\" holds a NUL character", what, Shown(text).c_str());
  }
}

}  // namespace quorvel::cppq
