// The worker loop: wait for a connection (running the idle pass when none
// comes), serve the request, answer, report times, reset.
#include "server/worker.h"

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
#include "system/tick_clock.h"

namespace quorvel::server {

namespace {

// Statistics fields the loop writes.
constexpr int kStatReadMark = 38;
constexpr int kStatEndMark = 39;

// Start ticks of the three phases of a request. The flags tell a phase that was reached from one
// that was not, since 0 can be a real tick.
struct Marks {
  bool set[3] = {false, false, false};
  unsigned tick[3] = {0, 0, 0};
  void Set(int i, unsigned t) {
    set[i] = true;
    tick[i] = t;
  }
};

}  // namespace

// Takes ownership of the request and ties it to this worker's thread facts. request_ is
// initialised from owned_, so owned_ has to be declared first in the class.
Worker::Worker(std::unique_ptr<quorvel::Request> request)
    : facts_(this), owned_(std::move(request)), request_(owned_.get()), lastIdlePass_(GetTickCountEx()) {
  if (request_ != nullptr) request_->BindThread(&facts_);
}

// Borrows the request: the caller keeps ownership and the thread binding is left alone. As owned_
// stays empty, ReleaseRequest returns null for such a worker.
Worker::Worker(quorvel::Request& request)
    : facts_(this), request_(&request), lastIdlePass_(GetTickCountEx()) {}

Worker::~Worker() = default;

std::unique_ptr<quorvel::Request> Worker::ReleaseRequest() {
  // Unbound before it is handed out, because facts_ dies with this worker and the request may live
  // on. Afterwards request_ is null, so the calls that forward to it do nothing or return 0.
  if (owned_) owned_->BindThread(nullptr);
  request_ = nullptr;
  return std::move(owned_);
}

void Worker::Reset() {
  if (request_ != nullptr) request_->Reset();
}

unsigned Worker::GetQueryStartTime() { return request_ != nullptr ? request_->GetQueryStartTime() : 0; }

unsigned Worker::GetQueryTimeout() { return request_ != nullptr ? request_->GetQueryTimeout() : 0; }

void Worker::CancelQuery() {
  if (request_ != nullptr) request_->CancelQuery();
}

void Worker::StopQuery() {
  if (request_ != nullptr) request_->StopQuery();
}

bool Worker::Process() {
  if (request_ == nullptr) return true;
  BindCurrentRequest(request_);
  unsigned threadId = 0;
  GetCurrentThread(threadId);
  // Adding the thread id gives workers started within the same second different seeds.
  std::srand(threadId + static_cast<unsigned>(std::time(nullptr)));
  while (!IsStopRequested()) {
    // Checked before the wait, so that a steady flow of connections cannot put off the idle pass
    // of a worker with the idle flag.
    const bool idleDue = GetIdleFlag() && GetTickCountEx() - lastIdlePass_ > kIdlePassInterval;
    // Sleeps until a connection comes or the thread is asked to stop; the
    // listener wakes one idle worker now and then for the idle pass.
    if (idleDue || !request_->WaitForConnection(INFINITE)) {
      RunIdlePass();
      continue;
    }
    ServeOneRequest();
  }
  return true;
}

void Worker::RunIdlePass() {
  // Set before the tasks run, so the interval counts from the start of one pass to the start of
  // the next. request_ is not tested here; Process has done so.
  lastIdlePass_ = GetTickCountEx();
  request_->GetApplication().RunIdleTasks(*request_);
}

// Takes one request through reading, processing and answering, with a tick at each border.
// Failures in between become an error code, so the answer, the time records and the closing calls
// follow on both paths.
void Worker::ServeOneRequest() {
  enum { kRead = 0, kProcess = 1, kFinish = 2 };
  quorvel::Request& request = *request_;
  RequestApplication& application = request.GetApplication();
  Marks marks;
  request.BeginServing();

  ServerStatistics* statistics = application.GetStatistics();
  int code = 0;
  try {
    // The inner try turns standard exceptions into ExError pointers, which leaves the outer
    // handler a single type to deal with. bad_alloc has to be caught first, as it is itself a
    // std::exception.
    try {
      request.StartClock();
      application.BeginRequest(request);
      if (request.DebuggingApplies(3)) request.WriteDebugLog(ZoText("[Thread] Start processing"), 0, false);
      marks.Set(kRead, GetTickCountEx());
      if (statistics != nullptr) statistics->SetValue(kStatReadMark, marks.tick[kRead]);
      request.ReadRequest();
      request.ReadRequestKeys();
      marks.Set(kProcess, GetTickCountEx());
      request.ProcessRequest();
      marks.Set(kFinish, GetTickCountEx());
    } catch (const std::bad_alloc&) {
      // Allocations of the standard library fail this way, not as ExError.
      throw new ExMemAllocError();
    } catch (const std::exception& e) {
      throw new ExError("%s", e.what());
    }
  } catch (ExError* error) {
    HandleException(error, code);
    // Errors are thrown as pointers, so the object is freed here, after HandleException has read
    // it.
    delete error;
  }

  if (code != 0) {
    // Phases that were not reached get this tick, which keeps the differences below from using an
    // unset 0. If processing fails at 200 after marks at 100 and 140, reading counts 40 ms,
    // processing 60. The tick is taken before FailRequest, so building the error answer counts
    // towards the last phase.
    const unsigned t = GetTickCountEx();
    request.FailRequest(code);
    for (int i = 0; i < 3; ++i) {
      if (!marks.set[i]) marks.Set(i, t);
    }
  }

  request.FinishResponse();
  const unsigned end = GetTickCountEx();
  application.RecordRequestTimes(marks.tick[kProcess] - marks.tick[kRead],
                                 marks.tick[kFinish] - marks.tick[kProcess],
                                 end - marks.tick[kFinish], code != 0);
  if (statistics != nullptr) statistics->SetValue(kStatEndMark, end);
  request.EndServing();
  application.EndRequest(request);
}

// Chooses the error code for the answer and writes a system event naming the current file and
// action. The specific exception types are tested first and the last branch takes the rest; the
// caller still owns error.
void Worker::HandleException(ExError* error, int& code) {
  ZoText file;
  ZoText action;
  request_->GetCurrentFileName(file);
  request_->GetCurrentActionName(action);
  if (auto* timeout = dynamic_cast<ExTimeoutError*>(error)) {
    code = kErrRequestTimeout;
    // Whole seconds, rounded down: an elapsed time of 2999 ms is reported as 2.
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
    // An OS exception is also passed to the request, which gets the exception object itself for
    // its own report.
    request_->ReportSystemException(EVENT_FATAL, CATEGORY_RUNTIME, fault);
  } else if (dynamic_cast<ExMemAllocError*>(error) != nullptr) {
    // A std::bad_alloc from the serving code arrives here too, converted by ServeOneRequest.
    code = kErrOutOfMemory;
    // The size of the failed allocation is not known here.
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "The \"%s\" application file, action \"%s\", caused a memory allocation "
                      "exception (%d bytes)",
                      file.GetTextEx(), action.GetTextEx(), 0);
  } else {
    // Other standard exceptions end here, with their what() text as the message.
    code = kErrorNotServing;
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "The \"%s\" application file, action \"%s\", caused a general exception "
                      "(%s). ",
                      file.GetTextEx(), action.GetTextEx(), error->GetMessage().GetTextEx());
  }
}

}  // namespace quorvel::server
