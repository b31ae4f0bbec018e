#pragma once
// A connection to Oracle through the Oracle Call Interface of a client
// library loaded at run time: one session with one statement handle,
// pooled and driven through the data-source base like the ODBC connection.
// Statements are prepared and executed directly; bound values become named
// bind variables; result columns are described and defined after execution
// and read one row per fetch. All sessions share the process's one client
// environment.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "data_source/data_source.h"
#include "data_source/oci/oci_client.h"

namespace quorvel::data_source::oci {

class OCIDataSource;

// One output buffer of a result column.
class OCIDefine {
 public:
  virtual ~OCIDefine() = default;
  std::vector<char> buffer;
  int16_t indicator = 0;
  uint16_t returnedLength = 0;
  uint16_t returnCode = 0;
  ZoData value;
  int32_t pieceOffset = -1;
  client::Handle* handle = nullptr;
  uint32_t mode = client::kDefault;
};

// The session of one connection: its handles and the reading position in
// its error records.
class OCIConnection {
 public:
  explicit OCIConnection(OCIDataSource* owner) : owner(owner) {}
  // Logs off when logged on, then frees the error handle.
  virtual ~OCIConnection();
  OCIConnection(const OCIConnection&) = delete;
  OCIConnection& operator=(const OCIConnection&) = delete;

  // The error handle, the logon and the session's handles, each through
  // the owner's result check; true when logged on.
  bool Logon(const ZoText& name, const ZoText& user, const ZoText& password);
  bool IsLoggedOn() const { return loggedOn; }

  OCIDataSource* owner;
  int32_t sessionCounter1 = 0;
  int32_t sessionCounter2 = 0;
  client::Handle* serviceContext = nullptr;
  client::Handle* error = nullptr;
  client::Handle* server = nullptr;
  client::Handle* session = nullptr;
  bool errorFromEnvironment = false;
  client::ub4 nextRecord = 1;
  int32_t lastError = 0;
  char lastText[4096] = {};
  bool loggedOn = false;
};

class OCIDataSource : public DataSource {
 public:
  // Start-up: loads the client library the path names (an absolute path of
  // the library, or of the directory that holds libclntsh.so) and creates
  // the environment; true when both succeeded. reason tells why not.
  static bool InitEnvironment(const char* libraryPath, ZoText* reason = nullptr);
  // Shutdown: terminates the environment and unloads the library.
  static bool TerminateEnvironment();
  static bool IsLibraryLoaded();

  OCIDataSource(Request* request, const char* name, const char* database);
  ~OCIDataSource() override;

  void AppendNullLiteral(ZoText& sql, TypeCode typeCode) override;
  bool IsAlive() override;
  bool EndTransactionMode() override;
  int FetchAll() override;
  bool GetOutputParameter(size_t index, ZoText& out) override;
  void GetDBMSIdentification(ZoText& out) override;
  int GetNextError(TError& out) override;
  bool IsConnected() override { return fLoggedOn; }
  void GetTypeName(ZoText& out) override { out = "Oracle"; }
  TypeCode GetTypeCode() const override { return kTypeOCI; }
  bool CanBeginTransaction() override;
  void BeginTransaction(bool flag, int32_t isolation) override;
  size_t DescribeColumns(ColumnCatalogArray& out) override;
  void FormatDateLiteral(ZoText& value, const ZoText& inFormat) override;
  void FormatTimeLiteral(ZoText& value, const ZoText& inFormat) override;
  void FormatTimestampLiteral(ZoText& value, const ZoText& inFormat) override;
  // Binds, then turns the value text into the placeholder ":name" (":vN"
  // for an unnamed parameter).
  int BindParameter(ZoText& value, TypeCode typeCode, bool flag, const ZoText* text1, const ZoText* text2,
                    int32_t direction, size_t size, size_t scale, const ZoText* name) override;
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
  int FetchRow() override;
  bool IsValidDataSourceName(const ZoText&) override { return true; }
  int GetColumnData(size_t& length) override;
  int QueryRowsAffected() override;

  bool IsLoggedOn() const { return fLoggedOn; }
  // The type code of an Oracle type name ("VARCHAR2", "NUMBER", ...).
  static TypeCode TypeCodeOfOracleType(const char* typeName);
  // The statement after its long or multi-line literals became bind
  // variables (bound here) and its carriage returns line feeds.
  void RewriteStatement(ZoText& sql);
  const ZoText& GetSQL() const { return fSQL; }

  // The result rule of every client call: true when the call succeeded;
  // a failure has been reported to the request. Repeats a call that is
  // still executing until it ends or the request's time limit throws.
  bool Check(const std::function<client::sword()>& call);

 private:
  friend class OCIConnection;
  struct Column {
    uint32_t dataSize = 0;
    uint16_t dataType = 0;
    const char* name = nullptr;
    uint32_t nameLength = 0;
    int16_t precision = 0;
    int8_t scale = 0;
    uint8_t nullable = 0;
  };

  // Prepares and executes a statement of the session's own ("ALTER
  // SESSION ..."); true when it ran.
  bool RunSessionStatement(const char* sql);
  bool Prepare(const ZoText& sql);
  void ReleaseStatement();
  int BindParameters();
  // Describes the query's columns and gives each an output buffer; 0 or
  // -101.
  int DescribeAndDefine();
  void FreeDefines();
  // One row into the define buffers; 0, -104 at the end, else an error.
  int FetchOne();
  client::ub2 FunctionCode();
  void TakeCell(size_t index, size_t& length);
  void ConvertCell(size_t index, size_t& length);
  // Ends the transaction without commit, releases the statement and logs
  // off.
  void CloseSession();
  // Reads the next error record into the session (number and text).
  bool ReadErrorRecord();

  client::Handle* fStatementHandle = nullptr;
  ZoText fSQL;
  ZoText fDBMSName;
  ZoText fDBMSVersion;
  OCIConnection* fConnection = nullptr;
  bool fLoggedOn = false;
  std::vector<Column> fColumns;
  std::vector<std::unique_ptr<OCIDefine>> fDefines;
  int16_t fColumnIndex = 0;
  int32_t fStartRow = 0;
  int32_t fLastRow = 0;
  bool fConnecting = false;
  bool fDescribing = false;
  // While the session closes: errors are read, not reported.
  bool fClosing = false;
  // Records reported since the last check began.
  int fReported = 0;
  // What the binds point at, per bound parameter.
  std::vector<std::vector<char>> fBindBuffers;
  std::vector<int16_t> fIndicators;
};

}  // namespace quorvel::data_source::oci
