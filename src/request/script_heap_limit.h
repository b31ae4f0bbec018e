#pragma once
// The memory one script may take: both engines stop a script that needs
// more and fail it with a script error, and the server goes on.
#include <cstddef>

namespace quorvel {

class Request;

// The scriptHeapLimit setting (system scope: a page cannot raise its own)
// in megabytes: 256 when empty or no number, at least 16.
inline constexpr size_t kDefaultScriptHeapMegabytes = 256;
inline constexpr size_t kLeastScriptHeapMegabytes = 16;
size_t ReadScriptHeapLimit(Request& request);

// Records -51 with the detail that the script was stopped at the limit.
void RecordScriptOutOfMemory(Request& request, size_t limitBytes);

}  // namespace quorvel
