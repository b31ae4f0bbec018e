#pragma once
// A connection to a database through a JDBC driver in the process's Java VM.
// Each connection owns a peer object of the Java class JDBCDataSource (from
// the bridge archive zjdbc7.jar beside the program); every database
// operation is a method call on that peer on the calling request's thread,
// and the peer hands result cells and output parameters back through native
// call-backs that name the connection by its handle.
#include <jni.h>

#include <cstdint>

#include "data_source/data_source.h"

namespace quorvel::data_source::jdbc {

class JDBCDataSource : public DataSource {
 public:
  // Start-up, once the Java VM is loaded: looks up the bridge's classes,
  // registers the call-backs and hands the jdbc.ini of the configuration
  // directory (or the given path) to the Java side. False with message
  // telling why when the bridge cannot be used.
  static bool InitEnvironment(ZoText& message);
  static bool InitEnvironment(const ZoText& iniPath, ZoText& message);
  // Whether InitEnvironment succeeded.
  static bool IsEnvironmentReady();

  JDBCDataSource(Request* request, const char* name, const char* database);
  ~JDBCDataSource() override;

  // The Java peer was made; a connection without one is refused.
  bool HasJavaPeer() const { return fJavaPeer != nullptr; }

  void AppendNullLiteral(ZoText& sql, TypeCode typeCode) override;
  bool IsAlive() override;
  bool EndTransactionMode() override;
  void Commit(bool force) override;
  int FetchAll() override;
  void GetDBMSIdentification(ZoText& out) override;
  bool IsConnected() override { return fConnected; }
  void GetTypeName(ZoText& out) override { out = "JDBC"; }
  TypeCode GetTypeCode() const override { return kTypeJDBC; }
  bool IsButlerSQL() override;
  bool IsAccess() override;
  bool IsFileMakerPro() override;
  bool IsMySQL() override;
  bool IsOracle() override;
  bool IsPervasive() override;
  bool IsMicrosoftSQLServer() override;
  bool IsSQLServer() override;
  void BeginTransaction(bool flag, int32_t isolation) override;
  void FormatDateLiteral(ZoText& value, const ZoText& inFormat) override;
  void FormatTimeLiteral(ZoText& value, const ZoText& inFormat) override;
  void FormatTimestampLiteral(ZoText& value, const ZoText& inFormat) override;
  void FormatNumberLiteral(ZoText& value, const ZoText& decimalChar) override;
  // The driver's catalog, else its schema (Connection.setCatalog,
  // setSchema); the Java side's SQL exception reaches the request.
  int DoUseDatabase(const ZoText& database) override;
  // Binds the value on the Java side and here; the value text becomes the
  // placeholder "?".
  int BindParameter(ZoText& value, TypeCode typeCode, bool flag, const ZoText* text1, const ZoText* text2,
                    int32_t direction, size_t size, size_t scale, const ZoText* name) override;
  // Detaching also lets the thread go from the Java VM when the bridge
  // attached it.
  void AttachRequest(bool attach, Request* request) override;
  void SetRowRange(const ZoText& startRow, const ZoText& maxRows) override;
  void ApplyIsolation() override;

  int DoCommit() override;
  int DoConnect(bool inTransaction) override;
  int DoDisconnect(bool force) override;
  int DoExecute(const ZoText& sql) override;
  int DoExecuteCount(const ZoText& sql) override;
  int DoRollback() override;
  // Statement.cancel() of the statement the peer runs, from the cancelling
  // thread.
  void DoCancel() override;
  // PostgreSQL, MySQL and MariaDB, Oracle, Microsoft SQL Server and H2 end
  // a lock wait at the cancel; SQLite's driver, for one, does not.
  bool CancelsLockWaits() override;
  bool DoHoldCommit() override;
  int DoReleaseCommit(bool commit) override;

  bool IsInformix();

  // The java.sql.Types number of a column or parameter type code.
  static int32_t JavaSqlType(TypeCode typeCode);
  // The statement IsAlive runs.
  ZoText AliveStatement() const;
  const ZoText& GetSQL() const { return fSQL; }
  int32_t GetStartRow() const { return fStartRow; }
  int32_t GetLastRow() const { return fLastRow; }
  uint16_t GetMaxConnections() const { return fMaxConnections; }
  // The handle the Java peer names this connection by.
  int64_t GetHandle() const { return fHandle; }

  // ---- what the Java side hands back, on the thread that called it ----
  void TakeColumnName(int32_t column, const ZoText& name);
  void TakeCell(int32_t row, int32_t column, int32_t sqlType, const char* data, size_t length);
  void TakeOutputParameter(int32_t index, const char* data, size_t length);

 private:
  class Call;

  // Converts a delivered cell into fColumnBuffer; its length.
  size_t ConvertCell(int32_t sqlType, const char* data, size_t length);
  // Runs a void method of the peer; false after a failing exception.
  bool CallVoid(jmethodID method, ...);

  ZoText fSQL;
  ZoText fDBMSName;
  ZoText fDBMSVersion;
  uint16_t fMaxConnections = 0;
  jobject fJavaPeer = nullptr;
  int32_t fStartRow = 0;
  int32_t fLastRow = 0;
  int64_t fHandle = 0;
  bool fConnected = false;
};

}  // namespace quorvel::data_source::jdbc
