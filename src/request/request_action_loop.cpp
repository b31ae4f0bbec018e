// The action loop: each action gets its data source and generator, runs,
// leaves its results in the request scope and adds its evaluated result
// text to the output; errors turn the output into the error page, and
// actions that push their results send the output gathered so far.
#include "codec/encode_decode.h"
#include "request/default_html.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_error_codes.h"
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
#include "zaf/execution_stack.h"

namespace quorvel {

namespace {

// Statistics counter of action loops that were stopped.
constexpr int kStatStoppedLoops = 35;

// Appends at the end of out by replacing zero bytes at its current size. It reports nothing
// itself, so GenerateResults compares sizes afterwards to learn whether the text went in whole.
void AppendText(ZoData& out, const ZoText& text) {
  out.Replace(out.GetDataSize(), 0, text.GetTextEx(), text.GetSize());
}

// Records an error, which ends the request before its next action, when
// the request's time limit has passed (as a loop tag stops at it) or the
// server is stopping: a loop of actions has no other end.
void CheckBeforeNextAction(Request& request) {
  // Returning here keeps a request whose time has run out from also getting the shutting-down
  // error.
  if (TimeLimit(request).Stop()) return;
  if (request.IsStopRequested()) request.AddError(kErrorShuttingDown, nullptr);
}

}  // namespace

// RunActions calls this and the other setting readers again on every turn, so each action works
// with the values in force when it starts.
void Request::ReadNumberFormats() {
  ReadSetting("decimalChar", DecimalChar());
  ReadSetting("currencyChar", CurrencyChar());
  ReadSetting("thousandsChar", ThousandsChar());
  ReadSetting("DBdecimalChar", DbDecimalChar());
}

void Request::ReadDelimiters() {
  ReadSystemSetting("CDelim", ColumnDelimiter());
  ReadSystemSetting("RDelim", RowDelimiter());
}

// Hands the gathered output to the current action's results generator as a text it can rewrite,
// then puts the result back as the whole output. Without a generator the output stays as it was.
void Request::WriteErrorOutput() {
  if (!resultsGenerator_) return;
  ZoText page(output_.GetData(), output_.GetDataSize());
  resultsGenerator_->GenerateErrorOutput(page);
  output_.Clear();
  AppendText(output_, page);
}

// Runs from the stack's current action until the stop flag is set, the stack has no current action
// left, or GenerateResults finds no results generator. Failures come back through errors_ and the
// stop flag, not through a return value.
void Request::RunActions() {
  actions_.SetAbort(false);
  // The thread's failure count is the baseline for AllocationFailed, so failures that happened on
  // this worker before the loop aren't charged to this request.
  allocationFailuresSeen_ = ZoData::ThreadAllocationFailures().count;
  zaf::ExecutionStack* stack = GetActionStack();
  if (stack != nullptr && stack->CurrentAction() != nullptr) {
    while (!actions_.IsStopped()) {
      zaf::Action::Specification* action = stack->CurrentAction();
      actions_.SetCleanRun(false);
      ReadNumberFormats();
      ReadDebugSettings();
      ReadDelimiters();
      ZoText text;
      changedVariables_.Clear();
      ZoText label, detail;
      action->GetLogLabel(label, detail);
      WriteActionLine(label, action->Name(), detail);

      // Replaces the previous action's generator before the steps that can fail, because
      // WriteErrorOutput does nothing without one.
      resultsGenerator_ = application_.CreateResultsGenerator(*this, action, actions_.GetCurrentDataSource());
      action->GetOutputText(text, this);
      // An action can be prepared and still have no currentGenerator_. It then skips execution,
      // and its output text goes straight to GenerateResults.
      if (!PrepareAction()) {
        actions_.SetStopFlag(true);
      } else if (currentGenerator_) {
        currentGenerator_->Prepare();
        actions_.ClearLoopFlags();
        if (DebuggingApplies(3)) {
          ZoText query;
          currentGenerator_->Describe(query);
          WriteQueryAndBoundValues(query, ZoText());
        }
        unsigned rows = 0;
        // An error already recorded, for example while preparing, keeps the action from being
        // executed at all. The stop flag then makes GenerateResults skip the text and write the
        // error page instead.
        if (!errors_.empty() || !FetchActionResults(rows)) {
          actions_.SetStopFlag(true);
        } else if (rows == 0) {
          // rows is also 0 when the action produces no result set or the fetch returned no array.
          // An empty no-results text leaves the normal output text in place.
          ZoText noResults;
          action->GetNoResultsOutput(noResults);
          if (noResults.GetSize() != 0) text = noResults;
        }
      }
      if (!GenerateResults(text)) {
        actions_.SetStopFlag(true);
        break;
      }
      // Tells whether the stack was advanced on this turn. With an error recorded it isn't, and
      // FinishAction gets null instead of a next action.
      bool moved = false;
      zaf::Action::Specification* next = nullptr;
      if (errors_.empty()) {
        next = stack->NextAction(&nextAction_);
        moved = true;
        // Checked only when another action follows, so a request that has just finished its last
        // action isn't failed for running late.
        if (next != nullptr) CheckBeforeNextAction(*this);
      }
      // NextAction and the check above can record errors after GenerateResults has returned, so
      // moved alone is enough to need the error page here, even if the stop flag was already set.
      if (!errors_.empty() && resultsGenerator_ && (moved || !actions_.IsStopped())) {
        actions_.SetStopFlag(true);
        WriteErrorOutput();
      }
      FinishAction(moved ? next : nullptr);
      WriteChangedVariables();
      ReleaseHeldVariables();
      if (stack->CurrentAction() == nullptr) break;
    }
  }
  if (actions_.IsStopped()) {
    if (ServerStatistics* statistics = application_.GetStatistics()) statistics->Increment(kStatStoppedLoops);
  }
}

// Reports the failures since the last look once, then moves the baseline. With 5 seen and a count
// of 7 it records one error and stores 7, and returns false until the count changes again.
bool Request::AllocationFailed() {
  // Copied before the file and action texts are built, so lastSize still describes the failure
  // being reported even if those texts can't grow either.
  const ZoData::AllocationFailures failures = ZoData::ThreadAllocationFailures();
  if (failures.count == allocationFailuresSeen_) return false;
  allocationFailuresSeen_ = failures.count;
  // A text that could not grow was left short: the request stops with the
  // error instead of answering with it.
  ZoText file, action;
  GetCurrentFileName(file);
  GetCurrentActionName(action);
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                    "The \"%s\" application file, action \"%s\": not enough memory (an allocation of %zu bytes "
                    "failed)",
                    file.GetTextEx(), action.GetTextEx(), failures.lastSize);
  AddError(kErrOutOfMemory, nullptr);
  return true;
}

// Turns the action's text into output. It returns false only when there is no results generator;
// other failures return true and show in errors_ and the stop flag, so callers must check those
// too.
bool Request::GenerateResults(ZoText& text) {
  if (!resultsGenerator_) {
    AddError(kErrOutOfMemory, nullptr);
    return false;
  }
  if (!actions_.IsStopped()) {
    if (!errors_.empty()) {
      actions_.SetStopFlag(true);
      WriteErrorOutput();
    } else {
      // Both flags are up only while Generate works on the text. A new way out between these lines
      // would have to lower them as well.
      actions_.SetAbort(true);
      tagNoteFlag_ = true;
      resultsGenerator_->Generate(text);
      actions_.SetAbort(false);
      tagNoteFlag_ = false;
    }
  }
  // Looked at before the append, so a text cut short during generation never reaches the output.
  // The stop test comes first because AllocationFailed records an error and moves its baseline.
  if (!actions_.IsStopped() && AllocationFailed()) {
    WriteErrorOutput();
    actions_.SetStopFlag(true);
  }
  if (!actions_.IsStopped()) {
    // The append itself can fall short: with 100 bytes gathered and a text of 40, any size other
    // than 140 means memory ran out, and the error page takes the output's place.
    const size_t before = output_.GetDataSize();
    AppendText(output_, text);
    if (output_.GetDataSize() != before + text.GetSize()) {
      AddError(kErrOutOfMemory, nullptr);
      WriteErrorOutput();
      actions_.SetStopFlag(true);
    }
  }
  if (debugMode_ == 0 && application_.GetLoggingLevel() >= 4 && text.GetSize() != 0) {
    WriteDebugLogF("[HTML] %s", text.GetTextEx());
  }
  // Catches errors recorded by Generate, and errors that had already set the stop flag and so
  // skipped the branches above.
  if (resultsGenerator_ && !errors_.empty()) {
    actions_.SetStopFlag(true);
    WriteErrorOutput();
  }
  zaf::ExecutionStack* stack = GetActionStack();
  const zaf::Action::Specification* action = stack != nullptr ? stack->CurrentAction() : nullptr;
  // The stack still points at this action, since RunActions advances it only after this returns.
  // Clearing after the send keeps the same bytes from going out twice, and a later error page can
  // replace only what was gathered since.
  if (actions_.IsPushResultsAllowed() && action != nullptr && action->GetPushResults() && !headRequest_) {
    SendData(output_);
    output_.Clear();
  }
  return true;
}

// errorsBefore is the size of errors_ before the attempt, so only entries added since then are
// searched. With 2 before and the same code now at index 2, nothing is added.
void Request::RecordActionFailure(int code, size_t errorsBefore) {
  // A statement a stop of the server cancelled fails for that reason.
  if (IsStopRequested()) code = kErrorShuttingDown;
  // Once: the data source or the action may have recorded the code itself.
  for (size_t i = errorsBefore; i < errors_.size(); ++i) {
    if (errors_[i].number1 == code) return;
  }
  AddError(code, nullptr);
}

// Returns false only after an error has been recorded. True with rows at 0 covers a missing
// generator or action, a statement without results and an empty result.
bool Request::FetchActionResults(unsigned& rows) {
  rows = 0;
  zaf::ExecutionStack* stack = GetActionStack();
  const zaf::Action::Specification* action = stack != nullptr ? stack->CurrentAction() : nullptr;
  if (!currentGenerator_ || action == nullptr) return true;
  const ZoText name(action->Name());
  const size_t errorsBefore = errors_.size();
  const int executed = currentGenerator_->Execute();
  if (executed != 0) {
    RecordActionFailure(executed, errorsBefore);
    return false;
  }
  if (!currentGenerator_->ProducesResults()) return true;
  const ZoText& named = currentGenerator_->GetResultSetName();
  // Results go into the request scope whatever their name, and a name containing "$" is refused.
  // An action that names none gets "resultSet".
  if (named.GetSize() != 0) {
    if (named.Pos("$") != static_cast<size_t>(-1)) {
      AddError(kErrResultSetScope, named.GetTextEx());
      return false;
    }
    actions_.SetResultSetName(named);
  } else {
    actions_.SetResultSetName("resultSet");
  }

  // FetchResults may return this array, another one or null. If it isn't this one, it is released
  // right after the call, which leaves results as the only array to release later.
  auto* empty = new variable::Array(actions_.GetResultSetNameText().GetTextEx(), "", nullptr, 0, 0);
  int code = 0;
  // Fetching runs at the worker's own priority: raising it back after a
  // lowered one needs a privilege the server does not have.
  const size_t errorsBeforeFetch = errors_.size();
  variable::Array* results = currentGenerator_->FetchResults(empty, code);
  if (results != empty) variable::ReleaseVariable(empty);
  if (code != 0) {
    RecordActionFailure(code, errorsBeforeFetch);
    variable::ReleaseVariable(results);
    return false;
  }
  if (results == nullptr) return true;
  rows = static_cast<unsigned>(results->GetRows());
  actions_.SetPageRows(static_cast<long long>(results->GetRows()));

  VariableStoreService* service = GetVariableService();
  variable::VariableStore* store = GetWorkerStore();
  if (service != nullptr && store != nullptr) {
    const ZoText requestScope("request");
    ZoText firstRowName("__");
    // An action named Find leaves its first row in the request variable "__Find", beside the full
    // result set.
    firstRowName += name;
    store->RemoveVariable(firstRowName.GetTextEx(), requestKey_.GetTextEx());
    variable::Array firstRow(*results, 1, -1, false);
    service->StoreVariable(this, firstRowName, requestScope, &firstRow);
    WriteActionResults(&firstRow);

    // Removed before storing, so a value from an earlier turn doesn't survive when no document can
    // be built below.
    store->RemoveVariable(actions_.GetResultSetNameText().GetTextEx(), requestKey_.GetTextEx());
    if (currentGenerator_->GetResultSetType() == "dom") {
      variable::ArrayCellsView cells(*results);
      std::unique_ptr<xml::dom3::DOMDocument> document =
          xml::dom3::DOMDocument::FromArray(actions_.GetResultSetNameText(), &cells);
      if (document) {
        ZoText setName(actions_.GetResultSetNameText());
        ZoText scope(requestScope);
        // The store takes the document.
        if (service->SetDocumentVariable(this, setName, scope, document.get(), nullptr, nullptr, 0) == 0) {
          // Only a return of 0 hands the document over. On any other code the unique_ptr keeps it
          // and deletes it at the end of the block.
          document.release();
        }
      }
    } else {
      service->StoreVariable(this, actions_.GetResultSetNameText(), requestScope, results);
    }
  }
  variable::ReleaseVariable(results);
  return true;
}

// Ends a SOAP request in one of three ways: an unknown-call fault when no call could be acquired,
// a fault when errors are recorded, or the response. The status is set before the choice, so it is
// the same for all three.
void Request::WriteSoapOutput() {
  statusCode_ = "200";
  reasonPhrase_ = "OK";
  SoapCall* call = GetWebServiceCall();
  if (call == nullptr) {
    // A request is a SOAP call only when its application has an endpoint.
    if (SoapEndpoint* endpoint = application_.GetWebService()) endpoint->WriteUnknownFault(output_);
  } else if (!errors_.empty()) {
    ZoText text;
    GetTypedStringResource(kResourceTypeSoap, 4, text);
    // Filled in while errors_ still holds its entries; they are cleared only after the fault is
    // written.
    SubstituteTemplate(text);
    output_.Clear();
    output_.SetEqualTo(text.GetTextEx(), text.GetUsableDataSize());
    ZoText action;
    if (zaf::ExecutionStack* stack = GetActionStack()) stack->BottomActionName(action);
    call->WriteFault(output_, action.GetUsableDataSize() > 0 ? action.GetTextEx() : nullptr);
    // The fault is now the answer, so the error state is reset and the run marked clean.
    errors_.clear();
    actions_.SetStopFlag(false);
    actions_.SetCleanRun(true);
  } else {
    call->WriteResponse(output_, this);
  }
}

// Acquires the call on first use and keeps it for the request, so later uses get the same object.
// With no endpoint it returns null and tries again next time.
SoapCall* Request::GetWebServiceCall() {
  if (!webServiceCall_) {
    if (SoapEndpoint* endpoint = application_.GetWebService()) webServiceCall_ = endpoint->AcquireCall();
  }
  return webServiceCall_.get();
}

}  // namespace quorvel
