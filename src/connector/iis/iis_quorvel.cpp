// The IIS extension iis_quorvel: the web server hands it the requests for
// the server's documents, and it forwards each to an application server
// over ZOSP. The library's own file name is the client name, the stanza of
// clients.ini that lists the servers.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "connector/iis/isapi.h"
#include "connector/iis/request_forwarding.h"
#include "net/client_api.h"

namespace quorvel::connector::iis {

namespace {

// The client name when the library's file name cannot be read.
constexpr char kDefaultClientName[] = "zoiis.dll";

// GetExtensionVersion and TerminateExtension change the module's state
// under this lock; requests read the ready flag without it.
std::mutex ModuleLock;
unsigned LoadCount = 0;
std::atomic<bool> Ready{false};

// The file name of this library, without its folder.
std::string ClientName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GetExtensionVersion), &info) == 0 || info.dli_fname == nullptr) {
    return kDefaultClientName;
  }
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* name = slash != nullptr ? slash + 1 : info.dli_fname;
  return *name != 0 ? name : kDefaultClientName;
}

}  // namespace

}  // namespace quorvel::connector::iis

using namespace quorvel::connector::iis;

extern "C" {

// The loader's notice of attach and detach. Nothing to do here: the lock
// lives as long as the library, and the client name comes from the
// library's own address.
__attribute__((visibility("default"))) IsapiBool DllMain(void*, uint32_t, void*) { return 1; }

__attribute__((visibility("default"))) IsapiBool GetExtensionVersion(HSE_VERSION_INFO* version) {
  if (version == nullptr) return 0;
  version->dwExtensionVersion = IsapiVersion(8, 0);
  std::snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "%s", "Quorvel for IIS");
  std::lock_guard<std::mutex> hold(ModuleLock);
  if (LoadCount++ == 0) {
    // Requests fail with the page of 601 when the set-up failed; the web
    // server still loads the extension.
    Ready = quorvel::net::ZoClientInitEnvironment(false, nullptr, ClientName().c_str());
  }
  return 1;
}

__attribute__((visibility("default"))) uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK* block) {
  if (block == nullptr) return HSE_STATUS_ERROR;
  return ForwardRequest(*block, Ready.load());
}

__attribute__((visibility("default"))) IsapiBool TerminateExtension(uint32_t flags) {
  // An advisory unload is refused: the extension stays ready.
  if ((flags & HSE_TERM_MUST_UNLOAD) == 0) return 0;
  std::lock_guard<std::mutex> hold(ModuleLock);
  if (LoadCount > 0 && --LoadCount == 0) {
    Ready = false;
    quorvel::net::ZoClientCleanUp();
  }
  return 1;
}

}  // extern "C"
