/*
 * Reads memory counters by scanning a status file line by line for a name. The file is opened anew
 * on each call, so the two parts of the private bytes come from separate readings.
 */
#include "system/process_memory.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quorvel {

namespace {
constexpr const char* kOwnStatus = "/proc/self/status";

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
}  // namespace

std::uint64_t ReadProcessStatusCounter(const char* statusPath, const char* name) {
  if (!statusPath || !name || !*name) return 0;
  std::unique_ptr<FILE, FileCloser> file(fopen(statusPath, "re"));
  if (!file) return 0;
  const size_t nameLength = strlen(name);
  char line[256];
  while (fgets(line, sizeof line, file.get())) {
    // The colon test stops a name from matching a longer one that begins with it.
    if (strncmp(line, name, nameLength) != 0 || line[nameLength] != ':') continue;
    std::uint64_t value = 0;
    char unit[8] = "";
    const int fields = sscanf(line + nameLength + 1, "%" SCNu64 " %7s", &value, unit);
    if (fields < 1) return 0;
    // "VmRSS:  2048 kB" gives 2097152. A number without a unit is returned unchanged, and another
    // unit gives 0.
    if (fields == 2 && strcmp(unit, "kB") == 0) return value * 1024u;
    return fields == 1 ? value : 0;
  }
  return 0;
}

std::uint64_t GetProcessPrivateBytes() {
  return ReadProcessStatusCounter(kOwnStatus, "RssAnon") + ReadProcessStatusCounter(kOwnStatus, "VmSwap");
}

std::uint64_t GetProcessWorkingSet() { return ReadProcessStatusCounter(kOwnStatus, "VmRSS"); }

}  // namespace quorvel
