#pragma once
// Whether a server speaks TLS from its first byte (an implicit-TLS port
// such as IMAPS 993 or POP3S 995), asked on a connection of its own so that
// a session on another connection is never disturbed by the question.

namespace quorvel::net {

// Connects to address (dotted IPv4) and port, sends a TLS ClientHello and
// waits at most ms for the answer: true when it is a TLS record (a
// handshake or an alert). A server that says anything else, nothing, or
// cannot be reached gives false.
bool SpeaksTls(const char* address, unsigned short port, unsigned ms);

}  // namespace quorvel::net
