#pragma once

#include <array>
#include <cstdint>

namespace quorvel::i18n {

namespace detail {

constexpr std::array<int32_t, 256> MakeUpperTable() {
  std::array<int32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || c >= 0xE0 ? c - 0x20 : c;
  }
  return t;
}

constexpr std::array<int32_t, 256> MakeLowerTable() {
  std::array<int32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF) ? c + 0x20 : c;
  }
  return t;
}

}  // namespace detail

// Latin-1 letter-case maps indexed by byte value; the low byte of an entry is
// the mapped character. Constant-initialised, so safe from any thread and
// from other static initialisers.
inline constexpr std::array<int32_t, 256> k2upper = detail::MakeUpperTable();
inline constexpr std::array<int32_t, 256> k2lower = detail::MakeLowerTable();

}  // namespace quorvel::i18n
