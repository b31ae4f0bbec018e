#pragma once
// What a request, its tags and its actions need of the server's data
// sources: a pooled connection for an action, given back after use, and the
// few things asked of a connection the request holds. The data-source
// service implements it; a request reaches it through its application
// (RequestApplication::GetDataSources), null when the server has none.
// Beyond handing connections out and back, the operations answer as a
// server without data sources would until overridden.
#include <cstddef>
#include <cstdint>

#include "string/four_char_code.h"
#include "string/zo_text.h"

namespace quorvel {

class Request;

namespace data_source {
class DataSource;
class DataSourceDescriptor;
class DataSourceKinds;
}  // namespace data_source
namespace variable {
class Array;
}

// What the pools need of the action that asks for a connection; the
// specifications of actions implement it.
class DataSourceUse {
 public:
  virtual ~DataSourceUse() = default;
  // The key of the pool the action's connections share; false when the
  // action has none.
  virtual bool GetPoolKey(ZoText& out) const = 0;
  // True when the action can run on the connection; asked with null
  // first, where true means the action needs no connection at all.
  virtual bool MatchesDataSource(data_source::DataSource* connection, Request* request) const = 0;
  // The data source the action names; null when it names none.
  virtual data_source::DataSourceDescriptor* GetDataSourceDescriptor() const = 0;
  // A new connection for the action, made by one of the pool's kinds, or
  // null when it needs none.
  virtual data_source::DataSource* CreateDataSource(const data_source::DataSourceKinds& kinds,
                                                    Request* request) const = 0;
};

// The literal forms of @DATE, @TIME and @TS on a data source.
enum class LiteralKind { kDate, kTime, kTimestamp };

class RequestDataSources {
 public:
  virtual ~RequestDataSources() = default;

  // A connection for the action's data source, waiting within the pool's
  // limits; null with the errors recorded on the request.
  virtual data_source::DataSource* AcquireDataSource(const DataSourceUse& action, Request& request) = 0;
  // Gives the connection back to its pool as idle (or closes it).
  virtual void ReleaseDataSource(data_source::DataSource& source, Request& request) = 0;
  // Ends the open transaction, committing or rolling back.
  virtual void EndTransaction(data_source::DataSource& source, bool commit) = 0;
  // The data-source name of the connection (for the rollback line).
  virtual void GetName(data_source::DataSource& source, ZoText& out) = 0;
  // Makes the connection ready for the next statement.
  virtual void ResetForStatement(data_source::DataSource& /*source*/) {}
  // The row count that the connection's last counting execution found;
  // -1 before one and when it failed (@TOTALROWS).
  virtual int32_t GetTotalRowCount(data_source::DataSource& /*source*/) { return -1; }
  // The 1-based position of a column among the names of the connection's
  // last result (parts in lower case; qualifier and table may be null); 0
  // when none is found (@COLUMN).
  virtual int FindColumn(data_source::DataSource& /*source*/, const char* /*qualifier*/,
                         const char* /*table*/, const char* /*column*/) {
    return 0;
  }
  // Rewrites value, read with format, as the connection's own literal of
  // that kind; unchanged when the connection has no such form or either
  // text is empty.
  virtual void WriteLiteral(data_source::DataSource& /*source*/, LiteralKind /*kind*/, ZoText& /*value*/,
                            const ZoText& /*format*/) {}
  // A number written for the connection's DBMS with the database decimal
  // character (@DSNUM).
  virtual void FormatNumber(data_source::DataSource& /*source*/, ZoText& /*value*/,
                            const ZoText& /*decimalChar*/) {}
  // The DBMS name "/" version (@DBMS) and the type name, "ODBC", "JDBC",
  // "Oracle", ... (@DSTYPE).
  virtual void GetDBMSIdentification(data_source::DataSource& /*source*/, ZoText& out) { out.Clear(); }
  virtual void GetTypeName(data_source::DataSource& /*source*/, ZoText& out) { out.Clear(); }
  // Binds a parameter of the next statement (@BIND): direction 0 in, 1 out,
  // 2 in and out; size and scale 0 take the type's defaults. 1 when bound,
  // 0 when an empty input value was skipped.
  virtual int BindParameter(data_source::DataSource& /*source*/, ZoText& /*value*/, TypeCode /*typeCode*/,
                            int32_t /*direction*/, size_t /*size*/, size_t /*scale*/, const ZoText& /*name*/) {
    return 0;
  }

  // ---- the pooled connections (@CONNECTIONS, @DATASOURCESTATUS,
  // @DATASOURCEADMIN); filters: empty matches all, else the data-source
  // name or the type name without regard to case ----
  // New arrays the caller owns; null when no connection is pooled.
  virtual variable::Array* ListConnections(const ZoText& /*name*/, const ZoText& /*type*/, Request* /*request*/) {
    return nullptr;
  }
  virtual variable::Array* GetStatusArray(const ZoText& /*name*/, const ZoText& /*type*/, Request* /*request*/) {
    return nullptr;
  }
  // Tests the matching connections (instance < 0: every number); needs the
  // configuration password when a request asks.
  virtual variable::Array* TestConnections(const ZoText& /*name*/, const ZoText& /*type*/, int /*instance*/,
                                           Request* /*request*/) {
    return nullptr;
  }
  // Closes the matching idle connections, with force also those in use
  // (which close when given back); 0, or -27 for a request without the
  // configuration password.
  virtual int CloseConnections(const ZoText& /*name*/, const ZoText& /*type*/, int /*instance*/, bool /*force*/,
                               Request* /*request*/) {
    return 0;
  }
};

}  // namespace quorvel
