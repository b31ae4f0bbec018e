#pragma once
// One entry of a request's error list, and one note of its meta stack.
#include <cstdint>

#include "string/zo_text.h"

namespace quorvel {

// Error classes: indexes into the class names of text group 13000.
enum TErrorClass : int32_t {
  kErrorClassInternal = 0,
  kErrorClassExternal = 1,
  kErrorClassSQL = 2,
  kErrorClassDBMS = 3,
  kErrorClassJavaScript = 4,
  kErrorClassApplication = 5,
  kErrorClassOS = 6,
  kErrorClassLDAP = 7,
};

struct TError {
  int32_t errorClass = kErrorClassInternal;
  int32_t number1 = 0;  // the (negative) error code
  int32_t number2 = 0;  // a secondary number, such as a driver's native error
  ZoText errorMessage;  // the formatted detail message
  ZoText message1;
  ZoText message2;
  ZoText appFileName;  // the file without its directory
  ZoText appFilePath;  // the file's directory
  ZoText position;     // the running action (and class-file method)
  ZoText helpMessage;
};

// A tag that failed while the engine noted failures.
struct TagNote {
  ZoText tagName;
  ZoText tagText;
  int32_t lineNumber = 0;
  int32_t nestingDepth = 0;
};

}  // namespace quorvel
