#include "variable/text_hash_map.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "string/case_tables.h"

namespace quorvel {

namespace text_hash {

int Hash(const char* text, int n) {
  int h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    // The upper-case value as a signed byte: values of 128 and more count negative.
    const int u = static_cast<int8_t>(static_cast<uint8_t>(i18n::k2upper[*p]));
    h = (h * 128 + u) % n;
  }
  return std::abs(h);
}

int Compare(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    // Names mostly come written the same way: equal bytes need no folding.
    if (*p != *q) {
      const int x = i18n::k2upper[*p] & 0xFF;
      const int y = i18n::k2upper[*q] & 0xFF;
      if (x != y) return x < y ? -1 : 1;
    }
    if (*p == 0) return 0;
  }
}

}  // namespace text_hash

namespace {

// Whether a slot's key is key (length known) without regard to case: texts
// that differ only in case are as long as each other, and most are written
// the same way, which one memcmp shows before the letters are folded.
bool IsSlotKey(const ZoText& slotKey, const char* key, size_t length) {
  const size_t size = slotKey.GetUsableDataSize();
  if (size == 0 || size != length) return false;
  const char* text = slotKey.GetTextEx();
  return std::memcmp(text, key, length) == 0 || text_hash::Compare(text, key) == 0;
}

}  // namespace

TextHashTable::LookupCache::Slot* TextHashTable::LookupCache::Find(const char* key) {
  Slot* least = nullptr;
  const size_t length = std::strlen(key);
  for (Slot& slot : slots_) {
    if (IsSlotKey(slot.key, key, length)) {
      if (slot.uses < INT_MAX) ++slot.uses;  // a hot key must not overflow
      return &slot;
    }
    if (least == nullptr || slot.uses < least->uses) least = &slot;
  }
  least->key = key;
  least->value = nullptr;
  least->uses = 1;
  return least;
}

void TextHashTable::LookupCache::Forget(const char* key) {
  const size_t length = std::strlen(key);
  for (Slot& slot : slots_) {
    if (IsSlotKey(slot.key, key, length)) {
      slot.value = nullptr;
      slot.uses = 0;
    }
  }
}

void TextHashTable::LookupCache::Clear() {
  for (Slot& slot : slots_) {
    slot.key.Clear();
    slot.value = nullptr;
    slot.uses = 0;
  }
}

}  // namespace quorvel
