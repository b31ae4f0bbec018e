/*
 * Grows byte buffers by appending, and tests bytes before they go into mail headers or protocol
 * commands. Each append overload ends in the counted one, which makes room, moves the end of the
 * data and only then copies. The checks work on explicit lengths, so a NUL is examined like any
 * other byte.
 */
#include "email/wire_text.h"

#include <cstring>

namespace quorvel::email {

void ClearData(ZoData& out) { out.Clear(); }

bool AppendData(ZoData& out, const char* bytes, std::size_t n) {
  if (n == 0) return true;
  if (bytes == nullptr) return false;
  const std::size_t used = out.GetUsableDataSize();
  // One more byte for a text's terminator; grow by half again at least so
  // that bodies built line by line are not copied over and over.
  const std::size_t need = used + n + 1;
  if (need < used) return false;
  if (need > out.GetAllocatedSize()) {
    // With 100 bytes allocated and 99 used, one more byte needs 101, so 150 are requested; if that
    // fails, exactly 101 are tried.
    std::size_t want = out.GetAllocatedSize() + out.GetAllocatedSize() / 2;
    if (want < need) want = need;
    if (!out.SetBufferSize(want) && !out.SetBufferSize(need)) return false;
  }
  out.SetUsableDataSize(used + n);
  // The size is read back because the copy below relies on it having been taken.
  if (out.GetUsableDataSize() != used + n) return false;
  std::memcpy(out.GetData() + used, bytes, n);
  return true;
}

bool AppendData(ZoData& out, const char* s) {
  return s == nullptr || AppendData(out, s, std::strlen(s));
}

ZoText BytesToText(const char* bytes, std::size_t n) {
  ZoText text;
  text.Append(bytes, n);
  return text;
}

bool HasLineBreakOrNul(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n' || c == 0) return true;
  }
  return false;
}

bool IsSafeHeaderValue(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == 0) return false;
    if (c == '\r') {
      // A CR at index 1 of 5 bytes passes when an LF and a blank follow; with only 3 bytes it
      // fails, since nothing follows the LF.
      if (i + 2 >= n || bytes[i + 1] != '\n' || (bytes[i + 2] != ' ' && bytes[i + 2] != '\t'))
        return false;
      ++i;  // the LF
    } else if (c == '\n') {
      return false;
    }
  }
  return true;
}

bool IsSafeFieldName(const ZoText& name) {
  const std::size_t n = name.GetSize();
  if (n == 0) return false;
  const char* p = name.GetTextEx();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 33 || c > 126 || c == ':') return false;
  }
  return true;
}

}  // namespace quorvel::email
