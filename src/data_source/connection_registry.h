#pragma once
// The connection pools of the data-source service: one pool per pool key
// ("1868849763.Sales"), each a list of pooled connections with the most
// recently returned one in front, and the numbers that identify the
// connections to the statistics and administration tags.
//
// Lock order: the registry lock, then one pool lock at a time; connections
// are destroyed only after both are released.
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "data_source/data_source.h"
#include "data_source/data_source_status.h"
#include "string/zo_text.h"
#include "variable/text_hash_map.h"

namespace quorvel::data_source {

// A millisecond clock that neither wraps nor jumps.
uint64_t PoolClock();

struct PooledConnection {
  bool fInUse = true;
  // The user reference of the request that created or last took the
  // connection; the statistics show only its digest.
  ZoText fUserReference;
  int32_t fId = 0;
  uint64_t fLifetime = 0;  // milliseconds an idle connection may stay
  uint64_t fLastUsed = 0;
  uint64_t fCreated = 0;
  // Closed by an administrator while a request held it: destroyed when
  // that request gives it back.
  bool fCloseWhenReturned = false;
  std::unique_ptr<DataSource> fConnection;
  std::unique_ptr<DataSourceStatus> fStatus;

  ~PooledConnection();
};

using PooledConnectionList = std::vector<std::unique_ptr<PooledConnection>>;

struct ConnectionPool {
  std::mutex fLock;
  std::list<std::unique_ptr<PooledConnection>> fConnections;
  // Connections being opened for requests that the pool's limit admitted;
  // they count as in use.
  uint32_t fReserved = 0;
  // The data source's GLOBALPOOL setting is not 0.
  bool fGlobal = false;
  // When a connection of the pool last came back with its link lost.
  uint64_t fLinkLostAt = 0;

  size_t CountInUse() const;
};

// Connection numbers: the oldest released number first, else the next new
// one (from 10).
class ConnectionIdAllocator {
 public:
  int32_t Allocate();
  void Release(int32_t id);

 private:
  std::mutex fLock;
  int32_t fNext = 10;
  std::deque<int32_t> fReleased;
};

class ConnectionRegistry {
 public:
  ConnectionRegistry();
  ~ConnectionRegistry();
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // The registry lock; re-entrant.
  std::recursive_mutex& Lock() { return fLock; }
  // Under the registry lock: the pool of a key, or null (an empty key finds
  // nothing).
  ConnectionPool* FindPool(const ZoText& key);
  ConnectionPool* FindOrCreatePool(const ZoText& key);
  // Calls f(key, pool) for every pool in table order (registry lock held
  // by the caller).
  template <class F>
  void ForEachPool(F f) {
    fPools.ForEach([&](const ZoText& key, ConnectionPool* pool) {
      f(key, *pool);
      return true;
    });
  }
  // Removes the pools that hold no connection and no reservation (registry
  // lock held by the caller, no pool lock).
  void RemoveEmptyPools();

  ConnectionIdAllocator& Ids() { return fIds; }
  // Destroys the records: releases their numbers and closes their
  // connections (no lock held).
  void DestroyConnections(PooledConnectionList& records);
  void DestroyConnection(std::unique_ptr<PooledConnection> record);
  // Disconnects and deletes a connection; one whose alive probe has not
  // come back is left to that probe's thread, which may still be inside
  // its driver and frees it when it returns.
  static void Close(std::unique_ptr<DataSource> connection);

  size_t TotalConnections();
  size_t CountPoolConnections(const ZoText& key);

 private:
  std::recursive_mutex fLock;
  TextHashMap<ConnectionPool*> fPools;
  ConnectionIdAllocator fIds;
};

}  // namespace quorvel::data_source
