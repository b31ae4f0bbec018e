// The statistics and administration of the pooled connections: the list
// of connections, the status table, the test of idle connections and the
// closing of connections on an administrator's demand.
#include <cstdio>

#include "system/server_statistics.h"

#include "data_source/data_source_errors.h"
#include "data_source/data_source_service.h"
#include "request/request.h"
#include "request/request_application.h"
#include "resource/string_catalogue.h"
#include "system/tick_clock.h"
#include "variable/variable_store_service.h"

namespace quorvel::data_source {

namespace {

// Each group supplies the headings of one table, and NewAdminArray reads entries 1 up to the
// column count. The count passed there, the entries of the group and the cells given to AddRow
// have to change together.
constexpr short kTestColumnsGroup = 12906;
constexpr short kStatusColumnsGroup = 12907;
constexpr short kListColumnsGroup = 12908;

// The cast makes the argument match %llu on platforms where uint64_t is a plain unsigned long.
ZoText Number(uint64_t value) {
  ZoText text;
  text.Format("%llu", static_cast<unsigned long long>(value));
  return text;
}

// Appends a row with the cells in column order.
void AddRow(variable::Array& array, const std::vector<ZoText>& cells) {
  array.AddRows(1);
  // Row 0 holds the headings and data rows count from 1, so after AddRows the row count is also
  // the index of the new row.
  const size_t row = array.GetRows();
  for (size_t column = 0; column < cells.size(); ++column) array.SetCell(row, column + 1, cells[column]);
}

// What the statistics show of a user reference: its digest, never the
// reference itself, which is the key to that user's variables.
ZoText ShownReference(Request* request, const ZoText& reference) {
  ZoText shown;
  // Without a request there is no application to make the digest, and an empty reference has no
  // user behind it; the cell stays empty in both cases.
  if (request != nullptr && reference.GetUsableDataSize() > 0)
    request->GetApplication().DigestUserReference(reference, shown);
  return shown;
}

// A request that asks needs the configuration password; -27 recorded
// otherwise.
bool Authorised(Request* request) {
  // A call without a request passes with no password check, so code acting for a user must hand in
  // that user's request. With a request, a missing variable store counts as a refusal.
  if (request == nullptr) return true;
  VariableStoreService* store = request->GetVariableService();
  if (store != nullptr && store->HasConfigPassword(request)) return true;
  request->AddError(kErrInvalidPassword, "Insufficient security privileges");
  return false;
}

}  // namespace

bool DataSourceService::FilterMatches(const ZoText& filter, const ZoText& value) {
  return filter.GetUsableDataSize() == 0 || filter == value;
}

// Builds the table with its headings in row 0 and no data rows. Without a request the array has
// neither name nor scope. The array comes from new and is passed on as a raw pointer, so whoever
// receives the table takes it over.
variable::Array* DataSourceService::NewAdminArray(short group, size_t columns, Request* request) {
  ZoText name, scope;
  if (request != nullptr) {
    request->MakeTempVariableName(name);
    scope = request->GetRequestKey();
  }
  auto* array = new variable::Array(name.GetTextEx(), scope.GetTextEx(), nullptr, 0, columns);
  for (size_t column = 1; column <= columns; ++column) {
    ZoText heading;
    GetStringResource(group, static_cast<int>(column), heading);
    array->SetCell(0, column, heading);
  }
  return array;
}

variable::Array* DataSourceService::ListConnections(const ZoText& name, const ZoText& type, Request* request) {
  // Null means that no connections exist at all; filters that match nothing give a table with
  // headings only.
  if (TotalConnections() == 0) return nullptr;
  variable::Array* array = NewAdminArray(kListColumnsGroup, 10, request);
  // Two clocks are needed: the creation time is measured against Now(), the last query against the
  // 32-bit tick count.
  const uint64_t now = Now();
  const uint32_t tick = GetTickCountEx();
  // The registry lock is taken before a pool's lock, here and in the other methods that walk the
  // pools. Taking them the other way round could deadlock.
  std::lock_guard<std::recursive_mutex> registry(fRegistry.Lock());
  fRegistry.ForEachPool([&](const ZoText&, ConnectionPool& pool) {
    std::lock_guard<std::mutex> lock(pool.fLock);
    for (const auto& record : pool.fConnections) {
      const DataSourceStatus& status = *record->fStatus;
      if (!FilterMatches(name, status.GetName()) || !FilterMatches(type, status.GetTypeName())) continue;
      ZoText info = status.GetInfo();
      const ZoText connectionInfo = status.GetConnectionInfo();
      if (connectionInfo.GetUsableDataSize() > 0) {
        info += ", ";
        info += connectionInfo;
      }
      // Zero means no query yet and is shown as 0 minutes. The age is computed in 32 bits so that
      // it survives a wrap of the tick count: a last query at 4294937296 and a tick of 90000
      // differ by 120000, which gives 2 minutes.
      const uint64_t lastQuery = status.GetLastQueryTime();
      AddRow(*array, {ZoText("1"), status.GetName(), status.GetTypeName(), info, status.GetUserName(),
                      Number(status.GetOpenConnections()),
                      Number(record->fCreated == 0 ? 0 : (now - record->fCreated) / 60000u),
                      Number(lastQuery == 0 ? 0 : (tick - static_cast<uint32_t>(lastQuery)) / 60000u),
                      ShownReference(request, record->fUserReference), Number(status.GetErrors())});
    }
  });
  return array;
}

variable::Array* DataSourceService::GetStatusArray(const ZoText& name, const ZoText& type, Request* request) {
  if (TotalConnections() == 0) return nullptr;
  variable::Array* array = NewAdminArray(kStatusColumnsGroup, 17, request);
  const uint32_t tick = GetTickCountEx();
  std::lock_guard<std::recursive_mutex> registry(fRegistry.Lock());
  fRegistry.ForEachPool([&](const ZoText&, ConnectionPool& pool) {
    std::lock_guard<std::mutex> lock(pool.fLock);
    for (const auto& record : pool.fConnections) {
      const DataSourceStatus& status = *record->fStatus;
      if (!FilterMatches(name, status.GetName()) || !FilterMatches(type, status.GetTypeName())) continue;
      // The 17 cells follow the order of the headings in kStatusColumnsGroup, so a cell added or
      // moved here needs the same change there and in the column count above.
      AddRow(*array, {ZoText("1"), status.GetName(), status.GetTypeName(), Number(static_cast<uint64_t>(record->fId)),
                      status.GetInfo(), ZoText(status.GetThreadSafe() ? "1" : "0"), status.GetUserName(),
                      Number(status.GetMaxConnections()), Number(status.GetOpenConnections()),
                      Number(status.GetClosedConnections()), Number(status.MinutesIdle(tick)),
                      Number(status.GetQueries()), Number(status.GetMaxQueryTime()),
                      Number(status.AverageQueryTime()), Number(status.GetMaxRowSetSize()),
                      Number(status.AverageRowSetSize()), Number(status.GetErrors())});
    }
  });
  return array;
}

// Works in three steps: take matching idle connections out of their pools under the locks, probe
// them with no lock held, then put them back under the locks. A slow probe therefore doesn't block
// requests that need other connections.
variable::Array* DataSourceService::TestConnections(const ZoText& name, const ZoText& type, int instance,
                                                    Request* request) {
  if (!Authorised(request)) return nullptr;
  if (TotalConnections() == 0) return nullptr;
  variable::Array* array = NewAdminArray(kTestColumnsGroup, 4, request);
  // A negative instance selects every id; otherwise the id must match along with both filters.
  auto matches = [&](const PooledConnection& record) {
    return FilterMatches(name, record.fStatus->GetName()) && FilterMatches(type, record.fStatus->GetTypeName()) &&
           (instance < 0 || record.fId == instance);
  };
  // Idle connections are set aside (outside every pool) while they are
  // tested, so no request takes one meanwhile.
  PooledConnectionList aside;
  {
    std::lock_guard<std::recursive_mutex> registry(fRegistry.Lock());
    fRegistry.ForEachPool([&](const ZoText&, ConnectionPool& pool) {
      std::lock_guard<std::mutex> lock(pool.fLock);
      for (auto it = pool.fConnections.begin(); it != pool.fConnections.end();) {
        PooledConnection& record = **it;
        if (!matches(record)) {
          ++it;
        } else if (record.fInUse) {
          // A connection in use isn't probed, since its request may be working with it. Its fourth
          // cell shows the digest of the user reference instead of Active or Inactive.
          AddRow(*array, {record.fStatus->GetName(), record.fStatus->GetTypeName(),
                          Number(static_cast<uint64_t>(record.fId)), ShownReference(request, record.fUserReference)});
          ++it;
        } else {
          // Ownership moves to the list first, so erase removes only the emptied entry and not the
          // connection.
          aside.push_back(std::move(*it));
          it = pool.fConnections.erase(it);
        }
      }
    });
  }
  for (const auto& record : aside) {
    // The bound applies to each probe, so the whole test can still take as long as the number of
    // idle connections times that bound.
    record->fConnection->SetAliveProbeBound(DataSource::kAliveProbeMilliseconds);
    const bool alive = record->fConnection->IsAlive();
    AddRow(*array, {record->fStatus->GetName(), record->fStatus->GetTypeName(),
                    Number(static_cast<uint64_t>(record->fId)), ZoText(alive ? "Active" : "Inactive")});
  }
  {
    // The registry was unlocked during the probes and a pool may have gone since, so each one is
    // looked up again by key. Inactive connections go back as well; the test only reports them.
    // Pushing to the front reverses their order: A, B set aside from one pool return as B, A.
    std::lock_guard<std::recursive_mutex> registry(fRegistry.Lock());
    for (auto& record : aside) {
      ConnectionPool* pool = fRegistry.FindOrCreatePool(record->fConnection->GetPoolKey());
      if (pool == nullptr) continue;
      std::lock_guard<std::mutex> lock(pool->fLock);
      pool->fConnections.push_front(std::move(record));
    }
  }
  // Records whose pool could not be found again are closed.
  PooledConnectionList lost;
  // A record that went back to its pool left an empty pointer here, so the ones still set are
  // exactly those without a pool.
  for (auto& record : aside) {
    if (record) lost.push_back(std::move(record));
  }
  DestroyConnections(lost);
  return array;
}

// Closes matching idle connections at once; with force, matching busy ones are marked as well.
// Given two idle matches and a busy one, two are closed either way, and the third is marked only
// with force. The result is 0 even when nothing matched.
int DataSourceService::CloseConnections(const ZoText& name, const ZoText& type, int instance, bool force,
                                        Request* request) {
  if (!Authorised(request)) return kErrInvalidPassword;
  PooledConnectionList closed;
  {
    std::lock_guard<std::recursive_mutex> registry(fRegistry.Lock());
    fRegistry.ForEachPool([&](const ZoText&, ConnectionPool& pool) {
      std::lock_guard<std::mutex> lock(pool.fLock);
      for (auto it = pool.fConnections.begin(); it != pool.fConnections.end();) {
        PooledConnection& record = **it;
        const bool selected = FilterMatches(name, record.fStatus->GetName()) &&
                              FilterMatches(type, record.fStatus->GetTypeName()) &&
                              (instance < 0 || record.fId == instance);
        if (selected && record.fInUse && force) {
          // Never destroyed under the request that holds it: closed when
          // that request gives it back.
          record.fCloseWhenReturned = true;
          ++it;
        } else if (selected && !record.fInUse) {
          closed.push_back(std::move(*it));
          it = pool.fConnections.erase(it);
        } else {
          ++it;
        }
      }
    });
    // Done after the walk, because removing pools inside ForEachPool would change the collection
    // being walked, and still under the registry lock.
    fRegistry.RemoveEmptyPools();
  }
  // The size is converted to int before the minus sign, as negating an unsigned size would wrap:
  // three closed connections give -3.
  AddToStatistic(stats::DataSrcCount, -static_cast<int>(closed.size()));
  // Runs after the locks are released, so a slow disconnect doesn't hold up requests waiting for a
  // pool.
  DestroyConnections(closed);
  SetStatistic(stats::DataSrcCount, static_cast<uint32_t>(TotalConnections()));
  return 0;
}

}  // namespace quorvel::data_source
