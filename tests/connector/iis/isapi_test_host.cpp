/*
 * Loads an extension library and drives it through its four exports, playing the web server's
 * part. Play builds a Connection on the stack and hands its control block to the extension. The
 * extension then calls back through the block's function pointers, and each callback turns the
 * connection handle back into the Connection to read the scripted request or record into the
 * answer. Successful GetVersion calls are counted so that the destructor can balance them with
 * Terminate before it detaches and unloads.
 */
#include "isapi_test_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace quorvel::test {

namespace {

// The web server's side of one request; the control block's connection
// handle points at it.
class Connection {
 public:
  Connection(const IsapiRequest& request, IsapiAnswer& answer) : m_request(request), m_answer(answer) {
    m_variables = {{"REMOTE_ADDR", "127.0.0.1"},   {"REMOTE_HOST", "127.0.0.1"},
                   {"REMOTE_PORT", "50123"},       {"SERVER_NAME", "iis.test"},
                   {"SERVER_PORT", "80"},          {"SCRIPT_NAME", request.path}};
    // Later writes win: the request's own variables replace the defaults, and its header fields
    // replace both. A field given twice keeps its last value here but appears twice in ALL_HTTP.
    for (const auto& [name, value] : request.variables) m_variables[name] = value;
    std::string all;
    for (const auto& [name, value] : request.fields) {
      m_variables[FieldVariable(name)] = value;
      all += FieldVariable(name) + ":" + value + "\n";
    }
    m_variables["ALL_HTTP"] = all;

    const size_t preloaded = std::min(request.preloaded, request.body.size());
    // Reading resumes after the preloaded bytes. With a body of 10 and 4 preloaded, cbAvailable is
    // 4 and the first ReadClient call starts at byte 4.
    m_read = preloaded;
    m_block.cbSize = sizeof m_block;
    // The block holds this object's address and pointers into the request's strings, so both must
    // stay in place while the extension runs.
    m_block.ConnID = this;
    m_block.lpszMethod = request.method.c_str();
    m_block.lpszQueryString = request.query.c_str();
    m_block.lpszPathInfo = request.path.c_str();
    m_block.lpszPathTranslated = request.translated.c_str();
    m_block.cbTotalBytes = request.lengthUnknown ? HSE_BODY_LENGTH_UNKNOWN : static_cast<uint32_t>(request.body.size());
    m_block.cbAvailable = static_cast<uint32_t>(preloaded);
    m_block.lpbData = reinterpret_cast<const uint8_t*>(request.body.data());
    m_block.lpszContentType = request.contentType.c_str();
    m_block.GetServerVariable = &GetServerVariable;
    m_block.WriteClient = &WriteClient;
    m_block.ReadClient = &ReadClient;
    m_block.ServerSupportFunction = &ServerSupportFunction;
  }

  EXTENSION_CONTROL_BLOCK& block() { return m_block; }

 private:
  static Connection& Of(IsapiConnection connection) { return *static_cast<Connection*>(connection); }

  // The size goes both ways: buffer capacity in, bytes including the closing NUL out, so "80"
  // needs 3. A short buffer fails with the needed size, an unknown name with 0, which lets the
  // caller tell the two apart.
  static IsapiBool GetServerVariable(IsapiConnection connection, const char* name, char* buffer, uint32_t* size) {
    Connection& self = Of(connection);
    const auto found = self.m_variables.find(name);
    if (found == self.m_variables.end()) {
      *size = 0;
      return 0;
    }
    const uint32_t needed = static_cast<uint32_t>(found->second.size() + 1);
    if (*size < needed) {
      *size = needed;
      return 0;
    }
    std::memcpy(buffer, found->second.c_str(), needed);
    *size = needed;
    return 1;
  }

  static IsapiBool WriteClient(IsapiConnection connection, const void* buffer, uint32_t* bytes, uint32_t flags) {
    Connection& self = Of(connection);
    if (self.m_request.browserGone || flags != HSE_IO_SYNC) return 0;
    self.m_answer.body.append(static_cast<const char*>(buffer), *bytes);
    return 1;
  }

  static IsapiBool ReadClient(IsapiConnection connection, void* buffer, uint32_t* size) {
    Connection& self = Of(connection);
    const IsapiRequest& request = self.m_request;
    const size_t end = std::min(request.body.size(), request.sentBytes);
    // The inner min keeps the unsigned subtraction from wrapping when more was preloaded than the
    // browser sends. With a body of 10, sentBytes 6 and 4 already read, a request for 8 gives 2;
    // the next call gives 0 and still succeeds.
    size_t n = std::min<size_t>(*size, end - std::min(end, self.m_read));
    if (request.readPiece > 0) n = std::min(n, request.readPiece);
    std::memcpy(buffer, request.body.data() + self.m_read, n);
    self.m_read += n;
    *size = static_cast<uint32_t>(n);
    self.m_answer.reads.push_back(*size);
    return 1;
  }

  static IsapiBool ServerSupportFunction(IsapiConnection connection, uint32_t request, const void* buffer,
                                         uint32_t* size, const void* data) {
    Connection& self = Of(connection);
    if (request != HSE_REQ_SEND_RESPONSE_HEADER) return 0;
    const char* status = buffer != nullptr ? static_cast<const char*>(buffer) : "200 OK";
    const char* block = data != nullptr ? static_cast<const char*>(data) : "";
    const size_t length = size != nullptr ? *size : std::strlen(block);
    // Recorded before the result is chosen, so a test sees the header block even when the browser
    // is gone.
    self.m_answer.heads.emplace_back(status, std::string(block, length));
    return self.m_request.browserGone ? 0 : 1;
  }

  const IsapiRequest& m_request;
  IsapiAnswer& m_answer;
  std::map<std::string, std::string> m_variables;
  size_t m_read = 0;  // bytes of the body handed over
  EXTENSION_CONTROL_BLOCK m_block{};
};

template <typename Function>
Function Export(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("the extension does not export ") + name);
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

std::string FieldVariable(const std::string& field) {
  std::string name = "HTTP_";
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (const char c : field) name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

IsapiExtension::IsapiExtension(const std::string& path) {
  m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_library == nullptr) throw std::runtime_error("cannot load the extension: " + std::string(dlerror()));
  try {
    m_main = Export<DllMainFunction>(m_library, "DllMain");
    m_version = Export<GetExtensionVersionFunction>(m_library, "GetExtensionVersion");
    m_proc = Export<HttpExtensionProcFunction>(m_library, "HttpExtensionProc");
    m_terminate = Export<TerminateExtensionFunction>(m_library, "TerminateExtension");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the library is closed here.
    dlclose(m_library);
    throw;
  }
  m_main(m_library, DLL_PROCESS_ATTACH, nullptr);
}

IsapiExtension::~IsapiExtension() {
  while (m_loads > 0) Terminate(HSE_TERM_MUST_UNLOAD);
  // The detach call runs code inside the library and so must come before dlclose.
  m_main(m_library, DLL_PROCESS_DETACH, nullptr);
  dlclose(m_library);
}

bool IsapiExtension::GetVersion(HSE_VERSION_INFO* version) {
  const bool loaded = m_version(version) != 0;
  if (loaded) ++m_loads;
  return loaded;
}

bool IsapiExtension::Terminate(uint32_t flags) {
  const bool unloaded = m_terminate(flags) != 0;
  // The check keeps the unsigned count from wrapping when Terminate is called without an open
  // load.
  if (unloaded && m_loads > 0) --m_loads;
  return unloaded;
}

IsapiAnswer IsapiExtension::Play(const IsapiRequest& request) {
  IsapiAnswer answer;
  Connection connection(request, answer);
  answer.result = m_proc(&connection.block());
  // Read after the call because the extension writes its status into the block.
  answer.statusCode = connection.block().dwHttpStatusCode;
  return answer;
}

}  // namespace quorvel::test
