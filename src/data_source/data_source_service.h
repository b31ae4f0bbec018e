#pragma once
// The server service that owns every database connection of the process.
// Before a data-source action runs, the request asks for a connection that
// fits the action (GetDataSource): an idle pooled one that the action
// accepts, or a new one, waiting while the data source's connection limit
// is reached. After use the request gives it back (ReleaseDataSource); it
// stays idle for the data-source life and is closed by the service's
// maintenance when it stayed idle longer. The service also owns the
// data-source configuration table ("dsconfig.ini"), the statistics link and
// the per-connection status records that the statistics and administration
// tags read.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "data_source/connection_registry.h"
#include "data_source/data_source.h"
#include "data_source/data_source_kind.h"
#include "request/request_data_sources.h"
#include "string/zo_text.h"
#include "system/service.h"
#include "variable/array.h"
#include "zaf/action.h"

namespace quorvel {
class ApplicationLog;
class Request;
class ServerStatistics;
}  // namespace quorvel

namespace quorvel::data_source {

// Rows of the configuration table.
enum ConfigRow : int {
  kConfigType = 0,
  kConfigMaxConnections = 1,
  kConfigSingleThreaded = 2,
  kConfigSQL92OuterJoins = 3,
  kConfigColumnAliases = 4,
  kConfigGlobalPool = 5,
};

class DataSourceService : public Service, public RequestDataSources {
 public:
  // The application log receives the "[Expired] ..." lines (none without).
  explicit DataSourceService(ApplicationLog* log = nullptr);
  ~DataSourceService() override;

  // The kinds of data source the connections are made by; start-up fills
  // them before Initialize.
  DataSourceKinds& Kinds() { return fKinds; }

  bool Initialize() override;
  // Statistics to 0, every connection closed (also those in use).
  bool Deinitialize() override;
  // Closes the connections idle longer than their lifetime.
  bool DoMaintenance() override { return Work(); }
  bool Work();

  // ---- connections for requests ----
  // A connection for the action, or null: when the action needs none, or
  // with the errors recorded on the request.
  DataSource* GetDataSource(const DataSourceUse* specification, Request* request);
  // Gives a connection back to its pool as idle (or closes it).
  void ReleaseDataSource(DataSource* connection);
  // Closes and destroys a connection that no longer works.
  void DisposeDataSource(DataSource* connection);

  // ---- what requests and tags ask (RequestDataSources) ----
  DataSource* AcquireDataSource(const DataSourceUse& action, Request& request) override {
    return GetDataSource(&action, &request);
  }
  void ReleaseDataSource(DataSource& source, Request&) override { ReleaseDataSource(&source); }
  void EndTransaction(DataSource& source, bool commit) override { source.EndTransaction(commit); }
  void GetName(DataSource& source, ZoText& out) override { out = source.GetName(); }
  void ResetForStatement(DataSource& source) override;
  int32_t GetTotalRowCount(DataSource& source) override { return source.GetTotalRowCount(); }
  int FindColumn(DataSource& source, const char* qualifier, const char* table, const char* column) override {
    return static_cast<int>(source.GetColumnNumber(qualifier, table, column));
  }
  void WriteLiteral(DataSource& source, LiteralKind kind, ZoText& value, const ZoText& format) override;
  void FormatNumber(DataSource& source, ZoText& value, const ZoText& decimalChar) override {
    source.FormatNumberLiteral(value, decimalChar);
  }
  void GetDBMSIdentification(DataSource& source, ZoText& out) override { source.GetDBMSIdentification(out); }
  void GetTypeName(DataSource& source, ZoText& out) override { source.GetTypeName(out); }
  int BindParameter(DataSource& source, ZoText& value, TypeCode typeCode, int32_t direction, size_t size,
                    size_t scale, const ZoText& name) override {
    return source.BindParameter(value, typeCode, false, nullptr, nullptr, direction, size, scale, &name);
  }

  // Minutes an idle connection stays pooled; 0: connections are closed
  // when given back. Values above 1193046 become 331.
  uint32_t GetDataSourceLife();
  void SetDataSourceLife(uint32_t minutes);
  void SetStatistics(ServerStatistics* statistics);
  // The millisecond clock of the pools (PoolClock unless replaced).
  using Clock = std::function<uint64_t()>;
  void SetClock(Clock clock);
  size_t TotalConnections() { return fRegistry.TotalConnections(); }
  size_t CountPoolConnections(const DataSourceUse* specification, Request* request);

  // ---- the kinds' client environments ----
  void StartInterfaces(const InterfaceSettings& settings);
  void StopInterfaces();

  // ---- statistics and administration; filters: empty matches all, else
  // equal to the name or the type name without regard to case ----
  // Null when no connection is pooled; the caller owns the array.
  variable::Array* ListConnections(const ZoText& name, const ZoText& type, Request* request) override;
  variable::Array* GetStatusArray(const ZoText& name, const ZoText& type, Request* request) override;
  // Needs the configuration password when a request asks.
  variable::Array* TestConnections(const ZoText& name, const ZoText& type, int instance,
                                   Request* request) override;
  // Closes the matching idle connections (with force also those in use,
  // which close when their request gives them back); instance < 0: every
  // number. 0, or -27 for a request without the configuration password.
  int CloseConnections(const ZoText& name, const ZoText& type, int instance, bool force,
                       Request* request) override;

  // ---- the configuration table ----
  // Loads the file (directory stanza stanzaName) into the table.
  bool ReadDSConfig(const ZoText& path, const char* stanzaName);
  // Writes the table to the file (the current one when path is empty).
  bool WriteDSConfig(Request* request, const ZoText& path);
  // Sets the cell "dsConfig[row,column]" of the table.
  bool SetDSConfigCell(const ZoText& name, const ZoText& value);
  variable::Array& CopyDSConfig(variable::Array& target);
  void GetDSConfigPath(ZoText& out);
  // A path for the table inside the configuration directory: relative
  // names are taken from there; false for anything outside it.
  static bool ResolveDSConfigPath(const ZoText& path, ZoText& resolved);
  // The cell of a data source's column (kind text "." name, any case);
  // false when not configured or empty. With parse, number gets the value
  // read as an unsigned decimal.
  bool LookupConfigValue(TypeCode code, const ZoText& name, int row, ZoText& value, bool parse,
                         unsigned* number);
  // 0 unset, 1 yes, 2 no.
  int ReadOuterJoinsSetting(DataSource* connection);
  bool ReadColumnAliasesSetting(DataSource* connection);
  bool ReadThreadSafeSetting(DataSource* connection);

 private:
  enum class Attempt { kTaken, kRoom, kFull, kGlobalFull, kRetry };
  // An idle connection the action accepts (kTaken); otherwise whether the
  // limits leave room for a new one (kRoom, its slot reserved), the data
  // source's or the global limit is reached, or a dead connection was
  // disposed and the attempt should be repeated at once.
  DataSource* ReuseIdleConnection(const DataSourceUse* specification, const ZoText& key,
                                  Request* request, bool reuse, unsigned maxConnections, unsigned globalLimit,
                                  Attempt& attempt);
  DataSource* CreateConnection(const DataSourceUse* specification, const ZoText& key,
                               Request* request);
  void AddConnection(DataSource* connection, bool threadSafe, int outerJoins, bool columnAliases,
                     uint64_t maxConnections, Request* request);
  // Gives up a slot that the limit admitted and no connection took.
  void ReleaseReservation(const ZoText& key);
  bool ReturnConnection(DataSource* connection, bool remove);
  void ExpireIdleConnections();
  void CloseAllConnections();
  // Logs "[Expired] ..." for each record and destroys them (no lock held).
  void DestroyConnections(PooledConnectionList& records);
  // Statistics fields under the service lock.
  void AddToStatistic(int field, int delta);
  void SetStatistic(int field, uint32_t value);
  // The rows of the three administration arrays.
  variable::Array* NewAdminArray(short group, size_t columns, Request* request);
  static bool FilterMatches(const ZoText& filter, const ZoText& value);
  // Milliseconds a request may wait for a connection, counted from the
  // start of the wait (elapsed of it gone): the setting, cut short so
  // that the wait ends before the request's own time limit.
  uint32_t AcquisitionTimeout(Request* request, uint32_t elapsed);

  uint64_t Now();

  ApplicationLog* fLog;
  DataSourceKinds fKinds;
  std::mutex fClockLock;  // innermost: taken under any other lock
  Clock fClock = PoolClock;
  uint32_t fDataSourceLife = 0;
  ZoText fDSConfigPath;
  variable::Array fDSConfig;
  ServerStatistics* fStatistics = nullptr;
  ConnectionRegistry fRegistry;
  // Connections without a pool key: not pooled, destroyed when given back.
  std::set<DataSource*> fUnpooled;
  std::recursive_mutex fLock;
};

}  // namespace quorvel::data_source
