/*
 * Carries a web request to one of several configured servers and handles what comes back. A
 * connection is chosen first, by a forced name, by the server prefix in the user reference, or by
 * failover over the list; that choice also settles the routing prefix sent later as a cookie.
 * Sending then strips old prefixes from the request, adds the connector's cookies and marshals
 * everything in a fixed order. The dispatch loop reads the answer message by message, acknowledges
 * header and body, serves files below the document root, and hands content to a callback until the
 * end message.
 */
#include "net/zosp_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <boost/regex.hpp>

#include "string/ascii_class.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "system/tick_clock.h"

namespace quorvel::net {

// Shared by the clients of the process: the list position where the next ConnectByFailover that is
// not one-shot starts.
std::atomic<int> ZospClient::s_rotation{0};

namespace {

constexpr const char kUserRefCookie[] = "Quorvel_UserReference";
// The cookies the connector adds for the server: the client's name and the
// routing address. A browser never sets them.
constexpr const char kClientNameCookie[] = "QuorvelClient";
constexpr const char kRoutingCookie[] = "quorvel_cgiIP";
constexpr const char kUserRefArgument[] = "_UserReference";
constexpr size_t kShortUserRef = 28;  // a 4-character server name, then 24 digits
constexpr size_t kLongUserRef = 36;   // 8 address and 4 port digits, then 24 digits

bool IsUserRefLength(size_t n) { return n == kShortUserRef || n == kLongUserRef; }

// A null text counts as empty. strncpy writes no terminator when the text fills the space, so the
// last byte is set by hand; size must be at least 1.
void CopyLimited(char* out, size_t size, const char* text) {
  std::strncpy(out, text != nullptr ? text : "", size - 1);
  out[size - 1] = 0;
}

std::string Limited(const std::string& text) { return text.substr(0, ZospClient::kEntryPartLimit); }

// A copy of data with a terminator, for the text searches over posted data.
ZoText TerminatedCopy(const ZoData& data) {
  ZoText text;
  if (data.GetDataSize() > 0) {
    text.SetUsableDataSize(data.GetDataSize());
    std::memcpy(text.GetData(), data.GetData(), data.GetDataSize());
  }
  return text;
}

// Reads n digits, most significant first, and stops with false at the first character that is no
// hex digit. "1F90" gives 8080. More than 8 digits would overflow value.
bool HexValue(const char* digits, size_t n, unsigned& value) {
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = AsciiHexValue(digits[i]);
    if (v < 0) return false;
    value = value * 16 + static_cast<unsigned>(v);
  }
  return true;
}

// The patterns that strip a server prefix off the user references of a text.
struct UserRefPatterns {
  // In each of the four patterns the one group holds the final 24 digits, and what stands before
  // it is the prefix to drop: 4 characters of a 28-character reference, 12 of a 36-character one.
  boost::regex cookieShort{"Quorvel_UserReference=[0-9a-fA-F]{4}([0-9a-fA-F]{24})"};
  boost::regex cookieLong{"Quorvel_UserReference=[0-9a-fA-F]{12}([0-9a-fA-F]{24})"};
  boost::regex argumentShort{"_UserReference=[0-9a-fA-F]{4}([0-9a-fA-F]{24})"};
  boost::regex argumentLong{"_UserReference=[0-9a-fA-F]{12}([0-9a-fA-F]{24})"};
};

// The expressions are compiled once, at the first call, and then shared; the language makes the
// initialisation of a local static run once even when threads race to it.
const UserRefPatterns& Patterns() {
  static const UserRefPatterns patterns;
  return patterns;
}

// The browser's cookie header without cookies of the connector's own names:
// a forged QuorvelClient would choose the client name the server sees.
void DropConnectorCookies(ZoText& cookies) {
  if (cookies.GetSize() == 0) return;
  const std::string text(cookies.GetTextEx(), cookies.GetSize());
  std::string kept;
  bool dropped = false;
  // Each pass takes the piece up to the next ';' or the end of the text. "a=1; QuorvelClient=x;
  // b=2" leaves "a=1; b=2".
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const size_t start = text.find_first_not_of(" \t", at);
    // The name ends at '=' or at the end of the piece, whichever comes first: for a cookie without
    // '=', find may return a position in a later cookie or npos. A blank piece gives an empty name
    // and is left out of kept.
    std::string name = start < end ? text.substr(start, std::min(text.find('=', start), end) - start) : std::string();
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (_stricmp(name.c_str(), kClientNameCookie) == 0 || _stricmp(name.c_str(), kRoutingCookie) == 0) {
      dropped = true;
    } else if (start < end) {
      if (!kept.empty()) kept += "; ";
      kept.append(text, start, end - start);
    }
    at = end + 1;
  }
  // Without a match the header stays byte for byte as it came, odd spacing included; it is rebuilt
  // only when something was removed.
  if (dropped) cookies.SetEqualTo(kept.data(), kept.size(), 0);
}

// An event-log line (at most one a minute) for a permitted file that
// could not be opened.
void ReportUnreadableFile(const char* path, int error) {
  // A file that is there but cannot be opened (no descriptor left, no
  // right to read it) is the connector's side of the server's error page.
  // Said at most once a minute: when descriptors run out, every request
  // would say it.
  static std::atomic<unsigned> lastReport{0};
  static std::atomic<bool> reported{false};
  const unsigned now = GetTickCountEx();
  // The flag is needed because 0 is a possible tick value and cannot mean "never reported". The
  // unsigned difference stays right when the tick counter wraps round.
  if (reported.load() && now - lastReport.load() < 60000) return;
  reported = true;
  lastReport = now;
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Connector: Cannot read %s for the server: %s", path,
                    std::strerror(error));
}

}  // namespace

// ---- server lists -------------------------------------------------------------

std::vector<std::string> ZospClient::SplitServerList(const char* list) {
  // There is always at least one entry, even for a null or empty list, so callers may use back()
  // and divide by the size. "a::b" gives three entries with an empty one in the middle, which the
  // failover skips.
  std::vector<std::string> entries;
  const std::string text = list != nullptr ? list : "";
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    entries.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return entries;
}

ZospClient::ServerEntry ZospClient::ParseServerEntry(const std::string& entry) {
  ServerEntry parsed;
  const size_t first = entry.find(',');
  if (first == std::string::npos) return parsed;
  const size_t second = entry.find(',', first + 1);
  if (second == std::string::npos) {
    parsed.host = Limited(entry.substr(0, first));
    parsed.port = Limited(entry.substr(first + 1));
    return parsed;
  }
  if (entry.find(',', second + 1) != std::string::npos) return parsed;
  parsed.name = Limited(entry.substr(0, first));
  parsed.host = Limited(entry.substr(first + 1, second - first - 1));
  parsed.port = Limited(entry.substr(second + 1));
  return parsed;
}

// ---- object -------------------------------------------------------------------

ZospClient::ZospClient() { m_scratch.SetBufferSize(kScratchMinimum); }

ZospClient::~ZospClient() { m_check = 0; }

// The cast itself checks nothing; the mark in m_check decides whether the handle is taken for a
// client. Null and a wrong mark both give nullptr.
ZospClient* ZospClient::CastHandleToZospClient(void* handle) {
  auto* client = static_cast<ZospClient*>(handle);
  return client != nullptr && client->m_check == kCheckValue ? client : nullptr;
}

// Besides making room, this gives memory back. A buffer grown past kScratchIdleMaximum by a large
// request shrinks at the next call that asks for less than that maximum, while one of moderate
// size is reused as it is. Since a call may reallocate, pointers into the buffer from an earlier
// call must not be kept.
ZoData& ZospClient::GetScratchBuffer(unsigned size) {
  const size_t allocated = m_scratch.GetAllocatedSize();
  if (size == 0) {
    if (allocated > kScratchIdleMaximum) m_scratch.SetBufferSize(kScratchIdleMaximum);
    else if (allocated < kScratchMinimum) m_scratch.SetBufferSize(kScratchMinimum);
  } else if (size < kScratchMinimum) {
    m_scratch.SetBufferSize(allocated > kScratchIdleMaximum ? kScratchMinimum
                                                            : std::max(allocated, kScratchMinimum));
  } else if (size < kScratchIdleMaximum) {
    if (allocated > kScratchIdleMaximum || allocated < size) m_scratch.SetBufferSize(size);
  } else if (allocated < size) {
    m_scratch.SetBufferSize(size);
  }
  return m_scratch;
}

void ZospClient::SetConnected(const char* address, const char* port) {
  CopyLimited(m_connectedAddress, sizeof m_connectedAddress, address);
  CopyLimited(m_connectedPort, sizeof m_connectedPort, port);
}

void ZospClient::SetServerId(const char* id) { CopyLimited(m_serverId, sizeof m_serverId, id); }

bool ZospClient::connectToServer(const char* entry) {
  const ServerEntry parsed = ParseServerEntry(entry != nullptr ? entry : "");
  return connectToServer(parsed.host.c_str(), parsed.port.c_str());
}

// ---- choosing a server --------------------------------------------------------

bool ZospClient::ConnectEntry(const std::vector<std::string>& entries, size_t i) {
  if (!connectToServer(entries[i].c_str())) return false;
  // Recorded only after a successful connection, since ConnectToAnotherServer counts onward from
  // this position.
  m_entryInUse = static_cast<int>(i);
  return true;
}

// Tries the choices from the most binding to the least: a list of one entry, a server forced by
// name, the server named in the user reference, and last the failover. The forced choice has no
// fallback: when its server refuses, the call fails.
bool ZospClient::ConnectToZospServer(ZospRequest* request, config_file::ConfigFile::Stanza* stanza,
                                     const char* clientName, bool oneShot) {
  if (stanza == nullptr) return false;
  m_clientName = clientName != nullptr ? clientName : "";
  m_serverList.Clear();
  m_entryInUse = -1;
  m_forced = false;
  m_oneShot = oneShot;
  stanza->getValue("QUORVEL_SERVER", m_serverList);
  if (request == nullptr) {
    m_forced = true;  // the whole list as one entry: there is no other
    return connectToServer(m_serverList.GetTextEx());
  }
  const std::vector<std::string> entries = SplitServerList(m_serverList.GetTextEx());
  if (entries.size() == 1) return ConnectEntry(entries, 0);

  // Set before the choice so that PrepareCookiesWithIP sends the routing prefix; the forced branch
  // below takes it back.
  m_routing = true;
  ZoText forcingArgument;
  if (stanza->findValue("FORCE_SERVER_ARG_NAME")) {
    stanza->getValue("FORCE_SERVER_ARG_NAME", forcingArgument);
    setSIDFromQueryString(*request, forcingArgument);
  }
  // The id may come from the query argument just scanned or from an earlier SetServerId.
  if (m_serverId[0] != 0) {
    m_routing = false;
    m_forced = true;
    // A name that no entry carries falls to the last entry of the list. The comparison below minds
    // case, unlike the one for user references.
    ServerEntry chosen = ParseServerEntry(entries.back());
    for (const std::string& entry : entries) {
      const ServerEntry parsed = ParseServerEntry(entry);
      if (!parsed.name.empty() && parsed.name == m_serverId) {
        chosen = parsed;
        break;
      }
    }
    return connectToServer(chosen.host.c_str(), chosen.port.c_str());
  }

  int failed = -1;
  std::string name, address, port;
  if (setUserRef(*request) && GetServerFromUserRef(name, address, port)) {
    const std::string needle = address + "," + port;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!name.empty()) {
        if (_stricmp(ParseServerEntry(entries[i]).name.c_str(), name.c_str()) != 0) continue;
        // Keeps the name as the routing prefix, while the address form below clears it so that the
        // prefix is built from the connected address instead.
        SetServerId(name.c_str());
      } else {
        if (entries[i].find(needle) == std::string::npos) continue;
        m_serverId[0] = 0;
      }
      if (ConnectEntry(entries, i)) return true;
      // Handed to the failover as already tried, so that the server which just refused is not
      // asked again.
      failed = static_cast<int>(i);
    }
  }
  return ConnectByFailover(entries, failed, oneShot);
}

// Each pass marks one more entry as tried, so the loop ends after at most n attempts. An excluded
// of -1 rules out nothing.
bool ZospClient::ConnectByFailover(const std::vector<std::string>& entries, int excluded, bool oneShot) {
  const int n = static_cast<int>(entries.size());
  std::vector<bool> tried(entries.size(), false);
  if (excluded >= 0 && excluded < n) tried[static_cast<size_t>(excluded)] = true;
  for (int i = 0; i < n; ++i) {
    if (entries[static_cast<size_t>(i)].empty()) tried[static_cast<size_t>(i)] = true;
  }
  // Looks round the ring once from the given position and gives the first entry not yet tried, or
  // -1 when none is left.
  auto nextUntried = [&](int from) {
    for (int k = 0; k < n; ++k) {
      const int index = (from + k) % n;
      if (!tried[static_cast<size_t>(index)]) return index;
    }
    return -1;
  };

  int index = -1;
  if (oneShot) {
    const unsigned seed = GetTickCountEx();
    // One step of a linear congruential generator over the tick count, used in place of the shared
    // rotation. The mask keeps 15 bits, so the value is not negative before the modulo. Seed 0
    // gives 2531011 >> 16 = 38, and with three entries 38 % 3 = 2.
    index = static_cast<int>((((seed * 214013u + 2531011u) >> 16) & 0x7FFFu) % static_cast<unsigned>(n));
  }
  for (;;) {
    if (oneShot) {
      index = nextUntried(index);
    } else {
      // Read and advanced without a lock: two clients may start at the same
      // entry, which only changes the order of their attempts.
      const int counter = s_rotation.load(std::memory_order_relaxed);
      // The counter may have been stored for a list of another length, so it is brought into range
      // here; adding n keeps a negative remainder from becoming an index. Counter 5 with three
      // entries starts at 2 and stores 0.
      const int start = ((counter % n) + n) % n;
      s_rotation.store((start + 1) % n, std::memory_order_relaxed);
      // The rotation moves on with each attempt, not with each request, so entries that fail
      // advance it too.
      index = nextUntried(start);
    }
    if (index < 0) return false;
    tried[static_cast<size_t>(index)] = true;
    if (ConnectEntry(entries, static_cast<size_t>(index))) {
      // The routing prefix must name the server that took the request, not
      // one that the user reference pointed to and that failed.
      m_serverId[0] = 0;
      return true;
    }
    if (oneShot) index = (index + 1) % n;
  }
}

// Meant for a server that accepted the connection and then turned the request away. A forced
// choice is never replaced. Success moves m_entryInUse, so with three entries and the last one
// refusing, 0 is tried and then 1; a further call counts from the new entry and can come back to a
// server that refused before, so the caller has to limit the calls.
bool ZospClient::ConnectToAnotherServer() {
  if (m_forced || m_entryInUse < 0) return false;
  const std::vector<std::string> entries = SplitServerList(m_serverList.GetTextEx());
  if (entries.size() < 2) return false;
  // The entries after the refusing one, in list order: the shared
  // rotation is left as it is, so that the next request starts where it
  // would have.
  const size_t n = entries.size();
  const size_t refusing = static_cast<size_t>(m_entryInUse);
  for (size_t k = 1; k < n; ++k) {
    const size_t i = (refusing + k) % n;
    if (entries[i].empty()) continue;
    if (ConnectEntry(entries, i)) {
      m_routing = true;
      m_serverId[0] = 0;  // the routing prefix names the server that took it
      return true;
    }
  }
  return false;
}

void ZospClient::setSIDFromQueryString(const ZospRequest& request, const ZoText& argumentName) {
  ZoText value;
  ScanGetPostCookie(request.GetParamValue(ZOSP_QUERY_STRING), argumentName, value, '&');
  // An absent or empty argument leaves an id set earlier in force.
  if (value.GetSize() > 0) SetServerId(value.GetTextEx());
}

// Looks in the cookie, then the query string, then the posted data. A value of the wrong length
// counts as missing, so a damaged cookie does not hide a good argument. m_userRef changes only on
// success.
bool ZospClient::setUserRef(const ZospRequest& request) {
  ZoText value;
  ScanGetPostCookie(request.GetPrivateParamValue(ZOSP_HTTP_COOKIE_INCOMING), kUserRefCookie, value, ';');
  if (!IsUserRefLength(value.GetSize())) {
    ScanGetPostCookie(request.GetParamValue(ZOSP_QUERY_STRING), kUserRefArgument, value, '&');
  }
  if (!IsUserRefLength(value.GetSize())) {
    ScanGetPostCookie(TerminatedCopy(request.GetPostArgs()), kUserRefArgument, value, '&');
  }
  if (!IsUserRefLength(value.GetSize())) return false;
  CopyLimited(m_userRef, sizeof m_userRef, value.GetTextEx());
  return true;
}

// Exactly one form is filled: a name for a 28-character reference, or address and port for a
// 36-character one. An empty name is how the caller tells them apart.
bool ZospClient::GetServerFromUserRef(std::string& name, std::string& address, std::string& port) const {
  name.clear();
  address.clear();
  port.clear();
  const size_t length = std::strlen(m_userRef);
  if (length == kShortUserRef) {
    name.assign(m_userRef, 4);
    return true;
  }
  if (length != kLongUserRef) return false;
  unsigned bytes[4];
  unsigned portValue = 0;
  for (int i = 0; i < 4; ++i) {
    if (!HexValue(m_userRef + 2 * i, 2, bytes[i])) return false;
  }
  if (!HexValue(m_userRef + 8, 4, portValue)) return false;
  address = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) +
            "." + std::to_string(bytes[3]);
  port = std::to_string(portValue);
  return true;
}

// ---- user references and cookies ---------------------------------------------

void ZospClient::AdjustUserReference(ZoText& text, char separator) {
  // Cuts the server prefix so that just the 24 digits remain after the name. The cookie's name is
  // looked for first and the argument's only if that finds nothing; a value of any length but 28
  // or 36 leaves the text alone.
  if (text.GetSize() == 0) return;
  ZoText value;
  bool cookieName = true;
  ScanGetPostCookie(text, kUserRefCookie, value, separator);
  if (value.GetSize() == 0) {
    cookieName = false;
    ScanGetPostCookie(text, kUserRefArgument, value, separator);
  }
  const size_t length = value.GetSize();
  if (!IsUserRefLength(length)) return;
  const UserRefPatterns& patterns = Patterns();
  // The length must pick the pattern: the short one would also match the first 28 digits of a long
  // reference and cut 4 digits where 12 have to go.
  const boost::regex& pattern = cookieName ? (length == kShortUserRef ? patterns.cookieShort : patterns.cookieLong)
                                           : (length == kShortUserRef ? patterns.argumentShort : patterns.argumentLong);
  const char* replacement = cookieName ? "Quorvel_UserReference=\\1" : "_UserReference=\\1";
  const std::string input(text.GetTextEx(), text.GetSize());
  const std::string output = boost::regex_replace(input, pattern, replacement, boost::format_sed);
  text.SetEqualTo(output.data(), output.size());
}

void ZospClient::PrepareCookiesWithIP(const ZospRequest& request, ZoText& cookies, ZoText& routing) const {
  routing.Clear();
  if (m_routing) {
    // Only a name of exactly 4 characters fits the short form that GetServerFromUserRef reads
    // back; any other length falls to the address form.
    if (std::strlen(m_serverId) == 4) {
      routing = m_serverId;
    } else {
      unsigned a = 0, b = 0, c = 0, d = 0;
      // An address that is not four dotted numbers is sent as zeros, so that the prefix keeps its
      // width.
      if (std::sscanf(m_connectedAddress, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) a = b = c = d = 0;
      const unsigned port = static_cast<unsigned>(std::strtoul(m_connectedPort, nullptr, 10));
      routing.Format("%02X%02X%02X%02X%04X", a & 0xFF, b & 0xFF, c & 0xFF, d & 0xFF, port & 0xFFFF);
    }
  }
  cookies = ServerCookies(request, m_clientName.GetTextEx(), routing);
}

ZoText ServerCookies(const ZospRequest& request, const char* clientName, const ZoText& routing) {
  ZoText cookies = request.GetPrivateParamValue(ZOSP_HTTP_COOKIE_INCOMING);
  // Must come before the connector's own cookies are appended, as it would remove those too.
  DropConnectorCookies(cookies);
  ZospClient::AdjustUserReference(cookies, ';');
  if (cookies.GetSize() > 0) cookies += "; ";
  cookies += kClientNameCookie;
  cookies += "=";
  cookies += clientName != nullptr ? clientName : "";
  if (routing.GetSize() == 0) return cookies;
  cookies += "; ";
  cookies += kRoutingCookie;
  cookies += "=";
  cookies += routing;
  return cookies;
}

unsigned RequestFileTime(const ZospRequest& request) {
  // A time already known to the request spares the stat. Either way just the low 32 bits are kept,
  // to fit the ULONG on the wire, and 0 stands for a time that could not be found.
  if (request.HasFileTime()) return static_cast<unsigned>(request.GetFileTime() & 0xFFFFFFFFu);
  const ZoText& translated = request.GetParamValue(ZOSP_PATH_TRANSLATED);
  struct stat info;
  if (translated.GetSize() > 0 && stat(translated.GetTextEx(), &info) == 0) {
    return static_cast<unsigned>(static_cast<uint64_t>(info.st_mtime) & 0xFFFFFFFFu);
  }
  return 0;
}

void AdjustUserReferences(ZospRequest& request) {
  ZoText query = request.GetParamValue(ZOSP_QUERY_STRING);
  ZospClient::AdjustUserReference(query, '&');
  request.SetParamAttribute(ZOSP_QUERY_STRING, query.GetTextEx());

  ZoData& body = request.GetPostArgs();
  if (body.GetDataSize() > 0 &&
      _stricmp(request.GetParamValue(ZOSP_CONTENT_TYPE).GetTextEx(), "multipart/form-data") == 0) {
    ZoText adjusted = TerminatedCopy(body);
    ZospClient::AdjustUserReference(adjusted, '&');
    body.SetEqualTo(adjusted.GetTextEx(), adjusted.GetSize());
  }
}

void SetServerCookies(ZospRequest& request, const ZoText& cookies, const ZoText& routing) {
  // An empty value leaves the attribute as it was instead of blanking it.
  if (cookies.GetSize() > 0) request.SetParamAttribute(ZOSP_HTTP_COOKIE, cookies.GetTextEx());
  if (routing.GetSize() > 0) request.SetPrivateParamAttribute(ZOSP_HTTP_COOKIE_PREPEND, routing.GetTextEx());
}

// ---- the request --------------------------------------------------------------

bool ZospClient::SendZospRequest(ZospRequest* request) {
  if (request == nullptr) return false;
  if (!marshallHeader(ZOSP_REQUEST, kZospVersion)) return false;
  if (!marshallULONG(RequestFileTime(*request))) return false;
  // Has to run before the posted data is marshalled, since it may rewrite both that data and the
  // query string.
  AdjustUserReferences(*request);
  if (!marshallData(request->GetPostArgs())) return false;

  ZoText cookies, routing;
  PrepareCookiesWithIP(*request, cookies, routing);
  // The cookies go out as request parameters, so they must be in place before the loop below sends
  // those.
  SetServerCookies(*request, cookies, routing);

  // The parameters go out in the numeric order of their ids, so renumbering them changes what is
  // on the wire.
  for (int id = 0; id < ZOSP_REQ_PARAM_COUNT; ++id) {
    if (!marshallAttribute(*request->GetParamAttribute(static_cast<ZospReqParamID>(id)))) return false;
  }
  return marshallFooter();
}

// ---- the answer ---------------------------------------------------------------

bool ZospClient::CompleteZospRequest(unsigned type, bool code) {
  // Past the buffer: the rest of the answer may already wait unread in it
  // (a server sends its messages without waiting for these). While it does,
  // the acknowledgement waits for the next one's; it leaves at once when
  // nothing more was received, as the server may wait for it.
  const unsigned words[3] = {kZospVersion, type, code ? 1u : 0u};
  // The message is 20 bytes: four letters, three 32-bit words with the high byte first, and the
  // closing "END!". A word of 1 is sent as 00 00 00 01.
  char bytes[20] = {'Z', 'O', 'S', 'P'};
  for (int i = 0; i < 3; ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 + 4 * i + b] = static_cast<char>(words[i] >> (24 - 8 * b));
  }
  std::memcpy(bytes + 16, "END!", 4);
  if (!writeOwed(bytes, sizeof bytes)) return false;
  // True can therefore mean that the acknowledgement is still held back; DispatchZospRequests
  // sends the remainder when the end message arrives.
  return HasUnreadBytes() || SendOwed();
}

bool ZospClient::DispatchZospRequests(DispatchCallback callback, ZospRequest* request, void* userData,
                                      bool nativePaths) {
  ZoText text;
  for (;;) {
    unsigned type = 0;
    unsigned version = 0;
    // A foreign version ends the exchange before anything of its content is interpreted.
    if (!unmarshallHeader(type, version) || version != kZospVersion) return false;
    switch (type) {
      case ZOSP_FILE_REQUEST:
        // The result is left aside: a file that could not be read has already been answered with a
        // refusal, and the exchange goes on. The callback still gets the message, with the path as
        // its text.
        processFileRequest(text, nativePaths);
        break;
      case ZOSP_BODY: {
        // A body may be as long as the protocol allows: a long one goes to
        // the callback in pieces as it arrives, so nothing limits it but
        // the length field.
        unsigned length = 0;
        if (!unmarshallULONG(length)) return false;
        if (length > kBodyPiece) {
          if (!StreamBody(length, callback, request, userData)) return false;
          CompleteZospRequest(type, true);
          text.Clear();
          // Skips the callback below, which StreamBody has already called for each piece.
          continue;
        }
        if (!unmarshallTextOfLength(length, text) || !unmarshallFooter()) return false;
        CompleteZospRequest(type, true);  // at once, as a server may wait for it
        break;
      }
      case ZOSP_HEADER:
        if (!unmarshallText(text) || !unmarshallFooter()) return false;
        CompleteZospRequest(type, true);  // at once, as a server may wait for it
        break;
      case ZOSP_END:
        if (!unmarshallFooter()) return false;
        // What is owed for the answer's messages leaves before the caller
        // takes the end; a failed send leaves the connection invalid (not
        // kept), the answer being whole.
        static_cast<void>(SendOwed());
        break;
      default:
        break;
    }
    // The end message goes through the callback as well, so a callback that declines it makes the
    // whole call return false. Text pointers handed over here hold only during the call, as text
    // is cleared right after.
    if (callback != nullptr &&
        !callback(this, request, type, text.GetTextEx(), static_cast<unsigned>(text.GetSize()), userData)) {
      return false;
    }
    text.Clear();
    if (type == ZOSP_END) return true;
  }
}

// The callback sees each piece as a ZOSP_BODY message of its own; a body of two and a half pieces
// makes three calls. When it declines, the rest of the body and the footer stay unread, so the
// connection is no longer at the start of a message.
bool ZospClient::StreamBody(unsigned length, DispatchCallback callback, ZospRequest* request, void* userData) {
  std::unique_ptr<char[]> piece(new char[kBodyPiece]);
  for (unsigned left = length; left > 0;) {
    const unsigned n = left < kBodyPiece ? left : kBodyPiece;
    if (!readBuffer(piece.get(), n)) return false;
    left -= n;
    if (callback != nullptr && !callback(this, request, ZOSP_BODY, piece.get(), n, userData)) return false;
  }
  return unmarshallFooter();
}

void ZospClient::FileToNativePath(ZoText& path) {
  // The server may name files with the other platform's separators.
  const size_t n = path.GetSize();
  char* p = path.GetData();
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\\') p[i] = '/';
  }
}

// Both names are resolved first, so that "..", links and relative parts are gone before they are
// compared. False covers every failure, and contents is meaningful only on true.
bool ReadFileBelowRoot(const ZoText& root, const ZoText& path, uint64_t limit, ZoData& contents) {
  if (root.GetSize() == 0 || path.GetSize() == 0) return false;
  if (std::strlen(path.GetTextEx()) != path.GetSize()) return false;  // a NUL inside the name
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter. It
  // returns null for a path that does not exist.
  std::unique_ptr<char, decltype(&std::free)> rootPath(realpath(root.GetTextEx(), nullptr), &std::free);
  std::unique_ptr<char, decltype(&std::free)> file(realpath(path.GetTextEx(), nullptr), &std::free);
  if (rootPath == nullptr || file == nullptr) return false;
  std::string prefix = rootPath.get();
  // With the closing slash, a root of /srv/www does not match /srv/www2/a. The root "/" already
  // ends in one and gets no second.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (std::strncmp(file.get(), prefix.c_str(), prefix.size()) != 0) return false;

  int fd;
  do {
    // The name is already resolved, so O_NOFOLLOW refuses a last part that has become a link since
    // then. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    fd = open(file.get(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ReportUnreadableFile(file.get(), errno);
    return false;
  }
  struct stat info;
  // Asked of the open descriptor, so the answer is about the file that will be read. Directories,
  // empty files and files above limit all count as failure.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            static_cast<uint64_t>(info.st_size) <= limit;
  if (ok) {
    const size_t size = static_cast<size_t>(info.st_size);
    ok = contents.SetBufferSize(size) && contents.GetAllocatedSize() >= size;
    size_t got = 0;
    // read may deliver less than asked, so the loop goes on until size bytes are there. A result
    // of 0 means the file became shorter after fstat, and a partial file is not passed on.
    while (ok && got < size) {
      const ssize_t n = read(fd, contents.GetData() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else got += static_cast<size_t>(n);
    }
    if (ok) contents.SetUsableDataSize(size);
  }
  close(fd);
  return ok;
}

bool ZospClient::processFileRequest(ZoText& path, bool nativePaths) {
  if (!unmarshallText(path) || !unmarshallFooter()) return false;
  if (nativePaths) FileToNativePath(path);
  ZoData contents;
  // The limit is the one for a single field, as the contents travel back as one.
  if (ReadFileBelowRoot(m_documentRoot, path, GetLimits().field, contents)) {
    return marshallHeader(ZOSP_FILE_REPLY, kZospVersion) && marshallRETCODE(true) && marshallData(contents) &&
           marshallFooter();
  }
  // The refusal carries no data part. Its sending result is dropped because the method returns
  // false here either way.
  marshallHeader(ZOSP_FILE_REPLY, kZospVersion) && marshallRETCODE(false) && marshallFooter();
  return false;
}

}  // namespace quorvel::net
