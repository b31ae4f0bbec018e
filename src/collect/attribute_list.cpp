/*
 * Keeps attributes in a linked list and finds them by walking it from the head, so a look-up by
 * name yields the earliest match. Adding, changing and merging differ in what they do with a name
 * that is already there. Attribute pointers handed out point into the list's nodes and end when
 * the list is emptied or assigned to.
 */
#include "collect/attribute_list.h"

namespace quorvel::collect {

namespace {

const char* ValueChars(const Attribute& attribute) {
  // A value that never held storage has no characters at all.
  const ZoText& value = attribute.getValueText();
  return value.GetData() != nullptr ? value.GetTextEx() : nullptr;
}

}  // namespace

bool AttributeList::addAttribute(const Attribute& attribute) {
  const char* name = attribute.getName().GetTextEx();
  for (const Attribute& a : m_attributes) {
    // An entry whose value never held storage does not block the new one, so both then stand in
    // the list. An empty name matches nothing and is appended each time.
    if (a == name && a.getValueText().GetData() != nullptr) return false;
  }
  m_attributes.append(attribute);
  return true;
}

bool AttributeList::addAttribute(const char* name, const char* value) {
  // No look-up here: a repeated name becomes a further entry, which getValue(name, k) can reach.
  m_attributes.append(Attribute(name, value));
  return true;
}

bool AttributeList::changeAttribute(const char* name, const char* value) {
  // Only the first match is changed; later entries of that name keep their values.
  if (Attribute* a = findAttribute(name)) {
    a->updateValue(value);
    return true;
  }
  return addAttribute(name, value);
}

bool AttributeList::existsAttribute(const char* name) const { return findAttribute(name) != nullptr; }

Attribute* AttributeList::findAttribute(const char* name) {
  for (Attribute& a : m_attributes) {
    if (a == name) return &a;
  }
  return nullptr;
}

const Attribute* AttributeList::findAttribute(const char* name) const {
  for (const Attribute& a : m_attributes) {
    if (a == name) return &a;
  }
  return nullptr;
}

size_t AttributeList::numOccurrences(const char* name) const {
  size_t n = 0;
  for (const Attribute& a : m_attributes) n += a == name;
  return n;
}

Attribute* AttributeList::getAttributeIndex(size_t index) {
  ListIterators<Attribute> it(m_attributes);
  for (size_t i = 0; i < index; ++i) it.next();
  // With two entries, index 2 steps exactly to the end and is caught here, while index 3 already
  // throws in the third next().
  if (it.atEnd()) throw ListIterators<Attribute>::EndOfListError();
  return it.current();
}

const char* AttributeList::getKey(size_t index) { return getAttributeIndex(index)->getName().GetTextEx(); }

const char* AttributeList::getValue(size_t index) { return ValueChars(*getAttributeIndex(index)); }

const char* AttributeList::getValue(const char* name) const {
  const Attribute* a = findAttribute(name);
  return a != nullptr ? ValueChars(*a) : nullptr;
}

const char* AttributeList::getValue(const char* name, size_t k) const {
  if (k == 0) return nullptr;
  for (const Attribute& a : m_attributes) {
    // The && lowers k on matches only: for k = 2 the first match leaves 1 and the second reaches
    // 0.
    if (a == name && --k == 0) return ValueChars(a);
  }
  return nullptr;
}

bool AttributeList::mergeAttributeList(AttributeList& other) {
  if (&other == this) {
    // Appending while walking our own list would never end.
    AttributeList copy(other);
    return mergeAttributeList(copy);
  }
  // Each name is looked up in the list as it grows, so if other holds a name twice, its later
  // value overwrites the earlier one.
  for (const Attribute& a : other.m_attributes) {
    const char* name = a.getName().GetTextEx();
    if (existsAttribute(name))
      changeAttribute(name, a.getValueText().GetTextEx());
    else
      m_attributes.append(a);
  }
  return true;
}

bool AttributeList::removeAllAttributes() {
  m_attributes.removeAll();
  return true;
}

}  // namespace quorvel::collect
