#pragma once
// The statistics record of one pooled connection: its identity, its
// settings from the configuration table and its counters. Every field is
// read and written under the record's own lock, the innermost lock of the
// data sources.
#include <cstdint>
#include <mutex>

#include "string/zo_text.h"

namespace quorvel::data_source {

class DataSourceStatus {
 public:
  DataSourceStatus(const ZoText& name, const ZoText& userName, const ZoText& typeName);
  DataSourceStatus(const DataSourceStatus&) = delete;
  DataSourceStatus& operator=(const DataSourceStatus&) = delete;

  void ConnectionOpened();
  void ConnectionClosed();
  void RecordQuery(uint64_t milliseconds);
  void RecordRowSet(uint64_t rows);
  void CountError();
  void SetInfo(const ZoText& info);
  void SetConnectionInfo(const ZoText& info);
  void SetThreadSafe(bool threadSafe);
  void SetOuterJoinMode(int32_t mode);
  void SetColumnAliases(bool on);
  void SetMaxConnections(uint64_t limit);

  ZoText GetName() const;
  ZoText GetUserName() const;
  ZoText GetTypeName() const;
  ZoText GetInfo() const;
  ZoText GetConnectionInfo() const;
  bool GetThreadSafe() const;
  uint64_t GetMaxConnections() const;
  uint64_t GetOpenConnections() const;
  uint64_t GetClosedConnections() const;
  uint64_t GetQueries() const;
  uint64_t GetMaxQueryTime() const;
  uint64_t GetTotalQueryTime() const;
  uint64_t GetMaxRowSetSize() const;
  uint64_t GetTotalRows() const;
  uint64_t GetErrors() const;
  uint64_t GetLastQueryTime() const;
  bool GetColumnAliases() const;
  int32_t GetOuterJoinMode() const;
  // Total time / queries, total rows / queries; 0 before the first query.
  uint64_t AverageQueryTime() const;
  uint64_t AverageRowSetSize() const;
  // Whole minutes since the last statement ended (32-bit tick arithmetic);
  // 0 before the first.
  uint32_t MinutesIdle(uint32_t now) const;

 private:
  mutable std::mutex fLock;
  ZoText fName;
  ZoText fUserName;
  ZoText fTypeName;
  ZoText fInfo;
  ZoText fConnectionInfo;
  bool fThreadSafe = true;
  uint64_t fMaxConnections = 0;
  uint64_t fOpenConnections = 0;
  uint64_t fClosedConnections = 0;
  uint64_t fQueries = 0;
  uint64_t fMaxQueryTime = 0;
  uint64_t fTotalQueryTime = 0;
  uint64_t fMaxRowSetSize = 0;
  uint64_t fTotalRows = 0;
  uint64_t fErrors = 0;
  uint64_t fLastQueryTime = 0;
  bool fColumnAliases = false;
  int32_t fOuterJoinMode = 0;
};

}  // namespace quorvel::data_source
