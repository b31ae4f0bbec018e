/*
 * Puts a fixed prefix before action names and gets a name back by cutting the ID at its last dot.
 */
#include "zaf/name_mangler.h"

#include <cstring>

namespace quorvel::zaf {

ClassMangler::ClassMangler(const ZoText& className, const ZoText& methodName) {
  fPrefix.Format("%s.%s.", className.GetTextEx(), methodName.GetTextEx());
}

void ClassMangler::Mangle(const ZoText& name, ZoText& out) const {
  ZoText result(fPrefix);
  result += name;
  out = result;
}

// "Cart.Add.q1" gives "q1".
void ClassMangler::Unmangle(const ZoText& id, ZoText& out) const {
  const char* text = id.GetTextEx();
  const char* dot = std::strrchr(text, '.');
  out = ZoText(dot ? dot + 1 : text);
}

}  // namespace quorvel::zaf
