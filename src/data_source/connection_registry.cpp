/*
 * Keeps connection pools by key, numbers the connections and ends those taken out of use. A
 * destroyed record first gives back its id, then its connection goes through Close, which leaves
 * an abandoned one aside if it can and otherwise disconnects it. The two counting methods take the
 * registry lock before a pool's lock; finding, creating and removing pools do not take the
 * registry lock themselves.
 */
#include "data_source/connection_registry.h"

#include <chrono>

namespace quorvel::data_source {

// A steady clock does not jump when the system time is set, so differences between readings hold;
// a reading is no calendar time.
uint64_t PoolClock() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

PooledConnection::~PooledConnection() {
  // The connection points at the status record: it goes first.
  fConnection.reset();
  fStatus.reset();
}

size_t ConnectionPool::CountInUse() const {
  // Reservations count as used: 2 reserved and 3 busy records give 5.
  size_t inUse = fReserved;
  for (const auto& record : fConnections) inUse += record->fInUse ? 1 : 0;
  return inUse;
}

int32_t ConnectionIdAllocator::Allocate() {
  std::lock_guard<std::mutex> lock(fLock);
  if (!fReleased.empty()) {
    // The id released first is reused first: after 7 and then 4 come back, the next calls give 7,
    // 4 and then a new number.
    const int32_t id = fReleased.front();
    fReleased.pop_front();
    return id;
  }
  return fNext++;
}

// An id may be released only once per allocation, or two connections would get the same one.
void ConnectionIdAllocator::Release(int32_t id) {
  std::lock_guard<std::mutex> lock(fLock);
  fReleased.push_back(id);
}

ConnectionRegistry::ConnectionRegistry() : fPools(217, 3) {}

ConnectionRegistry::~ConnectionRegistry() {
  std::vector<ConnectionPool*> pools;
  fPools.ForEach([&](const ZoText&, ConnectionPool* pool) {
    pools.push_back(pool);
    return true;
  });
  // The map holds plain pointers, so it is emptied before the pools they point to are deleted.
  fPools.Clear();
  for (ConnectionPool* pool : pools) delete pool;
}

ConnectionPool* ConnectionRegistry::FindPool(const ZoText& key) {
  if (key.GetUsableDataSize() == 0) return nullptr;
  return fPools.Find(key.GetTextEx());
}

ConnectionPool* ConnectionRegistry::FindOrCreatePool(const ZoText& key) {
  if (key.GetUsableDataSize() == 0) return nullptr;
  ConnectionPool* pool = fPools.Find(key.GetTextEx());
  if (pool != nullptr) return pool;
  auto created = std::make_unique<ConnectionPool>();
  if (!fPools.Insert(key.GetTextEx(), created.get())) return fPools.Find(key.GetTextEx());
  // From here on the map's pointer is the only one kept; RemoveEmptyPools or the destructor
  // deletes the pool.
  return created.release();
}

void ConnectionRegistry::RemoveEmptyPools() {
  std::vector<ZoText> empty;
  fPools.ForEach([&](const ZoText& key, ConnectionPool* pool) {
    std::lock_guard<std::mutex> lock(pool->fLock);
    // A reservation keeps a pool alive although it has no connection yet. Keys are only collected
    // here, because deleting the pool now would destroy a mutex that is still held.
    if (pool->fConnections.empty() && pool->fReserved == 0) empty.push_back(key);
    return true;
  });
  for (const ZoText& key : empty) delete fPools.Remove(key.GetTextEx());
}

void ConnectionRegistry::DestroyConnection(std::unique_ptr<PooledConnection> record) {
  if (!record) return;
  fIds.Release(record->fId);
  // The status record stays in `record` and so outlives the connection that points at it.
  Close(std::move(record->fConnection));
}

void ConnectionRegistry::Close(std::unique_ptr<DataSource> connection) {
  if (!connection) return;
  if (connection->IsAbandoned()) {
    // Its status record goes; the thread it was abandoned to does not look
    // at it.
    connection->SetStatus(nullptr);
    // If it cannot be left aside, it is disconnected below like any other, already without its
    // status.
    if (DataSource::LeaveToAside(connection)) return;
  }
  connection->Disconnect(true);
}

void ConnectionRegistry::DestroyConnections(PooledConnectionList& records) {
  for (auto& record : records) DestroyConnection(std::move(record));
  records.clear();
}

size_t ConnectionRegistry::TotalConnections() {
  // Registry first, then pool: taking the two in the opposite order elsewhere could deadlock.
  // Pools are locked one after another, so the total is not a picture of a single moment.
  std::lock_guard<std::recursive_mutex> registry(fLock);
  size_t total = 0;
  ForEachPool([&](const ZoText&, ConnectionPool& pool) {
    std::lock_guard<std::mutex> lock(pool.fLock);
    total += pool.fConnections.size();
  });
  return total;
}

size_t ConnectionRegistry::CountPoolConnections(const ZoText& key) {
  std::lock_guard<std::recursive_mutex> registry(fLock);
  ConnectionPool* pool = FindPool(key);
  if (pool == nullptr) return 0;
  std::lock_guard<std::mutex> lock(pool->fLock);
  return pool->fConnections.size();
}

}  // namespace quorvel::data_source
