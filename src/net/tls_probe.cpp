/*
 * Answers two questions about a remote TLS server, each over a short-lived connection of its own.
 * SpeaksTls sends a hello that ClientHello produces in memory and looks at the first two bytes of
 * the answer, so no handshake is completed. TlsRefusal connects through ConnectTo, runs a real
 * handshake and turns a failure or a bad certificate verdict into text. Both connect on a
 * non-blocking socket, with Await holding that wait to a deadline taken at the start.
 */
#include "net/tls_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>

#include "posix/unique_descriptor.h"

namespace quorvel::net {

namespace {

struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

using Descriptor = UniqueDescriptor;

// The bytes of a ClientHello as OpenSSL writes it (nothing is sent here).
std::string ClientHello() {
  std::unique_ptr<SSL_CTX, ContextDeleter> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return std::string();
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context.get()));
  if (!ssl) return std::string();
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    // BIO_free accepts null, so whichever of the two was created is released; until SSL_set_bio
    // neither has another owner.
    BIO_free(in);
    BIO_free(out);
    return std::string();
  }
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both now
  SSL_set_connect_state(ssl.get());
  // The input BIO is empty, so the handshake stops after writing its first message; the failure it
  // returns is expected and not looked at.
  SSL_do_handshake(ssl.get());  // wants to read: the hello is written
  char* data = nullptr;
  // The pointer leads into the output BIO, which is freed with the SSL on return, so the bytes are
  // copied into the string.
  const long length = BIO_get_mem_data(out, &data);
  return length > 0 && data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// Waits for the descriptor until the deadline; false when it passed.
bool Await(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Computed anew on each round, so a signal that interrupts poll does not extend the wait. With
    // 0.6 ms left the count is 0 and the wait ends.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int rc = poll(&entry, 1, static_cast<int>(left.count()));
    // Also reached for an error or hang-up on the socket, so callers still have to look at
    // SO_ERROR or at what recv returns.
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

// A connected socket to the first IPv4 address of host, or -1.
int ConnectTo(const char* host, unsigned short port, std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) return -1;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A non-blocking connect normally reports EINPROGRESS; the socket turns writable once the
  // attempt is over, failed or not, and SO_ERROR then tells which.
  if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINPROGRESS || !Await(fd, POLLOUT, deadline) ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

std::string TlsRefusal(const char* host, unsigned short port, unsigned ms) {
  if (host == nullptr) return std::string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  Descriptor fd(ConnectTo(host, port, deadline));
  if (fd.Get() < 0) return std::string();
  // The handshake runs blocking, each wait bounded by what is left.
  const int flags = fcntl(fd.Get(), F_GETFL);
  // On a non-blocking descriptor SSL_connect would return as soon as it had to wait, which would
  // read below as a failed handshake.
  if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::string();
  timeval wait{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);

  std::unique_ptr<SSL_CTX, ContextDeleter> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return std::string();
  SSL_CTX_set_default_verify_paths(context.get());
  if (const char* authorities = std::getenv("LDAPTLS_CACERT"))
    SSL_CTX_load_verify_locations(context.get(), authorities, nullptr);
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context.get()));
  if (!ssl) return std::string();
  SSL_set_tlsext_host_name(ssl.get(), host);
  // The name sent in the hello does not by itself check anything; this makes a certificate issued
  // for another name fail verification.
  SSL_set1_host(ssl.get(), host);
  SSL_set_fd(ssl.get(), fd.Get());
  // OpenSSL's error queue belongs to the thread and may hold entries of earlier work; once
  // emptied, the oldest entry read after a failure is this handshake's.
  ERR_clear_error();
  if (SSL_connect(ssl.get()) != 1) {
    char text[256] = "no TLS answer";
    const unsigned long error = ERR_get_error();
    if (error != 0) ERR_error_string_n(error, text, sizeof text);
    ERR_clear_error();
    return std::string("the TLS handshake failed: ") + text;
  }
  // No verify mode is set, and a client's default lets the handshake finish with a certificate
  // that fails, so the verdict has to be read separately.
  const long verdict = SSL_get_verify_result(ssl.get());
  if (verdict == X509_V_OK) return std::string();
  return std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verdict);
}

bool SpeaksTls(const char* address, unsigned short port, unsigned ms) {
  const std::string hello = ClientHello();
  if (hello.empty() || address == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) return false;
  Descriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return false;
  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS || !Await(fd.Get(), POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  if (send(fd.Get(), hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) return false;
  unsigned char answer[2];
  size_t have = 0;
  // The two bytes may arrive separately. A POP3 greeting starting "+OK" gives 43 and 79 and so
  // false, while a TLS 1.2 server hello starts 22, 3.
  while (have < sizeof answer) {
    if (!Await(fd.Get(), POLLIN, deadline)) return false;
    const ssize_t n = recv(fd.Get(), answer + have, sizeof answer - have, 0);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  // A record of the handshake (22) or an alert (21), protocol major 3.
  return (answer[0] == 22 || answer[0] == 21) && answer[1] == 3;
}

}  // namespace quorvel::net
