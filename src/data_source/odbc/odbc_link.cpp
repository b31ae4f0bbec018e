// The network link of an ODBC connection: which TCP socket of the process
// carries it, and the cancel that cuts it when the server takes no cancel
// (a hung host), so that a statement waiting for that server ends at its
// request's limit.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_source/odbc/odbc_data_source.h"
#include "system/event_log.h"

namespace quorvel::data_source::odbc {

namespace {

// How long a cancel may wait for the server before the link is cut.
constexpr unsigned kCancelGraceMilliseconds = 1000;

// The port of a TCP address; 0 for any other kind.
unsigned PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// The descriptor of the process's TCP socket from localPort to serverPort;
// -1 when there is none. A pair of ports names one link while it is open.
int FindTcpSocket(unsigned localPort, unsigned serverPort) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        PortOf(local) != localPort ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        PortOf(peer) != serverPort)
      continue;
    found = static_cast<int>(fd);
    break;
  }
  ::closedir(fds);
  return found;
}

}  // namespace

void ODBCDataSource::ReadLinkPorts() {
  fLinkLocalPort = fLinkServerPort = 0;
  // The server tells the two ports of the connection; a local socket (no
  // ports) or a DBMS that cannot tell leaves them unknown.
  const char* sql = nullptr;
  if (IsPostgreSQL()) {
    sql = "SELECT inet_client_port() || ':' || inet_server_port()";
  } else if (IsMySQL() || fDBMSName.FirstNEquals("MariaDB", 7, false)) {
    sql = "SELECT CONCAT(SUBSTRING_INDEX(HOST, ':', -1), ':', @@port) FROM information_schema.PROCESSLIST "
          "WHERE ID = CONNECTION_ID()";
  }
  ZoText ports;
  if (sql == nullptr || !RunForText(sql, &ports)) return;
  unsigned local = 0, server = 0;
  if (std::sscanf(ports.GetTextEx(), "%u:%u", &local, &server) != 2 || local > 65535 || server > 65535) return;
  fLinkLocalPort = local;
  fLinkServerPort = server;
}

void ODBCDataSource::DoCancel() {
  if (fStatement == SQL_NULL_HSTMT) return;
  // SQLCancel waits until the server took the cancel, which a hung host
  // never does: it runs aside. When it has not come back after a short
  // grace, the connection is left to it (its handles stay valid until it
  // returns) and the statement's link is cut, which ends the statement's
  // wait for that server. The statement's thread frees nothing before this
  // call returns: the running statement is unregistered only after it.
  const SQLHSTMT statement = fStatement;
  const auto cancel = StartAside("the cancel", [statement] {
    SQLCancel(statement);
    return true;
  });
  if (!cancel) {
    SQLCancel(statement);
    return;
  }
  bool ignored = false;
  if (WaitAside(cancel, kCancelGraceMilliseconds, ignored) || !AbandonTo(cancel)) return;
  const int fd = fLinkLocalPort != 0 ? FindTcpSocket(fLinkLocalPort, fLinkServerPort) : -1;
  if (fd < 0) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Data source %s: the server did not take the cancel within %u ms, and the connection's link "
                      "is not known; the statement waits for the server",
                      fName.GetTextEx(), kCancelGraceMilliseconds);
    return;
  }
  if (::shutdown(fd, SHUT_RDWR) != 0) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Data source %s: the server did not take the cancel within %u ms, and its link could not be "
                      "cut (%s); the statement waits for the server",
                      fName.GetTextEx(), kCancelGraceMilliseconds, std::strerror(errno));
    return;
  }
  ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                    "Data source %s: the server did not take the cancel within %u ms; the statement's link to it "
                    "was cut",
                    fName.GetTextEx(), kCancelGraceMilliseconds);
}

}  // namespace quorvel::data_source::odbc
