#pragma once

#include <cstddef>

#include "string/zo_text.h"

namespace quorvel::collect {

// A name/value pair of texts; names compare without regard to ASCII case.
class Attribute {
public:
  Attribute() = default;
  Attribute(const char* name, const char* value);
  Attribute(const Attribute& other) = default;
  Attribute& operator=(const Attribute& other) = default;
  virtual ~Attribute() = default;

  // False when either name is empty.
  bool operator==(const char* name) const;
  bool operator<(const Attribute& other) const;

  void clearAttribute();
  ZoText& getValue(ZoText& out) const;
  bool updateValue(const char* value);

  // The value read as elements separated by ':'.
  size_t getValueListElementCount() const;
  bool getValueListElement(size_t n, ZoText& out) const;

  const ZoText& getName() const { return m_name; }
  const ZoText& getValueText() const { return m_value; }
  void setName(const char* name) { m_name = name; }

private:
  ZoText m_name;
  ZoText m_value;
};

}  // namespace quorvel::collect
