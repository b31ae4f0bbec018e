#pragma once
// Real database servers for tests, reached through unixODBC with a DSN each:
// PostgreSQL 15, MariaDB 10.11 and an SQLite file (no server).
//
// A server runs once per test program on a free port of 127.0.0.1 with its
// data under the build tree. With CTest it is started before the program's
// cases and stopped after them by the fixture that `quorvel_database_peers()`
// (tests/CMakeLists.txt) adds; a test program run by hand starts the servers
// it asks for itself and stops them when it exits. Either way a server is
// stopped by its process id, and a guard process stops it should the owner
// (ctest, or the test program) die first.
//
// Cases of one program share a server, and CTest runs them in parallel: make
// tables with UniqueName(). Every call below is thread-safe.
//
//   const DatabasePeer& pg = DatabasePeerFor(DatabaseKind::kPostgres);
//   RunSql(pg, "CREATE TABLE " + table + " (id INTEGER)");
//   SQLConnect(dbc, pg.dsn, ..., pg.user, ..., pg.password, ...);
#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::test {

enum class DatabaseKind { kSqlite, kPostgres, kMariaDb };

struct DatabasePeer {
  DatabaseKind kind;
  std::string name;      // "SQLite", "PostgreSQL", "MariaDB" (for test names)
  std::string dsn;       // its data source in this process's odbc.ini
  std::string user;      // may create tables and databases; empty for SQLite
  std::string password;  // empty for SQLite
  std::string database;  // database name, or the SQLite file's path
  std::string host;      // "127.0.0.1" (empty for SQLite)
  int port = 0;          // TCP port (0 for SQLite)
  std::string socket;    // the client's local socket; empty: the shared peer's
};

// The peer of that kind, started (or found running) at the first call. It
// also makes this process's odbcinst.ini and odbc.ini and points ODBCSYSINI
// and ODBCINI at them; the odbc.ini never stores the user or the password.
// Throws std::runtime_error with the server's log when it cannot start.
const DatabasePeer& DatabasePeerFor(DatabaseKind kind);

// All three kinds, and their names, for parameterised tests (the name
// starts nothing).
std::vector<DatabaseKind> AllDatabaseKinds();
std::string DatabaseKindName(DatabaseKind kind);
inline void PrintTo(DatabaseKind kind, std::ostream* out) { *out << DatabaseKindName(kind); }

// Runs SQL through the database's own command-line client (psql, mariadb,
// sqlite3) as the peer's user, apart from the code under test. Gives back
// the rows, one a line with the fields separated by tabs; throws
// std::runtime_error with the client's message when the SQL fails.
std::string RunSql(const DatabasePeer& peer, const std::string& sql);

// A PostgreSQL server of the caller's own, for a test that stops, restarts
// or freezes it while the shared peers serve other cases: started on a free
// port at construction, with a data source of its own in this process's
// odbc.ini, and stopped by its process id at destruction. Throws
// std::runtime_error with the server's log when it cannot start.
class PrivatePostgres {
 public:
  PrivatePostgres();
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  const DatabasePeer& Peer() const { return peer_; }
  // A fast shutdown (open sessions end); returns once the server is gone.
  void Stop();
  // Starts it again on its port and data; returns once it serves.
  void Start();
  // Stops every process of the server (SIGSTOP), as a hung host would;
  // Thaw lets them run on.
  void Freeze();
  void Thaw();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  DatabasePeer peer_;
};

// A name no other running test process uses: stem_<pid>_<n>.
std::string UniqueName(const std::string& stem);

// The directory that holds this process's odbcinst.ini, odbc.ini and the
// SQLite file.
std::string OdbcConfigurationDirectory();

// For the fixture program (tests/support/database_peers_main.cpp): start
// the named servers ("postgres", "mariadb") for the test programs of one
// directory, watched on behalf of `owner`; and stop them again.
void StartDatabasePeers(const std::string& directory, const std::vector<std::string>& kinds, pid_t owner);
void StopDatabasePeers(const std::string& directory);

}  // namespace quorvel::test
