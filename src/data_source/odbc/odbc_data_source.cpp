/*
 * Runs requests against databases through the ODBC driver manager, with one environment for the
 * process and one connection and one statement handle per object. Connecting reads what the driver
 * says about itself and prepares a cheap probe statement, which IsAlive later runs. Executing
 * releases the statement's previous use, binds the parameters and sends the text; AfterExecute
 * then collects row counts and output parameters. When a call fails, GetNextError reads the
 * diagnostics, and a record that shows a lost link closes the connection. Code that shares the
 * statement handle has to keep fStatementOpen and fCursorClosed in step with it.
 */
#include "data_source/odbc/odbc_data_source.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "codec/secret_mask.h"
#include "data_source/data_source_errors.h"
#include "data_source/dbms_name.h"
#include "data_source/data_source_status.h"
#include "request/request.h"
#include "request/request_error.h"
#include "zaf/action.h"

namespace quorvel::data_source::odbc {

// Shared by all objects; every connection handle is allocated from it, so it has to exist before
// the first connect and outlive the last connection.
SQLHENV ODBCDataSource::sEnvironment = SQL_NULL_HENV;

namespace {

// SQL_NO_DATA and SQL_STILL_EXECUTING do not count as success here, so callers that accept them
// test for them separately.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// SQLGetInfo into a text, repeated while the driver is still executing.
bool GetInfoText(SQLHDBC connection, SQLUSMALLINT type, ZoText& out) {
  // Zero-filled, and the driver is told one byte less than the size, so the text is terminated
  // even when the driver fills all it was offered. On failure out keeps its old value.
  char buffer[256] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc;
  while ((rc = SQLGetInfo(connection, type, buffer, sizeof buffer - 1, &length)) == SQL_STILL_EXECUTING) {
  }
  if (!Succeeded(rc)) return false;
  out = buffer;
  return true;
}

// For information of fixed size, where the driver needs no length back. The raw code is returned
// because some callers accept SQL_SUCCESS alone.
template <class T>
SQLRETURN GetInfoValue(SQLHDBC connection, SQLUSMALLINT type, T& out) {
  SQLRETURN rc;
  while ((rc = SQLGetInfo(connection, type, &out, sizeof out, nullptr)) == SQL_STILL_EXECUTING) {
  }
  return rc;
}

// A value holding ";" or a brace goes between braces, with "}" doubled, so
// that it stays one value and adds no key of its own.
void AppendField(ZoText& out, const char* key, const ZoText& value) {
  out += key;
  out += "=";
  const char* text = value.GetTextEx();
  if (std::strpbrk(text, ";{}") != nullptr) {
    out += "{";
    for (const char* p = text; *p != '\0'; ++p) out += *p == '}' ? "}}" : ZoText(p, 1);
    out += "}";
  } else {
    out += value;
  }
  out += ";";
}

// Letters, digits, "_" and "$", not starting with a digit: a name that
// reads the same quoted or not.
bool IsPlainIdentifier(const char* name) {
  if (name == nullptr || *name == '\0' || (*name >= '0' && *name <= '9')) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
      return false;
  }
  return true;
}

// Whether text holds a statement after a ";" (outside quotes and
// comments): a failed text of several statements leaves some drivers
// (MariaDB's) with a lock held for the thread that ran it.
bool HoldsSeveralStatements(const char* text) {
  bool separated = false;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '\'' || c == '"' || c == '`') {
      // Skips to the closing quote. A doubled quote inside a literal reads as two literals side by
      // side, which comes to the same. An unclosed literal ends the scan, since no separator can
      // follow it.
      while (*++p != '\0' && *p != c) {
      }
      if (*p == '\0') break;
    } else if (c == '-' && p[1] == '-') {
      while (*p != '\0' && *p != '\n') ++p;
      if (*p == '\0') break;
    } else if (c == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      if (end == nullptr) break;
      // Points at the "/" that closes the comment, and the loop's own step then moves past it.
      p = end + 1;
    } else if (c == ';') {
      separated = true;
    } else if (separated && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return true;
    }
  }
  return false;
}

// SQLDataSources walks a state of the shared environment: one walker at a
// time.
std::mutex& DataSourceListLock() {
  static std::mutex lock;
  return lock;
}

// Drivers that load the installer library for each connection and unload
// it after (SQLite's does) would lose its cache of ini entries at every
// unload; held open here for the life of the process, that cache stays and
// is reused. A driver manager without this library needs nothing.
void KeepInstallerLibraryLoaded() {
  // The static initializer runs once, however many threads arrive. The handle is not closed, and
  // the loader counts references, so a driver's own unload does not remove the library. A failed
  // load is ignored.
  static void* const library = ::dlopen("libodbcinst.so.2", RTLD_LAZY | RTLD_LOCAL);
  static_cast<void>(library);
}

}  // namespace

// ---- environment ----

bool ODBCDataSource::InitEnvironment(const char*) {
  if (sEnvironment != SQL_NULL_HENV) return true;
  KeepInstallerLibraryLoaded();
  SQLHENV environment = SQL_NULL_HENV;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) return false;
  // The driver manager wants the ODBC version declared before it allocates a connection from the
  // environment.
  if (!Succeeded(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return false;
  }
  sEnvironment = environment;
  return true;
}

bool ODBCDataSource::TerminateEnvironment() {
  if (sEnvironment == SQL_NULL_HENV) return true;
  const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, sEnvironment);
  // The driver manager refuses to free an environment that still has connections. The handle is
  // then kept, so the call can be repeated once they are closed.
  if (rc == SQL_ERROR) return false;
  sEnvironment = SQL_NULL_HENV;
  return true;
}

ODBCDataSource::ODBCDataSource(Request* request, const char* name, const char* database)
    : DataSource(request, name, database) {
  // Covers use without a prior start of the interface; if it fails here, DoConnect finds no
  // environment and returns kErrFailed.
  if (sEnvironment == SQL_NULL_HENV) InitEnvironment(nullptr);
}

ODBCDataSource::~ODBCDataSource() {
  // The pool closes the connection before deleting it; a connection that
  // was never pooled is closed here so that no handle is left behind.
  if (fConnection != SQL_NULL_HDBC) DoDisconnect(true);
  fParamLengths.clear();
  fColumnTypes.clear();
}

// ---- connecting ----

void ODBCDataSource::BuildConnectionString(const ZoText& name, const ZoText& user, const ZoText& password,
                                           ZoText& out) {
  // The order is DSN, UID, PWD, each closed by ";". The result holds the password in plain text,
  // and the caller wipes it after use.
  out.Clear();
  AppendField(out, "DSN", name);
  AppendField(out, "UID", user);
  AppendField(out, "PWD", password);
}

// Opens the connection if there is none, then sets up what depends on it: driver information,
// isolation, the statement handle and the probe statement. An existing connection handle skips the
// login and just has the rest done. Returns 0 or an error code, with driver errors already
// reported.
int ODBCDataSource::DoConnect(bool) {
  if (sEnvironment == SQL_NULL_HENV) return kErrFailed;
  if (fConnection == SQL_NULL_HDBC) {
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, sEnvironment, &fConnection))) {
      fConnection = SQL_NULL_HDBC;
      return kErrFailed;
    }
    // A server that takes the connection and never answers (a hung host)
    // must not hold the request past its limit.
    // (0 would be no limit at all).
    const uint32_t left = RequestTimeLeft();
    if (left != UINT32_MAX) {
      // The time left is in milliseconds and the driver takes whole seconds, so it is rounded up:
      // 1500 gives 2, 2000 gives 2 and 0 gives 1. It has to be set before connecting, as the login
      // reads it.
      const SQLULEN seconds = left / 1000u + (left % 1000u != 0 || left == 0 ? 1u : 0u);
      SQLSetConnectAttr(fConnection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    }
    ZoText connectionString;
    BuildConnectionString(fName, fUserName, fPassword, connectionString);
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc =
        SQLDriverConnect(fConnection, nullptr, reinterpret_cast<SQLCHAR*>(connectionString.GetData()), SQL_NTS,
                         nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    // The password does not stay in memory longer than needed.
    std::memset(connectionString.GetData(), 0, connectionString.GetUsableDataSize());
    if (!Succeeded(rc)) {
      // There is no statement handle yet, so GetNextError is pointed at the connection. The
      // records live in that handle, which is why they are reported before it is freed.
      fDiagHandle = 1;
      fNextDiagRecord = 1;
      ReportErrors();
      SQLFreeHandle(SQL_HANDLE_DBC, fConnection);
      fConnection = SQL_NULL_HDBC;
      fDiagHandle = 0;
      return kErrCannotConnect;
    }
  }
  // Comes first because the steps below use its results: the DBMS name and the quote character
  // shape the probe statement.
  ReadConnectionInfo();
  fOwnDatabaseKnown = fCatalogChanged = fSearchPathChanged = false;
  // A transaction may have begun before there was a connection; BeginTransaction just records it,
  // and its settings are applied here.
  if (fTransaction.IsActive()) ApplyIsolation();
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, fConnection, &fStatement))) {
    fStatement = SQL_NULL_HSTMT;
    fDiagHandle = 1;
    ReportErrors();
    fDiagHandle = 0;
    Disconnect(true);
    return kErrGeneral;
  }
  // Needs the new statement handle, on which it lists the tables; the close after it drops that
  // list's cursor so the handle is ready for the first real statement.
  BuildAliveSQL();
  SQLFreeStmt(fStatement, SQL_CLOSE);
  ReadLinkPorts();
  fStatementOpen = false;
  fCursorClosed = false;
  if (fStatus != nullptr) fStatus->ConnectionOpened();
  return 0;
}

// Safe to repeat: without a connection it returns 0 and changes nothing. The order matters, since
// ODBC does not disconnect with a transaction open and does not free a connection handle that is
// still connected.
int ODBCDataSource::DoDisconnect(bool) {
  // Its handles stay with the work it was abandoned to, which closes them.
  if (fConnection == SQL_NULL_HDBC || IsAbandoned()) return 0;
  if (fTransaction.IsActive()) EndTransaction(false);
  if (fStatement != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, fStatement);
  fStatement = SQL_NULL_HSTMT;
  fStatementOpen = false;
  fCursorClosed = false;
  SQLDisconnect(fConnection);
  SQLFreeHandle(SQL_HANDLE_DBC, fConnection);
  fConnection = SQL_NULL_HDBC;
  // The column count belonged to the freed statement; -1 marks it as unknown again.
  fColumnCount = -1;
  if (fStatus != nullptr) fStatus->ConnectionClosed();
  return 0;
}

// Collects what later decisions rest on. The name and version are required, and a failure there
// returns early and leaves the later fields as they were.
void ODBCDataSource::ReadConnectionInfo() {
  fOuterJoinLeft = fOuterJoinRight = fOuterJoinNested = false;
  // Asked before the early returns, because EndTransactionMode uses this level to put the
  // connection back as it was.
  GetInfoValue(fConnection, SQL_DEFAULT_TXN_ISOLATION, fDefaultIsolation);
  if (!GetInfoText(fConnection, SQL_DBMS_NAME, fDBMSName)) return;
  if (!GetInfoText(fConnection, SQL_DBMS_VER, fDBMSVersion)) return;
  GetInfoText(fConnection, SQL_DRIVER_NAME, fDriverName);
  if (!Succeeded(GetInfoValue(fConnection, SQL_MAX_DRIVER_CONNECTIONS, fMaxDriverConnections))) return;
  SQLUINTEGER capabilities = 0;
  if (GetInfoValue(fConnection, SQL_OJ_CAPABILITIES, capabilities) == SQL_SUCCESS) {
    fOuterJoinLeft = (capabilities & SQL_OJ_LEFT) != 0;
    fOuterJoinRight = (capabilities & SQL_OJ_RIGHT) != 0;
    fOuterJoinNested = (capabilities & SQL_OJ_NESTED) != 0;
  } else {
    char text[256] = {};
    // Older drivers answer with a letter instead of bits: "N" means no outer joins, "Y" sets just
    // the left flag, and "P" or "F" set left and nested. The right flag stays false on this path.
    if (SQLGetInfo(fConnection, SQL_OUTER_JOINS, text, sizeof text - 1, nullptr) == SQL_SUCCESS) {
      fOuterJoinLeft = std::strcmp(text, "N") != 0;
      fOuterJoinNested = std::strcmp(text, "P") == 0 || std::strcmp(text, "F") == 0;
    }
  }
  char name[256] = {};
  if (SQLGetInfo(fConnection, SQL_DATA_SOURCE_NAME, name, sizeof name - 1, nullptr) == SQL_SUCCESS)
    fDriverDataSourceName = name;
  // A blank is ODBC's own answer for a driver without identifier quotes, and AppendIdentifier
  // treats it as such.
  if (!GetInfoText(fConnection, SQL_IDENTIFIER_QUOTE_CHAR, fIdentifierQuote)) fIdentifierQuote = " ";
}

namespace {

// A name as an identifier: as it is when plain, else in the quotes with the
// closing quote doubled inside, so no name can end the identifier early;
// false when the driver has no quote character.
bool AppendIdentifier(std::string& out, const char* name, bool bracketQuotes, const ZoText& quote) {
  // Both tests have to agree that the name needs no quotes; a reserved word or a blank in it leads
  // to the quoted form.
  if (!DataSource::NeedsQuoting(name) && IsPlainIdentifier(name)) {
    out += name;
    return true;
  }
  const char open = bracketQuotes ? '[' : quote.GetTextEx()[0];
  // Brackets need different characters at the two ends. The name a]b becomes [a]]b], and with the
  // quote character " the name a"b becomes "a""b".
  const char close = bracketQuotes ? ']' : open;
  if (open == '\0' || open == ' ') return false;
  out += open;
  for (const char* p = name; *p != '\0'; ++p) {
    out += *p;
    if (*p == close) out += close;
  }
  out += close;
  return true;
}

}  // namespace

// Gives, for example, select 1 from dbo.items where 1=0: the server has to parse it and find the
// table, yet no row comes back. The result is empty without a table name or when a name cannot be
// quoted.
ZoText ODBCDataSource::BuildAliveStatement(const char* schema, const char* table, bool bracketQuotes,
                                           const ZoText& quote) {
  ZoText sql;
  if (table == nullptr || *table == '\0') return sql;
  std::string name;
  if (schema != nullptr && *schema != '\0') {
    if (!AppendIdentifier(name, schema, bracketQuotes, quote)) return sql;
    name += ".";
  }
  if (!AppendIdentifier(name, table, bracketQuotes, quote)) return sql;
  sql.Format("select 1 from %s where 1=0", name.c_str());
  return sql;
}

// Picks a table to probe from the driver's own list, preferring one whose name needs no quotes and
// falling back to the first. When no table can be read fAliveSQL stays empty, and IsAlive then
// answers without asking the server.
void ODBCDataSource::BuildAliveSQL() {
  fAliveSQL.Clear();
  // Only the tables of the connection's own database: a driver that lists
  // every database's tables would otherwise name one the probe cannot see.
  char catalog[256] = {};
  SQLINTEGER catalogLength = 0;
  if (!Succeeded(SQLGetConnectAttr(fConnection, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog - 1,
                                   &catalogLength)) ||
      catalogLength < 0 || catalogLength >= static_cast<SQLINTEGER>(sizeof catalog))
    catalog[0] = '\0';
  SQLRETURN rc;
  char types[] = "'TABLE'";
  while ((rc = SQLTables(fStatement, catalog[0] != '\0' ? reinterpret_cast<SQLCHAR*>(catalog) : nullptr,
                         catalog[0] != '\0' ? SQL_NTS : 0, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(types),
                         SQL_NTS)) == SQL_STILL_EXECUTING) {
  }
  // The first row is fetched here, so readName works on a current row from the start.
  if (!Succeeded(rc) || !Succeeded(SQLFetch(fStatement))) return;
  // The schema (column 2) and the table (column 3) of the current row. A
  // driver whose databases are catalogs (MariaDB) names no schema: the
  // catalog (column 1) qualifies the table, so that the probe finds it
  // whichever database the connection was switched to.
  auto readName = [&](ZoText& schema, ZoText& name) {
    char buffer[256] = {};
    SQLLEN length = 0;
    schema.Clear();
    if (Succeeded(SQLGetData(fStatement, 2, SQL_C_CHAR, buffer, sizeof buffer, &length)) && length > 0 &&
        length < static_cast<SQLLEN>(sizeof buffer))
      schema = buffer;
    // Cleared before each read, so that the text of the previous column cannot show through.
    std::memset(buffer, 0, sizeof buffer);
    if (schema.GetUsableDataSize() == 0 && catalog[0] != '\0' &&
        Succeeded(SQLGetData(fStatement, 1, SQL_C_CHAR, buffer, sizeof buffer, &length)) && length > 0 &&
        length < static_cast<SQLLEN>(sizeof buffer))
      schema = buffer;
    std::memset(buffer, 0, sizeof buffer);
    if (!Succeeded(SQLGetData(fStatement, 3, SQL_C_CHAR, buffer, sizeof buffer, &length)) || length <= 0 ||
        length >= static_cast<SQLLEN>(sizeof buffer))
      return false;  // a name longer than the buffer is passed over
    buffer[length] = '\0';
    name = buffer;
    return name.GetUsableDataSize() > 0;
  };
  ZoText firstSchema, first;
  if (!readName(firstSchema, first)) return;
  const bool plain = !NeedsQuoting(first.GetTextEx()) && IsPlainIdentifier(first.GetTextEx());
  if (!plain) {
    // Walks on through the list until a plain name turns up; the end of the list or an unreadable
    // row ends the search, and the first table is used.
    for (;;) {
      ZoText schema, next;
      if (!Succeeded(SQLFetch(fStatement)) || !readName(schema, next)) break;
      if (!NeedsQuoting(next.GetTextEx()) && IsPlainIdentifier(next.GetTextEx())) {
        fAliveSQL = BuildAliveStatement(schema.GetTextEx(), next.GetTextEx(), IsMicrosoftSQLServer(), fIdentifierQuote);
        return;
      }
    }
  }
  fAliveSQL = BuildAliveStatement(firstSchema.GetTextEx(), first.GetTextEx(), IsMicrosoftSQLServer(), fIdentifierQuote);
}

// The cheap check: it asks the driver for what it already knows and does not run a statement. A
// driver that cannot answer counts as alive.
bool ODBCDataSource::SeemsAlive() {
  if (!fAlive || fConnection == SQL_NULL_HDBC || fStatement == SQL_NULL_HSTMT) return false;
  // What the driver learnt from its last exchange; drivers that do not
  // know the attribute say nothing.
  SQLUINTEGER dead = SQL_CD_FALSE;
  return !(Succeeded(SQLGetConnectAttr(fConnection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE);
}

// The thorough check: it runs the probe statement, within a time bound. With no probe statement
// the answer is true as long as both handles exist and fAlive holds.
bool ODBCDataSource::IsAlive() {
  if (!fAlive || fConnection == SQL_NULL_HDBC || fStatement == SQL_NULL_HSTMT) return false;
  if (fAliveSQL.GetUsableDataSize() == 0) return true;
  // A silent server or a driver left locked must not hold the request that
  // wanted the connection.
  return ProbeWithin(GetAliveProbeBound(), [this] {
    if (fStatementOpen) ReleaseStatement();
    // Set before the call, so the next user of the handle releases it whether or not the probe
    // succeeded.
    fStatementOpen = true;
    SQLRETURN rc;
    while ((rc = SQLExecDirect(fStatement, reinterpret_cast<SQLCHAR*>(fAliveSQL.GetData()), SQL_NTS)) ==
           SQL_STILL_EXECUTING) {
    }
    // A probe that selects nothing may be answered with SQL_NO_DATA, which shows a working link
    // just as well.
    return Succeeded(rc) || rc == SQL_NO_DATA;
  });
}

// Readies the handle for another statement. The parameter bindings are dropped as well, because
// they hold addresses in fBoundParameters and fParamLengths that the next statement may move. The
// statement handle must not be null.
void ODBCDataSource::ReleaseStatement() {
  if (!fCursorClosed) SQLFreeStmt(fStatement, SQL_CLOSE);
  SQLFreeStmt(fStatement, SQL_RESET_PARAMS);
  fStatementOpen = false;
  fCursorClosed = false;
}

// Walks the driver manager's list of configured sources and compares names. An empty name, a
// missing environment and a name that the list does not hold all give false.
bool ODBCDataSource::IsValidDataSourceName(const ZoText& name) {
  if (name.GetUsableDataSize() == 0 || sEnvironment == SQL_NULL_HENV) return false;
  std::lock_guard<std::mutex> lock(DataSourceListLock());
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    char found[256] = {};
    char description[512] = {};
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    const SQLRETURN rc =
        SQLDataSources(sEnvironment, direction, reinterpret_cast<SQLCHAR*>(found), sizeof found, &nameLength,
                       reinterpret_cast<SQLCHAR*>(description), sizeof description, &descriptionLength);
    if (!Succeeded(rc)) return false;
    if (name == found) {
      // Finish the walk so that the next one starts afresh.
      while (Succeeded(SQLDataSources(sEnvironment, SQL_FETCH_NEXT, reinterpret_cast<SQLCHAR*>(found),
                                      sizeof found, &nameLength, reinterpret_cast<SQLCHAR*>(description),
                                      sizeof description, &descriptionLength))) {
      }
      return true;
    }
    // After the first entry each call takes the following one; asking for the first again would
    // loop on the same name.
    direction = SQL_FETCH_NEXT;
  }
}

// ---- statements ----

void ODBCDataSource::BeforeExecute(const ZoText&) {
  // Forgets the previous result's columns before a new statement runs, so that they are described
  // afresh.
  fColumnCount = -1;
  fColumnIndex = 0;
  fColumnsDescribed = false;
}

// When the request lets go, an open cursor is closed and the bindings are dropped, so the handle
// no longer refers to the buffers of that request's parameters.
void ODBCDataSource::AttachRequest(bool attach, Request* request) {
  // An abandoned connection's driver may still be held by its probe.
  if (!attach && fStatementOpen && fStatement != SQL_NULL_HSTMT && !IsAbandoned()) ReleaseStatement();
  DataSource::AttachRequest(attach, request);
}

int ODBCDataSource::BindParameter(ZoText& value, TypeCode typeCode, bool flag, const ZoText* text1,
                                  const ZoText* text2, int32_t direction, size_t size, size_t scale,
                                  const ZoText* name) {
  const int bound = DataSource::BindParameter(value, typeCode, flag, text1, text2, direction, size, scale, name);
  // The base class has taken the parameter when it returns 1, and the text gets ODBC's marker in
  // its place. Markers are matched by position: the first "?" receives parameter 1.
  if (bound == 1) value = "?";
  return bound;
}

// Binds each parameter to the statement in order. The driver keeps the addresses of the values and
// lengths and reads them when the statement runs, so neither may be moved between this call and
// the end of execution.
int ODBCDataSource::BindParameters() {
  fParamLengths.clear();
  if (fBoundParameters.empty()) return 0;
  // Sized in full before the first bind. Growing the vector inside the loop could move it and
  // leave the driver with addresses of freed memory.
  fParamLengths.assign(fBoundParameters.size(), 0);
  for (size_t i = 0; i < fBoundParameters.size(); ++i) {
    BoundParameter& parameter = *fBoundParameters[i];
    // Direction 0 is input, 1 output and 2 both; AfterExecute skips the ones with 0 when it
    // collects results.
    const SQLSMALLINT direction = parameter.direction == 2   ? SQL_PARAM_INPUT_OUTPUT
                                  : parameter.direction == 1 ? SQL_PARAM_OUTPUT
                                                             : SQL_PARAM_INPUT;
    // Values travel as text unless the column is binary, and the driver converts them to the SQL
    // type: a date, for instance, is sent as characters.
    SQLSMALLINT valueType = SQL_C_CHAR;
    SQLSMALLINT sqlType;
    const TypeCode code = parameter.typeCode;
    if (code == kColumnText) {
      sqlType = SQL_CHAR;
    } else if (code == kColumnVarChar) {
      sqlType = SQL_VARCHAR;
    } else if (code == kColumnLongChar || code == kColumnClob) {
      sqlType = SQL_LONGVARCHAR;
    } else if (code == kColumnWideChar) {
      sqlType = SQL_WCHAR;
    } else if (code == kColumnWideVarChar) {
      sqlType = SQL_WVARCHAR;
    } else if (code == kColumnWideLongChar) {
      sqlType = SQL_WLONGVARCHAR;
    } else if (code == kColumnLong || code == kColumnShort) {
      sqlType = SQL_INTEGER;
    } else if (code == kColumnDecimal) {
      sqlType = SQL_NUMERIC;
    } else if (code == kColumnDouble) {
      sqlType = SQL_FLOAT;
    } else if (code == kColumnDate) {
      sqlType = SQL_TYPE_DATE;
    } else if (code == kColumnTime) {
      sqlType = SQL_TYPE_TIME;
    } else if (code == kColumnTimestamp) {
      sqlType = SQL_TYPE_TIMESTAMP;
    } else if (code == kColumnBinary) {
      valueType = SQL_C_BINARY;
      sqlType = SQL_BINARY;
    } else if (code == kColumnVarBinary) {
      valueType = SQL_C_BINARY;
      sqlType = SQL_VARBINARY;
    } else if (code == kColumnLongBinary) {
      valueType = SQL_C_BINARY;
      sqlType = SQL_LONGVARBINARY;
    } else {
      return kErrGeneral;
    }
    const size_t length = parameter.value.GetUsableDataSize();
    fParamLengths[i] = static_cast<SQLLEN>(length);
    SQLULEN columnSize = static_cast<SQLULEN>(parameter.size);
    if ((sqlType == SQL_WLONGVARCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_LONGVARBINARY ||
         sqlType == SQL_LONGVARCHAR || sqlType == SQL_VARCHAR) &&
        length > columnSize) {
      // A value longer than its declared size widens the parameter, so a VARCHAR of size 50
      // holding 120 bytes is bound with 120. Otherwise the driver could refuse or cut it.
      columnSize = length;
      if (IsMicrosoftSQLServer() && fDriverName.GetUsableDataSize() > 0 &&
          std::strncmp(fDriverName.GetTextEx(), "sqlncli", 7) == 0) {
        // For this driver a size of 0 stands for the unlimited types. A wide value of 5000 bytes
        // exceeds 4000 and is bound with 0, while a narrow one of the same length stays at 5000.
        const size_t limit = (sqlType == SQL_WLONGVARCHAR || sqlType == SQL_WVARCHAR) ? 4000 : 8000;
        if (length > limit) columnSize = 0;
      }
    }
    // ODBC counts parameters from 1. The full allocated size is passed as the buffer length, so
    // output parameters may use all the room there is.
    const SQLRETURN rc = SQLBindParameter(
        fStatement, static_cast<SQLUSMALLINT>(i + 1), direction, valueType, sqlType, columnSize,
        static_cast<SQLSMALLINT>(parameter.scale), parameter.value.GetData(),
        static_cast<SQLLEN>(parameter.value.GetAllocatedSize()), &fParamLengths[i]);
    if (!Succeeded(rc)) return kErrGeneral;
  }
  return 0;
}

// Sends one statement. A return of 0 can also mean that the driver is still working, in which case
// fExecuting is set and PollStillExecuting has to be called until it is done.
int ODBCDataSource::DoExecute(const ZoText& sql) {
  if (fConnection == SQL_NULL_HDBC || fStatement == SQL_NULL_HSTMT) return kErrNotConnected;
  fHeldDiagnostics.clear();
  // Must come before the binding, since releasing resets the parameters and would throw away new
  // ones.
  if (fStatementOpen) ReleaseStatement();
  if (BindParameters() != 0) return kErrGeneral;
  fStatementOpen = true;
  fExecuting = false;
  // The object keeps its own copy, because polling repeats the call with the same text after the
  // caller's argument may be gone.
  fSQL = sql;
  fLastSQL = sql;
  const SQLRETURN rc = SQLExecDirect(fStatement, reinterpret_cast<SQLCHAR*>(fSQL.GetData()), SQL_NTS);
  // Negative codes are the failures, SQL_ERROR and SQL_INVALID_HANDLE. The other results are
  // sorted out below, where SQL_NO_DATA passes: an update that matched no row is not an error.
  if (rc < 0) {
    // Closed on this thread when the request gives it back, never lent on.
    if (HoldsSeveralStatements(fSQL.GetTextEx())) fAlive = false;
    return kErrGeneral;
  }
  if (rc == SQL_STILL_EXECUTING) {
    fExecuting = true;
    return 0;
  }
  // The rows affected are taken once, by AfterExecute.
  if (!Succeeded(rc) && rc != SQL_NO_DATA) return kErrGeneral;
  if (rc == SQL_SUCCESS_WITH_INFO && RefusedWithWarnings()) return kErrGeneral;
  return 0;
}

// Tells whether an insert, update or delete that returned with warnings wrote nothing. The
// warnings then wait in fHeldDiagnostics, which GetNextError hands out before it asks the driver.
bool ODBCDataSource::RefusedWithWarnings() {
  const TypeCode action = CurrentActionType();
  if (action != zaf::kTypeInsert && action != zaf::kTypeUpdate && action != zaf::kTypeDelete) return false;
  // A DBMS that turns a value it cannot take into a warning (MariaDB's and
  // MySQL's strict modes) writes nothing: its warnings become the errors.
  // They are read first, since SQLRowCount clears them.
  std::vector<TError> warnings;
  TError record;
  // Starts reading at the statement's first record. The loop ends when the cursor leaves the
  // statement, so records of the connection are not collected, and 64 bounds the number kept.
  fDiagHandle = 0;
  fNextDiagRecord = 1;
  while (warnings.size() < 64 && GetNextError(record) == 0 && fDiagHandle == 0) warnings.push_back(record);
  // Set back because the loop may have moved the cursor to another handle.
  fDiagHandle = 0;
  fNextDiagRecord = 1;
  SQLLEN rows = -1;
  // Rows were written, or the count is unknown, so the warnings are just warnings. Just a count of
  // exactly 0 turns them into errors.
  if (!Succeeded(SQLRowCount(fStatement, &rows)) || rows != 0) return false;
  fHeldDiagnostics.assign(warnings.begin(), warnings.end());
  return true;
}

// Returns 0 when the statement has finished, 1 while it is still running and an error code when it
// failed. ODBC's way of polling is to repeat the original call on the same handle.
int ODBCDataSource::PollStillExecuting() {
  if (!fExecuting) return 0;
  const SQLRETURN rc = SQLExecDirect(fStatement, reinterpret_cast<SQLCHAR*>(fSQL.GetData()), SQL_NTS);
  if (Succeeded(rc) || rc == SQL_NO_DATA) {
    fExecuting = false;
    return 0;
  }
  if (rc == SQL_STILL_EXECUTING) return 1;
  fExecuting = false;
  return kErrGeneral;
}

bool ODBCDataSource::CancelsLockWaits() {
  return IsMySQL() || IsOracle() || IsMicrosoftSQLServer() || fDBMSName.FirstNEquals("PostgreSQL", 10, false) ||
         fDBMSName.FirstNEquals("MariaDB", 7, false);
}

// Turns automatic commits off, so that what runs next stays open until DoReleaseCommit commits it
// or rolls it back.
bool ODBCDataSource::DoHoldCommit() {
  return fConnection != SQL_NULL_HDBC &&
         Succeeded(SQLSetConnectAttr(fConnection, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
}

int ODBCDataSource::DoReleaseCommit(bool commit) {
  if (fConnection == SQL_NULL_HDBC) return kErrGeneral;
  // Has to come before automatic commits are turned back on, because ODBC commits an open
  // transaction at that switch and a rollback would come too late.
  const bool ended = Succeeded(SQLEndTran(SQL_HANDLE_DBC, fConnection, commit ? SQL_COMMIT : SQL_ROLLBACK));
  if (!ended) {
    fDiagHandle = 1;
    fNextDiagRecord = 1;
  }
  SQLSetConnectAttr(fConnection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return ended ? 0 : kErrGeneral;
}

// Collects the results of a statement that succeeded: first the number of rows, then the output
// parameters. The base class is called in either case, with the same code.
void ODBCDataSource::AfterExecute(int rc) {
  if (rc == 0 && fStatement != SQL_NULL_HSTMT) {
    SQLLEN rows = -1;
    // A count of -1 means unknown. Searches do not report it to the request's actions.
    fRowsAffected = Succeeded(SQLRowCount(fStatement, &rows)) ? static_cast<int32_t>(rows) : -1;
    if (fRequest != nullptr && CurrentActionType() != 0 && CurrentActionType() != zaf::kTypeSearch)
      fRequest->Actions().SetRowsAffected(fRowsAffected);
    // What the driver wrote into output parameters becomes their text.
    for (size_t i = 0; i < fBoundParameters.size() && i < fParamLengths.size(); ++i) {
      BoundParameter& parameter = *fBoundParameters[i];
      if (parameter.direction == 0) continue;
      const SQLLEN length = fParamLengths[i];
      const size_t room = parameter.value.GetAllocatedSize();
      if (length == SQL_NULL_DATA) {
        parameter.value.Clear();
      } else if (length >= 0 && static_cast<size_t>(length) < room) {
        // The driver gave the length and it fits with room for the terminator: 4 bytes in a buffer
        // of 10 become a text of 4.
        parameter.value.GetData()[length] = '\0';
        parameter.value.SetUsableDataSize(static_cast<size_t>(length));
      } else if (room > 0) {
        // The length is unknown or larger than the buffer, so the data was cut. The last byte is
        // made the terminator, and the text ends at the first zero: with 25 bytes reported for a
        // buffer of 10, at most 9 remain.
        parameter.value.GetData()[room - 1] = '\0';
        parameter.value.SetUsableDataSize(std::strlen(parameter.value.GetData()));
      }
    }
  }
  DataSource::AfterExecute(rc);
}

// Runs a statement whose first column holds a count and stores it as the rows affected. Both
// fields are reset first, so a failure cannot leave the number of an earlier statement behind.
int ODBCDataSource::DoExecuteCount(const ZoText& sql) {
  fRowsAffected = -1;
  fRowsAffectedKnown = 0;
  if (fConnection == SQL_NULL_HDBC || fStatement == SQL_NULL_HSTMT) return kErrNotConnected;
  if (fStatementOpen) ReleaseStatement();
  if (BindParameters() != 0) return kErrGeneral;
  fStatementOpen = true;
  fCountExecuting = false;
  fCountSQL = sql;
  fLastSQL = sql;
  const SQLRETURN rc = SQLExecDirect(fStatement, reinterpret_cast<SQLCHAR*>(fCountSQL.GetData()), SQL_NTS);
  if (rc == SQL_STILL_EXECUTING) {
    // Not an error: QueryRowsAffected, called below, finishes the execution before it reads the
    // count.
    fCountExecuting = true;
  } else if (!Succeeded(rc) && rc != SQL_NO_DATA) {
    return kErrGeneral;
  }
  return QueryRowsAffected();
}

// Reads the count from column 1 of the first row. A count that is already known is kept and
// nothing is fetched, so repeated calls are cheap.
int ODBCDataSource::QueryRowsAffected() {
  if (fRowsAffected >= 0) return 0;
  if (fStatement == SQL_NULL_HSTMT) return kErrNotConnected;
  if (fCountExecuting) {
    SQLRETURN rc;
    while ((rc = SQLExecDirect(fStatement, reinterpret_cast<SQLCHAR*>(fCountSQL.GetData()), SQL_NTS)) ==
           SQL_STILL_EXECUTING)
      CheckTimeLimit();
    fStatementOpen = true;
    fCountExecuting = false;
    if (!Succeeded(rc) && rc != SQL_NO_DATA) return kErrGeneral;
  }
  int result = kErrGeneral;
  if (Succeeded(FetchOnce())) {
    SQLINTEGER count = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc;
    while ((rc = SQLGetData(fStatement, 1, SQL_C_LONG, &count, sizeof count, &indicator)) == SQL_STILL_EXECUTING)
      CheckTimeLimit();
    // A NULL count is treated like a failed read: the result stays an error and the count unknown.
    // A count of 0 is valid and marked as known.
    if (Succeeded(rc) && indicator != SQL_NULL_DATA) {
      fRowsAffected = count;
      result = 0;
    }
  }
  if (result != 0) fRowsAffected = -1;
  fRowsAffectedKnown = fRowsAffected >= 0 ? 1 : 0;
  return result;
}

// ---- transactions ----

void ODBCDataSource::BeginTransaction(bool flag, int32_t isolation) { fTransaction.Begin(flag, isolation); }

// Puts the connection into manual commit and asks for the wanted isolation if the driver offers
// it. Needs a connection and does nothing without one; DoConnect calls it for a transaction that
// began earlier.
void ODBCDataSource::ApplyIsolation() {
  if (fConnection == SQL_NULL_HDBC) return;
  SQLSetConnectAttr(fConnection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  SQLUINTEGER supported = 0;
  GetInfoValue(fConnection, SQL_TXN_ISOLATION_OPTION, supported);
  SQLUINTEGER level = 0;
  const int32_t wanted = fTransaction.GetIsolation();
  if (wanted == 2) {
    if ((supported & SQL_TXN_SERIALIZABLE) != 0) {
      level = SQL_TXN_SERIALIZABLE;
    } else if ((supported & SQL_TXN_READ_UNCOMMITTED) != 0) {
      level = SQL_TXN_READ_UNCOMMITTED;
    }
  } else if (wanted == 1 && (supported & SQL_TXN_READ_COMMITTED) != 0) {
    level = SQL_TXN_READ_COMMITTED;
  }
  // Zero is no isolation level, so it serves as the sign that nothing suitable was found; the
  // connection then keeps the level it has.
  if (level != 0)
    SQLSetConnectAttr(fConnection, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(level)),
                      0);
}

// Restores the isolation level read at connect time and then automatic commits. The transaction
// has to be over by then, since ODBC does not allow the level to change while one is open. Without
// a connection there is nothing to restore and the answer is true.
bool ODBCDataSource::EndTransactionMode() {
  if (fConnection == SQL_NULL_HDBC) return true;
  if (fDefaultIsolation != 0)
    SQLSetConnectAttr(fConnection, SQL_ATTR_TXN_ISOLATION,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(fDefaultIsolation)), 0);
  SQLSetConnectAttr(fConnection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return true;
}

int ODBCDataSource::DoCommit() {
  if (fConnection == SQL_NULL_HDBC) return kErrGeneral;
  if (Succeeded(SQLEndTran(SQL_HANDLE_DBC, fConnection, SQL_COMMIT))) return 0;
  // A failed commit leaves its records on the connection handle, so GetNextError is told to start
  // there and not at the statement.
  fDiagHandle = 1;
  fNextDiagRecord = 1;
  return kErrGeneral;
}

int ODBCDataSource::DoRollback() {
  if (fConnection == SQL_NULL_HDBC) return kErrGeneral;
  if (Succeeded(SQLEndTran(SQL_HANDLE_DBC, fConnection, SQL_ROLLBACK))) return 0;
  fDiagHandle = 1;
  fNextDiagRecord = 1;
  return kErrGeneral;
}

// ---- errors ----

int ODBCDataSource::GetNextError(TError& out) {
  // Errors kept by RefusedWithWarnings come first, each handed out once. The driver has already
  // dropped its own copies by that time.
  if (!fHeldDiagnostics.empty()) {
    out = fHeldDiagnostics.front();
    fHeldDiagnostics.pop_front();
    return 0;
  }
  // The statement's records; when it has none, the connection's, then the
  // environment's.
  for (;;) {
    SQLSMALLINT type;
    SQLHANDLE handle;
    // fDiagHandle says which handle is being read (0 statement, 1 connection, 2 environment) and
    // fNextDiagRecord which record of it. Both survive between calls, so each call delivers the
    // following record.
    if (fDiagHandle == 0) {
      type = SQL_HANDLE_STMT;
      handle = fStatement;
    } else if (fDiagHandle == 1) {
      type = SQL_HANDLE_DBC;
      handle = fConnection;
    } else if (fDiagHandle == 2) {
      type = SQL_HANDLE_ENV;
      handle = sEnvironment;
    } else {
      // All records are read. Both fields go back to the start for the next failure, and the error
      // code tells the caller to stop.
      fDiagHandle = 0;
      fNextDiagRecord = 1;
      return kErrGeneral;
    }
    // Five characters of SQLSTATE and the terminator.
    char state[6] = {};
    char message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        handle != SQL_NULL_HANDLE
            ? SQLGetDiagRec(type, handle, fNextDiagRecord, reinterpret_cast<SQLCHAR*>(state), &native,
                            reinterpret_cast<SQLCHAR*>(message), sizeof message - 1, &length)
            : SQL_NO_DATA;
    if (!Succeeded(rc)) {
      // Another handle is read only when this one had no record at all.
      if (fNextDiagRecord > 1) fDiagHandle = 3;
      ++fDiagHandle;
      fNextDiagRecord = 1;
      continue;
    }
    // Limits the message to 254 bytes, whatever the driver delivered.
    message[254] = '\0';
    out = TError();
    out.errorClass = kErrorClassDBMS;
    out.number1 = native;
    out.number2 = 0;
    out.message1 = message;
    // A driver that quotes its connection string does not show the password.
    codec::MaskSecretAssignments(out.message1);
    out.message2 = state;
    // Advanced before the check for a lost link, which sets it back to 1 when the handles are
    // closed.
    ++fNextDiagRecord;
    if (IsConnectionLost(state, native, out)) {
      fDiagHandle = 0;
      fNextDiagRecord = 1;
      NoteLinkLost();
      // Closing frees the handles and their remaining records, so this record is the last one read
      // from them. It was copied to out before, and the caller still receives it.
      Disconnect(false);
    }
    return 0;
  }
}

// Judges by SQLSTATE, native code and DBMS whether the link is gone. The same state can mean
// different things: HY010 counts as lost unless the DBMS is a SQL Server, and HY000 counts on
// Oracle whatever its native code.
bool ODBCDataSource::IsConnectionLost(const char* state, SQLINTEGER native, TError& record) {
  if (std::strcmp(state, "08S01") == 0) {
    // With a request attached, the driver's record is replaced by the catalogue's entry for a lost
    // connection.
    if (fRequest != nullptr) FillFromCatalogue(kErrConnectionLost, record);
    return true;
  }
  if (std::strcmp(state, "HY010") == 0) return !IsSQLServer();
  if (std::strcmp(state, "HY000") == 0 && IsOracle()) return true;
  if (std::strcmp(state, "HY000") == 0 && native == -1803 && IsInformix()) return true;
  if (std::strcmp(state, "08001") == 0 && native == 7 && IsSQLServer()) return true;
  if ((native == 3114 || native == 3113 || native == 12571) && IsOracle()) return true;
  if (std::strcmp(state, "ZZZZZ") == 0 && native == 50 && IsSQLServer()) return true;
  // A cursor in the wrong state does not mean a lost link, so the connection is not closed here.
  // With fAlive false both alive checks will answer false, which keeps it from being taken for a
  // working one.
  if (std::strcmp(state, "24000") == 0) fAlive = false;
  return false;
}

// ---- the DBMS ----

void ODBCDataSource::GetDBMSIdentification(ZoText& out) {
  // Name and version as the driver reported them at connect time, joined by a slash.
  out = fDBMSName;
  out += "/";
  out += fDBMSVersion;
}

// These tests go by the name that ReadConnectionInfo stored, so their answers mean something once
// a connection has been made.
bool ODBCDataSource::IsButlerSQL() { return dbms::IsButlerSQL(fDBMSName); }
bool ODBCDataSource::IsAccess() { return dbms::IsAccess(fDBMSName); }
bool ODBCDataSource::IsMySQL() { return dbms::IsMySQL(fDBMSName); }
bool ODBCDataSource::IsOracle() { return dbms::IsOracle(fDBMSName); }
bool ODBCDataSource::IsPervasive() { return dbms::IsPervasive(fDBMSName); }
bool ODBCDataSource::IsMicrosoftSQLServer() { return dbms::IsMicrosoftSQLServer(fDBMSName); }
bool ODBCDataSource::IsSQLServer() { return dbms::IsSQLServer(fDBMSName); }
bool ODBCDataSource::IsInformix() { return dbms::IsInformix(fDBMSName); }
bool ODBCDataSource::IsFileMaker() { return dbms::IsFileMaker(fDBMSName); }

void ODBCDataSource::AppendNullLiteral(ZoText& sql, TypeCode) { sql += "NULL"; }

}  // namespace quorvel::data_source::odbc
