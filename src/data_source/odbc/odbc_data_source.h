#pragma once
// A connection through the platform's ODBC 3 driver manager: one
// connection handle and one statement handle, reused for every statement
// of the requests that borrow it from the pool. The process shares one
// environment handle, made at server start.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "data_source/data_source.h"
#include "request/request_error.h"

namespace quorvel::data_source::odbc {

class ODBCDataSource : public DataSource {
 public:
  // The process-wide environment with ODBC 3 behaviour; true when it exists
  // or was made. The argument is not used.
  static bool InitEnvironment(const char* unused);
  // False only when the driver manager refuses to free it.
  static bool TerminateEnvironment();
  static SQLHENV GetEnvironment() { return sEnvironment; }

  ODBCDataSource(Request* request, const char* name, const char* database);
  ~ODBCDataSource() override;

  void AppendNullLiteral(ZoText& sql, TypeCode typeCode) override;
  bool IsAlive() override;
  bool SeemsAlive() override;
  bool EndTransactionMode() override;
  int FetchAll() override;
  void GetDBMSIdentification(ZoText& out) override;
  int GetNextError(TError& out) override;
  bool IsConnected() override { return fConnection != SQL_NULL_HDBC; }
  void GetTypeName(ZoText& out) override { out = "ODBC"; }
  TypeCode GetTypeCode() const override { return kTypeODBC; }
  bool IsButlerSQL() override;
  bool IsAccess() override;
  bool IsMySQL() override;
  bool IsOracle() override;
  bool IsPervasive() override;
  bool IsMicrosoftSQLServer() override;
  bool IsSQLServer() override;
  void BeginTransaction(bool flag, int32_t isolation) override;
  size_t DescribeColumns(ColumnCatalogArray& out) override;
  void FormatDateLiteral(ZoText& value, const ZoText& inFormat) override;
  void FormatTimeLiteral(ZoText& value, const ZoText& inFormat) override;
  void FormatTimestampLiteral(ZoText& value, const ZoText& inFormat) override;
  void FormatNumberLiteral(ZoText& value, const ZoText& decimalChar) override;
  // Binds, then turns the value text into the placeholder "?".
  int BindParameter(ZoText& value, TypeCode typeCode, bool flag, const ZoText* text1, const ZoText* text2,
                    int32_t direction, size_t size, size_t scale, const ZoText* name) override;
  void BeforeExecute(const ZoText& sql) override;
  void AttachRequest(bool attach, Request* request) override;
  void SetRowRange(const ZoText& startRow, const ZoText& maxRows) override;
  void ApplyIsolation() override;
  void BeforeFetch() override;

  int DoCommit() override;
  int DoConnect(bool inTransaction) override;
  int DoDisconnect(bool force) override;
  int DoExecute(const ZoText& sql) override;
  int DoExecuteCount(const ZoText& sql) override;
  int DoRollback() override;
  bool IsEndOfRow() override;
  void AfterExecute(int rc) override;
  int FetchRow() override;
  bool IsValidDataSourceName(const ZoText& name) override;
  int PollStillExecuting() override;
  int GetColumnData(size_t& length) override;
  int QueryRowsAffected() override;
  // The catalog attribute where the driver honours it, else (PostgreSQL)
  // the schema search path; back to the connection's own for an empty name
  // or its own database's name.
  int DoUseDatabase(const ZoText& database) override;
  // SQLCancel on the statement handle, from the cancelling thread; a
  // server that does not take it within a short grace has the statement's
  // link cut (odbc_link.cpp).
  void DoCancel() override;
  // PostgreSQL, MySQL and MariaDB, Oracle and Microsoft SQL Server end a
  // lock wait at SQLCancel; SQLite's driver, for one, does not.
  bool CancelsLockWaits() override;
  bool DoHoldCommit() override;
  int DoReleaseCommit(bool commit) override;

  // The type code of an SQL type number given as decimal text; -1 for an
  // unknown number.
  static TypeCode TypeCodeOfSQLType(const char* number);
  // The same of the number itself.
  static TypeCode TypeCodeOfSQLType(long type);
  bool IsInformix();
  bool IsFileMaker();

  // Outer-join abilities of the driver.
  bool SupportsLeftOuterJoins() const { return fOuterJoinLeft; }
  bool SupportsRightOuterJoins() const { return fOuterJoinRight; }
  bool SupportsNestedOuterJoins() const { return fOuterJoinNested; }
  const ZoText& GetAliveSQL() const { return fAliveSQL; }
  const ZoText& GetDriverName() const { return fDriverName; }

  // The connection string of a name, user and password: a value holding
  // ";" or a brace goes into braces with "}" doubled, so that no text can
  // add keys of its own.
  static void BuildConnectionString(const ZoText& name, const ZoText& user, const ZoText& password,
                                    ZoText& out);
  // "select 1 from <schema.table> where 1=0" naming the table (and its
  // schema when there is one) as an identifier; quote is the driver's
  // identifier quote character (a blank when it has none). Empty when the
  // name cannot be written safely.
  static ZoText BuildAliveStatement(const char* schema, const char* table, bool bracketQuotes, const ZoText& quote);

 private:
  void ReadConnectionInfo();
  void BuildAliveSQL();
  // Closes the cursor and resets the parameters of the statement handle
  // when it holds either.
  void ReleaseStatement();
  int BindParameters();
  // A data statement that answered success with information but changed no
  // row: the DBMS refused its values with warnings only.
  bool RefusedWithWarnings();
  // One SQLFetch, repeated while it answers STILL_EXECUTING.
  SQLRETURN FetchOnce();
  SQLSMALLINT ResultColumnCount();
  // Writes a fetched date/time structure as text with the request's format.
  void FormatFetchedTime(int sqlType, size_t& length);
  void ReplaceDecimalChar(size_t& length);
  // The name of the column at index (0-based), reusing the text kept there.
  void SetColumnName(size_t index, const char* name);
  // SQLDescribeCol of one column (1-based), waiting while it executes.
  bool DescribeColumn(SQLSMALLINT column, char* name, SQLSMALLINT room, SQLSMALLINT& type, SQLULEN& size,
                      SQLSMALLINT* nullable = nullptr);
  // The buffer of the first SQLGetData of the column at index.
  size_t FirstPassSize(size_t index, int valueType) const;
  // Whether a diagnostic record tells that the connection is gone.
  bool IsConnectionLost(const char* state, SQLINTEGER native, TError& record);
  bool IsPostgreSQL();
  // The current catalog as the driver reports it; false when it does not.
  bool ReadCatalog(ZoText& out);
  // Runs a statement of the connection's own (no parameters, no result
  // kept) on the statement handle; with firstCell, its first row's first
  // cell. False when it fails.
  bool RunForText(const char* sql, ZoText* firstCell);
  // What the connection started in: its catalog, its database's name and
  // (PostgreSQL) its search path.
  void ReadOwnDatabase();
  int RestoreOwnDatabase();
  // The two TCP ports of the connection's link, as the server tells them
  // (PostgreSQL, MySQL, MariaDB); 0 when unknown.
  void ReadLinkPorts();

  static SQLHENV sEnvironment;

  ZoText fSQL;
  ZoText fDBMSName;
  ZoText fDriverName;
  ZoText fDriverDataSourceName;
  ZoText fDBMSVersion;
  ZoText fCountSQL;
  ZoText fAliveSQL;
  ZoText fIdentifierQuote;
  int16_t fColumnCount = -1;
  int16_t fColumnIndex = 0;
  std::vector<SQLSMALLINT> fColumnTypes;
  // The size the driver declares for each result column (0 unknown).
  std::vector<SQLULEN> fColumnSizes;
  // DescribeColumns described every column of the current result: the
  // types, sizes and names need no second description.
  bool fColumnsDescribed = false;
  SQLUINTEGER fDefaultIsolation = 0;
  bool fExecuting = false;
  bool fCountExecuting = false;
  SQLUSMALLINT fMaxDriverConnections = 0;
  bool fStatementOpen = false;
  // FetchAll closed the cursor of the open statement: releasing it only
  // resets the parameters.
  bool fCursorClosed = false;
  SQLSMALLINT fNextDiagRecord = 1;
  // Records read before a call that clears them, given out first.
  std::deque<TError> fHeldDiagnostics;
  // Which handle the diagnostics are read from: statement, connection,
  // environment.
  int fDiagHandle = 0;
  bool fOuterJoinLeft = false;
  bool fOuterJoinRight = false;
  bool fOuterJoinNested = false;
  std::vector<SQLLEN> fParamLengths;
  // The cells' work buffer, kept from cell to cell (not cleared: the driver
  // says how much of it it filled) and given up once a cell made it large.
  std::unique_ptr<char[]> fWork;
  size_t fWorkSize = 0;
  // The database switch: what the connection started in (read before its
  // first switch) and what was changed since.
  bool fOwnDatabaseKnown = false;
  ZoText fOwnCatalog;
  ZoText fOwnDatabaseName;
  ZoText fOwnSearchPath;
  bool fCatalogChanged = false;
  bool fSearchPathChanged = false;
  unsigned fLinkLocalPort = 0;
  unsigned fLinkServerPort = 0;
  SQLHDBC fConnection = SQL_NULL_HDBC;
  SQLHSTMT fStatement = SQL_NULL_HSTMT;
  int32_t fFirstRow = 0;
};

}  // namespace quorvel::data_source::odbc
