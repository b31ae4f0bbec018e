/*
 * Returns a request's action state to its starting values and keeps the row loops' variables
 * balanced: each frame's variable is released before the frame is dropped, whether by a reset, a
 * pop or destruction.
 */
#include "request/action_state.h"

#include "variable/variable_store.h"

namespace quorvel {

ActionState::~ActionState() { ReleaseRowLoops(); }

void ActionState::ReleaseRowLoops() {
  for (RowsLoopFrame& frame : rowLoops_) variable::ReleaseVariable(frame.variable);
  rowLoops_.clear();
}

void ActionState::Reset() {
  rowsAffected_ = -1;
  lastStatement_.Clear();
  ReleaseRowLoops();
  columnCache_.Clear();
  // Only the pointer is dropped; the data source itself is not given back here.
  currentDataSource_ = nullptr;
  startRow_ = "1";
  pageSize_ = -1;
  pageRows_ = -1;
  transactionOpen_ = false;
  transactionDataSource_ = nullptr;
  stopFlag_ = false;
  cleanRun_ = true;
  boundParameters_.Clear();
  inLoop_ = false;
  exitFlag_ = breakFlag_ = continueFlag_ = false;
  webServiceRequest_ = false;
  currentObject_ = nullptr;
  currentMethodCall_ = nullptr;
  runningMethodName_.Clear();
  resultSetName_ = "resultSet";
}

const char* ActionState::GetResultSetName() const {
  return resultSetName_.GetSize() != 0 ? resultSetName_.GetTextEx() : "resultSet";
}

void ActionState::SetStartRow(const ZoText& row) {
  if (row.GetSize() == 0) {
    startRow_ = "1";
  } else {
    startRow_ = row;
  }
}

size_t ActionState::GetCurrentColumn() const {
  // 0 also stands for being outside any row loop.
  return rowLoops_.empty() ? 0 : rowLoops_.back().currentColumn;
}

void ActionState::PopRowLoop() {
  if (rowLoops_.empty()) return;
  variable::ReleaseVariable(rowLoops_.back().variable);
  rowLoops_.pop_back();
}

void ActionState::SetTransactionOpen(bool open) {
  transactionOpen_ = open;
  // HoldsDataSourceOutsideTransaction then turns true for a current source that was the
  // transaction's, so the request can give it back.
  if (!open) transactionDataSource_ = nullptr;
}

}  // namespace quorvel
