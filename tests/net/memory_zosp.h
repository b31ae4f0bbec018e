#pragma once
// ZOSP ends over memory: scripted input handed out in chunks of at most a
// given size, and every transport write recorded as one call. Input comes in
// segments, one per message the peer sends; a read never crosses into the
// next segment, as a lock-step peer sends nothing before it is answered.
#include <algorithm>
#include <string>
#include <vector>

#include "net/zosp_protocol.h"
#include "net/zosp_server.h"

namespace quorvel::test {

template <typename Base>
class MemoryTransport : public Base {
 public:
  explicit MemoryTransport(std::string input = "", size_t chunk = 4096) : chunk_(chunk) { AddInput(input); }

  unsigned SetReadWriteTimeout(unsigned milliseconds) override {
    const unsigned previous = timeout_;
    timeout_ = milliseconds;
    return previous;
  }

  // A new segment.
  void AddInput(const std::string& bytes) {
    input_ += bytes;
    ends_.push_back(input_.size());
  }
  // Every write call, in order.
  const std::vector<std::string>& Writes() const { return writes_; }
  std::string Written() const {
    std::string all;
    for (const std::string& w : writes_) all += w;
    return all;
  }
  size_t Unread() const { return input_.size() - consumed_; }
  size_t ReadCalls() const { return readCalls_; }
  // The transport accepts at most this many bytes per write from now on.
  void LimitWrites(size_t n) { writeLimit_ = n; }

 protected:
  long readFromTransport(void* data, unsigned long length) override {
    ++readCalls_;
    while (segment_ < ends_.size() && ends_[segment_] <= consumed_) ++segment_;
    const size_t end = segment_ < ends_.size() ? ends_[segment_] : input_.size();
    const size_t n = std::min({static_cast<size_t>(length), chunk_, end - consumed_});
    std::copy_n(input_.data() + consumed_, n, static_cast<char*>(data));
    consumed_ += n;
    return static_cast<long>(n);
  }
  long writeToTransport(const void* data, unsigned long length) override {
    const size_t n = std::min(static_cast<size_t>(length), writeLimit_);
    writes_.emplace_back(static_cast<const char*>(data), n);
    return static_cast<long>(n);
  }

 private:
  std::string input_;
  size_t chunk_;
  std::vector<size_t> ends_;
  size_t segment_ = 0;
  size_t consumed_ = 0;
  size_t readCalls_ = 0;
  size_t writeLimit_ = static_cast<size_t>(-1);
  std::vector<std::string> writes_;
  unsigned timeout_ = 0;
};

class MemoryProtocol : public MemoryTransport<net::ZospProtocol> {
 public:
  using MemoryTransport::MemoryTransport;
};

class MemoryZospServer : public MemoryTransport<net::ZospServer> {
 public:
  using MemoryTransport::MemoryTransport;
};

}  // namespace quorvel::test
