// The registry file reader over any bytes, read from a file in memory:
// keys, values, comments, CR LF line ends and the error lines; the keys it
// read are listed and their values looked up.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/registry.h"

using namespace quorvel::system;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("registry", 0);
  if (fd < 0) __builtin_trap();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
  Registry registry("/proc/self/fd/" + std::to_string(fd));
  if (!registry.Load()) return 0;
  std::string value;
  std::uint32_t number = 0;
  registry.GetValue(kConfigurationKey, kPathValue, value);
  registry.GetNumber(kEventLogKey, kTypesSupportedValue, number);
  for (const char* top : {"SOFTWARE", "SYSTEM", ""}) {
    for (const std::string& name : registry.GetSubKeyNames(top)) {
      const std::string key = *top != '\0' ? std::string(top) + "\\" + name : name;
      // A name with blanks at its ends is trimmed away when asked for.
      const bool trimmed = name.empty() || name.front() == ' ' || name.front() == '\t' ||
                           name.back() == ' ' || name.back() == '\t';
      if (!trimmed && !registry.KeyExists(key.c_str())) __builtin_trap();
      registry.GetValue(key.c_str(), "", value);
      registry.GetNumber(key.c_str(), "Path", number);
    }
  }
  return 0;
}
