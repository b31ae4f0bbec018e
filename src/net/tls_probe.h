#pragma once
// Whether a server speaks TLS from its first byte (an implicit-TLS port
// such as IMAPS 993 or POP3S 995), asked on a connection of its own so that
// a session on another connection is never disturbed by the question.

#include <string>

namespace quorvel::net {

// Connects to address (dotted IPv4) and port, sends a TLS ClientHello and
// waits at most ms for the answer: true when it is a TLS record (a
// handshake or an alert). A server that says anything else, nothing, or
// cannot be reached gives false.
bool SpeaksTls(const char* address, unsigned short port, unsigned ms);

// Why a TLS client would refuse the server at host and port, in words an
// administrator can act on ("the server's certificate was refused: ..."),
// checked against the system's authorities (and the file LDAPTLS_CACERT
// names, as libldap does) with the host name; empty when the handshake and
// the check pass, or when the server cannot be reached within ms.
std::string TlsRefusal(const char* host, unsigned short port, unsigned ms);

}  // namespace quorvel::net
