#pragma once
// What the tags ask of the class method a request runs: which of its
// parameters may be read or written by name. The class-file handler
// implements it and sets it on the request for the method's length.
#include "string/zo_text.h"

namespace quorvel {

class MethodCallView {
 public:
  virtual ~MethodCallView() = default;

  // A parameter that is not out-only and whose name the text begins with
  // (any case).
  virtual bool IsReadableArgument(const ZoText& name) const = 0;
  // A parameter that is not in-only and whose name equals the text exactly.
  virtual bool IsWritableArgument(const ZoText& name) const = 0;
};

}  // namespace quorvel
