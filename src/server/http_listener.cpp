#include "server/http_listener.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <list>

#include <civetweb.h>

#include "net/client_api.h"
#include "net/zosp_client_error.h"
#include "string/zo_text.h"
#include "system/event_log.h"

// Exported by the project's forwarding libssl.so (src/server/ssl_shim), not
// by OpenSSL 3. Naming it here makes every program with the listener load
// that library at start-up.
extern "C" void* SSL_get_peer_certificate(const void* ssl);

namespace quorvel::server {

namespace {

const std::string kNoValue;

// The HTTP library looks up SSL_get_peer_certificate in whatever "libssl.so"
// it loads; only the forwarding library has it.
bool HasTlsPort(const std::string& ports) {
  size_t start = 0;
  while (start <= ports.size()) {
    size_t end = ports.find(',', start);
    if (end == std::string::npos) end = ports.size();
    if (end > start && ports[end - 1] == 's') return true;
    start = end + 1;
  }
  return false;
}

bool TlsLibraryReady() {
  void* handle = dlopen("libssl.so", RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  const bool ready = dlsym(handle, "SSL_get_peer_certificate") == reinterpret_cast<void*>(&SSL_get_peer_certificate);
  dlclose(handle);
  return ready;
}

}  // namespace

HttpListener::HttpListener(const Options& options) {
  for (const auto& [name, value] : options) {
    m_optionText.push_back(name);
    m_optionText.push_back(value);
  }
  for (const std::string& text : m_optionText) m_optionList.push_back(text.c_str());
  m_optionList.push_back(nullptr);

  std::list<ZoText> names;
  ZoText(GetOption("index_files").c_str()).Tokenizer(",", false, names);
  for (ZoText& name : names) {
    name.TrimSpaces(true);
    name.TrimSpaces(false);
    if (name.GetSize() > 0) m_indexFiles.emplace_back(name.GetTextEx());
  }
  const int threads = std::atoi(GetOption("num_threads").c_str());
  if (threads > 0) m_threads = threads;
  // Requests are still answered after a failed set-up: with the error page
  // of their step.
  if (!net::ZoClientInitEnvironment(false, nullptr, kClientName)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "HTTP Listener: the client \"%s\" could not be set up: %s",
                      kClientName, net::GetClientError().GetMessage().GetTextEx());
  }
}

HttpListener::~HttpListener() {
  Stop();
  net::ZoClientCleanUp();
}

const std::string& HttpListener::GetOption(const std::string& name) const {
  for (size_t i = 0; i + 1 < m_optionText.size(); i += 2) {
    if (m_optionText[i] == name) return m_optionText[i + 1];
  }
  return kNoValue;
}

bool HttpListener::Start() {
  if (m_context != nullptr) return true;
  const std::string& ports = GetOption("listening_ports");
  if (HasTlsPort(ports) && !TlsLibraryReady()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                      "HTTP Listener: the libssl.so loaded for HTTPS is not the server's forwarding library; "
                      "install it beside the program so that it is found first");
    return false;
  }
  mg_callbacks callbacks{};
  callbacks.begin_request = &HttpListener::OnBeginRequest;
  callbacks.log_message = &HttpListener::OnLogMessage;
  callbacks.init_connection = &HttpListener::OnConnectionTaken;
  callbacks.connection_close = &HttpListener::OnConnectionClosed;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = this;
  init.configuration_options = m_optionList.data();
  char text[256] = {};
  unsigned code = 0;
  mg_error_data error{};
  error.code = &code;
  error.text = text;
  error.text_buffer_size = sizeof text;
  m_context = mg_start2(&init, &error);
  if (m_context == nullptr) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "HTTP Listener: cannot listen on %s: %s", ports.c_str(),
                      text[0] != 0 ? text : "the HTTP library refused its options");
    return false;
  }
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "HTTP Listener: listening on %s", ports.c_str());
  return true;
}

void HttpListener::Stop() {
  if (m_context == nullptr) return;
  mg_stop(m_context);
  m_context = nullptr;
}

std::vector<int> HttpListener::GetListeningPorts() const {
  std::vector<int> result;
  if (m_context == nullptr) return result;
  mg_server_port ports[16];
  const int n = mg_get_server_ports(m_context, 16, ports);
  for (int i = 0; i < n; ++i) result.push_back(ports[i].port);
  return result;
}

int HttpListener::OnBeginRequest(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  auto* listener = static_cast<HttpListener*>(info != nullptr ? info->user_data : nullptr);
  if (listener == nullptr) return 0;
  return listener->HandleRequest(connection);
}

int HttpListener::OnConnectionTaken(const mg_connection* connection, void**) {
  auto* listener = static_cast<HttpListener*>(mg_get_user_data(mg_get_context(connection)));
  if (listener != nullptr) listener->m_heldConnections.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void HttpListener::OnConnectionClosed(const mg_connection* connection) {
  auto* listener = static_cast<HttpListener*>(mg_get_user_data(mg_get_context(connection)));
  if (listener != nullptr) listener->m_heldConnections.fetch_sub(1, std::memory_order_relaxed);
}

int HttpListener::OnLogMessage(const mg_connection*, const char* message) {
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "%s", message != nullptr ? message : "");
  return 1;
}

}  // namespace quorvel::server
