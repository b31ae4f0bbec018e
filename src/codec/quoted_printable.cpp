/*
 * Converts between raw bytes and quoted-printable text in a single pass over the input. Both
 * directions size the output buffer once for the worst case, write through a raw pointer without
 * further bounds checks and set the real length last. A change to what a branch writes must
 * therefore stay within that size. The encoder also counts the characters on the current line to
 * place the soft breaks.
 */
#include "codec/quoted_printable.h"

#include <climits>
#include <cstring>

#include "string/ascii_class.h"

namespace quorvel {
namespace codec {

namespace {

constexpr size_t kMaxLine = 75;  // plus the "=" of a soft line break: 76
const char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

int QuotedPrintableEncode(const ZoData& input, unsigned n, ZoData& output) {
  if (n == 0 || input.GetData() == nullptr || input.GetDataSize() < n) return 0;
  // Worst case: every byte escaped, and a soft break after every 73 or more
  // characters of a line.
  const size_t chars = 3 * static_cast<size_t>(n);
  // At 72 characters an escape of 3 still fits, so a soft break follows at least 73. For n = 100
  // that gives 300 + 3 * (300 / 73 + 1) = 315.
  const size_t capacity = chars + 3 * (chars / 73 + 1);
  if (capacity > static_cast<size_t>(INT_MAX) || !output.SetBufferSize(capacity) ||
      output.GetAllocatedSize() < capacity)
    return 0;

  const unsigned char* in = reinterpret_cast<const unsigned char*>(input.GetData());
  char* out = output.GetData();
  size_t w = 0;
  size_t line = 0;
  // Takes the full width of the next item, so an escape is never split over two lines.
  auto make_room = [&](size_t width) {
    if (line + width > kMaxLine) {
      out[w++] = '=';
      out[w++] = '\r';
      out[w++] = '\n';
      line = 0;
    }
  };
  auto literal = [&](unsigned char c) {
    make_room(1);
    out[w++] = static_cast<char>(c);
    ++line;
  };
  auto escaped = [&](unsigned char c) {
    make_room(3);
    out[w++] = '=';
    out[w++] = kUpperHex[c >> 4];
    out[w++] = kUpperHex[c & 0x0F];
    line += 3;
  };

  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = in[i];
    // A CR LF that ends the input fails the last test and becomes "=0D=0A".
    if (c == '\r' && i + 1 < n && in[i + 1] == '\n' && i + 1 != n - 1) {
      out[w++] = '\r';
      out[w++] = '\n';
      line = 0;
      ++i;
    } else if (c == ' ' || c == '\t') {
      // Blanks at the end of a line may be stripped in transport, so they are escaped there.
      const bool nearEnd = i + 2 >= n;
      const bool beforeBreak = i + 2 < n && in[i + 1] == '\r' && in[i + 2] == '\n';
      if (nearEnd || beforeBreak) {
        escaped(c);
      } else {
        literal(c);
      }
    } else if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E)) {
      literal(c);
    } else {
      escaped(c);
    }
  }
  output.SetUsableDataSize(w);
  return static_cast<int>(w);
}

int QuotedPrintableDecode(const ZoText& input, ZoData& output) {
  const char* text = input.GetTextEx();
  const size_t n = strnlen(text, input.GetSize());
  if (n == 0) return 0;
  // No branch writes more bytes than it reads, so n bytes are enough.
  if (!output.SetBufferSize(n) || output.GetAllocatedSize() < n) return 0;

  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  char* out = output.GetData();
  size_t w = 0;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = in[i];
    if (c != '=') {
      out[w++] = static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 2 < n && AsciiHexValue(in[i + 1]) >= 0 && AsciiHexValue(in[i + 2]) >= 0) {
      out[w++] = static_cast<char>(AsciiHexValue(in[i + 1]) * 16 + AsciiHexValue(in[i + 2]));
      i += 3;
      continue;
    }
    size_t j = i + 1;
    while (j < n && (in[j] == ' ' || in[j] == '\t')) ++j;
    if (j + 1 < n && in[j] == '\r' && in[j + 1] == '\n') {
      i = j + 2;  // soft line break
      continue;
    }
    // Not an escape: the "=" and the blanks after it stay as they are.
    std::memcpy(out + w, in + i, j - i);
    w += j - i;
    i = j;
  }
  output.SetUsableDataSize(w);
  return static_cast<int>(w);
}

}  // namespace codec
}  // namespace quorvel
