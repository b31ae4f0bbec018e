#pragma once
// Where an engine finds the custom tag packages: the server's own set and
// the set of each application, each kept by its owner under a read lock.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}  // namespace quorvel

namespace quorvel::zml {

class CustomTags;

class CustomTagSets {
public:
  virtual ~CustomTagSets() = default;
  // Each set comes with its read lock held, given back with Release. The
  // application's set when it defines the tag (name without "@"), else the
  // server's own set when it does; null.
  virtual CustomTags* Find(const ZoText& tagName, const ZoText& applicationKey) = 0;
  // 0 the server's own set, n the set of application n - 1; null after the last.
  virtual CustomTags* At(size_t index) = 0;
  virtual void Release(const CustomTags* tags) = 0;
  // Reloads the sets of a scope ("", "system" or "application"); false
  // after the error was recorded on the request.
  virtual bool Reload(const ZoText& scope, Request& request) = 0;
};

}  // namespace quorvel::zml
