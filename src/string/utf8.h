#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

// Appends one code point in UTF-8. Inline, so the plug-ins and the
// component runtime, which do not link the core library, share it too.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// How strictly a UTF-8 sequence is read. kWellFormed refuses overlong
// forms, surrogates and values past U+10FFFF; kShaped takes any lead byte
// of two to four bytes with its continuation bytes (surrogates encoded one
// by one, as some peers send them, among them).
enum class Utf8Rule { kWellFormed, kShaped };

// The length of the UTF-8 sequence at text (1 to 4 bytes, with its code
// point in c), or 0 when the bytes there are no such sequence by rule (a
// byte that starts none, a missing or stray continuation byte, the end
// before the sequence's).
inline size_t DecodeUtf8(const unsigned char* text, size_t length, char32_t& c,
                         Utf8Rule rule = Utf8Rule::kWellFormed) {
  if (length == 0) return 0;
  const unsigned char first = text[0];
  if (first < 0x80) {
    c = first;
    return 1;
  }
  const unsigned char least = rule == Utf8Rule::kShaped ? 0xC0 : 0xC2;
  const unsigned char last = rule == Utf8Rule::kShaped ? 0xF7 : 0xF4;
  const size_t more = first >= least && first <= 0xDF  ? 1
                      : first >= 0xE0 && first <= 0xEF ? 2
                      : first >= 0xF0 && first <= last ? 3
                                                       : 0;
  if (more == 0 || more >= length) return 0;
  const unsigned char second = text[1];
  if (rule == Utf8Rule::kWellFormed &&
      ((first == 0xE0 && second < 0xA0) || (first == 0xED && second > 0x9F) || (first == 0xF0 && second < 0x90) ||
       (first == 0xF4 && second > 0x8F)))
    return 0;
  char32_t value = first & (0x3F >> more);
  for (size_t i = 1; i <= more; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  c = value;
  return more + 1;
}

// Whether the length bytes at text are UTF-8 throughout, by rule.
inline bool IsUtf8(const char* text, size_t length, Utf8Rule rule = Utf8Rule::kWellFormed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  char32_t c = 0;
  for (size_t i = 0; i < length;) {
    const size_t used = DecodeUtf8(bytes + i, length - i, c, rule);
    if (used == 0) return false;
    i += used;
  }
  return true;
}

}  // namespace quorvel
