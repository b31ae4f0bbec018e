#pragma once

#include <cstddef>

#include "collect/attribute.h"
#include "collect/lists.h"

namespace quorvel::collect {

// Attributes in insertion order; a name may occur more than once and look-ups
// by name ignore ASCII case.
class AttributeList {
public:
  AttributeList() = default;
  AttributeList(const AttributeList& other) = default;
  AttributeList& operator=(const AttributeList& other) = default;
  virtual ~AttributeList() = default;

  // Refused when an attribute of that name already holds a value.
  bool addAttribute(const Attribute& attribute);
  bool addAttribute(const char* name, const char* value);
  // Without the duplicate check, for a caller that knows the name is new.
  void appendAttribute(const Attribute& attribute) { m_attributes.append(attribute); }
  bool changeAttribute(const char* name, const char* value);
  bool existsAttribute(const char* name) const;
  Attribute* findAttribute(const char* name);
  const Attribute* findAttribute(const char* name) const;
  size_t numOccurrences(const char* name) const;

  // Index look-ups raise ListIterators<Attribute>::EndOfListError past the end.
  Attribute* getAttributeIndex(size_t index);
  const char* getKey(size_t index);
  // Null when the value never held storage.
  const char* getValue(size_t index);
  const char* getValue(const char* name) const;
  const char* getValue(const char* name, size_t k) const;  // k-th match, 1-based

  bool mergeAttributeList(AttributeList& other);
  bool removeAllAttributes();

  size_t count() const { return m_attributes.count(); }
  const Lists<Attribute>& attributes() const { return m_attributes; }

private:
  Lists<Attribute> m_attributes;
};

}  // namespace quorvel::collect
