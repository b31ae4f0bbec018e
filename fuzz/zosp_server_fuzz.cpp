// The server's end of ZOSP over any bytes from a connector: the request
// message read in pieces of a size the first byte picks, its attributes
// looked up, then a file request answered from the rest of the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/memory_zosp.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64 * 67;
  test::MemoryZospServer server(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), chunk);
  // Small limits, so that a claimed length beyond them is refused as it
  // would be beyond the defaults, without the fuzzer's memory limit.
  net::ZospLimits limits;
  limits.field = 1 << 16;
  limits.message = 1 << 18;
  server.SetLimits(limits);
  uint64_t fileTime = 0;
  if (!server.ReadZospRequest(fileTime)) return 0;
  for (int id = 0; id < net::ZOSP_REQ_PARAM_COUNT; ++id) {
    const char* value = nullptr;
    int length = 0;
    if (server.GetRequestParam(static_cast<net::ZospReqParamID>(id), value, length) && length < 0)
      __builtin_trap();
  }
  const char* body = nullptr;
  int bodyLength = 0;
  server.GetPostData(body, bodyLength);
  ZoData contents;
  server.GetNetworkFile(ZoText("/inc/file.txt"), contents);
  return 0;
}
