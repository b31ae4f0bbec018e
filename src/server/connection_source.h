#pragma once
// Where a worker's request takes its next ZOSP connection from: the
// listener's queue, reached directly or through the server's main object.
#include <memory>

#include "net/zosp_server.h"

namespace quorvel::server {

class ConnectionSource {
 public:
  virtual ~ConnectionSource() = default;
  // The next queued connection, waiting at most timeout milliseconds; null
  // when none came. The caller owns what it gets.
  virtual std::unique_ptr<net::ZospServer> GetNextConnection(unsigned timeout) = 0;
};

}  // namespace quorvel::server
