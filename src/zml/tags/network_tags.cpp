#include "zml/tags/network_tags.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "net/socket.h"
#include "net/socket_error.h"
#include "net/url_fetch.h"
#include "request/request.h"
#include "request/request_fetch.h"
#include "system/tick_clock.h"
#include "variable/array.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

constexpr int kErrWhois = -350;

constexpr unsigned kWhoisConnectTimeout = 1000;  // ms
constexpr char kWhoisDefaultTimeout[] = "10";    // ms, each wait for the server
constexpr unsigned kWhoisReadBlock = 4096;
constexpr uint32_t kPastTheLimit = 5;  // ms

// A wait in milliseconds that ends by the request's time limit: what is
// left of it when that is less than wanted (never 0, which the sockets
// read as their default).
unsigned Bounded(unsigned wanted, uint32_t left) {
  if (left == UINT32_MAX) return wanted;
  if (wanted == 0 || wanted > left) return left > 0 ? left : 1;
  return wanted;
}

// ---- @URL ---------------------------------------------------------------------

// The pairs of a two-column array as post arguments; false when the page
// named no array of two columns (the error is recorded).
bool AppendArrayArguments(Request* request, const ZoText& arrayName, ZoText& postArguments) {
  VariableStoreService* service = request->GetVariableService();
  variable::Variable* found = service != nullptr ? service->FindVariable(arrayName, ZoText(), request)
                                                 : nullptr;
  std::unique_ptr<variable::Variable, void (*)(variable::Variable*)> held(found,
                                                                         &variable::ReleaseVariable);
  if (found == nullptr || found->GetType() != variable::kKindArray) {
    request->AddError(kErrArrayExpected, "@URL");
    return false;
  }
  const auto& array = static_cast<const variable::Array&>(*found);
  if (array.GetColumns() != 2) {
    request->AddError(kErrPostArgumentColumns, nullptr);
    return false;
  }
  ZoText name, value;
  for (size_t row = 1; row <= array.GetRows(); ++row) {
    // Taken as they are: the page encodes what needs encoding.
    if (!array.GetCellText(row, 1, name) || !array.GetCellText(row, 2, value)) continue;
    if (!IsEmpty(postArguments)) postArguments += "&";
    postArguments += name;
    postArguments += "=";
    postArguments += value;
  }
  return true;
}

// ---- @NSLOOKUP ----------------------------------------------------------------

bool IsDottedAddress(const ZoText& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.GetTextEx(), &parsed) == 1;
}

// Resolves name to its first IPv4 address (empty when it does not
// resolve), waiting no longer than the request's time limit: false, with
// the limit's error recorded, once that is reached. Within a limit the
// look-up runs on a thread of its own, which finishes it by itself should
// the wait end first.
bool ResolveInTime(const ZoText& name, TimeLimit& limit, ZoText& address) {
  address.Clear();
  if (IsDottedAddress(name)) {
    address = name;
    return true;
  }
  if (limit.Stop()) return false;
  const uint32_t left = limit.Left();
  if (left == UINT32_MAX) {
    net::Socket::castToIP(name.GetTextEx(), address, false);
    return true;
  }
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string address;
  };
  auto lookup = std::make_shared<Lookup>();
  const std::string host(name.GetTextEx());
  try {
    std::thread([lookup, host] {
      ZoText found;
      net::Socket::castToIP(host.c_str(), found, false);
      std::lock_guard<std::mutex> guard(lookup->mutex);
      lookup->address = found.GetTextEx();
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the look-up runs here, bounded by the resolver.
    net::Socket::castToIP(host.c_str(), address, false);
    return true;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  // A little past the limit, so that the limit has surely been reached.
  if (lookup->done.wait_for(lock, std::chrono::milliseconds(left + kPastTheLimit),
                            [&] { return lookup->finished; })) {
    address = lookup->address.c_str();
    return true;
  }
  limit.Stop();
  return false;
}

// ---- @WHOIS -------------------------------------------------------------------

// "host" or "host:port"; false for a port that is no number from 1 to 65535.
bool SplitServer(const ZoText& server, ZoText& host, unsigned short& port) {
  const std::string text(server.GetTextEx(), server.GetUsableDataSize());
  host = server;
  port = kWhoisPort;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return true;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
  if (value == 0 || value > 65535) return false;
  host = ZoText(text.c_str(), colon);
  port = static_cast<unsigned short>(value);
  return true;
}

bool WhoisFailed(Request* request, const char* detail) {
  request->AddError(kErrWhois, detail);
  return false;
}

// ---- @MAKEPATH ----------------------------------------------------------------

void ToSlashes(ZoText& text) {
  char* p = const_cast<char*>(text.GetTextEx());
  for (size_t i = 0; i < text.GetUsableDataSize(); ++i)
    if (p[i] == '\\') p[i] = '/';
}

bool EndsWithSlash(const ZoText& text) {
  const size_t n = text.GetUsableDataSize();
  return n > 0 && text.GetTextEx()[n - 1] == '/';
}

bool StartsWithSlash(const ZoText& text) { return text.GetTextEx()[0] == '/'; }

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir != nullptr && dir[0] == '/' ? dir : P_tmpdir;
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

void MakePath(ZoText& path1, const ZoText& path2, bool url) {
  ZoText second(path2);
  ToSlashes(path1);
  ToSlashes(second);
  if (url) {
    if (IsEmpty(path1)) {
      path1 = second;
      return;
    }
    if (IsEmpty(second)) return;
  } else {
    if (IsEmpty(path1)) path1 = "/";
    if (IsEmpty(second)) second = "/";
  }
  const bool first = EndsWithSlash(path1);
  const bool next = StartsWithSlash(second);
  if (first && next) {
    path1.Append(second.GetTextEx() + 1, second.GetUsableDataSize() - 1);
    return;
  }
  if (!first && !next) path1 += "/";
  path1 += second;
}

QUORVEL_TAG_EVALUATE(URLTag) {
  if (valuesOnly) return false;
  // The reply goes into the page as it came.
  if (htmlContext != nullptr) *htmlContext = false;
  ZoText maxSize, base, userAgent, from, timeout, user, password, postArguments, wait, detailed,
      arrayName, location;
  ReadSubstituted(request, it, "MAXRESULTSIZE", 0, maxSize);
  ReadSubstituted(request, it, "BASE", 0, base);
  ReadSubstituted(request, it, "USERAGENT", 0, userAgent);
  ReadSubstituted(request, it, "FROM", 0, from);
  ReadSubstituted(request, it, "TIMEOUT", 0, timeout);
  ReadSubstituted(request, it, "USERNAME", 0, user);
  ReadSubstituted(request, it, "PASSWORD", 0, password);
  ReadAttribute(it, "POSTARGS", 0, postArguments);
  SubstituteRendered(request, postArguments);
  ReadSubstituted(request, it, "WAITFORRESULT", 0, wait);
  ReadSubstituted(request, it, "DETAILEDRESPONSE", 0, detailed);
  ReadSubstituted(request, it, "POSTARGARRAY", 0, arrayName);
  ReadSubstituted(request, it, "LOCATION", 1, location);

  bool post = !IsEmpty(postArguments);
  if (!IsEmpty(arrayName)) {
    if (!AppendArrayArguments(request, arrayName, postArguments)) return true;
    post = true;
  }
  if (IsEmpty(location)) return true;
  // A line break would start a header (or a request) of its own, and a NUL
  // would cut the value short: the request is not sent, and the output
  // says why, as it does for every failed fetch.
  const std::pair<const char*, const ZoText*> kChecked[] = {{"LOCATION", &location}, {"USERAGENT", &userAgent},
                                                            {"FROM", &from},         {"USERNAME", &user},
                                                            {"PASSWORD", &password}};
  for (const auto& [name, value] : kChecked) {
    if (std::memchr(value->GetTextEx(), '\r', value->GetSize()) == nullptr &&
        std::memchr(value->GetTextEx(), '\n', value->GetSize()) == nullptr &&
        std::memchr(value->GetTextEx(), 0, value->GetSize()) == nullptr)
      continue;
    out->Format("The %s value holds a line break or NUL character; the request was not sent.", name);
    return true;
  }

  // Past the request's time limit the tag gives nothing: left in the page,
  // its attributes (a password among them) would be filled in there.
  TimeLimit limit(*request);
  if (limit.Stop()) return true;
  unsigned long seconds = ReadUnsigned(timeout);
  const uint32_t left = limit.Left();
  if (left != UINT32_MAX) {
    const unsigned long leftSeconds = (static_cast<unsigned long>(left) + 999) / 1000;
    if (seconds == 0 || seconds > leftSeconds) seconds = leftSeconds;
  }
  const unsigned long maxBytes = ReadUnsigned(maxSize);
  RequestFetchCaller caller(request);
  net::FetchUrlText(GetUrlFetchHost(request), caller, *out, location.GetTextEx(), base, userAgent.GetTextEx(),
                    from.GetTextEx(), user.GetTextEx(), password.GetTextEx(), !post, postArguments, wait != "false",
                    detailed == "true", std::to_string(seconds).c_str(),
                    static_cast<int>(std::min<unsigned long>(maxBytes, INT_MAX)));
  if (limit.Stop()) out->Clear();
  return true;
}

QUORVEL_TAG_EVALUATE(WhoisTag) {
  if (valuesOnly) return false;
  ZoText query, server, timeoutText;
  ReadSubstituted(request, it, "DOMAIN", 1, query);
  ReadSubstituted(request, it, "SERVER", 2, server);
  ReadSubstituted(request, it, "TIMEOUT", 3, timeoutText);
  if (IsEmpty(query)) query = request->GetDomainName();
  query += "\r\n";
  if (IsEmpty(server)) server = kDefaultWhoisServer;
  if (IsEmpty(timeoutText)) timeoutText = kWhoisDefaultTimeout;
  unsigned long timeout = ReadUnsigned(timeoutText);
  if (timeout == 0) timeout = net::Socket::kDefaultTimeout;

  ZoText host, address;
  unsigned short port = kWhoisPort;
  if (!SplitServer(server, host, port)) return WhoisFailed(request, "Bad Server Name.");
  TimeLimit limit(*request);
  if (!ResolveInTime(host, limit, address)) return false;
  if (IsEmpty(address)) return WhoisFailed(request, "Bad Server Name.");
  if (limit.Stop()) return false;
  net::Socket socket;
  if (!socket.CreateSocket(AF_INET, "", "")) return WhoisFailed(request, "Could not open socket.");
  socket.SetReadWriteTimeout(Bounded(static_cast<unsigned>(timeout), limit.Left()));
  if (!socket.Connect(address.GetTextEx(), port, Bounded(kWhoisConnectTimeout, limit.Left())) ||
      socket.SendNum(query.GetTextEx(), static_cast<int>(query.GetUsableDataSize())) !=
          static_cast<int>(query.GetUsableDataSize()))
    return WhoisFailed(request, "Could not connect to server.");

  // The server answers and closes the connection. Waits without data are
  // repeated until the request's time limit; a request without one gives
  // a silent server the socket's default time-out in all.
  uint32_t lastData = GetTickCountEx();
  char buffer[kWhoisReadBlock];
  for (;;) {
    if (limit.Stop()) {
      out->Clear();
      return false;
    }
    socket.SetReadWriteTimeout(Bounded(static_cast<unsigned>(timeout), limit.Left()));
    const int received = socket.Receive(buffer, sizeof buffer, 0);
    if (received > 0) {
      out->Append(buffer, static_cast<size_t>(received));
      lastData = GetTickCountEx();
      continue;
    }
    if (received == 0) break;
    const bool silent = socket.GetLastError() == net::WSAETIMEDOUT;
    if (silent && (limit.Left() != UINT32_MAX ||
                   GetTickCountEx() - lastData < net::Socket::kDefaultTimeout))
      continue;
    request->AddError(kErrWhois, "Error reading response.");
    break;
  }
  socket.DestroySocket();
  return true;
}

QUORVEL_TAG_EVALUATE(NSLookupTag) {
  if (valuesOnly) return false;
  ZoText name, server, type;
  ReadSubstituted(request, it, "STR", 1, name);
  // Read for their effects only: the system resolver answers.
  ReadSubstituted(request, it, "SERVER", 2, server);
  ReadSubstituted(request, it, "TYPE", 3, type);
  if (IsEmpty(name)) return true;
  TimeLimit limit(*request);
  return ResolveInTime(name, limit, *out);
}

QUORVEL_TAG_EVALUATE(TmpfilenameTag) {
  if (valuesOnly) return false;
  std::string path = TemporaryDirectory() + "XXXXXX";
  const int descriptor = mkstemp(path.data());
  if (descriptor < 0) {
    const int error = errno;
    ZoText line;
    line.Format("[Warning] @TMPFILENAME: Cannot create a temporary file in %s (%s).",
                TemporaryDirectory().c_str(), std::strerror(error));
    Warn(request, line);
    return true;
  }
  close(descriptor);
  *out = path.c_str();
  return true;
}

QUORVEL_TAG_EVALUATE(MakePathTag) {
  if (valuesOnly) return false;
  ZoText second, type;
  ReadSubstituted(request, it, "PATH1", 1, *out);
  ReadSubstituted(request, it, "PATH2", 2, second);
  ReadSubstituted(request, it, "TYPE", 0, type);
  MakePath(*out, second, type == "URL");
  return true;
}

void RegisterNetworkTags(TagRegistry& registry) {
  registry.RegisterClass("URLTag", &MakeTag<URLTag>);
  registry.RegisterClass("WhoisTag", &MakeTag<WhoisTag>);
  registry.RegisterClass("NSLookupTag", &MakeTag<NSLookupTag>);
  registry.RegisterClass("TmpfilenameTag", &MakeTag<TmpfilenameTag>);
  registry.RegisterClass("MakePathTag", &MakeTag<MakePathTag>);
}

}  // namespace quorvel::zml::tags
