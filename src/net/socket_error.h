#pragma once
// Socket failures are reported with the Winsock error numbers that the
// messages and callers of the network code know; errno values are mapped.

namespace quorvel::net {

constexpr unsigned WSAEINTR = 10004;
constexpr unsigned WSAEBADF = 10009;
constexpr unsigned WSAEACCES = 10013;
constexpr unsigned WSAEFAULT = 10014;
constexpr unsigned WSAEINVAL = 10022;
constexpr unsigned WSAEMFILE = 10024;
constexpr unsigned WSAEWOULDBLOCK = 10035;
constexpr unsigned WSAEINPROGRESS = 10036;
constexpr unsigned WSAEALREADY = 10037;
constexpr unsigned WSAENOTSOCK = 10038;
constexpr unsigned WSAEDESTADDRREQ = 10039;
constexpr unsigned WSAEMSGSIZE = 10040;
constexpr unsigned WSAEPROTOTYPE = 10041;
constexpr unsigned WSAENOPROTOOPT = 10042;
constexpr unsigned WSAEPROTONOSUPPORT = 10043;
constexpr unsigned WSAESOCKTNOSUPPORT = 10044;
constexpr unsigned WSAEOPNOTSUPP = 10045;
constexpr unsigned WSAEPFNOSUPPORT = 10046;
constexpr unsigned WSAEAFNOSUPPORT = 10047;
constexpr unsigned WSAEADDRINUSE = 10048;
constexpr unsigned WSAEADDRNOTAVAIL = 10049;
constexpr unsigned WSAENETDOWN = 10050;
constexpr unsigned WSAENETUNREACH = 10051;
constexpr unsigned WSAENETRESET = 10052;
constexpr unsigned WSAECONNABORTED = 10053;
constexpr unsigned WSAECONNRESET = 10054;
constexpr unsigned WSAENOBUFS = 10055;
constexpr unsigned WSAEISCONN = 10056;
constexpr unsigned WSAENOTCONN = 10057;
constexpr unsigned WSAESHUTDOWN = 10058;
constexpr unsigned WSAETOOMANYREFS = 10059;
constexpr unsigned WSAETIMEDOUT = 10060;
constexpr unsigned WSAECONNREFUSED = 10061;
constexpr unsigned WSAELOOP = 10062;
constexpr unsigned WSAENAMETOOLONG = 10063;
constexpr unsigned WSAEHOSTDOWN = 10064;
constexpr unsigned WSAEHOSTUNREACH = 10065;

// The Winsock number of an errno value; values without one map to
// 10000 + errno, so that nothing is reported as success.
unsigned WinsockErrorFromErrno(int error);

// The errno value behind a Winsock number, for messages (strerror); 0 when
// there is none.
int ErrnoFromWinsockError(unsigned error);

}  // namespace quorvel::net
