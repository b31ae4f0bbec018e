/*
 * Formats a printf-style line and passes it to the WriteDebugLog of the derived class.
 */
#include "request/service_request.h"

#include <cstdarg>

namespace quorvel {

void ServiceRequest::WriteDebugLogF(const char* format, ...) {
  ZoText line;
  va_list args;
  va_start(args, format);
  line.VArgFormat(format, args);
  va_end(args);
  WriteDebugLog(line, 1, false);
}

}  // namespace quorvel
