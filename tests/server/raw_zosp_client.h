#pragma once
// A ZOSP connector written only from the wire format, on plain POSIX
// sockets: it shares no code with the server's protocol classes, so the two
// can only agree through the bytes.
//
//   message = "ZOSP" version(u32) type(u32) fields... "END!"
//   u32 big-endian; text/data = u32 length + bytes; retcode = u32 (1/0)
//   1 request: u32 file time, data body, 25 x (text name, text value)
//   2 file request: text path        3 file reply: retcode found [data]
//   4 body: text                     6 head: text        7 end: nothing
//   acknowledgement of 4 and 6: header of that type, retcode 1, footer
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rawzosp {

constexpr uint32_t kVersion = 0xFFFDFFFDu;

inline std::string U32(uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  return std::string(bytes, 4);
}

inline std::string Text(const std::string& text) { return U32(static_cast<uint32_t>(text.size())) + text; }

inline std::string Header(uint32_t type, uint32_t version = kVersion) { return "ZOSP" + U32(version) + U32(type); }

inline const char* const kAttributeNames[25] = {
    "QUERY_STRING", "PATH_INFO",    "PATH_TRANSLATED", "REQUEST_METHOD", "REMOTE_HOST",
    "REMOTE_IDENT", "REMOTE_USER",  "REMOTE_PASSWD",   "REMOTE_NAME",    "REMOTE_PORT",
    "SERVER_NAME",  "SERVER_PORT",  "SCRIPT_NAME",     "HTTP_REFERER",   "HTTP_USER_AGENT",
    "CONTENT_TYPE", "CONTENT_LENGTH", "PLUGIN",        "REMOTE_ADDR",    "HTTP_COOKIE",
    "COMMANDLINE",  "HTTP_FROM",    "HTTP_ACCEPT",     "SOAPACTION",     "FULLHEADER",
};

inline std::string Request(const std::map<std::string, std::string>& attributes, const std::string& body = "",
                           uint32_t fileTime = 0) {
  std::string message = Header(1) + U32(fileTime) + Text(body);
  for (const char* name : kAttributeNames) {
    const auto it = attributes.find(name);
    message += Text(name) + Text(it != attributes.end() ? it->second : "");
  }
  return message + "END!";
}

inline std::string Acknowledge(uint32_t type) { return Header(type) + U32(1) + "END!"; }

inline std::string FileReply(bool found, const std::string& contents) {
  return Header(3) + U32(found ? 1 : 0) + (found ? Text(contents) : "") + "END!";
}

struct Message {
  uint32_t type = 0;
  uint32_t version = 0;
  std::string text;
};

class Client {
 public:
  ~Client() { Close(); }

  // Connects to 127.0.0.1:port, from the local address from when given.
  bool Connect(uint16_t port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    return connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Exactly n bytes within the time limit.
  bool Read(size_t n, std::string& out, int timeoutMs) {
    out.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd entry{fd_, POLLIN, 0};
      if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
      char block[4096];
      const ssize_t got = recv(fd_, block, std::min(sizeof block, n - out.size()), 0);
      if (got <= 0) return false;
      out.append(block, static_cast<size_t>(got));
    }
    return true;
  }

  bool ReadU32(uint32_t& value, int timeoutMs) {
    std::string bytes;
    if (!Read(4, bytes, timeoutMs)) return false;
    value = (uint32_t(uint8_t(bytes[0])) << 24) | (uint32_t(uint8_t(bytes[1])) << 16) |
            (uint32_t(uint8_t(bytes[2])) << 8) | uint32_t(uint8_t(bytes[3]));
    return true;
  }

  // One message from the server, footer checked.
  bool ReadMessage(Message& message, int timeoutMs = 5000) {
    std::string magic;
    if (!Read(4, magic, timeoutMs) || magic != "ZOSP") return false;
    if (!ReadU32(message.version, timeoutMs) || !ReadU32(message.type, timeoutMs)) return false;
    message.text.clear();
    if (message.type == 2 || message.type == 4 || message.type == 6) {
      uint32_t length = 0;
      if (!ReadU32(length, timeoutMs) || !Read(length, message.text, timeoutMs)) return false;
    }
    std::string footer;
    return Read(4, footer, timeoutMs) && footer == "END!";
  }

  // Serves the answer of one request: acknowledges 6 and 4, answers 2 with
  // the files given (missing ones as not found), stops after 7.
  bool Converse(std::vector<Message>& messages, const std::map<std::string, std::string>& files = {}) {
    for (;;) {
      Message message;
      if (!ReadMessage(message)) return false;
      messages.push_back(message);
      if (message.type == 7) return true;
      if (message.type == 4 || message.type == 6) {
        if (!Send(Acknowledge(message.type))) return false;
      } else if (message.type == 2) {
        const auto it = files.find(message.text);
        if (!Send(FileReply(it != files.end(), it != files.end() ? it->second : ""))) return false;
      } else {
        return false;
      }
    }
  }

  // The server closed (or reset) the connection and sent nothing first.
  bool ClosedWithoutAByte(int timeoutMs = 5000) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return false;
    char byte = 0;
    const ssize_t n = recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace rawzosp
