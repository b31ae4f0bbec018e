// The action loop: each action gets its data source and generator, runs,
// leaves its results in the request scope and adds its evaluated result
// text to the output; errors turn the output into the error page, and
// actions that push their results send the output gathered so far. Also
// how a transaction spans actions, and what a class-method call saves of
// its caller and puts back afterwards.
#include "zaf/action_run.h"

#include <deque>
#include <new>

#include "codec/encode_decode.h"
#include "request/column_cache.h"
#include "request/default_html.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_data_sources.h"
#include "request/request_error_codes.h"
#include "request/row_loop_frame.h"
#include "request/soap_endpoint.h"
#include "request/time_limit.h"
#include "resource/error_codes.h"
#include "resource/string_catalogue.h"
#include "system/event_log.h"
#include "system/server_statistics.h"
#include "variable/array.h"
#include "variable/array_cells_view.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"

namespace quorvel::zaf {

namespace {

// Statistics counter of action loops that were stopped.
constexpr int kStatStoppedLoops = 35;

// Replacing zero bytes at the end appends. A failure is not reported, so a caller that cares has
// to compare sizes, as GenerateResults does.
void AppendText(ZoData& out, const ZoText& text) {
  out.Replace(out.GetDataSize(), 0, text.GetTextEx(), text.GetSize());
}

// Records an error, which ends the request before its next action, when
// the request's time limit has passed (as a loop tag stops at it) or the
// server is stopping: a loop of actions has no other end.
void CheckBeforeNextAction(Request& request) {
  // A passed time limit ends the check here, so a stopping server does not add a second error on
  // top of it.
  if (TimeLimit(request).Stop()) return;
  if (request.IsStopRequested()) request.AddError(kErrorShuttingDown, nullptr);
}

unsigned ReadUnsigned(Request& request, const char* name) {
  ZoText value;
  request.ReadSetting(name, value);
  return static_cast<unsigned>(value.GetTextAsULong());
}

// Null for a null pointer as well as for another kind of specification, so FinishAction can pass
// its next action without testing it first.
const Action::Specification* AsAction(const ActionSpecification* action) {
  return dynamic_cast<const Action::Specification*>(action);
}

// Tells the runs apart from other implementations of the view.
constexpr char kActionRunKind = 0;

}  // namespace

// What a class-method call saves of its caller (SaveContext) and puts back
// afterwards (RestoreContext).
struct ActionRun::SavedContext {
  ZoText resultSetName;
  ZoText instanceKey;
  ZoText methodKey;
  ZoData output;
  bool pushResultsAllowed = true;
  void* currentObject = nullptr;
  // Taken out of the request scope while the method runs; null when the
  // caller had none.
  variable::Variable* resultSet = nullptr;
  // Both generators are moved out of the run, so the method's own actions cannot destroy the ones
  // the caller is in the middle of using.
  std::unique_ptr<Action::Generator> generator;
  std::unique_ptr<HTMLResultsGenerator> resultsGenerator;
  data_source::DataSource* dataSource = nullptr;
  // Set aside because the action loop reads the request's error count: the caller's records would
  // otherwise stop the method at its first action.
  std::deque<TError> errors;
  MethodCallView* methodCall = nullptr;
  ZoText startRow;
  std::vector<RowsLoopFrame> rowLoops;
  ColumnCache columns;
};

ActionRun::ActionRun(Request& request) : ActionRunView(&kActionRunKind), request_(request), stack_(&request) {}

ActionRun::~ActionRun() {
  // The request may meanwhile point at another run, which must stay installed.
  if (request_.actionRun_ == this) request_.actionRun_ = nullptr;
  ReleaseGenerators();
  webServiceCall_.reset();
  savedContexts_.clear();
}

// The address of the kind marker identifies this class, which is what makes the static_cast valid.
// Gives null when the request has no run or one of another implementation.
ActionRun* ActionRun::Of(Request& request) {
  ActionRunView* view = request.GetActionRun();
  return view != nullptr && view->Kind() == &kActionRunKind ? static_cast<ActionRun*>(view) : nullptr;
}

// Saved contexts are not touched, so this does not end a class-method call that is still to be
// restored.
void ActionRun::Reset() {
  ReleaseGenerators();
  webServiceCall_.reset();
  stack_.Clear();
  nextAction_ = nullptr;
}

// Starts the stack, moves to the first action, runs the loop and then gives back what the loop
// still holds. False means that the start itself failed and its error output is written; true says
// nothing about errors of the actions.
bool ActionRun::Run(const ZoText& path) {
  stack_.Start(path, ReadUnsigned(request_, "returnDepth"), ReadUnsigned(request_, "maxActions"));
  request_.WriteApplicationFileLine(ZoText("START "), true, true);
  if (request_.GetErrorCount() != 0) {
    if (request_.Actions().IsWebServiceRequest()) {
      WriteSoapOutput();
    } else {
      request_.WriteErrorPage();
    }
    return false;
  }

  // RunActions takes the current action from the stack, so the stack has to stand on the first one
  // before the loop starts.
  stack_.NextAction(&nextAction_);
  request_.WriteUserVariables();
  RunActions();

  ActionState& actions = request_.Actions();
  RequestDataSources* link = request_.GetDataSources();
  // The connection goes back before its pointer is cleared; the pointer is cleared even when there
  // is nothing to give it back to, so nothing uses it after the loop.
  if (link != nullptr && actions.HoldsDataSourceOutsideTransaction()) {
    link->ReleaseDataSource(*actions.GetCurrentDataSource(), request_);
  }
  if (actions.HoldsDataSourceOutsideTransaction()) actions.SetCurrentDataSource(nullptr);
  // A transaction that no action ended does not outlive the run. When it cannot be reached any
  // more, all that is left is an event naming the application file.
  if (actions.IsTransactionOpen()) {
    if (link != nullptr && actions.GetTransactionDataSource() != nullptr) {
      request_.ReleaseDataSources(true);
    } else {
      ZoText file;
      request_.GetCurrentFileName(file);
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                        "Unable to rollback transaction. Application file: %s", file.GetTextEx());
    }
  }
  return true;
}

void ActionRun::WriteErrorOutput() {
  if (!resultsGenerator_) return;
  request_.WriteErrorOutputWith(*resultsGenerator_);
}

// One round per action: prepare it, fetch its results, generate its text, move on, clean up. A
// failing step mostly just sets the stop flag; the round still goes through GenerateResults, which
// writes the error page, and through FinishAction, which frees what the action held.
void ActionRun::RunActions() {
  request_.Actions().SetAbort(false);
  request_.allocationFailuresSeen_ = ZoData::ThreadAllocationFailures().count;
  ExecutionStack* stack = &stack_;
  if (stack->CurrentAction() != nullptr) {
    while (!request_.Actions().IsStopped()) {
      Action::Specification* action = stack->CurrentAction();
      request_.Actions().SetCleanRun(false);
      // Read again for each action instead of once, so that what one action changes holds for the
      // next.
      request_.ReadNumberFormats();
      request_.ReadDebugSettings();
      request_.ReadDelimiters();
      ZoText text;
      // Emptied at the start of the round so that the closing WriteChangedVariables covers this
      // action only.
      request_.changedVariables_.Clear();
      ZoText label, detail;
      action->GetLogLabel(label, detail);
      request_.WriteActionLine(label, action->Name(), detail);

      // Made before the preparation, because WriteErrorOutput needs it and writes nothing without
      // it, and the preparation may fail.
      resultsGenerator_ = request_.GetApplication().CreateResultsGenerator(request_, action, request_.Actions().GetCurrentDataSource());
      action->GetOutputText(text, &request_);
      if (!PrepareAction()) {
        // The error page is left to GenerateResults, which finds the recorded error.
        request_.Actions().SetStopFlag(true);
      } else if (currentGenerator_) {
        currentGenerator_->Prepare();
        request_.Actions().ClearLoopFlags();
        if (request_.DebuggingApplies(3)) {
          ZoText query;
          currentGenerator_->Describe(query);
          request_.WriteQueryAndBoundValues(query, ZoText());
        }
        unsigned rows = 0;
        // The order of the two tests matters: an error from Prepare keeps the action from being
        // executed. The rows are still 0 for an action that produces no results, so its no-results
        // text, if it has one, is used as well.
        if (request_.GetErrorCount() != 0 || !FetchActionResults(rows)) {
          request_.Actions().SetStopFlag(true);
        } else if (rows == 0) {
          ZoText noResults;
          action->GetNoResultsOutput(noResults);
          if (noResults.GetSize() != 0) text = noResults;
        }
      }
      if (!GenerateResults(text)) {
        request_.Actions().SetStopFlag(true);
        break;
      }
      bool moved = false;
      Action::Specification* next = nullptr;
      // After an error the stack is not advanced, so the failed action stays the current one.
      if (request_.GetErrorCount() == 0) {
        next = stack->NextAction(&nextAction_);
        moved = true;
        // Skipped after the last action: a request that has finished its work is not turned into
        // an error by a limit that passed just then.
        if (next != nullptr) CheckBeforeNextAction(request_);
      }
      // An error found while generating has already stopped the loop and been written there, with
      // moved still false, so it is not written again. What remains are errors from moving on or
      // from the check before the next action; for these moved is true.
      if (request_.GetErrorCount() != 0 && resultsGenerator_ && (moved || !request_.Actions().IsStopped())) {
        request_.Actions().SetStopFlag(true);
        WriteErrorOutput();
      }
      // Null unless the stack moved, so that after an error the connection is not kept for a next
      // action.
      FinishAction(moved ? next : nullptr);
      request_.WriteChangedVariables();
      request_.ReleaseHeldVariables();
      if (stack->CurrentAction() == nullptr) break;
    }
  }
  if (request_.Actions().IsStopped()) {
    if (ServerStatistics* statistics = request_.GetApplication().GetStatistics()) statistics->Increment(kStatStoppedLoops);
  }
}

// Evaluates text in place and appends it to the output. False only when there is no results
// generator; other failures are recorded as errors, set the stop flag and still return true.
bool ActionRun::GenerateResults(ZoText& text) {
  if (!resultsGenerator_) {
    request_.AddError(kErrOutOfMemory, nullptr);
    return false;
  }
  if (!request_.Actions().IsStopped()) {
    if (request_.GetErrorCount() != 0) {
      request_.Actions().SetStopFlag(true);
      WriteErrorOutput();
    } else {
      // Cleared however the generation ends: a time-out thrown from a tag
      // must leave the error page's own tags running.
      struct GenerationFlags {
        Request& request;
        explicit GenerationFlags(Request& r) : request(r) {
          request.Actions().SetAbort(true);
          request.SetTagNoteFlag(true);
        }
        ~GenerationFlags() {
          request.Actions().SetAbort(false);
          request.SetTagNoteFlag(false);
        }
      } flags(request_);
      resultsGenerator_->Generate(text);
    }
  }
  if (!request_.Actions().IsStopped() && request_.AllocationFailed()) {
    WriteErrorOutput();
    request_.Actions().SetStopFlag(true);
  }
  if (!request_.Actions().IsStopped()) {
    // The size shows whether the append worked: 100 bytes before and a text of 20 must give 120,
    // anything else is taken as running out of memory.
    const size_t before = request_.output_.GetDataSize();
    AppendText(request_.output_, text);
    if (request_.output_.GetDataSize() != before + text.GetSize()) {
      request_.AddError(kErrOutOfMemory, nullptr);
      WriteErrorOutput();
      request_.Actions().SetStopFlag(true);
    }
  }
  if (request_.GetDebugMode() == 0 && request_.GetApplication().GetLoggingLevel() >= 4 && text.GetSize() != 0) {
    request_.WriteDebugLogF("[HTML] %s", text.GetTextEx());
  }
  if (resultsGenerator_ && request_.GetErrorCount() != 0) {
    request_.Actions().SetStopFlag(true);
    WriteErrorOutput();
  }
  // Pushing sends the whole output gathered so far, not just this action's text, and empties it so
  // that nothing is sent twice. A HEAD request is left out because its response has no body.
  const Action::Specification* action = stack_.CurrentAction();
  if (request_.Actions().IsPushResultsAllowed() && action != nullptr && action->GetPushResults() && !request_.IsHeadRequest()) {
    request_.SendData(request_.output_);
    request_.output_.Clear();
  }
  return true;
}

// errorsBefore is the number of errors before the failing call. With 2 before and 3 now, only the
// third is compared, so an older error with the same code does not swallow the new one.
void ActionRun::RecordActionFailure(int code, size_t errorsBefore) {
  // A statement a stop of the server cancelled fails for that reason.
  if (request_.IsStopRequested()) code = kErrorShuttingDown;
  // Once: the data source or the action may have recorded the code itself.
  for (size_t i = errorsBefore; i < request_.errors_.size(); ++i) {
    if (request_.errors_[i].number1 == code) return;
  }
  request_.AddError(code, nullptr);
}

// Executes the current action and puts its results into the request scope. True with rows 0 covers
// the absence of a generator, an action without results and an empty result alike; false means
// that an error has been recorded.
bool ActionRun::FetchActionResults(unsigned& rows) {
  rows = 0;
  const Action::Specification* action = stack_.CurrentAction();
  if (!currentGenerator_ || action == nullptr) return true;
  const ZoText name(action->Name());
  const size_t errorsBefore = request_.errors_.size();
  const int executed = currentGenerator_->Execute();
  if (executed != 0) {
    RecordActionFailure(executed, errorsBefore);
    return false;
  }
  // Returning here leaves the result set name alone, so an action without results does not hide
  // the results of an earlier one.
  if (!currentGenerator_->ProducesResults()) return true;
  const ZoText& named = currentGenerator_->GetResultSetName();
  if (named.GetSize() != 0) {
    // The results are stored in the request scope further down, so a name with a "$" in it is
    // refused.
    if (named.Pos("$") != static_cast<size_t>(-1)) {
      request_.AddError(kErrResultSetScope, named.GetTextEx());
      return false;
    }
    request_.Actions().SetResultSetName(named);
  } else {
    request_.Actions().SetResultSetName("resultSet");
  }

  // FetchResults may fill and return this array or return another one or null. In the latter two
  // cases the array is still owned here and is released right after the call.
  auto* empty = new variable::Array(request_.Actions().GetResultSetNameText().GetTextEx(), "", nullptr, 0, 0);
  int code = 0;
  // Fetching runs at the worker's own priority: raising it back after a
  // lowered one needs a privilege the server does not have.
  const size_t errorsBeforeFetch = request_.errors_.size();
  variable::Array* results = currentGenerator_->FetchResults(empty, code);
  if (results != empty) variable::ReleaseVariable(empty);
  if (code != 0) {
    RecordActionFailure(code, errorsBeforeFetch);
    variable::ReleaseVariable(results);
    return false;
  }
  // No array is not an error: the result variables of earlier actions stay as they are.
  if (results == nullptr) return true;
  rows = static_cast<unsigned>(results->GetRows());
  request_.Actions().SetPageRows(static_cast<long long>(results->GetRows()));

  VariableStoreService* service = request_.GetVariableService();
  variable::VariableStore* store = request_.GetWorkerStore();
  if (service != nullptr && store != nullptr) {
    const ZoText requestScope("request");
    // An action named "list" leaves its first row as "__list". The old variable is removed first,
    // so an action that runs repeatedly does not find the row of its previous run.
    ZoText firstRowName("__");
    firstRowName += name;
    store->RemoveVariable(firstRowName.GetTextEx(), request_.GetRequestKey().GetTextEx());
    variable::Array firstRow(*results, 1, -1, false);
    service->StoreVariable(&request_, firstRowName, requestScope, &firstRow);
    request_.WriteActionResults(&firstRow);

    // Removed before the new one is made: if the document below cannot be built or stored, the
    // request has no result set rather than a stale one.
    store->RemoveVariable(request_.Actions().GetResultSetNameText().GetTextEx(), request_.GetRequestKey().GetTextEx());
    if (currentGenerator_->GetResultSetType() == "dom") {
      variable::ArrayCellsView cells(*results);
      std::unique_ptr<xml::dom3::DOMDocument> document =
          xml::dom3::DOMDocument::FromArray(request_.Actions().GetResultSetNameText(), &cells);
      if (document) {
        ZoText setName(request_.Actions().GetResultSetNameText());
        ZoText scope(requestScope);
        // The store takes the document.
        if (service->SetDocumentVariable(&request_, setName, scope, document.get(), nullptr, nullptr, 0) == 0) {
          // Given up only after the store reported success; otherwise the unique_ptr still owns
          // the document and deletes it.
          document.release();
        }
      }
    } else {
      service->StoreVariable(&request_, request_.Actions().GetResultSetNameText(), requestScope, results);
    }
  }
  // Drops this method's own hold on the array, whichever way the results were stored.
  variable::ReleaseVariable(results);
  return true;
}

// Writes one of three answers: an unknown-call fault when no call could be acquired, a fault when
// the request has errors, else the response. The status is set to 200 before the choice, so faults
// carry it too.
void ActionRun::WriteSoapOutput() {
  request_.SetHttpStatus("200", "OK");
  SoapCall* call = GetWebServiceCall();
  if (call == nullptr) {
    // A request is a SOAP call only when its application has an endpoint.
    if (SoapEndpoint* endpoint = request_.GetApplication().GetWebService()) endpoint->WriteUnknownFault(request_.output_);
  } else if (request_.GetErrorCount() != 0) {
    ZoText text;
    GetTypedStringResource(kResourceTypeSoap, 4, text);
    request_.SubstituteTemplate(text);
    // Whatever the actions had written is dropped, because the fault takes the place of the
    // output.
    request_.output_.Clear();
    request_.output_.SetEqualTo(text.GetTextEx(), text.GetUsableDataSize());
    ZoText action;
    stack_.BottomActionName(action);
    call->WriteFault(request_.output_, action.GetUsableDataSize() > 0 ? action.GetTextEx() : nullptr);
    // The fault now carries the error. The records and the stop flag are cleared only after it is
    // written, and the request then counts as a clean run.
    request_.errors_.clear();
    request_.Actions().SetStopFlag(false);
    request_.Actions().SetCleanRun(true);
  } else {
    call->WriteResponse(request_.output_, &request_);
  }
}

// Acquired on first use and kept until Reset, so repeated calls work on the same object. A null
// result is not remembered; the next call tries again.
SoapCall* ActionRun::GetWebServiceCall() {
  if (!webServiceCall_) {
    if (SoapEndpoint* endpoint = request_.GetApplication().GetWebService()) webServiceCall_ = endpoint->AcquireCall();
  }
  return webServiceCall_.get();
}

// Chooses the data source for the current action, then finds or makes its generator. Without a
// current action it merely reports whether the request is free of errors.
bool ActionRun::PrepareAction() {
  Action::Specification* action = stack_.CurrentAction();
  if (action == nullptr) return request_.GetErrorCount() == 0;
  const TypeCode type = action->GetTypeCode();
  // Comes before the transaction checks, so it also runs for an action that these then refuse.
  action->BeginRun(&request_);
  if (type == kTypeBeginTransaction && request_.Actions().IsTransactionOpen()) {
    request_.AddError(kErrTransactionOpen, nullptr);
    return false;
  }
  if (type == kTypeEndTransaction && !request_.Actions().IsTransactionOpen()) {
    request_.AddError(kErrNoTransaction, nullptr);
    return false;
  }

  RequestDataSources* link = request_.GetDataSources();
  // An action that matches a null data source can run without a connection, so none is acquired
  // for it.
  const bool needsNone = action->MatchesDataSource(nullptr, &request_);
  const size_t errorsBefore = request_.errors_.size();
  // The first fitting case wins: begin on the connection already held, end on the transaction's,
  // use the transaction's, keep the current one, else acquire. If a transaction is open on A and
  // the action fits only B, the last case gets B while A stays noted as the transaction's.
  if (type == kTypeBeginTransaction && request_.Actions().GetCurrentDataSource() != nullptr &&
      action->MatchesDataSource(request_.Actions().GetCurrentDataSource(), &request_)) {
    request_.Actions().SetTransactionOpen(true);
    request_.Actions().SetTransactionDataSource(request_.Actions().GetCurrentDataSource());
  } else if (type == kTypeEndTransaction) {
    // An action in between may have switched to another connection, but the transaction has to end
    // on the one it began on.
    request_.Actions().SetCurrentDataSource(request_.Actions().GetTransactionDataSource());
  } else if (request_.Actions().IsTransactionOpen() && request_.Actions().GetTransactionDataSource() != nullptr && !needsNone &&
             action->MatchesDataSource(request_.Actions().GetTransactionDataSource(), &request_)) {
    request_.Actions().SetCurrentDataSource(request_.Actions().GetTransactionDataSource());
  } else if (request_.Actions().GetCurrentDataSource() != nullptr &&
             action->MatchesDataSource(request_.Actions().GetCurrentDataSource(), &request_)) {
    // The connection of the previous action serves &request_ one too.
  } else {
    // The test spares the transaction's connection, which must stay reserved until the transaction
    // ends.
    if (request_.Actions().HoldsDataSourceOutsideTransaction() && link != nullptr) {
      link->ReleaseDataSource(*request_.Actions().GetCurrentDataSource(), request_);
    }
    request_.Actions().SetCurrentDataSource(nullptr);
    if (!needsNone && link != nullptr) request_.Actions().SetCurrentDataSource(link->AcquireDataSource(*action, request_));
    // The transaction is marked open only once a connection is there, so a begin that cannot
    // connect leaves none open.
    if (request_.Actions().GetCurrentDataSource() != nullptr && type == kTypeBeginTransaction) {
      request_.Actions().SetTransactionOpen(true);
      request_.Actions().SetTransactionDataSource(request_.Actions().GetCurrentDataSource());
    }
  }
  // Whichever way the connection came (kept from the previous action, the
  // transaction's, or from the pool, where another request may have left
  // it in another database), it runs the action in the action's database.
  if (data_source::DataSource* source = request_.Actions().GetCurrentDataSource()) {
    // An action that needs no data source may still find one kept from before; that one is reset
    // but no database is selected on it.
    if (!needsNone) action->SelectDatabase(source, &request_);
    if (link != nullptr) link->ResetForStatement(*source);
  }

  currentGenerator_.reset();
  if (request_.Actions().GetCurrentDataSource() == nullptr && !needsNone) {
    // The count was taken before the connection was sought, so a connection error already recorded
    // on the way is not added twice.
    RecordActionFailure(kErrCannotConnect, errorsBefore);
    return false;
  }
  // A kept generator is matched by the key of its specification and taken out of the held list;
  // FinishAction puts it back while it is still kept. It restarts on a first visit and otherwise
  // carries on from where it was.
  if (action->KeepsGenerator()) {
    for (auto it = heldGenerators_.begin(); it != heldGenerators_.end(); ++it) {
      const Action::Specification* owner = (*it)->GetSpecification();
      if (owner != nullptr && owner->GetKey() == action->GetKey()) {
        currentGenerator_ = std::move(*it);
        heldGenerators_.erase(it);
        if (stack_.IsFirstVisit()) currentGenerator_->Restart();
        break;
      }
    }
  }
  if (!currentGenerator_) currentGenerator_ = action->CreateGenerator(&request_, request_.Actions().GetCurrentDataSource());
  return request_.GetErrorCount() == 0;
}

// Ends the round of an action. The generators go first, as they may still use the connection that
// is given back afterwards. With next null, the connection is not kept.
bool ActionRun::FinishAction(const ActionSpecification* next) {
  resultsGenerator_.reset();
  if (currentGenerator_) {
    if (currentGenerator_->IsKept()) {
      heldGenerators_.push_back(std::move(currentGenerator_));
    } else {
      currentGenerator_.reset();
    }
  }
  if (request_.Actions().GetCurrentDataSource() == nullptr) return true;
  const Action::Specification* nextAction = AsAction(next);
  // Keeping the connection saves giving it back and acquiring it again when the next action can
  // use it; a stopped loop has no next action.
  if (nextAction != nullptr && !request_.Actions().IsStopped() &&
      nextAction->MatchesDataSource(request_.Actions().GetCurrentDataSource(), &request_)) {
    return true;
  }
  RequestDataSources* link = request_.GetDataSources();
  // The transaction's connection is not given back here. Only the current pointer is cleared, and
  // PrepareAction finds the connection again through the transaction.
  if (request_.Actions().GetCurrentDataSource() != request_.Actions().GetTransactionDataSource() && link != nullptr) {
    link->ReleaseDataSource(*request_.Actions().GetCurrentDataSource(), request_);
  }
  request_.Actions().SetCurrentDataSource(nullptr);
  return true;
}

void ActionRun::ReleaseGenerators() {
  heldGenerators_.clear();
  currentGenerator_.reset();
  resultsGenerator_.reset();
}

// Contexts form a stack, so nested calls must restore in reverse order, one RestoreContext for
// each successful save. When memory runs out it returns false before anything of the caller's
// state has changed, and then there is nothing to restore.
bool ActionRun::SaveContext() {
  std::unique_ptr<SavedContext> saved(new (std::nothrow) SavedContext());
  if (!saved) return false;
  saved->resultSetName = request_.Actions().GetResultSetNameText();
  saved->instanceKey = request_.GetInstanceKey();
  saved->methodKey = request_.GetMethodKey();
  saved->output.Replace(0, 0, request_.output_.GetData(), request_.output_.GetDataSize());
  saved->pushResultsAllowed = request_.Actions().IsPushResultsAllowed();
  saved->currentObject = request_.Actions().GetCurrentObject();
  saved->generator = std::move(currentGenerator_);
  saved->resultsGenerator = std::move(resultsGenerator_);
  saved->dataSource = request_.Actions().GetCurrentDataSource();
  saved->methodCall = request_.Actions().GetCurrentMethodCall();
  saved->startRow = request_.Actions().GetStartRowText();
  // Swapping with a new, empty stack also means that the method does not see the caller's row
  // loops.
  saved->rowLoops.swap(request_.Actions().GetRowLoopStack());
  saved->columns = request_.Actions().GetColumnCache();

  request_.Actions().SetResultSetName("resultSet");
  // Cleared without being released: the caller's connection stays reserved through the saved
  // pointer, and the method's actions find their own.
  request_.Actions().SetCurrentDataSource(nullptr);
  // The caller's results stay out of the method's sight and reach.
  if (variable::VariableStore* store = request_.GetWorkerStore()) {
    saved->resultSet = store->DetachVariable(saved->resultSetName.GetTextEx(), request_.GetRequestKey().GetTextEx());
  }
  // Leaves the request without errors. On the way back the caller's records are put in front: a
  // and b from the caller and c from the method become a, b, c.
  saved->errors.swap(request_.errors_);
  savedContexts_.push_back(std::move(saved));
  return true;
}

// Takes the newest context off the stack and undoes SaveContext; false when there is none. Errors
// the method recorded stay in the request, so the caller's loop sees them.
bool ActionRun::RestoreContext() {
  if (savedContexts_.empty()) return false;
  std::unique_ptr<SavedContext> saved = std::move(savedContexts_.back());
  savedContexts_.pop_back();
  request_.SetInstanceKey(saved->instanceKey);
  request_.SetMethodKey(saved->methodKey);
  // Anything the method left in the output is discarded here, so a caller that wants it has to
  // take it before restoring.
  request_.output_.Clear();
  request_.output_.Replace(0, 0, saved->output.GetData(), saved->output.GetDataSize());
  currentGenerator_ = std::move(saved->generator);
  resultsGenerator_ = std::move(saved->resultsGenerator);
  request_.Actions().SetPushResultsAllowed(saved->pushResultsAllowed);
  request_.Actions().SetCurrentObject(saved->currentObject);
  request_.Actions().SetResultSetName(saved->resultSetName);
  request_.Actions().SetStartRow(saved->startRow);
  // Rows loops the method left open still hold their variables. They are released before the swap,
  // because afterwards the frames vanish with the saved context.
  for (RowsLoopFrame& frame : request_.Actions().GetRowLoopStack()) variable::ReleaseVariable(frame.variable);
  request_.Actions().GetRowLoopStack().swap(saved->rowLoops);
  request_.Actions().GetColumnCache() = saved->columns;
  request_.Actions().SetCurrentMethodCall(saved->methodCall);
  // Must come before the caller's pointer is put back, or the method's connection would be lost
  // without being released.
  if (request_.Actions().HoldsDataSourceOutsideTransaction()) {
    if (RequestDataSources* sources = request_.GetDataSources()) {
      sources->ReleaseDataSource(*request_.Actions().GetCurrentDataSource(), request_);
    }
  }
  request_.Actions().SetCurrentDataSource(saved->dataSource);
  if (saved->resultSet != nullptr) {
    variable::VariableStore* store = request_.GetWorkerStore();
    if (store != nullptr) {
      // The caller's result set name is already restored, so this clears a variable the method
      // stored under the same name and makes room for the caller's.
      store->RemoveVariable(request_.Actions().GetResultSetNameText().GetTextEx(), request_.GetRequestKey().GetTextEx());
    }
    // A detached result set belongs to this context until the store adopts it; without a store, or
    // when the adoption fails, it is released here so that it does not leak.
    if (store == nullptr || !store->AdoptVariable(saved->resultSet)) variable::ReleaseVariable(saved->resultSet);
  }
  // The caller's records first, in their order, then the method's.
  for (auto it = saved->errors.rbegin(); it != saved->errors.rend(); ++it) request_.errors_.push_front(std::move(*it));
  return true;
}

}  // namespace quorvel::zaf
