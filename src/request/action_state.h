#pragma once
// The state the action loop keeps for one request: its flags (stop, abort,
// exit, break, continue ...), the result set and row window of the last
// search, the row loops the loop tags walk, the last statement and its
// bound parameters, the data sources in use and the object or class-method
// call running. The request owns it and reaches it through Actions().
#include <cstdint>
#include <vector>

#include "request/bound_param_list.h"
#include "request/column_cache.h"
#include "request/method_call_view.h"
#include "request/row_loop_frame.h"
#include "string/zo_text.h"

namespace quorvel {

namespace data_source {
class DataSource;
}

class ActionState {
 public:
  ActionState() = default;
  // Gives back the row loops' variables.
  ~ActionState();
  ActionState(const ActionState&) = delete;
  ActionState& operator=(const ActionState&) = delete;

  // Clears what a new request starts without. The abort flag (cleared when
  // the actions begin) and the push-results switch (restored after a
  // class-method call) are left as they are.
  void Reset();

  // ---- result set and row window ----
  // The name the results of the current action are stored under;
  // "resultSet" when it is empty.
  const char* GetResultSetName() const;
  // The name as set, empty or not.
  const ZoText& GetResultSetNameText() const { return resultSetName_; }
  void SetResultSetName(const ZoText& name) { resultSetName_ = name; }
  void GetStartRow(ZoText& out) const { out = startRow_; }
  const ZoText& GetStartRowText() const { return startRow_; }
  // An empty row is row 1.
  void SetStartRow(const ZoText& row);
  // The page of the last row window: its size (0 for no limit) and the rows
  // its results held; -1 before one. @NEXT and @PREV step by the size.
  void SetPageSize(unsigned long size) { pageSize_ = static_cast<long long>(size); }
  long long GetPageSize() const { return pageSize_; }
  void SetPageRows(long long rows) { pageRows_ = rows; }
  long long GetPageRows() const { return pageRows_; }

  // ---- row loops ----
  bool IsInLoop() const { return inLoop_; }
  void SetInLoop(bool in) { inLoop_ = in; }
  size_t GetCurrentColumn() const;
  // The column names of the request's SQL-99 search (@COLUMN).
  ColumnCache& GetColumnCache() { return columnCache_; }
  std::vector<RowsLoopFrame>& GetRowLoopStack() { return rowLoops_; }
  const std::vector<RowsLoopFrame>& GetRowLoopStack() const { return rowLoops_; }
  // Pops the innermost row loop and gives its variable back.
  void PopRowLoop();

  // ---- flags ----
  bool IsStopped() const { return stopFlag_; }
  void SetStopFlag(bool stop) { stopFlag_ = stop; }
  bool IsAbort() const { return abortFlag_; }
  void SetAbort(bool abort) { abortFlag_ = abort; }
  bool IsCleanRun() const { return cleanRun_; }
  void SetCleanRun(bool clean) { cleanRun_ = clean; }
  bool GetExitFlag() const { return exitFlag_; }
  void SetExitFlag(bool on) { exitFlag_ = on; }
  bool GetBreakFlag() const { return breakFlag_; }
  void SetBreakFlag(bool on) { breakFlag_ = on; }
  bool GetContinueFlag() const { return continueFlag_; }
  void SetContinueFlag(bool on) { continueFlag_ = on; }
  // Clears exit, break and continue.
  void ClearLoopFlags() { exitFlag_ = breakFlag_ = continueFlag_ = false; }
  bool IsPushResultsAllowed() const { return pushResultsAllowed_; }
  void SetPushResultsAllowed(bool on) { pushResultsAllowed_ = on; }
  bool IsWebServiceRequest() const { return webServiceRequest_; }
  void SetWebServiceRequest(bool on) { webServiceRequest_ = on; }

  // ---- statements ----
  int32_t GetRowsAffected() const { return rowsAffected_; }
  void SetRowsAffected(int32_t rows) { rowsAffected_ = rows; }
  // The last statement a data source executed for this request (@SQL).
  const ZoText& GetLastStatement() const { return lastStatement_; }
  void SetLastStatement(const ZoText& sql) { lastStatement_ = sql; }
  BoundParamList& GetBoundParameters() { return boundParameters_; }

  // ---- objects and class-method calls ----
  void* GetCurrentObject() const { return currentObject_; }
  void SetCurrentObject(void* object) { currentObject_ = object; }
  MethodCallView* GetCurrentMethodCall() const { return currentMethodCall_; }
  void SetCurrentMethodCall(MethodCallView* call) { currentMethodCall_ = call; }
  // The class-file method being run (named in error positions).
  const ZoText& GetRunningMethodName() const { return runningMethodName_; }
  void SetRunningMethodName(const ZoText& name) { runningMethodName_ = name; }

  // ---- data sources in use (opaque here: created and used above) ----
  data_source::DataSource* GetCurrentDataSource() const { return currentDataSource_; }
  void SetCurrentDataSource(data_source::DataSource* source) { currentDataSource_ = source; }
  data_source::DataSource* GetTransactionDataSource() const { return transactionDataSource_; }
  void SetTransactionDataSource(data_source::DataSource* source) {
    transactionDataSource_ = source;
  }
  // A data source in use that is not the open transaction's: the request
  // gives it back when the action no longer needs it.
  bool HoldsDataSourceOutsideTransaction() const {
    return currentDataSource_ != nullptr && currentDataSource_ != transactionDataSource_;
  }
  bool IsTransactionOpen() const { return transactionOpen_; }
  // False also forgets the transaction data source.
  void SetTransactionOpen(bool open);

 private:
  void ReleaseRowLoops();

  bool inLoop_ = false;
  bool exitFlag_ = false;
  bool breakFlag_ = false;
  bool continueFlag_ = false;
  bool stopFlag_ = false;
  bool abortFlag_ = false;
  bool cleanRun_ = true;
  bool pushResultsAllowed_ = true;
  bool webServiceRequest_ = false;
  bool transactionOpen_ = false;
  int32_t rowsAffected_ = -1;
  ZoText resultSetName_{"resultSet"};
  ZoText startRow_{"1"};
  long long pageSize_ = -1;
  long long pageRows_ = -1;
  std::vector<RowsLoopFrame> rowLoops_;
  ColumnCache columnCache_;
  ZoText lastStatement_;
  BoundParamList boundParameters_;
  data_source::DataSource* currentDataSource_ = nullptr;
  data_source::DataSource* transactionDataSource_ = nullptr;
  void* currentObject_ = nullptr;
  MethodCallView* currentMethodCall_ = nullptr;
  ZoText runningMethodName_;
};

}  // namespace quorvel
