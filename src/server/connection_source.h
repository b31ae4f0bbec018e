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
  // A connection whose request was answered whole: the connector may send
  // its next request on it. Sources that cannot wait for one close it.
  virtual void KeepConnection(std::unique_ptr<net::ZospServer> connection) { connection.reset(); }
};

}  // namespace quorvel::server
