// Statements per second through the data-source service's pool against an
// SQLite file and a PostgreSQL server, with 1 and 8 threads, beside the
// same statement through the ODBC driver with one kept connection per
// thread (the ceiling) and through one kept ODBCDataSource (the connection
// class without the pool). Each statement binds one parameter and reads its
// one row of three columns.
//
//   build/bench/bench_data_sources [--benchmark_filter=SQLite]
//
// The pool's share is Pool against Direct; the goal is under 10 %.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "data_source/data_source_service.h"
#include "data_source/odbc/odbc_data_source.h"
#include "support/database_peers.h"
#include "support/data_source_kinds.h"
#include "support/database_peers_action.h"
#include "support/request_stand_ins.h"
#include "variable/array.h"

namespace {

using quorvel::ZoText;
using quorvel::test::DatabaseKind;
using quorvel::test::DatabasePeer;

constexpr int kRows = 1000;
constexpr const char* kStatement = "SELECT id, name, price FROM bench_items WHERE id = ?";

// The peer with its table, made once per kind.
const DatabasePeer& Peer(DatabaseKind kind) {
  static std::once_flag once[3];
  const DatabasePeer& peer = quorvel::test::DatabasePeerFor(kind);
  std::call_once(once[static_cast<int>(kind)], [&] {
    std::string sql = "DROP TABLE IF EXISTS bench_items; CREATE TABLE bench_items (id INTEGER PRIMARY KEY, "
                      "name VARCHAR(40), price DECIMAL(8,2)); INSERT INTO bench_items VALUES ";
    for (int i = 1; i <= kRows; ++i) {
      if (i > 1) sql += ",";
      sql += "(" + std::to_string(i) + ",'item " + std::to_string(i) + "'," + std::to_string(i) + ".25)";
    }
    quorvel::test::RunSql(peer, sql + ";");
  });
  return peer;
}

// ---- the ceiling: the driver's calls, one kept connection --------------------------------

class DirectConnection {
 public:
  explicit DirectConnection(const DatabasePeer& peer) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    const std::string text = "DSN=" + peer.dsn + ";UID=" + peer.user + ";PWD=" + peer.password;
    SQLCHAR out[512];
    SQLSMALLINT outLength = 0;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out,
                                        &outLength, SQL_DRIVER_NOPROMPT)))
      throw std::runtime_error("cannot connect to " + peer.dsn);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
  }
  ~DirectConnection() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  // The row's cells; false when the statement failed.
  // Kept out of line so that a profiler can count it apart from the loop.
  [[gnu::noinline]] bool Run(int id, std::string& cells) {
    char value[16];
    SQLLEN length = std::snprintf(value, sizeof value, "%d", id);
    SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, value, sizeof value, &length);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt_, (SQLCHAR*)kStatement, SQL_NTS))) return false;
    cells.clear();
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      for (SQLUSMALLINT column = 1; column <= 3; ++column) {
        char cell[256];
        SQLLEN got = 0;
        if (SQL_SUCCEEDED(SQLGetData(stmt_, column, SQL_C_CHAR, cell, sizeof cell, &got)) && got > 0)
          cells.append(cell, static_cast<size_t>(got));
      }
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    return true;
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

void Direct(benchmark::State& state, DatabaseKind kind) {
  DirectConnection connection(Peer(kind));
  std::string cells;
  int id = state.thread_index() * 97;
  for (auto _ : state) {
    if (!connection.Run(id++ % kRows + 1, cells)) state.SkipWithError("statement failed");
    benchmark::DoNotOptimize(cells);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- the connection class and the pool ------------------------------------------------------

// One statement on a connection as a database action runs it: reset, bind,
// execute, all rows into a new result array. Kept out of line (as the
// pool's round below) so that a profiler counts it apart from the loop.
[[gnu::noinline]] bool RunStatement(quorvel::data_source::DataSource& source, int id) {
  source.Reset();
  // The value's text made as the direct path makes it.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", id);
  ZoText value(digits);
  const ZoText name;
  source.BindParameter(value, quorvel::data_source::kColumnLong, false, nullptr, nullptr, 0, 0, 0, &name);
  if (source.Execute(ZoText(kStatement)) != 0) return false;
  quorvel::variable::Array rows("resultSet", "", nullptr, 0, 0);
  source.SetResultTarget(&rows);
  const int fetched = source.FetchAll();
  source.SetResultTarget(nullptr);
  return fetched == 0 && rows.GetRows() == 1;
}

// A request of its own per thread, as each worker has.
struct ThreadRequest {
  quorvel::test::StoreApplication application{1};
  quorvel::test::UnconnectedRequest request{application};
};

void KeptConnection(benchmark::State& state, DatabaseKind kind) {
  const DatabasePeer& peer = Peer(kind);
  ThreadRequest thread;
  const quorvel::test::PeerAction action(quorvel::test::PeerDescriptor(peer));
  std::unique_ptr<quorvel::data_source::DataSource> source(action.CreateDataSource(quorvel::test::BuiltInKinds(), &thread.request));
  if (source->Connect() != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  source->AttachRequest(true, &thread.request);
  int id = state.thread_index() * 97;
  for (auto _ : state) {
    if (!RunStatement(*source, id++ % kRows + 1)) state.SkipWithError("statement failed");
  }
  source->AttachRequest(false, nullptr);
  source->Disconnect(true);
  state.SetItemsProcessed(state.iterations());
}

quorvel::data_source::DataSourceService& Service() {
  static quorvel::data_source::DataSourceService* service = [] {
    auto* made = new quorvel::data_source::DataSourceService();
    quorvel::data_source::RegisterBuiltInKinds(made->Kinds());
    made->Initialize();
    made->SetDataSourceLife(30);
    return made;
  }();
  return *service;
}

// One statement through the pool: take a connection, run, give it back.
[[gnu::noinline]] bool RunPooled(quorvel::data_source::DataSourceService& service,
                                 const quorvel::test::PeerAction& action, quorvel::Request* request, int id,
                                 benchmark::State& state) {
  quorvel::data_source::DataSource* source = service.GetDataSource(&action, request);
  if (source == nullptr) {
    state.SkipWithError("no connection");
    return false;
  }
  if (!RunStatement(*source, id)) state.SkipWithError("statement failed");
  service.ReleaseDataSource(source);
  return true;
}

void Pool(benchmark::State& state, DatabaseKind kind) {
  const DatabasePeer& peer = Peer(kind);
  ThreadRequest thread;
  const quorvel::test::PeerAction action(quorvel::test::PeerDescriptor(peer));
  quorvel::data_source::DataSourceService& service = Service();
  // The pool's steady state: each thread's connection opened before the
  // clock starts, as the kept connections are.
  if (quorvel::data_source::DataSource* first = service.GetDataSource(&action, &thread.request))
    service.ReleaseDataSource(first);
  int id = state.thread_index() * 97;
  for (auto _ : state) {
    if (!RunPooled(service, action, &thread.request, id++ % kRows + 1, state)) break;
  }
  state.SetItemsProcessed(state.iterations());
}

#define QUORVEL_DATA_SOURCE_BENCH(name, kind)                                                   \
  BENCHMARK_CAPTURE(Direct, name, kind)->Threads(1)->Threads(8)->UseRealTime();                 \
  BENCHMARK_CAPTURE(KeptConnection, name, kind)->Threads(1)->Threads(8)->UseRealTime();         \
  BENCHMARK_CAPTURE(Pool, name, kind)->Threads(1)->Threads(8)->UseRealTime()

QUORVEL_DATA_SOURCE_BENCH(SQLite, DatabaseKind::kSqlite);
QUORVEL_DATA_SOURCE_BENCH(PostgreSQL, DatabaseKind::kPostgres);

}  // namespace
