// Unique keys of request, cookie and method scopes and of the variable
// service: the operating system's random source, never a guessable one.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "request/unique_key.h"
#include "system/event_log.h"

namespace quorvel {

uint32_t NextRandom32() {
  uint32_t value = 0;
  size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  while (got < sizeof value) {
    const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's source there is no safe key: stop rather than
      // hand out one that can be guessed.
      ReportSystemEvent(EVENT_FATAL, CATEGORY_RUNTIME,
                        "Random numbers: the system's random source cannot be read (%d: %s)",
                        errno, std::strerror(errno));
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

void GenerateUniqueKey(ZoText& out, const char* prefix, const char* suffix) {
  out.Clear();
  if (prefix != nullptr) out += prefix;
  if (suffix != nullptr) out += suffix;
  const uint32_t first = NextRandom32();
  const uint32_t second = NextRandom32();
  out.AppendFormat("%08X%08X%X", second, first, static_cast<unsigned>(std::time(nullptr)));
}

}  // namespace quorvel
