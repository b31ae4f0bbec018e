#pragma once
// The base of every database connection. One object is one open (or
// openable) connection to one data source, lent by the data-source service
// to one request at a time. The public operations are template methods over
// the driver primitives (the Do... operations, PollStillExecuting,
// GetColumnData, IsEndOfRow, DescribeColumns and the DBMS predicates): they
// poll for completion, keep the connection's statistics, report driver
// errors to the attached request and drop the driver connection when an
// ExError passes through.
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "request/running_statement.h"
#include "string/zo_data.h"
#include "string/zo_text.h"
#include "zaf/type_code.h"

namespace quorvel {
class Request;
struct TError;
namespace variable {
class Array;
}
}  // namespace quorvel

namespace quorvel::data_source {

class DataSourceStatus;

using TypeCode = zaf::TypeCode;
using zaf::MakeTypeCode;

// Kinds of connection.
inline constexpr TypeCode kTypeNone = MakeTypeCode("none");
inline constexpr TypeCode kTypeODBC = MakeTypeCode("odbc");
inline constexpr TypeCode kTypeJDBC = MakeTypeCode("jdbc");
inline constexpr TypeCode kTypeOCI = MakeTypeCode("oci ");
inline constexpr TypeCode kTypeDLL = MakeTypeCode("devt");
inline constexpr TypeCode kTypeCommandLine = MakeTypeCode("aevt");
inline constexpr TypeCode kTypeDefault = MakeTypeCode("dflt");

// Column and parameter types.
inline constexpr TypeCode kColumnText = MakeTypeCode("text");
inline constexpr TypeCode kColumnVarChar = MakeTypeCode("vcha");
inline constexpr TypeCode kColumnLongChar = MakeTypeCode("lcha");
inline constexpr TypeCode kColumnClob = MakeTypeCode("clob");
inline constexpr TypeCode kColumnBlob = MakeTypeCode("blob");
inline constexpr TypeCode kColumnWideChar = MakeTypeCode("uchr");
inline constexpr TypeCode kColumnWideVarChar = MakeTypeCode("uvch");
inline constexpr TypeCode kColumnWideLongChar = MakeTypeCode("ulch");
inline constexpr TypeCode kColumnLong = MakeTypeCode("long");
inline constexpr TypeCode kColumnShort = MakeTypeCode("shor");
inline constexpr TypeCode kColumnRowId = MakeTypeCode("rowi");
inline constexpr TypeCode kColumnDecimal = MakeTypeCode("deci");
inline constexpr TypeCode kColumnDouble = MakeTypeCode("dobl");
inline constexpr TypeCode kColumnFloat = MakeTypeCode("floa");
inline constexpr TypeCode kColumnDate = MakeTypeCode("date");
inline constexpr TypeCode kColumnTime = MakeTypeCode("time");
inline constexpr TypeCode kColumnTimestamp = MakeTypeCode("tims");
inline constexpr TypeCode kColumnBinary = MakeTypeCode("biny");
inline constexpr TypeCode kColumnVarBinary = MakeTypeCode("vbin");
inline constexpr TypeCode kColumnLongBinary = MakeTypeCode("lbin");
inline constexpr TypeCode kColumnBool = MakeTypeCode("bool");
inline constexpr TypeCode kColumnUnknown = static_cast<TypeCode>(-1);

// The kind text of the configuration keys: "odbc", "jdbc", "oracle", or
// empty for every other code.
ZoText KindText(TypeCode code);

// A parameter bound for the next statement.
struct BoundParameter {
  ZoText value;
  ZoText name;
  TypeCode typeCode = kColumnVarChar;
  int32_t direction = 0;  // 0 input; any other value returns a value
  uint64_t size = 0;
  uint64_t scale = 0;
  // For the drivers' own use.
  ZoText driverText1;
  ZoText driverText2;
  void* driverData = nullptr;
};

// One result column as the drivers describe it.
struct ColumnDescription {
  static constexpr size_t kNameLimit = 128;
  char name[kNameLimit + 1] = {};  // cut to 128 characters
  TypeCode type = kColumnUnknown;
  uint64_t size = 0;
  bool nullable = true;

  void SetName(const char* text);
};

// The descriptions of a result's columns, filled by DescribeColumns.
class ColumnCatalogArray {
 public:
  void Append(const ColumnDescription& column) { columns_.push_back(column); }
  size_t GetCount() const { return columns_.size(); }
  const ColumnDescription& At(size_t index) const { return columns_[index]; }
  // Removes the elements, the last first.
  void Empty();

 private:
  std::vector<ColumnDescription> columns_;
};

class DataSource : public CancellableStatement {
 public:
  // The transaction state of a connection.
  class Transaction {
   public:
    virtual ~Transaction() = default;
    // False when not active; otherwise inactive, flag true, isolation 0.
    virtual bool End();
    virtual int32_t GetIsolation() const { return isolation_; }
    virtual bool IsActive() const { return active_; }
    // False when already active; otherwise stores both and becomes active.
    virtual bool Begin(bool flag, int32_t isolation);
    virtual bool GetFlag() const { return flag_; }

   private:
    bool active_ = false;
    bool flag_ = true;
    int32_t isolation_ = 1;
  };

  // A null name or database gives an empty text.
  DataSource(Request* request, const char* name, const char* database);
  virtual ~DataSource();
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  // ---- virtual operations ----
  // Appends the driver's form of a NULL value of a column type.
  virtual void AppendNullLiteral(ZoText& sql, TypeCode typeCode);
  // True when the connection still works.
  virtual bool IsAlive();
  // True unless something already known (a cleared alive flag, a closed
  // connection, the driver's own word) says the connection was lost; runs
  // no statement.
  virtual bool SeemsAlive();
  // Clears the pending results and the bound parameters.
  virtual void Reset();
  // Back to the normal (auto-commit) mode after a transaction.
  virtual bool EndTransactionMode();
  // Commits (true) or rolls back the open transaction; false when none.
  virtual bool EndTransaction(bool commit);
  virtual void Commit(bool force);
  // 0 or an error code.
  virtual int Connect();
  virtual int Disconnect(bool force);
  // 0 or an error code; -104 counts as 0.
  virtual int Execute(const ZoText& sql);
  virtual int ExecuteCount(const ZoText& sql);
  // Fills the result target with all rows of the last statement.
  virtual int FetchAll();
  virtual size_t GetColumnCount();
  // The value of a bound parameter that returns one (0-based index).
  virtual bool GetOutputParameter(size_t index, ZoText& out);
  virtual void GetDBMSIdentification(ZoText& out);
  // Fills the next driver error record; -101 when there is none.
  virtual int GetNextError(TError& out);
  virtual bool IsConnected();
  virtual int64_t GetRowCount();
  virtual int32_t GetRowsAffected();
  virtual void GetTypeName(ZoText& out);
  virtual TypeCode GetTypeCode() const;
  virtual bool IsButlerSQL();
  virtual bool CanBeginTransaction();
  virtual bool IsAccess();
  virtual bool IsFileMakerPro();
  virtual bool IsMySQL();
  virtual bool IsOracle();
  virtual bool IsPervasive();
  virtual bool IsMicrosoftSQLServer();
  virtual bool IsSQLServer();
  virtual bool IsInTransaction();
  virtual void BeginTransaction(bool flag, int32_t isolation);
  // Appends one description per result column; the count.
  virtual size_t DescribeColumns(ColumnCatalogArray& out);
  virtual void FormatDateLiteral(ZoText& value, const ZoText& inFormat);
  virtual void FormatTimeLiteral(ZoText& value, const ZoText& inFormat);
  virtual void FormatTimestampLiteral(ZoText& value, const ZoText& inFormat);
  virtual void FormatNumberLiteral(ZoText& value, const ZoText& decimalChar);
  // 1 when bound, 0 when an empty input value was skipped.
  virtual int BindParameter(ZoText& value, TypeCode typeCode, bool flag, const ZoText* text1, const ZoText* text2,
                            int32_t direction, size_t size, size_t scale, const ZoText* name);
  virtual void BeforeExecute(const ZoText& sql);
  virtual void Rollback();
  virtual void AttachRequest(bool attach, Request* request);
  virtual void SetRowRange(const ZoText& startRow, const ZoText& maxRows);
  virtual void ApplyIsolation();
  // Stores the text as the status record's connection information; 0.
  virtual int SetConnectionInfo(const ZoText& text);
  virtual void BeforeFetch();

  // ---- driver primitives: 0 or an error code ----
  virtual int DoCommit();
  virtual int DoConnect(bool inTransaction);
  virtual int DoDisconnect(bool force);
  virtual int DoExecute(const ZoText& sql);
  virtual int DoExecuteCount(const ZoText& sql);
  virtual int DoRollback();
  // True when every column of the current row was delivered.
  virtual bool IsEndOfRow();
  // Sets the pending-results flag (drivers also take the affected rows).
  virtual void AfterExecute(int rc);
  // 0 for a row stored, -104 after the last row, else an error code.
  virtual int FetchRow();
  // False makes Connect fail with -110.
  virtual bool IsValidDataSourceName(const ZoText& name);
  // 1 while the statement still runs, 0 when done, else an error code.
  virtual int PollStillExecuting();
  // The next cell of the current row into fColumnBuffer; length counts a
  // terminating NUL (0 for NULL).
  virtual int GetColumnData(size_t& length);
  virtual int QueryRowsAffected();
  // Asks the driver to stop the running statement; on another thread than
  // the statement's, while it runs. Base does nothing.
  virtual void DoCancel();
  // Whether DoCancel also ends a statement's wait for a lock. Where it does
  // not, an insert, update or delete outside a transaction runs in one of
  // its own, committed only when the request was not stopped meanwhile, so
  // that a write never lands behind a time-out. Base false.
  virtual bool CancelsLockWaits();
  // Auto-commit off for one statement; true when the driver took it. Base
  // false.
  virtual bool DoHoldCommit();
  // Ends that statement's transaction (commit or roll back) and turns
  // auto-commit on again; 0 or an error code. Base 0.
  virtual int DoReleaseCommit(bool commit);

  // Makes database the current one of the connection (an empty name: the
  // connection's own again); 0 or an error code, the driver's records left
  // for ReportErrors. Kinds without databases to choose from take any name.
  virtual int DoUseDatabase(const ZoText& database);

  // Reads value with inFormat and writes it with outFormat (strftime, at
  // most 254 characters); nothing when any text is empty.
  virtual void FormatDate(ZoText& value, const ZoText& inFormat, const ZoText& outFormat);
  // Counts an error in the status record when rc is not 0.
  virtual void CountError(int rc);

  // Cancels the running statement (the request's time limit or a stop);
  // the connection is not pooled again.
  void CancelStatement() final;

  // ---- non-virtual members ----
  // Switches to a database of the connection's server before a statement,
  // or back to the connection's own one with an empty name; nothing when
  // it is the current one already. 0 or an error code (counted).
  int UseDatabase(const ZoText& database);
  // The database UseDatabase switched to; empty: the connection's own.
  const ZoText& GetCurrentDatabase() const { return fCurrentDatabase; }
  // Adds every driver error record to the attached request.
  void ReportErrors();
  // "[name='value'; v2='value']" for the debug log; empty when nothing is
  // bound or results are pending.
  void FormatBoundValues(ZoText& out);
  // The 1-based position of a result column, 0 when not found.
  size_t GetColumnNumber(const char* owner, const char* table, const char* column) const;
  // True when name starts with a digit or holds white space.
  static bool NeedsQuoting(const char* name);
  // 0 unset, 1 on, 2 off; 0 without a status record.
  int GetSQL92OuterJoinsMode() const;
  bool GetColumnAliasesMode() const;
  static uint64_t DefaultParameterSize(TypeCode typeCode);
  static uint64_t DefaultParameterScale(TypeCode typeCode);

  // ---- access for the service, the request and the actions ----
  const ZoText& GetName() const { return fName; }
  const ZoText& GetDatabase() const { return fDatabase; }
  const ZoText& GetUserName() const { return fUserName; }
  const ZoText& GetPassword() const { return fPassword; }
  void SetUserName(const ZoText& user) { fUserName = user; }
  void SetPassword(const ZoText& password) { fPassword = password; }
  const ZoText& GetPoolKey() const { return fPoolKey; }
  void SetPoolKey(const ZoText& key) { fPoolKey = key; }
  DataSourceStatus* GetStatus() const { return fStatus; }
  void SetStatus(DataSourceStatus* status) { fStatus = status; }
  Request* GetRequest() const { return fRequest; }
  bool GetAliveFlag() const { return fAlive; }
  void SetAliveFlag(bool alive) { fAlive = alive; }
  // Whether the connection may serve another request: false once a
  // statement was cancelled, an exception passed through an operation or
  // the driver was left in a state no later request should meet.
  bool IsReusable() const { return fAlive && !fCancelled.load(); }
  // True while work of the connection that did not come back in time (an
  // alive probe, a cancel) may still be inside its driver: nothing else
  // calls into the driver, and the connection is never used again.
  bool IsAbandoned() const { return fAbandoned.load(); }
  // Gives an abandoned connection to the thread of that work, which closes
  // and frees it when the driver lets it go; false (the connection stays
  // with the caller) when the work has come back already.
  static bool LeaveToAside(std::unique_ptr<DataSource>& connection);
  // How long an alive probe may take at most.
  static constexpr unsigned kAliveProbeMilliseconds = 5000;
  // The next alive probe's bound: at most kAliveProbeMilliseconds, less
  // when the request that wants the connection has less time left.
  void SetAliveProbeBound(unsigned ms) {
    fAliveProbeBound = ms < kAliveProbeMilliseconds ? ms : kAliveProbeMilliseconds;
  }
  unsigned GetAliveProbeBound() const { return fAliveProbeBound; }
  // The driver reported that the link to the database is gone (a
  // connection-class error): the connection is closed when given back.
  void NoteLinkLost() {
    fAlive = false;
    fLinkLost = true;
  }
  bool HasLostLink() const { return fLinkLost; }
  // The array FetchAll fills, placed by the caller for one FetchAll.
  void SetResultTarget(variable::Array* target) { fResultTarget = target; }
  variable::Array* GetResultTarget() const { return fResultTarget; }
  const std::vector<std::unique_ptr<BoundParameter>>& GetBoundParameters() const { return fBoundParameters; }
  bool AreResultsPending() const { return fResultsPending; }
  const ZoText& GetLastSQL() const { return fLastSQL; }
  bool IsRowsAffectedKnown() const { return fRowsAffectedKnown != 0; }
  // The count of the last ExecuteCount; -1 before one, when it failed and
  // after ClearTotalRowCount.
  int32_t GetTotalRowCount() const { return fTotalRowCount; }
  void ClearTotalRowCount() { fTotalRowCount = -1; }
  void SetRowsAffectedKnown(bool known) { fRowsAffectedKnown = known ? 1 : 0; }

 protected:
  // Runs f; an ExError passing through drops the driver connection first.
  template <class F>
  auto DropConnectionOnError(F&& f) -> decltype(f());
  // The statement the driver runs within it can be cancelled by the
  // attached request's time limit and by a stop.
  class RunningScope {
   public:
    explicit RunningScope(DataSource& source);
    ~RunningScope();
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

   private:
    Request* request_;
  };
  // Calls PollStillExecuting until it stops answering 1 (at once, then
  // after 1 ms naps); checks the time limit after each 1 when asked.
  int Poll(int rc, bool checkTimeLimit);
  // Driver work on a thread of its own, which the caller waits for only so
  // long: a driver that does not come back holds that thread, not the
  // request's. Null (logged) when no thread could be made.
  struct Aside;
  std::shared_ptr<Aside> StartAside(const char* what, std::function<bool()> work);
  // Waits at most ms for the work; false when it did not come back.
  bool WaitAside(const std::shared_ptr<Aside>& aside, unsigned ms, bool& answer);
  // The work did not come back: the connection is abandoned to it (see
  // IsAbandoned); false when it came back meanwhile. Either way the
  // connection is not used again.
  bool AbandonTo(const std::shared_ptr<Aside>& aside);
  // Runs probe aside and waits at most ms for its answer; false when it
  // answers false, or not in time (the connection is then abandoned).
  bool ProbeWithin(unsigned ms, std::function<bool()> probe);
  // Milliseconds the attached request has left; UINT32_MAX without a
  // request or a limit.
  uint32_t RequestTimeLeft() const;
  // The statement was cancelled, or the attached request is marked to stop.
  bool IsStopping() const;
  // The request's time-limit check, when a request is attached.
  void CheckTimeLimit();
  // The type code of the attached request's current action; 0 when none.
  TypeCode CurrentActionType() const;
  // The request's "stripChars" setting, read once per FetchAll (when the
  // first cell that could lose blanks is met).
  bool StripsTrailingBlanks();
  // Fills a record from the error catalogue entry of code for the
  // attached request.
  void FillFromCatalogue(int code, TError& record);
  // value (read with inFormat) written with the strftime format of a
  // driver's literal; nothing when value or format is empty, an empty
  // value when it is no date (it never reaches a statement as it is).
  static void FormatLiteral(ZoText& value, const ZoText& inFormat, const char* literalFormat);

  DataSourceStatus* fStatus = nullptr;
  Request* fRequest = nullptr;
  ZoText fPoolKey;
  ZoText fName;
  ZoText fDatabase;
  ZoText fUserName;
  ZoText fPassword;
  variable::Array* fResultTarget = nullptr;
  uint64_t fCurrentRow = 0;
  ZoText fColumnBuffer;
  int32_t fRowsAffectedKnown = 0;
  int32_t fRowsAffected = -1;
  int32_t fTotalRowCount = -1;
  bool fStripTrailingBlanks = true;
  bool fStripSettingRead = false;
  ColumnCatalogArray fColumnCatalog;
  bool fResultsPending = false;
  std::vector<std::unique_ptr<BoundParameter>> fBoundParameters;
  Transaction fTransaction;
  // Result column names, filled by the drivers; empty without a result.
  std::vector<ZoText> fColumnNames;
  ZoText fLastSQL;
  bool fAlive = true;
  // What UseDatabase switched to; empty: the connection's own database.
  ZoText fCurrentDatabase;
  // A rollback may have undone the last switch.
  bool fDatabaseUnsure = false;
  // Set on the cancelling thread.
  std::atomic<bool> fCancelled{false};
  std::atomic<bool> fAbandoned{false};
  bool fLinkLost = false;
  unsigned fAliveProbeBound = kAliveProbeMilliseconds;
  // The work the connection is abandoned to; it frees the connection when
  // it returns, once the pool gave the connection up.
  std::shared_ptr<Aside> fAside;
};

}  // namespace quorvel::data_source
