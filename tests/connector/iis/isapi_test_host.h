#pragma once
// The web server's side of the extension interface, for tests: loads an
// extension library with dlopen, calls its exports as the web server does,
// and plays scripted requests through the control block's callbacks
// (server variables, the request body in pieces, the header block and the
// body written back), recording what the extension did.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "connector/iis/isapi.h"

namespace quorvel::test {

// One request as the web server hands it to the extension.
struct IsapiRequest {
  std::string method = "GET";
  std::string path;        // the URL's path (lpszPathInfo)
  std::string translated;  // the file it maps to (lpszPathTranslated)
  std::string query;
  std::string contentType;
  // The request's header fields: server variables HTTP_<NAME> and ALL_HTTP.
  std::vector<std::pair<std::string, std::string>> fields;
  // Other server variables; REMOTE_ADDR, REMOTE_PORT, SERVER_NAME,
  // SERVER_PORT and SCRIPT_NAME have defaults.
  std::map<std::string, std::string> variables;
  std::string body;
  bool lengthUnknown = false;  // the body comes in chunks: cbTotalBytes says so
  size_t preloaded = 0;        // bytes of the body the server read before the call
  size_t readPiece = 0;        // the most one ReadClient call gives (0: what is asked)
  size_t sentBytes = SIZE_MAX;  // the browser stops sending after this many bytes
  bool browserGone = false;    // writes to the browser fail
};

// What the extension did with one request.
struct IsapiAnswer {
  uint32_t result = 0;      // HttpExtensionProc's
  uint32_t statusCode = 0;  // dwHttpStatusCode
  // Each header block sent: the status text and the block.
  std::vector<std::pair<std::string, std::string>> heads;
  std::string body;
  std::vector<uint32_t> reads;  // bytes each ReadClient call delivered

  std::string Status() const { return heads.empty() ? "" : heads.front().first; }
  std::string Headers() const { return heads.empty() ? "" : heads.front().second; }
};

class IsapiExtension {
 public:
  // Loads the library and tells it it is attached; throws when the library
  // or one of its exports is missing.
  explicit IsapiExtension(const std::string& path);
  // Terminates the loads still open (must-unload), detaches and unloads.
  ~IsapiExtension();
  IsapiExtension(const IsapiExtension&) = delete;
  IsapiExtension& operator=(const IsapiExtension&) = delete;

  bool GetVersion(HSE_VERSION_INFO* version);
  bool Terminate(uint32_t flags);
  IsapiAnswer Play(const IsapiRequest& request);
  uint32_t CallWithoutControlBlock() { return m_proc(nullptr); }

 private:
  void* m_library = nullptr;
  DllMainFunction m_main = nullptr;
  GetExtensionVersionFunction m_version = nullptr;
  HttpExtensionProcFunction m_proc = nullptr;
  TerminateExtensionFunction m_terminate = nullptr;
  unsigned m_loads = 0;
};

// The server variable name of a request field: "User-Agent" gives
// "HTTP_USER_AGENT".
std::string FieldVariable(const std::string& field);

}  // namespace quorvel::test
