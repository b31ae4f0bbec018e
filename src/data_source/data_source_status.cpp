/*
 * Collects counts, times and settings pushed in through small setters and hands them out through
 * getters and a few derived figures. Each method after the constructor takes the one non-recursive
 * mutex itself, so none may call another while holding it; the averages therefore read the fields
 * directly. Two getters called in a row can straddle an update, so figures that must agree have to
 * be computed inside one method.
 */
#include "data_source/data_source_status.h"

#include "system/tick_clock.h"

namespace quorvel::data_source {

namespace {
using Lock = std::lock_guard<std::mutex>;
}

DataSourceStatus::DataSourceStatus(const ZoText& name, const ZoText& userName, const ZoText& typeName)
    : fName(name), fUserName(userName), fTypeName(typeName) {}

void DataSourceStatus::ConnectionOpened() {
  Lock lock(fLock);
  ++fOpenConnections;
}

void DataSourceStatus::ConnectionClosed() {
  Lock lock(fLock);
  // The first connect happens before the record exists, so the count may
  // already be 0; it never wraps.
  if (fOpenConnections > 0) --fOpenConnections;
  // Counted even when the open count was already 0, so closes can exceed the opens counted here.
  ++fClosedConnections;
}

void DataSourceStatus::RecordQuery(uint64_t milliseconds) {
  // The clock is read before the lock is taken, which keeps the locked part to plain arithmetic.
  const uint64_t now = GetTickCountEx();
  Lock lock(fLock);
  ++fQueries;
  fTotalQueryTime += milliseconds;
  if (milliseconds > fMaxQueryTime) fMaxQueryTime = milliseconds;
  // 0 means "no statement yet", so a tick of 0 is taken as 1.
  fLastQueryTime = now != 0 ? now : 1;
}

void DataSourceStatus::RecordRowSet(uint64_t rows) {
  Lock lock(fLock);
  if (rows > fMaxRowSetSize) fMaxRowSetSize = rows;
  fTotalRows += rows;
}

void DataSourceStatus::CountError() {
  Lock lock(fLock);
  ++fErrors;
}

void DataSourceStatus::SetInfo(const ZoText& info) {
  Lock lock(fLock);
  fInfo = info;
}

void DataSourceStatus::SetConnectionInfo(const ZoText& info) {
  Lock lock(fLock);
  fConnectionInfo = info;
}

void DataSourceStatus::SetThreadSafe(bool threadSafe) {
  Lock lock(fLock);
  fThreadSafe = threadSafe;
}

void DataSourceStatus::SetOuterJoinMode(int32_t mode) {
  Lock lock(fLock);
  fOuterJoinMode = mode;
}

void DataSourceStatus::SetColumnAliases(bool on) {
  Lock lock(fLock);
  fColumnAliases = on;
}

void DataSourceStatus::SetMaxConnections(uint64_t limit) {
  Lock lock(fLock);
  fMaxConnections = limit;
}

// The return value is built before the lock goes out of scope, so a text cannot change while it is
// being copied out.
#define QUORVEL_STATUS_GETTER(type, name, field) \
  type DataSourceStatus::name() const {          \
    Lock lock(fLock);                            \
    return field;                                \
  }
QUORVEL_STATUS_GETTER(ZoText, GetName, fName)
QUORVEL_STATUS_GETTER(ZoText, GetUserName, fUserName)
QUORVEL_STATUS_GETTER(ZoText, GetTypeName, fTypeName)
QUORVEL_STATUS_GETTER(ZoText, GetInfo, fInfo)
QUORVEL_STATUS_GETTER(ZoText, GetConnectionInfo, fConnectionInfo)
QUORVEL_STATUS_GETTER(bool, GetThreadSafe, fThreadSafe)
QUORVEL_STATUS_GETTER(uint64_t, GetMaxConnections, fMaxConnections)
QUORVEL_STATUS_GETTER(uint64_t, GetOpenConnections, fOpenConnections)
QUORVEL_STATUS_GETTER(uint64_t, GetClosedConnections, fClosedConnections)
QUORVEL_STATUS_GETTER(uint64_t, GetQueries, fQueries)
QUORVEL_STATUS_GETTER(uint64_t, GetMaxQueryTime, fMaxQueryTime)
QUORVEL_STATUS_GETTER(uint64_t, GetTotalQueryTime, fTotalQueryTime)
QUORVEL_STATUS_GETTER(uint64_t, GetMaxRowSetSize, fMaxRowSetSize)
QUORVEL_STATUS_GETTER(uint64_t, GetTotalRows, fTotalRows)
QUORVEL_STATUS_GETTER(uint64_t, GetErrors, fErrors)
QUORVEL_STATUS_GETTER(uint64_t, GetLastQueryTime, fLastQueryTime)
QUORVEL_STATUS_GETTER(bool, GetColumnAliases, fColumnAliases)
QUORVEL_STATUS_GETTER(int32_t, GetOuterJoinMode, fOuterJoinMode)
#undef QUORVEL_STATUS_GETTER

uint64_t DataSourceStatus::AverageQueryTime() const {
  Lock lock(fLock);
  // Integer division drops the fraction: 10 ms over 3 queries gives 3.
  return fQueries == 0 ? 0 : fTotalQueryTime / fQueries;
}

// The divisor is the number of queries, not of row sets, so statements without rows lower the
// result: 30 rows over 4 queries give 7.
uint64_t DataSourceStatus::AverageRowSetSize() const {
  Lock lock(fLock);
  return fQueries == 0 ? 0 : fTotalRows / fQueries;
}

uint32_t DataSourceStatus::MinutesIdle(uint32_t now) const {
  Lock lock(fLock);
  if (fLastQueryTime == 0) return 0;
  // Unsigned subtraction stays right when the 32-bit tick wraps: last 4294967000 and now 119704
  // differ by 120000, which is 2 minutes.
  return (now - static_cast<uint32_t>(fLastQueryTime)) / 60000u;
}

}  // namespace quorvel::data_source
