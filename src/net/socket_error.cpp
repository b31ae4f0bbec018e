/*
 * Translates between errno values and Winsock numbers by searching one table in either direction.
 * Several errno values share a Winsock number, so going there and back can yield a different errno
 * than the one put in.
 */
#include "net/socket_error.h"

#include <cerrno>
#include <cstddef>

namespace quorvel::net {

namespace {

struct ErrorPair {
  int error;
  unsigned winsock;
};

// Order matters for the reverse search, which takes the first match: WSAEACCES gives EACCES rather
// than EPERM, and WSAECONNRESET gives ECONNRESET rather than EPIPE.
constexpr ErrorPair kErrors[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

}  // namespace

unsigned WinsockErrorFromErrno(int error) {
  // The two names may differ between platforms, and the table lists only EAGAIN.
  if (error == EWOULDBLOCK) error = EAGAIN;
  for (const ErrorPair& pair : kErrors) {
    if (pair.error == error) return pair.winsock;
  }
  // An unlisted errno of 2 becomes 10002; zero and negative values become 10000.
  return 10000u + static_cast<unsigned>(error > 0 ? error : 0);
}

int ErrnoFromWinsockError(unsigned error) {
  for (const ErrorPair& pair : kErrors) {
    if (pair.winsock == error) return pair.error;
  }
  // Numbers made by the fallback above, such as 10002, are not in the table and end here too.
  return 0;
}

}  // namespace quorvel::net
