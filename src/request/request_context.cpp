// The caller's state around a class-method call, and what a text stands
// for when a method checks the kind of an argument.
#include <new>

#include "request/request.h"
#include "request/request_data_sources.h"
#include "request/saved_context.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"

namespace quorvel {

bool Request::SaveContext() {
  std::unique_ptr<SavedContext> saved(new (std::nothrow) SavedContext());
  if (!saved) return false;
  saved->resultSetName = actions_.GetResultSetNameText();
  saved->instanceKey = instanceKey_;
  saved->methodKey = methodKey_;
  saved->output.Replace(0, 0, output_.GetData(), output_.GetDataSize());
  saved->pushResultsAllowed = actions_.IsPushResultsAllowed();
  saved->currentObject = actions_.GetCurrentObject();
  saved->generator = std::move(currentGenerator_);
  saved->resultsGenerator = std::move(resultsGenerator_);
  saved->dataSource = actions_.GetCurrentDataSource();
  saved->methodCall = actions_.GetCurrentMethodCall();
  saved->startRow = actions_.GetStartRowText();
  saved->rowLoops.swap(actions_.GetRowLoopStack());
  saved->columns = actions_.GetColumnCache();

  actions_.SetResultSetName("resultSet");
  actions_.SetCurrentDataSource(nullptr);
  // The caller's results stay out of the method's sight and reach.
  if (variable::VariableStore* store = GetWorkerStore()) {
    saved->resultSet = store->DetachVariable(saved->resultSetName.GetTextEx(), requestKey_.GetTextEx());
  }
  saved->errors.swap(errors_);
  savedContexts_.push_back(std::move(saved));
  return true;
}

bool Request::RestoreContext() {
  if (savedContexts_.empty()) return false;
  std::unique_ptr<SavedContext> saved = std::move(savedContexts_.back());
  savedContexts_.pop_back();
  instanceKey_ = saved->instanceKey;
  methodKey_ = saved->methodKey;
  output_.Clear();
  output_.Replace(0, 0, saved->output.GetData(), saved->output.GetDataSize());
  currentGenerator_ = std::move(saved->generator);
  resultsGenerator_ = std::move(saved->resultsGenerator);
  actions_.SetPushResultsAllowed(saved->pushResultsAllowed);
  actions_.SetCurrentObject(saved->currentObject);
  actions_.SetResultSetName(saved->resultSetName);
  actions_.SetStartRow(saved->startRow);
  for (RowsLoopFrame& frame : actions_.GetRowLoopStack()) variable::ReleaseVariable(frame.variable);
  actions_.GetRowLoopStack().swap(saved->rowLoops);
  actions_.GetColumnCache() = saved->columns;
  actions_.SetCurrentMethodCall(saved->methodCall);
  if (actions_.HoldsDataSourceOutsideTransaction()) {
    if (RequestDataSources* sources = GetDataSources()) {
      sources->ReleaseDataSource(*actions_.GetCurrentDataSource(), *this);
    }
  }
  actions_.SetCurrentDataSource(saved->dataSource);
  if (saved->resultSet != nullptr) {
    variable::VariableStore* store = GetWorkerStore();
    if (store != nullptr) {
      store->RemoveVariable(actions_.GetResultSetNameText().GetTextEx(), requestKey_.GetTextEx());
    }
    if (store == nullptr || !store->AdoptVariable(saved->resultSet)) variable::ReleaseVariable(saved->resultSet);
  }
  // The caller's records first, in their order, then the method's.
  for (auto it = saved->errors.rbegin(); it != saved->errors.rend(); ++it) errors_.push_front(std::move(*it));
  return true;
}

int Request::GetValueKind(const ZoText& text) {
  if (!VariableStoreService::IsReference(text)) return 1;
  VariableStoreService* service = GetVariableService();
  variable::Variable* variable = service != nullptr ? service->ResolveReference(text, this) : nullptr;
  if (variable == nullptr) return 1;
  int kind = 1;
  switch (variable->GetType()) {
    case variable::kKindArray: kind = 2; break;
    case variable::kKindObject: kind = 3; break;
    case variable::kKindDocument: kind = 4; break;
    default: break;
  }
  variable::ReleaseVariable(variable);
  return kind;
}

}  // namespace quorvel
