/*
 * Stand-in for "libssl.so" in front of OpenSSL 3. The embedded HTTP
 * listener's library loads libssl.so by name and looks up
 * SSL_get_peer_certificate, which OpenSSL 3 only offers as a macro for
 * SSL_get1_peer_certificate; without that one name its TLS set-up fails.
 * Every other name is found in the real libssl, which this library needs.
 */
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

__attribute__((visibility("default"))) X509* SSL_get_peer_certificate(const SSL* ssl) {
  return SSL_get1_peer_certificate(ssl);
}
