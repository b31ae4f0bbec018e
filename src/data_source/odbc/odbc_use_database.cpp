// The database switch of an ODBC connection: the connection attribute of
// the current catalog where the driver honours it (MariaDB, MySQL, SQL
// Server), the search path where the DBMS has schemas instead (PostgreSQL,
// whose driver accepts the attribute and ignores it), and the way back to
// the database the connection was opened in.
#include <cstring>
#include <string>

#include "data_source/data_source_errors.h"
#include "data_source/odbc/odbc_data_source.h"

namespace quorvel::data_source::odbc {

namespace {

// GetNextError finds no record: the failure is ours, not the driver's.
constexpr int kNoDiagnostics = 3;

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

bool Same(const ZoText& a, const ZoText& b) { return a.Equals(b, true); }

// A name as a PostgreSQL identifier: in double quotes, a quote inside
// doubled, so that no name can end it early.
std::string QuotedIdentifier(const ZoText& name) {
  std::string out = "\"";
  for (const char* p = name.GetTextEx(); *p != '\0'; ++p) {
    out += *p;
    if (*p == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace

bool ODBCDataSource::IsPostgreSQL() { return fDBMSName.Equals("PostgreSQL", 10, false); }

bool ODBCDataSource::ReadCatalog(ZoText& out) {
  char catalog[256] = {};
  SQLINTEGER length = 0;
  out.Clear();
  if (!Succeeded(SQLGetConnectAttr(fConnection, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog - 1, &length)) ||
      length < 0 || length >= static_cast<SQLINTEGER>(sizeof catalog))
    return false;
  out = catalog;
  return true;
}

bool ODBCDataSource::RunForText(const char* sql, ZoText* firstCell) {
  if (fStatement == SQL_NULL_HSTMT) return false;
  if (fStatementOpen) ReleaseStatement();
  SQLRETURN rc;
  while ((rc = SQLExecDirect(fStatement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)) ==
         SQL_STILL_EXECUTING) {
  }
  bool done = Succeeded(rc) || rc == SQL_NO_DATA;
  if (done && firstCell != nullptr) {
    firstCell->Clear();
    char cell[1024] = {};
    SQLLEN length = 0;
    done = Succeeded(SQLFetch(fStatement)) &&
           Succeeded(SQLGetData(fStatement, 1, SQL_C_CHAR, cell, sizeof cell, &length)) && length >= 0 &&
           length < static_cast<SQLLEN>(sizeof cell);
    if (done) *firstCell = cell;
  }
  SQLFreeStmt(fStatement, SQL_CLOSE);
  return done;
}

void ODBCDataSource::ReadOwnDatabase() {
  fOwnDatabaseKnown = true;
  ReadCatalog(fOwnCatalog);
  // Drivers without catalogs name their one database (an SQLite file).
  char name[1024] = {};
  SQLSMALLINT length = 0;
  if (Succeeded(SQLGetInfo(fConnection, SQL_DATABASE_NAME, name, sizeof name - 1, &length)) && length >= 0 &&
      length < static_cast<SQLSMALLINT>(sizeof name))
    fOwnDatabaseName = name;
  if (IsPostgreSQL()) RunForText("SHOW search_path", &fOwnSearchPath);
}

int ODBCDataSource::RestoreOwnDatabase() {
  int rc = 0;
  if (fCatalogChanged) {
    if (Succeeded(SQLSetConnectAttr(fConnection, SQL_ATTR_CURRENT_CATALOG,
                                    reinterpret_cast<SQLPOINTER>(fOwnCatalog.GetData()), SQL_NTS))) {
      fCatalogChanged = false;
    } else {
      fDiagHandle = 1;
      fNextDiagRecord = 1;
      rc = kErrCannotOpenDatabase;
    }
  }
  if (fSearchPathChanged) {
    // The path the server gave at the start, as it gave it.
    const std::string sql = "SET search_path TO " + std::string(fOwnSearchPath.GetTextEx());
    if (fOwnSearchPath.GetUsableDataSize() > 0 && RunForText(sql.c_str(), nullptr)) {
      fSearchPathChanged = false;
    } else if (rc == 0) {
      fDiagHandle = 0;
      fNextDiagRecord = 1;
      rc = kErrCannotOpenDatabase;
    }
  }
  return rc;
}

int ODBCDataSource::DoUseDatabase(const ZoText& database) {
  if (fConnection == SQL_NULL_HDBC) return kErrNotConnected;
  if (!fOwnDatabaseKnown) ReadOwnDatabase();
  if (database.GetUsableDataSize() == 0 || Same(database, fOwnCatalog) || Same(database, fOwnDatabaseName))
    return RestoreOwnDatabase();
  if (fSearchPathChanged && RestoreOwnDatabase() != 0) return kErrCannotOpenDatabase;
  // A driver may accept the attribute and ignore it: what counts is the
  // catalog it reports afterwards.
  const SQLRETURN rc = SQLSetConnectAttr(fConnection, SQL_ATTR_CURRENT_CATALOG,
                                         reinterpret_cast<SQLPOINTER>(const_cast<char*>(database.GetTextEx())),
                                         SQL_NTS);
  ZoText now;
  if (Succeeded(rc) && ReadCatalog(now) && Same(now, database)) {
    fCatalogChanged = true;
    return 0;
  }
  if (!Succeeded(rc)) {
    // The driver's own word on the name (an unknown database).
    fDiagHandle = 1;
    fNextDiagRecord = 1;
    return kErrCannotOpenDatabase;
  }
  if (IsPostgreSQL()) {
    // One server database per connection: the name is a schema of it.
    const std::string sql = "SET search_path TO " + QuotedIdentifier(database);
    ZoText schema;
    if (RunForText(sql.c_str(), nullptr)) {
      fSearchPathChanged = true;
      // A schema that does not exist is taken by SET and leaves no current
      // schema behind.
      if (RunForText("SELECT current_schema()", &schema) && Same(schema, database)) return 0;
      RestoreOwnDatabase();
    }
  }
  fDiagHandle = kNoDiagnostics;
  return kErrCannotOpenDatabase;
}

}  // namespace quorvel::data_source::odbc
