#pragma once
// ZOSP messages written out byte by byte from the wire format, for checking
// both ends against. Escapes and text are kept in separate literals so that
// no hex escape swallows a following letter.
#include <string>

namespace quorvel::test {

template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// Request (type 1): file time 0x5F5E1000, posted body "a=1", the 25
// attributes in id order; QUERY_STRING "x=1", PATH_INFO "/app/p.zml",
// PATH_TRANSLATED "/web/app/p.zml", REQUEST_METHOD "POST", REMOTE_PASSWD
// "secret", HTTP_COOKIE "a=1; QuorvelClient=web1", all others empty.
inline std::string GoldenRequest() {
  return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x01"
               "\x5F\x5E\x10\x00"
               "\x00\x00\x00\x03" "a=1"
               "\x00\x00\x00\x0C" "QUERY_STRING" "\x00\x00\x00\x03" "x=1"
               "\x00\x00\x00\x09" "PATH_INFO" "\x00\x00\x00\x0A" "/app/p.zml"
               "\x00\x00\x00\x0F" "PATH_TRANSLATED" "\x00\x00\x00\x0E" "/web/app/p.zml"
               "\x00\x00\x00\x0E" "REQUEST_METHOD" "\x00\x00\x00\x04" "POST"
               "\x00\x00\x00\x0B" "REMOTE_HOST" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0C" "REMOTE_IDENT" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0B" "REMOTE_USER" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0D" "REMOTE_PASSWD" "\x00\x00\x00\x06" "secret"
               "\x00\x00\x00\x0B" "REMOTE_NAME" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0B" "REMOTE_PORT" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0B" "SERVER_NAME" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0B" "SERVER_PORT" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0B" "SCRIPT_NAME" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0C" "HTTP_REFERER" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0F" "HTTP_USER_AGENT" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0C" "CONTENT_TYPE" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0E" "CONTENT_LENGTH" "\x00\x00\x00\x00"
               "\x00\x00\x00\x06" "PLUGIN" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0B" "REMOTE_ADDR" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0B" "HTTP_COOKIE" "\x00\x00\x00\x17" "a=1; QuorvelClient=web1"
               "\x00\x00\x00\x0B" "COMMANDLINE" "\x00\x00\x00\x00"
               "\x00\x00\x00\x09" "HTTP_FROM" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0B" "HTTP_ACCEPT" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0A" "SOAPACTION" "\x00\x00\x00\x00"
               "\x00\x00\x00\x0A" "FULLHEADER" "\x00\x00\x00\x00"
               "END!");
}

// File request (type 2) for "/etc/inc.txt".
inline std::string GoldenFileRequest() {
  return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x02" "\x00\x00\x00\x0C" "/etc/inc.txt" "END!");
}

// File reply (type 3) with the contents "hello", and one for a missing file.
inline std::string GoldenFileReply() {
  return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x03" "\x00\x00\x00\x01" "\x00\x00\x00\x05" "hello" "END!");
}
inline std::string GoldenFileReplyMissing() {
  return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x03" "\x00\x00\x00\x00" "END!");
}

// Body data (type 4) "<p>hi</p>".
inline std::string GoldenBody() {
  return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x04" "\x00\x00\x00\x09" "<p>hi</p>" "END!");
}

// Header block (type 6) "Status: 200\r\n".
inline std::string GoldenHeader() {
  return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x06" "\x00\x00\x00\x0D" "Status: 200\r\n" "END!");
}

// End (type 7).
inline std::string GoldenEnd() { return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x07" "END!"); }

// Acknowledgements of a header block and of a body piece.
inline std::string GoldenAckHeader() {
  return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x06" "\x00\x00\x00\x01" "END!");
}
inline std::string GoldenAckBody() {
  return Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x04" "\x00\x00\x00\x01" "END!");
}

}  // namespace quorvel::test
