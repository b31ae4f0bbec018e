/*
 * Holds one name/value pair whose value can also be read as a list split at colons. Comparisons go
 * by the name alone. The list methods scan the stored text on each call, so updateValue has no
 * parsed form to keep in step.
 */
#include "collect/attribute.h"

#include <cstring>

namespace quorvel::collect {

Attribute::Attribute(const char* name, const char* value) : m_name(name), m_value(value) {}

bool Attribute::operator==(const char* name) const {
  if (m_name.GetSize() == 0 || name == nullptr || *name == 0) return false;
  return _stricmp(m_name.GetTextEx(), name) == 0;
}

bool Attribute::operator<(const Attribute& other) const {
  const bool mineEmpty = m_name.GetSize() == 0;
  const bool theirsEmpty = other.m_name.GetSize() == 0;
  // An empty name sorts before a non-empty one and two empty names are equivalent, which keeps
  // this a strict weak ordering.
  if (mineEmpty || theirsEmpty) return mineEmpty && !theirsEmpty;
  return _stricmp(m_name.GetTextEx(), other.m_name.GetTextEx()) < 0;
}

void Attribute::clearAttribute() {
  m_name.Clear();
  m_value.Clear();
}

ZoText& Attribute::getValue(ZoText& out) const {
  out.Clear();
  if (m_value.GetSize() > 0) out = m_value;
  return out;
}

bool Attribute::updateValue(const char* value) {
  m_value = value;
  return true;
}

size_t Attribute::getValueListElementCount() const {
  const size_t length = m_value.GetSize();
  if (length == 0) return 0;
  size_t separators = 0;
  const char* text = m_value.GetTextEx();
  for (size_t i = 0; i < length; ++i) separators += text[i] == ':';
  // One more element than separators, so "a:b" gives 2 and "a::b" gives 3, the middle one empty.
  return separators + 1;
}

bool Attribute::getValueListElement(size_t n, ZoText& out) const {
  const size_t length = m_value.GetSize();
  if (length == 0) return false;
  const char* text = m_value.GetTextEx();
  size_t start = 0;
  if (n > 0) {
    size_t seen = 0;
    size_t i = 0;
    for (; i < length; ++i) {
      if (text[i] == ':' && ++seen == n) break;
    }
    // For "a:" and n = 1 the loop stops at i = 1, and i + 1 equals the length 2, so the call fails
    // and leaves out as it was.
    if (seen < n || i + 1 >= length) return false;  // too few, or the last character
    start = i + 1;
  }
  const char* stop = static_cast<const char*>(std::memchr(text + start, ':', length - start));
  // In "a:bc:d" with n = 1, start is 2 and the next colon is at 4, so two characters are taken.
  const size_t end = stop != nullptr ? static_cast<size_t>(stop - text) : length;
  out.SetEqualTo(text + start, end - start, 0);
  return true;
}

}  // namespace quorvel::collect
