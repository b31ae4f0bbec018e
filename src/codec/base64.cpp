/*
 * Converts between raw bytes and Base64 text, both directions sharing one alphabet: the encoder
 * indexes it directly, the decoder uses a reverse table built from it at compile time. Each
 * function sizes the output buffer for the largest possible result before writing through a raw
 * pointer, then sets the usable size to the count actually written and returns that count.
 */
#include "codec/base64.h"

#include <array>
#include <climits>

namespace quorvel {
namespace codec {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kInvalid = 255;
// Must stay a multiple of four, since the encoder adds four characters at a time and tests for
// equality with it.
constexpr size_t kLineLength = 76;

constexpr std::array<unsigned char, 256> MakeDecodeTable() {
  std::array<unsigned char, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  // Stops at 64 so that the string's terminating NUL stays invalid.
  for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<unsigned char, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

int Base64Encode(const ZoText& input, int n, ZoData& output) {
  if (n < 0) return 0;
  size_t count = n == 0 ? input.GetDataSize() : static_cast<size_t>(n);
  // Never read past the input's stored bytes.
  if (count > input.GetDataSize()) count = input.GetDataSize();
  // The output is still untouched here, so a caller must go by the returned 0.
  if (count == 0) return 0;

  const size_t chars = 4 * ((count + 2) / 3);
  // A full last line gets its CR LF too: 57 bytes give 76 characters and a total of 78.
  const size_t total = chars + 2 * (chars / kLineLength);
  if (total > static_cast<size_t>(INT_MAX) || !output.SetBufferSize(total) ||
      output.GetAllocatedSize() < total)
    return 0;

  const unsigned char* in = reinterpret_cast<const unsigned char*>(input.GetData());
  char* out = output.GetData();
  size_t w = 0;
  size_t line = 0;
  auto put4 = [&](char a, char b, char c, char d) {
    out[w++] = a;
    out[w++] = b;
    out[w++] = c;
    out[w++] = d;
    line += 4;
    if (line == kLineLength) {
      out[w++] = '\r';
      out[w++] = '\n';
      line = 0;
    }
  };
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    put4(kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]);
  }
  if (count - i == 1) {
    const unsigned v = in[i] << 16;
    put4(kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '=');
  } else if (count - i == 2) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    put4(kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '=');
  }
  output.SetUsableDataSize(w);
  return static_cast<int>(w);
}

int Base64Decode(const ZoText& input, ZoData& output) {
  const size_t size = input.GetDataSize();
  if (size == 0 || size > static_cast<size_t>(INT_MAX)) return 0;
  // The input size is always enough, as four characters yield at most three bytes.
  if (!output.SetBufferSize(size) || output.GetAllocatedSize() < size) return 0;

  const unsigned char* in = reinterpret_cast<const unsigned char*>(input.GetData());
  unsigned char* out = reinterpret_cast<unsigned char*>(output.GetData());
  size_t w = 0;
  unsigned group = 0;
  int have = 0;
  for (size_t i = 0; i < size; ++i) {
    // Tested before the lookup, because the table marks "=" invalid and it would otherwise be
    // skipped.
    if (in[i] == '=') break;
    const unsigned char v = kDecodeTable[in[i]];
    if (v == kInvalid) continue;
    group = (group << 6) | v;
    if (++have == 4) {
      out[w++] = static_cast<unsigned char>(group >> 16);
      out[w++] = static_cast<unsigned char>(group >> 8);
      out[w++] = static_cast<unsigned char>(group);
      group = 0;
      have = 0;
    }
  }
  // A final group of two or three characters, padded or not, still carries
  // one or two whole bytes; a single character carries none.
  if (have == 2) {
    // Twelve bits are held and the low four are dropped: "QQ" gives 16 * 64 + 16 = 1040, shifted
    // to 65, the letter A.
    out[w++] = static_cast<unsigned char>(group >> 4);
  } else if (have == 3) {
    out[w++] = static_cast<unsigned char>(group >> 10);
    out[w++] = static_cast<unsigned char>(group >> 2);
  }
  output.SetUsableDataSize(w);
  return static_cast<int>(w);
}

}  // namespace codec
}  // namespace quorvel
