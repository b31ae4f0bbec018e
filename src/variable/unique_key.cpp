// Unique keys of request, cookie and method scopes and of the variable
// service: the operating system's random source, never a guessable one.
#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "system/event_log.h"
#include "variable/unique_key.h"

namespace quorvel {

namespace {

// Fills bytes from the kernel's random source; ends the process when it
// cannot be read.
void ReadRandomBytes(unsigned char* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(bytes + got, size - got, 0);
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
}

// Counts forks: a child process must not hand out its parent's bytes again.
std::atomic<unsigned> g_forks{0};
void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }
const int g_forkHandler = pthread_atfork(nullptr, nullptr, &CountFork);

}  // namespace

uint32_t NextRandom32() {
  // The kernel's bytes are taken a block at a time, each handed out once,
  // instead of a system call for every number (several per request).
  thread_local unsigned char block[256];
  thread_local size_t used = sizeof block;
  thread_local unsigned forks = 0;
  const unsigned forksNow = g_forks.load(std::memory_order_relaxed);
  if (used + sizeof(uint32_t) > sizeof block || forks != forksNow) {
    ReadRandomBytes(block, sizeof block);
    used = 0;
    forks = forksNow;
  }
  uint32_t value = 0;
  std::memcpy(&value, block + used, sizeof value);
  // Nothing handed out stays behind in memory.
  std::memset(block + used, 0, sizeof value);
  used += sizeof value;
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
