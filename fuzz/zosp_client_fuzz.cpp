// The connector's end of ZOSP over any bytes from a server: the answer's
// header, body, file-request and end messages read in pieces of a size the
// first byte picks, each handed to a callback and acknowledged. File
// requests name paths below a document root that does not exist.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/memory_zosp.h"
#include "net/zosp_client.h"

using namespace quorvel;

namespace {

class MemoryClient : public test::MemoryTransport<net::ZospClient> {
 public:
  using MemoryTransport::MemoryTransport;
  bool connectToServer(const char*, const char*) override { return false; }
};

bool Seen(net::ZospClient*, net::ZospRequest*, unsigned, const char* text, unsigned length, void* data) {
  size_t& total = *static_cast<size_t*>(data);
  if (length > 0 && text == nullptr) __builtin_trap();
  total += length;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64 * 67;
  MemoryClient client(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), chunk);
  net::ZospLimits limits;
  limits.field = 1 << 16;
  limits.message = 1 << 18;
  client.SetLimits(limits);
  client.SetDocumentRoot("/nonexistent/quorvel-fuzz-root");
  size_t total = 0;
  client.DispatchZospRequests(&Seen, nullptr, &total, (data[0] & 0x80) != 0);
  if (total > size) __builtin_trap();
  return 0;
}
