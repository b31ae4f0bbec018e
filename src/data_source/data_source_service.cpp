#include "data_source/data_source_service.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "config_file/config_file.h"
#include "data_source/data_source_descriptor.h"
#include "data_source/data_source_errors.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/time_limit.h"
#include "system/application_log.h"
#include "system/server_statistics.h"
#include "system/tick_clock.h"

namespace quorvel::data_source {

namespace {

constexpr uint32_t kLifeLimit = 1193046;  // 0x123456 minutes
constexpr uint32_t kLifeFallback = 331;
constexpr uint32_t kDefaultAcquisitionSeconds = 300;
// Milliseconds after its return within which a connection is reused
// without running the alive probe.
constexpr uint64_t kAliveProbeWindow = 1000;
// The least time an alive probe gets, also at the very end of a request's
// time.
constexpr uint32_t kShortestProbe = 200;
// Milliseconds before the request's time limit at which a wait for a full
// pool gives up, so that its last attempt and the error fall within it.
constexpr uint32_t kTimeLimitMargin = 500;

ZoText DefaultConfigPath() {
  ZoText path;
  if (!config_file::ConfigFile::buildConfigPath("dsconfig.ini", path)) path = "dsconfig.ini";
  return path;
}

// A request whose time is up ends here with -28, also when the server's
// check has not marked it yet: a database that does not answer must not
// keep it past its limit.
void StopAtTimeLimit(Request* request) {
  if (request == nullptr) return;
  if (TimeLimit(*request).Left() == 0) request->MarkTimedOut();
  request->ThrowIfTimedOut();
}

// 50 to 249 ms, so that waiting requests do not retry in step.
unsigned BackOffMilliseconds() {
  thread_local std::minstd_rand random(static_cast<unsigned>(
      std::hash<std::thread::id>()(std::this_thread::get_id()) ^ static_cast<unsigned>(GetTickCountEx())));
  return static_cast<unsigned>(random() % 200 + 50);
}

}  // namespace

DataSourceService::DataSourceService(ApplicationLog* log)
    : fLog(log), fDSConfigPath(DefaultConfigPath()), fDSConfig("dsConfig", "system", nullptr, 5, 0) {}

DataSourceService::~DataSourceService() {
  CloseAllConnections();
  // No request runs any more: what requests still held goes too (the pools
  // take theirs with the registry).
  for (DataSource* connection : fUnpooled) ConnectionRegistry::Close(std::unique_ptr<DataSource>(connection));
}

bool DataSourceService::Initialize() { return Service::Initialize(); }

bool DataSourceService::Deinitialize() {
  SetStatistic(stats::ActiveDataSrc, 0);
  SetStatistic(stats::DataSrcCount, 0);
  CloseAllConnections();
  return Service::Deinitialize();
}

bool DataSourceService::Work() {
  ExpireIdleConnections();
  SetStatistic(stats::DataSrcCount, static_cast<uint32_t>(TotalConnections()));
  return true;
}

uint32_t DataSourceService::GetDataSourceLife() {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  return fDataSourceLife;
}

void DataSourceService::SetDataSourceLife(uint32_t minutes) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  fDataSourceLife = minutes > kLifeLimit ? kLifeFallback : minutes;
}

void DataSourceService::SetStatistics(ServerStatistics* statistics) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  fStatistics = statistics;
}

void DataSourceService::SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(fClockLock);
  fClock = clock ? std::move(clock) : Clock(PoolClock);
}

uint64_t DataSourceService::Now() {
  std::lock_guard<std::mutex> lock(fClockLock);
  return fClock();
}

void DataSourceService::AddToStatistic(int field, int delta) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  if (fStatistics == nullptr) return;
  for (int i = 0; i < delta; ++i) fStatistics->Increment(field);
  for (int i = 0; i > delta; --i) fStatistics->Decrement(field);
}

void DataSourceService::SetStatistic(int field, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  if (fStatistics != nullptr) fStatistics->SetValue(field, value);
}

size_t DataSourceService::CountPoolConnections(const DataSourceUse* specification, Request*) {
  ZoText key;
  if (specification == nullptr || !specification->GetPoolKey(key)) return 0;
  return fRegistry.CountPoolConnections(key);
}

void DataSourceService::StartInterfaces(const InterfaceSettings& settings) {
  for (const auto& kind : fKinds.All()) kind->StartInterface(settings);
}

void DataSourceService::StopInterfaces() {
  for (const auto& kind : fKinds.All()) kind->StopInterface();
}

uint32_t DataSourceService::AcquisitionTimeout(Request* request, uint32_t elapsed) {
  // Its own setting: queryTimeout 0 means "no limit" and would let a
  // request wait for a connection for ever.
  ZoText value;
  if (request != nullptr) request->ReadSystemSetting("dataSourceTimeout", value);
  unsigned long seconds = value.GetTextAsULong();
  if (seconds == 0 || seconds > 86400) seconds = kDefaultAcquisitionSeconds;
  uint32_t timeout = static_cast<uint32_t>(seconds * 1000u);
  if (request == nullptr) return timeout;
  // The wait ends before the request's own time limit would, so that the
  // page tells of the full pool (-106) rather than of a slow request.
  const uint32_t left = TimeLimit(*request).Left();
  if (left == UINT32_MAX) return timeout;
  const uint32_t margin = std::min<uint32_t>(kTimeLimitMargin, left / 2);
  return std::min<uint64_t>(timeout, static_cast<uint64_t>(elapsed) + left - margin);
}

// ---- handing out connections ----

DataSource* DataSourceService::GetDataSource(const DataSourceUse* specification, Request* request) {
  if (specification == nullptr || specification->MatchesDataSource(nullptr, request)) return nullptr;
  const DataSourceDescriptor* descriptor = specification->GetDataSourceDescriptor();
  ZoText value;
  unsigned maxConnections = 0, globalPool = 0;
  // The texts of the log lines, made when a line is written.
  ZoText configKeyText;
  auto configKey = [&]() -> const char* {
    if (descriptor != nullptr && configKeyText.GetUsableDataSize() == 0) descriptor->GetConfigKey(configKeyText);
    return configKeyText.GetTextEx();
  };
  auto user = [&]() { return descriptor != nullptr ? descriptor->fEvaluatedUserName.GetTextEx() : ""; };
  if (descriptor != nullptr) {
    LookupConfigValue(descriptor->fTypeCode, descriptor->fEvaluatedHost, kConfigMaxConnections, value, true,
                      &maxConnections);
    LookupConfigValue(descriptor->fTypeCode, descriptor->fEvaluatedHost, kConfigGlobalPool, value, true,
                      &globalPool);
  }
  ZoText poolKey;
  specification->GetPoolKey(poolKey);
  // Read once a wait begins: the way through an idle connection reads no
  // setting.
  uint32_t timeout = 0;
  bool timeoutRead = false;
  const uint32_t start = GetTickCountEx();
  bool warned = false;
  auto writeCounts = [&](const char* limitLabel) {
    if (request == nullptr) return;
    request->WriteDebugLogF("[Datasource] Total Connection in Datasource Pool: %d; %s: %d; "
                            "Current connections in use for the host: %d",
                            static_cast<int>(TotalConnections()), limitLabel, static_cast<int>(maxConnections),
                            static_cast<int>(fRegistry.CountPoolConnections(poolKey)));
  };
  for (;;) {
    StopAtTimeLimit(request);
    Attempt attempt = Attempt::kFull;
    DataSource* connection = ReuseIdleConnection(specification, poolKey, request, GetDataSourceLife() != 0,
                                                 maxConnections, globalPool, attempt);
    if (connection != nullptr) return connection;
    if (attempt == Attempt::kRetry) continue;  // a dead idle connection was disposed: try again at once
    if (!timeoutRead) {
      timeout = AcquisitionTimeout(request, GetTickCountEx() - start);
      timeoutRead = true;
    }
    const uint32_t elapsed = GetTickCountEx() - start;
    if (attempt == Attempt::kRoom) {
      if (descriptor != nullptr && request != nullptr) {
        request->WriteDebugLogF("[Datasource] No existing connection to the data source found, creating a new "
                                "connection. DSN: %s; User: %s;",
                                configKey(), user());
      }
      connection = CreateConnection(specification, poolKey, request);
      if (connection != nullptr) return connection;
    } else {
      if (attempt == Attempt::kGlobalFull && request != nullptr) {
        request->WriteDebugLogF("[Datasource] The global connection pool (limit: %d in-use connection/s among all "
                                "global pools) has reached its limit, so a request to create or open a new "
                                "connection was denied. DSN: %s; User: %s;",
                                static_cast<int>(globalPool), configKey(), user());
      }
      // The last attempt falls on the time-out itself (the back-off is cut
      // to the time left), so a wait for a full pool always ends in -106.
      if (elapsed >= timeout) {
        if (request != nullptr) request->AddError(kErrTooManyConnections, nullptr);
      } else if (!warned) {
        warned = true;
        if (request != nullptr) {
          request->WriteDebugLogF("[Datasource] Maximum sessions currently exceeded for data source %s",
                                  configKey());
        }
      }
    }
    if (request != nullptr && request->GetErrorCount() > 0) {
      request->WriteDebugLogF("[Datasource] Unable to open a connection to %s due to an unknown error during "
                              "connection",
                              configKey());
      writeCounts("Max connections for the host");
      return nullptr;
    }
    if (elapsed >= timeout) {
      if (request != nullptr) {
        request->WriteDebugLogF("[Datasource] Unable to open a connection to %s due to a connection time out",
                                configKey());
      }
      writeCounts("Max connections");
      return nullptr;
    }
    const unsigned pause = std::min(BackOffMilliseconds(), timeout - elapsed);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    if (request != nullptr) request->ThrowIfTimedOut();
  }
}

DataSource* DataSourceService::ReuseIdleConnection(const DataSourceUse* specification,
                                                   const ZoText& key, Request* request, bool reuse,
                                                   unsigned maxConnections, unsigned globalLimit, Attempt& attempt) {
  attempt = Attempt::kFull;
  PooledConnection* taken = nullptr;
  bool recentlyUsed = false;
  {
    std::unique_lock<std::recursive_mutex> registry(fRegistry.Lock());
    if (key.GetUsableDataSize() == 0) {
      attempt = Attempt::kRoom;  // not pooled, so not limited
      return nullptr;
    }
    ConnectionPool* pool = fRegistry.FindOrCreatePool(key);
    if (pool == nullptr) return nullptr;
    // A global limit counts the connections in use in every global pool;
    // the registry lock stays held so that the count and the slot taken
    // agree.
    pool->fGlobal = globalLimit != 0;
    size_t globalInUse = 0;
    if (globalLimit != 0) {
      fRegistry.ForEachPool([&](const ZoText&, ConnectionPool& other) {
        if (!other.fGlobal) return;
        std::lock_guard<std::mutex> lock(other.fLock);
        globalInUse += other.CountInUse();
      });
    }
    std::lock_guard<std::mutex> lock(pool->fLock);
    if (globalLimit == 0) registry.unlock();
    size_t inUse = pool->fReserved;
    for (auto& record : pool->fConnections) {
      if (record->fInUse) {
        ++inUse;
        continue;
      }
      if (reuse && taken == nullptr && specification->MatchesDataSource(record->fConnection.get(), request)) {
        taken = record.get();
        taken->fInUse = true;
        // Unless the pool learnt since that the link to the database was
        // lost (a restart drops every connection at once).
        recentlyUsed = Now() - taken->fLastUsed < kAliveProbeWindow && taken->fLastUsed > pool->fLinkLostAt;
        if (request != nullptr) request->GetUserReference(taken->fUserReference);
      }
    }
    if (taken == nullptr) {
      // The limit holds whatever the data-source life: in-use connections
      // and the slots of connections being opened count.
      if (maxConnections != 0 && inUse >= maxConnections) return nullptr;
      if (globalLimit != 0 && globalInUse >= globalLimit) {
        attempt = Attempt::kGlobalFull;
        return nullptr;
      }
      ++pool->fReserved;  // the slot of the connection about to be opened
      attempt = Attempt::kRoom;
      return nullptr;
    }
  }
  DataSource* connection = taken->fConnection.get();
  // A connection given back moments ago by a request that used it needs no
  // probe statement; a failure since then has cleared its alive flag. The
  // probe takes at most the request's time left.
  connection->SetAliveProbeBound(request != nullptr
                                     ? std::max<uint32_t>(TimeLimit(*request).Left(), kShortestProbe)
                                     : DataSource::kAliveProbeMilliseconds);
  const bool alive = recentlyUsed ? connection->SeemsAlive() : connection->IsAlive();
  if (alive) {
    AddToStatistic(stats::ActiveDataSrc, 1);
    connection->AttachRequest(true, request);
    attempt = Attempt::kTaken;
    return connection;
  }
  const int level = fLog != nullptr ? fLog->GetLoggingLevel() : (request != nullptr ? request->GetDebugLevel() : 0);
  if (request != nullptr && level > 2)
    request->WriteDebugLog(ZoText("[Warning] Existing data source no longer alive, disposing..."), 1, false);
  DisposeDataSource(connection);
  attempt = Attempt::kRetry;
  return nullptr;
}

DataSource* DataSourceService::CreateConnection(const DataSourceUse* specification, const ZoText& key,
                                                Request* request) {
  std::unique_ptr<DataSource> connection(specification->CreateDataSource(fKinds, request));
  if (!connection) {
    ReleaseReservation(key);
    return nullptr;
  }
  connection->SetPoolKey(key);
  const int rc = connection->Connect();
  if (rc != 0) {
    if (request != nullptr)
      request->AddError(rc, rc == kErrFailed ? nullptr : connection->GetDatabase().GetTextEx());
    connection.reset();
    ReleaseReservation(key);
    // A connection the driver gave up at the request's limit ends it.
    StopAtTimeLimit(request);
    return nullptr;
  }
  const int outerJoins = ReadOuterJoinsSetting(connection.get());
  const bool columnAliases = ReadColumnAliasesSetting(connection.get());
  const bool threadSafe = ReadThreadSafeSetting(connection.get());
  ZoText value;
  unsigned maxConnections = 0;
  LookupConfigValue(connection->GetTypeCode(), connection->GetName(), kConfigMaxConnections, value, true,
                    &maxConnections);
  DataSource* added = connection.release();
  AddConnection(added, threadSafe, outerJoins, columnAliases, maxConnections, request);
  AddToStatistic(stats::DataSrcCount, 1);
  AddToStatistic(stats::ActiveDataSrc, 1);
  return added;
}

void DataSourceService::AddConnection(DataSource* connection, bool threadSafe, int outerJoins, bool columnAliases,
                                      uint64_t maxConnections, Request* request) {
  auto record = std::make_unique<PooledConnection>();
  record->fInUse = true;
  // Computed in 64 bits: a long life must not wrap to a short one.
  record->fLifetime = static_cast<uint64_t>(GetDataSourceLife()) * 60000u;
  record->fCreated = record->fLastUsed = Now();
  record->fId = fRegistry.Ids().Allocate();
  if (request != nullptr) request->GetUserReference(record->fUserReference);
  ZoText typeName;
  connection->GetTypeName(typeName);
  record->fStatus = std::make_unique<DataSourceStatus>(connection->GetName(), connection->GetUserName(), typeName);
  record->fStatus->SetThreadSafe(threadSafe);
  record->fStatus->SetOuterJoinMode(outerJoins);
  record->fStatus->SetColumnAliases(columnAliases);
  record->fStatus->SetMaxConnections(maxConnections);
  // The connection was opened before its record existed: its identity and
  // the open connection are recorded now, or the statistics would show
  // neither.
  ZoText info;
  connection->GetDBMSIdentification(info);
  if (connection->GetDatabase().GetUsableDataSize() > 0) {
    info += ", ";
    info += connection->GetDatabase();
  }
  record->fStatus->SetInfo(info);
  record->fStatus->ConnectionOpened();
  connection->SetStatus(record->fStatus.get());
  record->fConnection.reset(connection);

  std::unique_lock<std::recursive_mutex> registry(fRegistry.Lock());
  ConnectionPool* pool = fRegistry.FindOrCreatePool(connection->GetPoolKey());
  if (pool == nullptr) {
    // Without a pool key the connection is not pooled: it is closed when
    // given back. Its record is not kept.
    record->fConnection.release();
    fRegistry.Ids().Release(record->fId);
    connection->SetStatus(nullptr);
    fUnpooled.insert(connection);
    return;
  }
  std::lock_guard<std::mutex> lock(pool->fLock);
  registry.unlock();
  if (pool->fReserved > 0) --pool->fReserved;
  pool->fConnections.push_front(std::move(record));
}

void DataSourceService::ReleaseReservation(const ZoText& key) {
  std::lock_guard<std::recursive_mutex> registry(fRegistry.Lock());
  ConnectionPool* pool = fRegistry.FindPool(key);
  if (pool == nullptr) return;
  std::lock_guard<std::mutex> lock(pool->fLock);
  if (pool->fReserved > 0) --pool->fReserved;
}

void DataSourceService::ReleaseDataSource(DataSource* connection) {
  if (connection == nullptr) return;
  connection->AttachRequest(false, nullptr);
  // A connection whose statement was cancelled or failed in a way that may
  // leave its driver in an unknown state is closed here, on the thread that
  // used it, and never lent again.
  if (ReturnConnection(connection, !connection->IsReusable())) AddToStatistic(stats::ActiveDataSrc, -1);
}

void DataSourceService::ResetForStatement(DataSource& source) {
  source.Reset();
  source.SetRowsAffectedKnown(false);
  source.ClearTotalRowCount();
}

void DataSourceService::WriteLiteral(DataSource& source, LiteralKind kind, ZoText& value, const ZoText& format) {
  if (value.GetUsableDataSize() == 0 || format.GetUsableDataSize() == 0) return;
  switch (kind) {
    case LiteralKind::kDate:
      source.FormatDateLiteral(value, format);
      break;
    case LiteralKind::kTime:
      source.FormatTimeLiteral(value, format);
      break;
    case LiteralKind::kTimestamp:
      source.FormatTimestampLiteral(value, format);
      break;
  }
}

void DataSourceService::DisposeDataSource(DataSource* connection) {
  if (connection == nullptr) return;
  connection->SetAliveFlag(false);
  connection->AttachRequest(false, nullptr);
  if (ReturnConnection(connection, true)) AddToStatistic(stats::ActiveDataSrc, -1);
}

bool DataSourceService::ReturnConnection(DataSource* connection, bool remove) {
  std::unique_ptr<PooledConnection> destroyed;
  {
    std::unique_lock<std::recursive_mutex> registry(fRegistry.Lock());
    auto unpooled = fUnpooled.find(connection);
    if (unpooled != fUnpooled.end()) {
      fUnpooled.erase(unpooled);
      registry.unlock();
      ConnectionRegistry::Close(std::unique_ptr<DataSource>(connection));
      AddToStatistic(stats::DataSrcCount, -1);
      return true;
    }
    ConnectionPool* pool = fRegistry.FindPool(connection->GetPoolKey());
    if (pool == nullptr) return false;
    std::lock_guard<std::mutex> lock(pool->fLock);
    registry.unlock();
    auto found = pool->fConnections.begin();
    while (found != pool->fConnections.end() && (*found)->fConnection.get() != connection) ++found;
    if (found == pool->fConnections.end()) return false;
    PooledConnection& record = **found;
    // The idle connections given back before this one lost its link are
    // probed before they serve again.
    if (connection->HasLostLink()) pool->fLinkLostAt = Now();
    if (!remove && record.fLifetime != 0 && !record.fCloseWhenReturned) {
      record.fLastUsed = Now();
      record.fInUse = false;
      // To the front, the first to be taken again; the list keeps its node.
      pool->fConnections.splice(pool->fConnections.begin(), pool->fConnections, found);
      return true;
    }
    destroyed = std::move(*found);
    pool->fConnections.erase(found);
  }
  fRegistry.DestroyConnection(std::move(destroyed));
  AddToStatistic(stats::DataSrcCount, -1);
  return true;
}

void DataSourceService::ExpireIdleConnections() {
  PooledConnectionList expired;
  {
    std::lock_guard<std::recursive_mutex> registry(fRegistry.Lock());
    const uint64_t now = Now();
    fRegistry.ForEachPool([&](const ZoText&, ConnectionPool& pool) {
      std::lock_guard<std::mutex> lock(pool.fLock);
      for (auto it = pool.fConnections.begin(); it != pool.fConnections.end();) {
        PooledConnection& record = **it;
        if (!record.fInUse && now - record.fLastUsed >= record.fLifetime) {
          expired.push_back(std::move(*it));
          it = pool.fConnections.erase(it);
        } else {
          ++it;
        }
      }
    });
    fRegistry.RemoveEmptyPools();
  }
  DestroyConnections(expired);
}

void DataSourceService::CloseAllConnections() {
  PooledConnectionList all;
  {
    std::lock_guard<std::recursive_mutex> registry(fRegistry.Lock());
    fRegistry.ForEachPool([&](const ZoText&, ConnectionPool& pool) {
      std::lock_guard<std::mutex> lock(pool.fLock);
      // A connection a request still holds (a worker left running at a
      // stop) stays its own until it is given back, then closes.
      for (auto it = pool.fConnections.begin(); it != pool.fConnections.end();) {
        if ((*it)->fInUse) {
          (*it)->fCloseWhenReturned = true;
          ++it;
        } else {
          all.push_back(std::move(*it));
          it = pool.fConnections.erase(it);
        }
      }
      pool.fReserved = 0;
    });
    fRegistry.RemoveEmptyPools();
  }
  DestroyConnections(all);
}

void DataSourceService::DestroyConnections(PooledConnectionList& records) {
  for (auto& record : records) {
    if (fLog != nullptr && fLog->GetLoggingLevel() > 0 && record->fConnection) {
      ZoText typeName, line;
      record->fConnection->GetTypeName(typeName);
      line.Format("[Expired] %s datasource %s", typeName.GetTextEx(), record->fConnection->GetName().GetTextEx());
      fLog->Write(line, true, nullptr, false);
    }
    fRegistry.DestroyConnection(std::move(record));
  }
  records.clear();
}

}  // namespace quorvel::data_source
