// The request's own steps of serving one request, which the worker runs
// around ProcessRequest, and its failure end.
#include "request/action_run_view.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_error_codes.h"
#include "request/time_limit.h"
#include "resource/error_codes.h"
#include "system/event_log.h"
#include "system/tick_clock.h"
#include "variable/variable_store.h"

namespace quorvel {

RequestDataSources* Request::GetDataSources() { return application_.GetDataSources(); }

void Request::BeginServing() {
  application_.GetUserKey(userKeyTemplate_);
  application_.GetAltUserKey(altUserKeyTemplate_);
  incomingUserReference_.Clear();
  requestKey_.Clear();
  cookieKey_.Clear();
  userReference_.Clear();
  applicationKey_.Clear();
}

void Request::StartClock() {
  timers_.clear();
  StartTimer("ELAPSED");
  // The server's check reads the limit kept here, never the settings.
  RefreshQueryTimeout();
  // 0 stands for "no request runs".
  const unsigned start = GetTickCountEx();
  SetStartTime(start != 0 ? start : 1);
}

void Request::ReadRequestKeys() {
  MakeRequestKeys();
  ReadUserReference();
  // A log line written before the incoming reference was read computed
  // the user's key without it.
  userReference_.Clear();
}

void Request::EndServing() {
  ReleaseHeldVariables();
  if (variable::VariableStore* store = GetWorkerStore()) {
    if (cookieKey_.GetSize() != 0) store->DeleteKeyNow(cookieKey_.GetTextEx());
    if (requestKey_.GetSize() != 0) store->DeleteKeyNow(requestKey_.GetTextEx());
  }
  if (DebuggingApplies(3)) WriteDebugLog(ZoText("[Thread] Stop processing"), 1, false);
  FlushLogBuffer();
  Reset();
}

void Request::MakeRequestKeys() {
  GenerateUniqueKey(requestKey_, "__", clientAddressCookie_.GetTextEx());
  GenerateUniqueKey(cookieKey_, "__", clientAddressCookie_.GetTextEx());
  if (variable::VariableStore* store = GetWorkerStore()) store->CreateKey(requestKey_.GetTextEx(), false);
}

void Request::FailRequest(int code) {
  if (code != kErrRequestTimeout) AddError(code, nullptr);
  actions_.SetCurrentObject(nullptr);
  if (actions_.IsWebServiceRequest() && actionRun_ != nullptr) {
    // A SOAP caller reads a fault, never an HTML page.
    actionRun_->WriteSoapOutput();
  } else {
    WriteErrorPage();
  }
  ReleaseDataSources(true);
  if (DebuggingApplies(1)) {
    ZoText path;
    GetCurrentFileName(path);
    ZoText line("[Application File]\tTERMINATED \t");
    line += path;
    WriteDebugLog(line, 1, false);
  }
  FlushLogBuffer();
}

void Request::ReleaseDataSources(bool rollback) {
  RequestDataSources* link = GetDataSources();
  if (link == nullptr) return;
  if (actions_.HoldsDataSourceOutsideTransaction()) {
    link->ReleaseDataSource(*actions_.GetCurrentDataSource(), *this);
    actions_.SetCurrentDataSource(nullptr);
  }
  if (rollback && actions_.IsTransactionOpen() && actions_.GetTransactionDataSource() != nullptr) {
    ZoText file;
    ZoText name;
    GetCurrentFileName(file);
    link->GetName(*actions_.GetTransactionDataSource(), name);
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME,
                      "Execution ending before close transaction, performing rollback. "
                      "Application file: %s, DSN: %s",
                      file.GetTextEx(), name.GetTextEx());
    link->EndTransaction(*actions_.GetTransactionDataSource(), false);
    data_source::DataSource* source = actions_.GetTransactionDataSource();
    // Closing forgets the transaction's data source.
    actions_.SetTransactionOpen(false);
    if (actions_.GetCurrentDataSource() == source) actions_.SetCurrentDataSource(nullptr);
    link->ReleaseDataSource(*source, *this);
  }
}

}  // namespace quorvel
