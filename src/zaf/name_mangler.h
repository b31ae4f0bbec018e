#pragma once
// Action names of application files are their IDs; class methods prefix the
// IDs of their actions with "<class>.<method>.".
#include "zaf/action.h"

namespace quorvel::zaf {

class ApplicationMangler : public Action::NameMangler {
 public:
  void Mangle(const ZoText& name, ZoText& out) const override { out = name; }
  void Unmangle(const ZoText& id, ZoText& out) const override { out = id; }
};

class ClassMangler : public Action::NameMangler {
 public:
  explicit ClassMangler(const ZoText& prefix) : fPrefix(prefix) {}
  // The prefix "<class>.<method>.".
  ClassMangler(const ZoText& className, const ZoText& methodName);

  void Mangle(const ZoText& name, ZoText& out) const override;
  // The part after the last dot; the whole text when it has none.
  void Unmangle(const ZoText& id, ZoText& out) const override;
  const ZoText& GetPrefix() const { return fPrefix; }

 private:
  ZoText fPrefix;
};

}  // namespace quorvel::zaf
