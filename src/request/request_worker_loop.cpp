// The worker loop: wait for a connection (running the idle pass when none
// comes), serve the request, answer, report times, reset.
#include <cstdlib>
#include <ctime>
#include <new>
#include <stdexcept>

#include "request/request.h"
#include "request/request_application.h"
#include "request/request_error_codes.h"
#include "request/time_limit.h"
#include "resource/error_codes.h"
#include "system/event_log.h"
#include "system/exceptions.h"
#include "system/server_statistics.h"
#include "variable/variable_store.h"

namespace quorvel {

namespace {

// Statistics fields the loop writes.
constexpr int kStatReadMark = 38;
constexpr int kStatEndMark = 39;

// Tick counts at the start of the read, process and finish stages of one request. The set flags
// tell a stage that was never reached from one whose tick count happens to be 0.
struct Marks {
  bool set[3] = {false, false, false};
  unsigned tick[3] = {0, 0, 0};
  void Set(int i, unsigned t) {
    set[i] = true;
    tick[i] = t;
  }
};

}  // namespace

RequestDataSources* Request::GetDataSources() { return application_.GetDataSources(); }

// Runs on the worker thread until a stop is requested, which is looked at only between requests
// and idle passes, so a request being served is finished first.
bool Request::Process() {
  BindCurrentRequest(this);
  unsigned threadId = 0;
  GetCurrentThread(threadId);
  std::srand(threadId + static_cast<unsigned>(std::time(nullptr)));
  while (!IsStopRequested()) {
    // The unsigned difference stays right when the tick counter wraps. An idle pass that is due is
    // run before waiting, so no connection has been taken that the continue would drop; this also
    // gives a busy worker its idle pass.
    const bool idleDue = GetIdleFlag() && GetTickCountEx() - lastIdlePass_ > kIdlePassInterval;
    if (idleDue || !WaitForConnection(kConnectionWait)) {
      RunIdlePass();
      continue;
    }
    ServeOneRequest();
  }
  return true;
}

void Request::RunIdlePass() {
  // Stamped before the tasks run, so the interval counts from the start of a pass. A pass run
  // because no connection came also puts off the next due one.
  lastIdlePass_ = GetTickCountEx();
  application_.RunIdleTasks(*this);
}

// Serves one request from reading to reset. Failures inside the try blocks end up as a non-zero
// code, so the answer, the times and the clean-up below are reached on success and failure alike.
void Request::ServeOneRequest() {
  enum { kRead = 0, kProcess = 1, kFinish = 2 };
  Marks marks;
  application_.GetUserKey(userKeyTemplate_);
  application_.GetAltUserKey(altUserKeyTemplate_);
  // Keys left from the previous request must not survive: if this one fails before
  // MakeRequestKeys, the empty keys make the clean-up skip the deletions.
  incomingUserReference_.Clear();
  requestKey_.Clear();
  cookieKey_.Clear();
  userReference_.Clear();
  applicationKey_.Clear();

  ServerStatistics* statistics = application_.GetStatistics();
  int code = 0;
  try {
    // Two levels are needed because a handler's throw is not caught by its sibling handlers: the
    // inner ones turn standard exceptions into ExError pointers, which the outer one receives.
    try {
      timers_.clear();
      StartTimer("ELAPSED");
      // The server's check reads the limit kept here, never the settings.
      RefreshQueryTimeout();
      // 0 stands for "no request runs".
      const unsigned start = GetTickCountEx();
      SetStartTime(start != 0 ? start : 1);
      application_.BeginRequest(*this);
      if (DebuggingApplies(3)) WriteDebugLog(ZoText("[Thread] Start processing"), 0, false);
      marks.Set(kRead, GetTickCountEx());
      if (statistics != nullptr) statistics->SetValue(kStatReadMark, marks.tick[kRead]);
      ReadRequest();
      MakeRequestKeys();
      ReadUserReference();
      // A log line written before the incoming reference was read computed
      // the user's key without it.
      userReference_.Clear();
      marks.Set(kProcess, GetTickCountEx());
      ProcessRequest();
      marks.Set(kFinish, GetTickCountEx());
    } catch (const std::bad_alloc&) {
      // Allocations of the standard library fail this way, not as ExError.
      throw new ExMemAllocError();
    } catch (const std::exception& e) {
      throw new ExError("%s", e.what());
    }
  } catch (ExError* error) {
    // The exception was thrown as a pointer and is owned here; HandleException only reads it, and
    // it is deleted once afterwards.
    HandleException(error, code);
    delete error;
  }

  if (code != 0) {
    // Taken before FailRequest, so that writing the error page counts towards the finish stage. If
    // ReadRequest throws, the process and finish marks both become t: reading took t minus the
    // read mark, processing 0.
    const unsigned t = GetTickCountEx();
    FailRequest(code);
    for (int i = 0; i < 3; ++i) {
      if (!marks.set[i]) marks.Set(i, t);
    }
  }

  FinishResponse();
  const unsigned end = GetTickCountEx();
  // Marks of 1000, 1040 and 1300 with an end of 1310 report 40 for reading, 260 for processing and
  // 10 for finishing.
  application_.RecordRequestTimes(marks.tick[kProcess] - marks.tick[kRead],
                                  marks.tick[kFinish] - marks.tick[kProcess],
                                  end - marks.tick[kFinish], code != 0);
  if (statistics != nullptr) statistics->SetValue(kStatEndMark, end);
  ReleaseHeldVariables();
  if (variable::VariableStore* store = GetWorkerStore()) {
    if (cookieKey_.GetSize() != 0) store->DeleteKeyNow(cookieKey_.GetTextEx());
    if (requestKey_.GetSize() != 0) store->DeleteKeyNow(requestKey_.GetTextEx());
  }
  if (DebuggingApplies(3)) WriteDebugLog(ZoText("[Thread] Stop processing"), 1, false);
  FlushLogBuffer();
  Reset();
  application_.EndRequest(*this);
}

// Both keys are generated from the same prefix and client address, but only the request key is
// created in the store here.
void Request::MakeRequestKeys() {
  GenerateUniqueKey(requestKey_, "__", clientAddressCookie_.GetTextEx());
  GenerateUniqueKey(cookieKey_, "__", clientAddressCookie_.GetTextEx());
  if (variable::VariableStore* store = GetWorkerStore()) store->CreateKey(requestKey_.GetTextEx(), false);
}

// Logs the failure and picks the code that FailRequest reports. The specific types are tested
// first, as the last branch takes whatever is left.
void Request::HandleException(ExError* error, int& code) {
  ZoText file;
  ZoText action;
  GetCurrentFileName(file);
  GetCurrentActionName(action);
  if (auto* timeout = dynamic_cast<ExTimeoutError*>(error)) {
    code = kErrRequestTimeout;
    // The elapsed time is in milliseconds and is cut to whole seconds: 30999 is logged as 30.
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "The application file \"%s\" has timed out in the \"%s\" action and has been "
                      "terminated (%d seconds)",
                      file.GetTextEx(), action.GetTextEx(), timeout->GetElapsedTime() / 1000);
  } else if (auto* fault = dynamic_cast<ExOSException*>(error)) {
    code = kErrorNotServing;
    ReportSystemEvent(EVENT_FATAL, CATEGORY_RUNTIME,
                      "The \"%s\" application file, action \"%s\", caused an unrecoverable OS "
                      "exception",
                      file.GetTextEx(), action.GetTextEx());
    ReportSystemException(EVENT_FATAL, CATEGORY_RUNTIME, fault);
  } else if (dynamic_cast<ExMemAllocError*>(error) != nullptr) {
    code = kErrOutOfMemory;
    // The size of the failed allocation is not known here.
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "The \"%s\" application file, action \"%s\", caused a memory allocation "
                      "exception (%d bytes)",
                      file.GetTextEx(), action.GetTextEx(), 0);
  } else {
    code = kErrorNotServing;
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "The \"%s\" application file, action \"%s\", caused a general exception "
                      "(%s). ",
                      file.GetTextEx(), action.GetTextEx(), error->GetMessage().GetTextEx());
  }
}

void Request::FailRequest(int code) {
  // ThrowTimeout has already recorded the timeout error with the limit as its detail; adding it
  // here would list it twice.
  if (code != kErrRequestTimeout) AddError(code, nullptr);
  actions_.SetCurrentObject(nullptr);
  WriteErrorPage();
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

// Gives back a data source held outside a transaction in either case. An open transaction is ended
// only when rollback is true; otherwise it and its data source are left as they are.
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
    // Kept in a local because the member is forgotten on closing, while the comparison and the
    // release below still need it.
    data_source::DataSource* source = actions_.GetTransactionDataSource();
    // Closing forgets the transaction's data source.
    actions_.SetTransactionOpen(false);
    // The current data source may be the transaction's own; it is cleared so that no pointer to a
    // released source stays behind.
    if (actions_.GetCurrentDataSource() == source) actions_.SetCurrentDataSource(nullptr);
    link->ReleaseDataSource(*source, *this);
  }
}

}  // namespace quorvel
