/*
 * Brings the server process up from its configuration stanza and takes it down again. Start-up
 * opens the ZOSP socket early, then applies limits, restores the variable dump and starts the
 * workers before the connection thread. The optional HTTP listener comes last, since it reaches
 * the ZOSP listener's queue through OwnQueue. A step that fails makes StartUp return false, and
 * Initialize then has AbandonStart undo what had begun. Stopping goes the other way round for
 * connections: the connection thread ends first, the HTTP listener last.
 */
#include "server/server_application.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/socket_error.h"
#include "resource/version.h"
#include "server/application_bridge.h"
#include "server/http_listener.h"
#include "server/request_setup.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "variable/variable_store_service.h"
#include "web_service/web_service.h"

namespace quorvel::server {

namespace {

bool Is(const char* name, const char* candidate) { return _stricmp(name, candidate) == 0; }

// The ZOSP listener's queue as the embedded HTTP listener reaches it.
class OwnQueue final : public OwnServer {
 public:
  // Reads the port once, here, so the object must be made after StartListener has succeeded. An
  // empty boundAddress stands for every address.
  OwnQueue(ServerSocketThread& listener, std::string boundAddress, unsigned waitLimit)
      : m_listener(listener),
        m_port(listener.GetPort()),
        m_boundAddress(std::move(boundAddress)),
        m_waitLimit(waitLimit) {}

  // A listener on every address is reached on the loopback ones; one on a
  // single address only there.
  bool IsReachedAt(const std::string& address, unsigned short port) const override {
    if (port == 0 || port != m_port) return false;
    return m_boundAddress.empty() ? address.compare(0, 4, "127.") == 0 : address == m_boundAddress;
  }
  // The connection goes on by reference, so the caller sees in its own pointer whether
  // OfferConnection has taken it, and reads the cause of a refusal from the other argument.
  bool Queue(std::unique_ptr<net::ZospServer>& connection, net::RefusalKind& refusal) override {
    return m_listener.OfferConnection(connection, refusal);
  }
  unsigned WaitLimit() const override { return m_waitLimit; }

 private:
  // Not owned. Main holds both objects and declares its listener before ownServer_, so the
  // listener is destroyed after this queue.
  ServerSocketThread& m_listener;
  const unsigned short m_port;
  const std::string m_boundAddress;
  const unsigned m_waitLimit;
};

// The ZOSP listener's address as the socket takes it: an IPv4 address, or
// the first IPv4 address of a host name. False with the cause.
bool ResolveListenerAddress(const std::string& setting, std::string& address, std::string& fault) {
  address.clear();
  // An empty setting is valid and leaves address empty, which the caller turns into a null address
  // for StartListener.
  if (setting.empty()) return true;
  std::string text = setting;
  // Brackets go first, so that "[::1]" becomes "::1" and meets the IPv6 refusal below instead of a
  // failed name lookup. The size test keeps "[]" from becoming an empty text.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.find(':') != std::string::npos) {
    fault = "LISTENERADDRESS " + setting +
            " is an IPv6 address; the ZOSP listener takes only an IPv4 address or a host name that has one";
    return false;
  }
  in_addr dotted{};
  // Numeric addresses are settled here without asking the resolver; only other texts reach
  // getaddrinfo.
  if (inet_aton(text.c_str(), &dotted) != 0) {
    address = text;
    return true;
  }
  addrinfo hints{};
  // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid. The first result
  // is used and the rest are dropped.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(text.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    fault = "LISTENERADDRESS " + setting + " is neither an IPv4 address nor a host name with one (" +
            gai_strerror(status) + ")";
    return false;
  }
  char resolved[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, resolved, sizeof resolved);
  freeaddrinfo(found);
  address = resolved;
  return true;
}

// Why the ZOSP listener could not listen, by the socket's error.
std::string ListenFailure(int error, const char* address, const char* port) {
  switch (static_cast<unsigned>(error)) {
    case net::WSAEADDRINUSE:
      return std::string("Cannot use port ") + port + ", another server is running";
    case net::WSAEADDRNOTAVAIL:
      return std::string("LISTENERADDRESS ") + address + " is not an address of this machine";
    case net::WSAEACCES:
      return std::string("LISTENERPORT ") + port + " needs privileges this process does not have";
    case net::WSAEINVAL:
      return std::string("LISTENERPORT ") + port + " is not a port number";
    default:
      return std::string("Cannot listen on port ") + port + ": socket error " + std::to_string(error);
  }
}

}  // namespace

// Keeps the programPath pointer, not a copy, so the caller's text must live as long as this
// object. Null becomes an empty text, so GetProgramPath never returns null.
Main::Main(const char* configurationFile, const char* configurationName, const char* programPath)
    : Application(configurationFile, configurationName), programPath_(programPath ? programPath : "") {}

// Defined here because the header only forward-declares HttpListener and OwnServer, and unique_ptr
// needs the complete types to delete them. Members go in reverse order of declaration, so the HTTP
// listener is destroyed before the queue it points to.
Main::~Main() = default;

void Main::GetServerInfo(ZoText& text) {
  Application::GetServerInfo(text);
  text += " Process ID: ";
  text += static_cast<unsigned long>(getpid());
}

void Main::GetVersion(ZoText& text) { text = kProductVersion; }

void Main::GetPlatformName(ZoText& text) {
  utsname name{};
  // When uname fails the name carries no width. Otherwise the suffix comes from the machine name,
  // as in "Linux (64-bit)" for x86_64, and a machine not listed below gets none.
  if (uname(&name) != 0) {
    text = "Linux";
    return;
  }
  text = name.sysname;
  if (std::strcmp(name.machine, "x86_64") == 0 || std::strcmp(name.machine, "aarch64") == 0)
    text += " (64-bit)";
  else if (std::strcmp(name.machine, "i686") == 0 || std::strcmp(name.machine, "i386") == 0)
    text += " (32-bit)";
}

// Each worker gets the address of the one listener_, whose queue they share.
server::Worker* Main::CreateWorkerRequest() { return CreateServerWorker(*this, &listener_); }

void Main::SetQueueLimit(unsigned limit) { listener_.SetQueueLimit(limit); }
unsigned Main::GetQueueLimit() { return listener_.GetQueueLimit(); }
unsigned Main::GetQueueMaximum() { return listener_.GetQueueMaximum(); }

bool Main::Tick(unsigned count) {
  Application::Tick(count);
  if (ServerStatistics* statistics = GetStatistics()) statistics->Heartbeat();
  // A periodic save bounds what a crash loses; the shutdown saves anyway.
  if (saveIntervalPasses_ > 0 && count > 0 && count % saveIntervalPasses_ == 0) {
    ZoText name;
    GetConfigurationName(name);
    GetVariableStoreService()->SaveDump(varCachePath_.GetTextEx(), name.GetTextEx());
  }
  return true;
}

void Main::SetLibraryPath(const char* text) {
  // setenv keeps its own copy, whatever the length.
  if (setenv("LD_LIBRARY_PATH", text ? text : "", 1) != 0)
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "LibraryPath: Cannot set LD_LIBRARY_PATH");
}

std::string Main::FormatServerId(const unsigned char* address, unsigned long port) {
  static const unsigned char kLoopback[4] = {0x7F, 0, 0, 1};
  if (!address) address = kLoopback;
  char id[16];
  std::snprintf(id, sizeof id, "%02X%02X%02X%02X%04X", address[0], address[1], address[2], address[3],
                static_cast<unsigned>(port & 0xFFFFu));
  return id;
}

// Needs listenerPort_, so StartUp calls it after reading LISTENERPORT. Without a host name, or
// with one that has no IPv4 address, the id is built on 127.0.0.1. The address is copied in
// network byte order, so its first byte is the first part of the dotted form.
void Main::BuildServerId() {
  unsigned char address[4];
  bool found = false;
  if (GetHostName().GetSize() > 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(GetHostName().GetTextEx(), nullptr, &hints, &result) == 0 && result) {
      std::memcpy(address, &reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr, 4);
      found = true;
      freeaddrinfo(result);
    }
  }
  serverId_ = FormatServerId(found ? address : nullptr, std::strtoul(listenerPort_.GetTextEx(), nullptr, 10)).c_str();
}

bool Main::Initialize() {
  if (StartUp()) return true;
  AbandonStart();
  return false;
}

void Main::ReadUserKeyLimit() {
  ZoText value;
  GetSetting("USERKEYLIMIT", value);
  size_t limit = VariableStoreService::kDefaultUserKeyLimit;
  if (value.GetSize() > 0) {
    const char* text = value.GetTextEx();
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    // strtoull alone would skip leading blanks and wrap "-1" into a huge number, hence the test of
    // the first character. The end test refuses "100k", and errno catches a number too large for
    // the type. A refused value leaves the default in limit, which the warning then reports.
    if (*text >= '0' && *text <= '9' && *end == 0 && errno == 0 && number <= SIZE_MAX) {
      limit = static_cast<size_t>(number);
    } else {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                        "Configuration: USERKEYLIMIT must be a whole number of user keys (0 for no limit); %zu is "
                        "used",
                        limit);
    }
  }
  GetVariableStoreService()->SetUserKeyLimit(limit);
}

bool Main::StartUp() {
  if (!Application::Initialize()) return false;
  ZoText name;
  GetConfigurationName(name);
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Configuration: Loading configuration stanza '%s'", name.GetTextEx());
  if (!InitializeServices()) return false;

  ZoText validHosts;
  if (!GetSetting("VALIDHOSTS", validHosts) || validHosts.GetSize() == 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Configuration: VALIDHOSTS must be configured");
    return false;
  }
  GetSetting("LISTENERADDRESS", listenerAddress_);
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Listener Address: %s",
                    listenerAddress_.GetSize() > 0 ? listenerAddress_.GetTextEx() : "Any");
  if (!GetSetting("LISTENERPORT", listenerPort_) || listenerPort_.GetSize() == 0) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Configuration: LISTENERPORT must be configured");
    return false;
  }
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Listener Port: %s", listenerPort_.GetTextEx());
  std::string address, fault;
  if (!ResolveListenerAddress(listenerAddress_.GetTextEx(), address, fault)) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Configuration: %s", fault.c_str());
    return false;
  }
  // Opens the socket only; the connection thread starts near the end of StartUp. A port already in
  // use thus stops the start before any worker exists.
  const int listening =
      listener_.StartListener(AF_INET, address.empty() ? nullptr : address.c_str(), listenerPort_.GetTextEx());
  if (listening != 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Configuration: %s",
                      ListenFailure(listening, listenerAddress_.GetTextEx(), listenerPort_.GetTextEx()).c_str());
    return false;
  }
  listenerBoundAddress_ = address == "0.0.0.0" ? std::string() : address;
  // Set before the connection thread starts, so the host list is in place for its first
  // connection.
  listener_.SetValidHosts(validHosts.GetTextEx());
  // Optional bounds of the lengths a connector may send; without them the
  // protocol's defaults hold.
  ZoText fieldLimit, messageLimit;
  GetSetting("ZOSPMAXFIELDSIZE", fieldLimit);
  GetSetting("ZOSPMAXMESSAGESIZE", messageLimit);
  listener_.SetConnectionLimits(net::ZospLimits::FromSettings(fieldLimit.GetTextEx(), messageLimit.GetTextEx()));

  // The worker count was read and validated once for the worker stores too.
  ZoText queueLimit;
  GetSetting("requestQueueLimit", queueLimit);
  SetQueueLimit(queueLimit.GetSize() > 0 ? static_cast<unsigned>(std::strtoul(queueLimit.GetTextEx(), nullptr, 10)) : 0);
  BuildServerId();

  ReadUserKeyLimit();

  ZoText persistent;
  GetSetting("persistentRestart", persistent);
  // Only the first character counts: "1", "yes" and "True" turn it on, "on" does not. The size
  // test is needed because strchr also finds the terminator of its text, so an empty value would
  // count as a match.
  persistentRestart_ = persistent.GetSize() > 0 && std::strchr("1YTyt", persistent.GetTextEx()[0]) != nullptr;
  GetSetting("varCachePath", varCachePath_);
  const std::size_t length = varCachePath_.GetSize();
  // Takes off one trailing separator, "/var/cache/" becoming "/var/cache". A path of a single "/"
  // stays, as it would otherwise turn empty.
  if (length > 1) {
    const char last = varCachePath_.GetTextEx()[length - 1];
    if (last == '/' || last == '\\') varCachePath_.Truncate(0, length - 1);
  }
  // The dump's pass phrase is read from the stanza only: in the system
  // scope every page could read it.
  ZoText passPhrase;
  if (GetStanzaValue(kVarCachePassPhrase, passPhrase) && passPhrase.GetSize() > 0)
    GetVariableStoreService()->SetDumpPassPhrase(passPhrase);
  ZoText saveInterval;
  GetSetting("varCacheSaveInterval", saveInterval);
  const unsigned long minutes = std::strtoul(saveInterval.GetTextEx(), nullptr, 10);
  // Converts minutes into main-loop passes of about a second: 10 gives 600. Zero, a text without a
  // number and anything above 10080 minutes turn periodic saving off. A negative number does too,
  // since strtoul wraps it to a huge one.
  saveIntervalPasses_ = minutes > 0 && minutes <= kMostSaveIntervalMinutes ? static_cast<unsigned>(minutes * 60) : 0;
  // Runs after the pass phrase and the user key limit are set, and before the workers start, so no
  // request meets half-restored stores.
  if (persistentRestart_) GetVariableStoreService()->RestoreDump(varCachePath_.GetTextEx(), name.GetTextEx());

  // The cap must come before StartWorkers and before BuildHttpListenerOptions, which takes its
  // thread count from the same figure.
  if (GetWorkerCount() > kMaxWorkerCount) SetWorkerCount(kMaxWorkerCount);
  if (!InstallRequestProcessing()) return false;
  LoadGlobalCustomTags();
  StartWorkers();
  StartScheduler(false);
  // Started after the workers, so that connections are taken in only once there is something to
  // serve them. On failure the socket is already open; AbandonStart closes it through
  // StopListenerThread.
  if (listener_.StartNewThread() != 0) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Can't start the connection thread");
    return false;
  }
  const auto httpOptions = BuildHttpListenerOptions();
  if (!httpOptions.empty()) {
    // A listener that cannot start has logged why; the server runs on.
    httpListener_ = std::make_unique<HttpListener>(httpOptions);
    // A request of the listener waits for a worker within the requests'
    // time limit.
    ZoText queryTimeout;
    GetSetting("queryTimeout", queryTimeout);
    const unsigned long seconds = std::strtoul(queryTimeout.GetTextEx(), nullptr, 10);
    // Seconds become milliseconds: 30 gives 30000. Values of a day or more give 0, as a missing
    // one does, and the bound keeps the product within 32 bits.
    const unsigned waitLimit = seconds > 0 && seconds < 86400 ? static_cast<unsigned>(seconds * 1000) : 0;
    // The HTTP listener receives a bare pointer, so ownServer_ must stay alive while it runs. The
    // queue and the extensions are both handed over before Start, after which requests can arrive.
    ownServer_ = std::make_unique<OwnQueue>(listener_, listenerBoundAddress_, waitLimit);
    httpListener_->UseOwnServer(ownServer_.get());
    // The client's own list of documents lacks the web-service extensions.
    httpListener_->ForwardExtensions(GetWebService()->GetExtensions());
    httpListener_->Start();
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> Main::BuildHttpListenerOptions() {
  std::vector<std::pair<std::string, std::string>> options;
  ZoText http, https;
  GetSetting("HTTPSWITCH", http);
  GetSetting("HTTPSSWITCH", https);
  const bool httpOn = _stricmp(http.GetTextEx(), "on") == 0;
  const bool httpsOn = _stricmp(https.GetTextEx(), "on") == 0;
  if (!httpOn && !httpsOn) return options;
  ZoText root;
  GetSetting("HTTPDOCUMENTROOT", root);
  // An empty list makes StartUp create no HTTP listener at all, so a switch that is on has no
  // effect without a document root.
  if (root.GetSize() == 0) return options;

  options.emplace_back("enable_directory_listing", "no");
  options.emplace_back("index_files", "nothing.zaf,config.zaf");
  // One forwarding thread per worker: the server answers no more at once.
  options.emplace_back("num_threads", std::to_string(GetWorkerCount()));
  // Answers are framed (chunked or with a length), so the browser's
  // connection can carry its next request.
  options.emplace_back("enable_keep_alive", "yes");
  options.emplace_back("document_root", root.GetTextEx());
  std::string ports;
  // Appends one entry to the comma-separated port list; the suffix "s" marks the HTTPS port. With
  // HTTP on address ::1, HTTPS on no address and neither port set, the list becomes
  // "[::1]:18178,18179s".
  auto listen = [&](const char* addressKey, const char* portKey, const char* fallback, const char* suffix) {
    ZoText address, port;
    GetSetting(addressKey, address);
    GetSetting(portKey, port);
    if (!ports.empty()) ports += ",";
    if (address.GetSize() > 0) {
      // An IPv6 address goes in brackets, so that its colons stay apart
      // from the port's.
      const std::string text = address.GetTextEx();
      const bool bare6 = text.find(':') != std::string::npos && text.front() != '[';
      ports += bare6 ? "[" + text + "]" : text;
      ports += ":";
    }
    ports += port.GetSize() > 0 ? port.GetTextEx() : fallback;
    ports += suffix;
  };
  if (httpOn) listen("HTTPLISTENERADDRESS", "HTTPLISTENERPORT", "18178", "");
  ZoText certificate;
  GetSetting("HTTPSCERTIFICATEFILEPATH", certificate);
  if (httpsOn && certificate.GetSize() > 0) {
    options.emplace_back("ssl_certificate", certificate.GetTextEx());
    listen("HTTPSLISTENERADDRESS", "HTTPSLISTENERPORT", "18179", "s");
  } else if (httpsOn) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                      "Configuration: HTTPSSWITCH is on but HTTPSCERTIFICATEFILEPATH is empty; HTTPS is not served");
  }
  options.emplace_back("listening_ports", ports);
  ZoText subnets;
  GetSetting("HTTPSUBNETS", subnets);
  if (subnets.GetSize() > 0) options.emplace_back("access_control_list", subnets.GetTextEx());
  return options;
}

// A change of validHosts reaches the running listener at once and still goes on to the base class.
// LibraryPath and pidFile end here and are reported as handled. Names are compared without regard
// to case, and a null name goes straight to the base.
bool Main::OnConfigurationChange(Request* request, int scope, const char* name, ZoText& value) {
  if (name && Is(name, "validHosts")) {
    listener_.SetValidHosts(value.GetTextEx());
  } else if (name && Is(name, "LibraryPath")) {
    SetLibraryPath(value.GetTextEx());
    return true;
  } else if (name && Is(name, "pidFile")) {
    return true;
  }
  return Application::OnConfigurationChange(request, scope, name, value);
}

// Used by both the stop and an abandoned start, so it must cope with a thread that never ran: the
// wait is then skipped and only the socket is closed. The wait is the smaller of 10 seconds and
// what GetThreadWaitLeft still grants, 4000 left meaning at most 4 seconds. A thread that outlasts
// it sets threadsLeftRunning_, which Shutdown takes into account.
void Main::StopListenerThread() {
  if (listener_.IsRunning()) {
    listener_.SetStopRequested(true);
    if (listener_.WaitForThread(std::min(10000u, GetThreadWaitLeft())) != Thread::Ended) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP,
                        "Shutdown: The connection thread did not stop within 10 seconds");
      threadsLeftRunning_ = true;
    }
  }
  // Closes the socket and wakes the workers that wait for a connection.
  listener_.StopListener(static_cast<int>(GetWorkerThreadCount()));
}

// Virtual, called by Initialize after a failed StartUp at whatever step, so each part must allow
// for not having been started; httpListener_ may still be null. The base class undoes its own
// share last.
void Main::AbandonStart() {
  // Nothing is saved, since nothing ran.
  StopListenerThread();
  if (httpListener_ != nullptr) httpListener_->Stop();
  Application::AbandonStart();
}

void Main::SaveVariableStores() {
  // Every stop saves, whatever persistentRestart said at start: as the stop
  // begins, and again once the workers have stopped, so that no change
  // made by a request that was still running is lost.
  ZoText name;
  GetConfigurationName(name);
  GetVariableStoreService()->SaveDump(varCachePath_.GetTextEx(), name.GetTextEx());
}

bool Main::Shutdown() {
  persistentRestart_ = true;
  // Ends the intake of connections before the base class stops the rest, so no new ones arrive
  // meanwhile. The base result is kept and returned after the HTTP listener has stopped and the
  // final event is logged.
  StopListenerThread();
  const bool result = Application::Shutdown();
  // With threads left running the process ends without freeing anything.
  if (httpListener_ != nullptr && !HasThreadsLeftRunning()) httpListener_->Stop();
  ReportSystemEvent(EVENT_INFO, CATEGORY_STOP, "Shutdown: Quorvel Server Process stopped");
  return result;
}

}  // namespace quorvel::server
