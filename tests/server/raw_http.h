#pragma once
// A browser's connection written by hand: sends bytes as they stand and reads
// whole responses (the head, then a body of the given length, in chunks, or
// up to the close), each wait bounded, so tests see exactly what the
// listener did with the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace quorvel::test {

class RawHttpConnection {
 public:
  struct Response {
    bool complete = false;  // the whole head and body came
    std::string head;       // status line and fields, up to the empty line
    std::string body;       // without the chunk framing
    bool chunked = false;
  };

  explicit RawHttpConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawHttpConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }

  // One response (to a HEAD request: the head alone); waits at most seconds
  // for each piece of it.
  Response Read(int seconds = 20, bool headOnly = false) {
    Response response;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(seconds)) return response;
    }
    response.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    const std::string length = Field(response.head, "Content-Length");
    response.chunked = Field(response.head, "Transfer-Encoding") == "chunked";
    if (headOnly) {
      // nothing follows the head
    } else if (response.chunked) {
      for (;;) {
        size_t line;
        while ((line = buffer_.find("\r\n")) == std::string::npos) {
          if (!Fill(seconds)) return response;
        }
        const size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
        while (buffer_.size() < line + 2 + size + 2) {
          if (!Fill(seconds)) return response;
        }
        response.body += buffer_.substr(line + 2, size);
        buffer_.erase(0, line + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (!length.empty()) {
      const size_t size = std::strtoul(length.c_str(), nullptr, 10);
      while (buffer_.size() < size) {
        if (!Fill(seconds)) return response;
      }
      response.body = buffer_.substr(0, size);
      buffer_.erase(0, size);
    } else {
      while (Fill(seconds)) {
      }
      if (!closed_) return response;
      response.body.swap(buffer_);
    }
    response.complete = true;
    return response;
  }

  // Whether the listener closed the connection within seconds (anything
  // that arrives meanwhile is kept for the next Read).
  bool ClosedWithin(int seconds) {
    while (Fill(seconds)) {
    }
    return closed_;
  }

  // The value of a field of a head, compared without regard to case; empty
  // when absent.
  static std::string Field(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ":";
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      if (strncasecmp(head.c_str() + at, key.c_str(), key.size()) != 0) continue;
      size_t start = at + key.size();
      while (start < head.size() && head[start] == ' ') ++start;
      return head.substr(start, head.find("\r\n", start) - start);
    }
    return "";
  }

 private:
  // False on a time-out or at the close.
  bool Fill(int seconds) {
    if (fd_ < 0 || closed_) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, seconds * 1000) <= 0) return false;
    char block[4096];
    const ssize_t n = recv(fd_, block, sizeof block, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(block, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
};

}  // namespace quorvel::test
