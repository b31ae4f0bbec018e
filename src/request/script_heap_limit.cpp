/*
 * Turns the heap limit setting from megabytes into bytes within fixed bounds, and records the
 * script error for a script stopped at that limit.
 */
#include "request/script_heap_limit.h"

#include <cstdlib>

#include "request/request.h"
#include "request/request_error.h"
#include "request/request_error_codes.h"

namespace quorvel {

size_t ReadScriptHeapLimit(Request& request) {
  ZoText value;
  request.ReadSystemSetting("scriptHeapLimit", value);
  char* end = nullptr;
  const unsigned long long megabytes = std::strtoull(value.GetTextEx(), &end, 10);
  size_t limit = kDefaultScriptHeapMegabytes;
  // The whole text must be a number: "512" gives 536870912 bytes, while "512MB" or an empty text
  // keeps the default of 256 MB. "8" is read, then raised to 16 below.
  if (end != value.GetTextEx() && *end == '\0') {
    // Past a terabyte nothing is gained but an overflow.
    limit = megabytes > (1u << 20) ? (1u << 20) : static_cast<size_t>(megabytes);
  }
  if (limit < kLeastScriptHeapMegabytes) limit = kLeastScriptHeapMegabytes;
  return limit * 1024 * 1024;
}

void RecordScriptOutOfMemory(Request& request, size_t limitBytes) {
  ZoText detail;
  detail.Format("The script needs more memory than the script heap limit of %zu MB (scriptHeapLimit) and was stopped.",
                limitBytes / (1024 * 1024));
  // The limit comes in as bytes and is divided back, so the message shows the unit of the setting.
  request.AddError(kErrorClassJavaScript, kErrScriptNotEvaluated, 0, "The specified script cannot be evaluated",
                   detail.GetTextEx());
}

}  // namespace quorvel
