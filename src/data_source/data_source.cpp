/*
 * Carries one database connection through connecting, binding, executing, fetching and ending
 * transactions, leaving the database-specific steps to virtual primitives that a driver class
 * overrides. A statement goes through BindParameter, Execute and FetchAll, which calls FetchRow
 * until it stops answering 0; fResultsPending marks an executed statement, so that the next bind
 * or execute resets first. A request past its time limit leaves an operation as an ExError, on
 * which DropConnectionOnError clears fAlive and closes the driver connection. CancelStatement
 * works from another thread and is seen through fCancelled. An alive probe that may hang runs on a
 * thread of its own, sharing an Aside with the caller; if it overruns, the connection is left to
 * that thread.
 */
#include "data_source/data_source.h"

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <cstring>
#include <ctime>
#include <thread>

#include "data_source/data_source_errors.h"
#include "data_source/data_source_status.h"
#include "datetime/yvmts.h"
#include "request/action_run_view.h"
#include "request/request.h"
#include "request/request_error.h"
#include "request/time_limit.h"
#include "system/event_log.h"
#include "system/exceptions.h"
#include "system/tick_clock.h"
#include "variable/array.h"
#include "zaf/type_code.h"

namespace quorvel::data_source {

ZoText KindText(TypeCode code) {
  if (code == kTypeJDBC) return ZoText("jdbc");
  if (code == kTypeOCI) return ZoText("oracle");
  if (code == kTypeODBC) return ZoText("odbc");
  return ZoText();
}

// The array has 129 bytes and at most 128 are copied, so zeroing the rest leaves a terminator in
// place: a 130-character name keeps its first 128 and gets one zero byte. Null gives an empty
// name.
void ColumnDescription::SetName(const char* text) {
  const size_t length = text != nullptr ? strnlen(text, kNameLimit) : 0;
  if (length > 0) std::memcpy(name, text, length);
  std::memset(name + length, 0, sizeof name - length);
}

void ColumnCatalogArray::Empty() {
  while (!columns_.empty()) columns_.pop_back();
}

bool DataSource::Transaction::End() {
  if (!active_) return false;
  active_ = false;
  flag_ = true;
  isolation_ = 0;
  return true;
}

// A second Begin changes nothing, so the open transaction keeps the flag and isolation it started
// with.
bool DataSource::Transaction::Begin(bool flag, int32_t isolation) {
  if (active_) return false;
  flag_ = flag;
  isolation_ = isolation;
  active_ = true;
  return true;
}

DataSource::DataSource(Request* request, const char* name, const char* database)
    : fRequest(request), fName(name != nullptr ? name : ""), fDatabase(database != nullptr ? database : "") {}

// The driver connection is not closed here: in a base destructor a virtual call reaches the base
// DoDisconnect, which does nothing. Closing has to happen before destruction gets this far.
DataSource::~DataSource() {
  fColumnNames.clear();
  fBoundParameters.clear();
  fColumnCatalog.Empty();
}

// Wrapped operations nest, as when FetchAll calls FetchRow, so one exception can pass through two
// of these handlers and call DoDisconnect twice; a driver's DoDisconnect has to bear a repeated
// call. An error code that f returns passes through without closing anything.
template <class F>
auto DataSource::DropConnectionOnError(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (ExError*) {
    // A request past its time limit loses the driver connection of the
    // statement it was running; the exception goes on to the request, and
    // the connection is not pooled again.
    fAlive = false;
    DoDisconnect(true);
    throw;
  }
}

// The request pointer is copied, so the destructor ends the statement on the same request that
// began it, even if fRequest changes in between.
DataSource::RunningScope::RunningScope(DataSource& source) : request_(source.fRequest) {
  if (request_ != nullptr) request_->BeginStatement(source);
}

DataSource::RunningScope::~RunningScope() {
  if (request_ != nullptr) request_->EndStatement();
}

// The flag is set before the driver is asked to stop: when the cancelled call returns on the
// statement's thread, Execute and FetchRow already see fCancelled and leave out the driver's own
// errors.
void DataSource::CancelStatement() {
  fCancelled.store(true);
  DoCancel();
}

void DataSource::DoCancel() {}

bool DataSource::CancelsLockWaits() { return false; }

bool DataSource::DoHoldCommit() { return false; }

int DataSource::DoReleaseCommit(bool) { return 0; }

bool DataSource::IsStopping() const {
  return fCancelled.load() || (fRequest != nullptr && fRequest->GetTimeoutState() != kTimeoutRunning);
}

// Shared by the caller and the working thread, each holding a shared_ptr, so it outlives whichever
// finishes first. The lock guards done, answer and orphan, and decides whether the work came back
// before the connection was given up.
struct DataSource::Aside {
  std::mutex lock;
  std::condition_variable given;
  bool done = false;
  bool answer = false;
  // Given up by the pool while the work ran.
  std::unique_ptr<DataSource> orphan;
};

// The thread is detached and uses this connection, so the connection must live until work returns;
// after a missed deadline AbandonTo and LeaveToAside see to that. An exception must not leave
// work, since one that escapes a thread's function ends the process.
std::shared_ptr<DataSource::Aside> DataSource::StartAside(const char* what, std::function<bool()> work) {
  auto aside = std::make_shared<Aside>();
  try {
    std::thread([this, aside, work = std::move(work)] {
      // Runs without the lock, so a caller in WaitAside can time out and AbandonTo can take the
      // lock while the driver is still busy.
      const bool answer = work();
      std::unique_ptr<DataSource> orphan;
      {
        std::lock_guard<std::mutex> lock(aside->lock);
        aside->done = true;
        aside->answer = answer;
        aside->given.notify_all();
        // Still ours when the pool has not given it up yet; else held by
        // the orphan below.
        if (fAside == aside) fAbandoned.store(false);
        // An abandoned connection holds the Aside through fAside while the Aside holds the
        // connection as orphan; moving it out breaks that cycle. It also lets the disconnect and
        // the deletion run after the lock is released. Without an orphan, the connection is not
        // touched beyond this block, as its owner may free it.
        orphan = std::move(aside->orphan);
      }
      // The driver let go of a connection the pool gave up meanwhile.
      if (orphan) orphan->Disconnect(true);
    }).detach();
  } catch (const std::system_error& error) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Data source %s: no thread for %s (%s)", fName.GetTextEx(),
                      what, error.what());
    return nullptr;
  }
  return aside;
}

bool DataSource::WaitAside(const std::shared_ptr<Aside>& aside, unsigned ms, bool& answer) {
  std::unique_lock<std::mutex> lock(aside->lock);
  // Testing done under the lock covers work that finished before the wait began as well as
  // spurious wake-ups. On a time-out, answer is left as the caller set it.
  if (!aside->given.wait_for(lock, std::chrono::milliseconds(ms), [&] { return aside->done; })) return false;
  answer = aside->answer;
  return true;
}

bool DataSource::AbandonTo(const std::shared_ptr<Aside>& aside) {
  fAlive = false;
  std::lock_guard<std::mutex> lock(aside->lock);
  // The work may finish between the end of the wait and this lock. Then no thread is left in the
  // driver and the owner can close the connection itself, though fAlive stays false.
  if (aside->done) return false;
  fAside = aside;
  fAbandoned.store(true);
  return true;
}

// An answer that arrives after the wait but before AbandonTo is dropped: the result is false even
// if the probe said alive, and no warning is logged.
bool DataSource::ProbeWithin(unsigned ms, std::function<bool()> probe) {
  const std::shared_ptr<Aside> aside = StartAside("the alive check", std::move(probe));
  bool alive = false;
  if (!aside) return false;
  if (WaitAside(aside, ms, alive)) return alive;
  if (AbandonTo(aside)) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Data source %s: the driver did not answer the alive check within %u ms; the connection is "
                      "given up and closed once the driver lets it go",
                      fName.GetTextEx(), ms);
  }
  return false;
}

bool DataSource::LeaveToAside(std::unique_ptr<DataSource>& connection) {
  // The local copy keeps the Aside and its lock alive after the connection, which holds the other
  // reference, has moved away. On true the caller's pointer is empty and the working thread does
  // the closing.
  const std::shared_ptr<Aside> aside = connection ? connection->fAside : nullptr;
  if (!aside) return false;
  std::lock_guard<std::mutex> lock(aside->lock);
  if (aside->done) return false;
  aside->orphan = std::move(connection);
  return true;
}

uint32_t DataSource::RequestTimeLeft() const {
  return fRequest != nullptr ? TimeLimit(*fRequest).Left() : UINT32_MAX;
}

void DataSource::CheckTimeLimit() {
  if (fRequest != nullptr) fRequest->ThrowIfTimedOut();
}

TypeCode DataSource::CurrentActionType() const {
  const ActionRunView* stack = fRequest != nullptr ? fRequest->GetActionRun() : nullptr;
  return stack != nullptr ? stack->GetCurrentActionType() : 0;
}

namespace {

void FillRecord(Request* request, int code, TError& record, ...) {
  va_list args;
  va_start(args, record);
  FillErrorFromCatalogue(request, code, record, args);
  va_end(args);
}

}  // namespace

void DataSource::FillFromCatalogue(int code, TError& record) { FillRecord(fRequest, code, record); }

void DataSource::FormatLiteral(ZoText& value, const ZoText& inFormat, const char* literalFormat) {
  if (value.GetUsableDataSize() == 0 || inFormat.GetUsableDataSize() == 0) return;
  std::tm t{};
  char buffer[255];
  if (YVMtsStrptime(value.GetTextEx(), inFormat.GetTextEx(), &t) == nullptr ||
      YVMtsStrftime(buffer, sizeof buffer, literalFormat, &t) == 0) {
    value.Clear();
    return;
  }
  value = buffer;
}

// A driver that answers 1, 1, 1, 0 is asked four times, with a nap before the third and the fourth
// call, so quick statements finish without sleeping. A nonzero rc from the starting call is
// returned without polling. With checkTimeLimit the loop can leave by exception, so such a caller
// needs DropConnectionOnError around it.
int DataSource::Poll(int rc, bool checkTimeLimit) {
  if (rc != 0) return rc;
  for (int calls = 0;; ++calls) {
    if (calls >= 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rc = PollStillExecuting();
    if (rc != 1) return rc;
    if (checkTimeLimit) CheckTimeLimit();
  }
}

// ---- virtual operations ----

void DataSource::AppendNullLiteral(ZoText&, TypeCode) {}

bool DataSource::IsAlive() { return fAlive; }

// The base IsConnected answers false, so a driver has to override it, or this method, to be seen
// as alive.
bool DataSource::SeemsAlive() { return fAlive && IsConnected(); }

void DataSource::Reset() {
  fResultsPending = false;
  fBoundParameters.clear();
}

bool DataSource::EndTransactionMode() { return true; }

// True says that a transaction was open, not that the commit worked: Commit returns nothing and
// passes driver errors to the request.
bool DataSource::EndTransaction(bool commit) {
  if (!IsInTransaction()) return false;
  if (commit) {
    // The transaction is still marked active here, so Commit(false) would return without reaching
    // the driver.
    Commit(true);
  } else {
    Rollback();
    // A database switched to within the transaction may have gone back
    // with it: the next action's switch asks the driver again.
    fDatabaseUnsure = true;
  }
  EndTransactionMode();
  fTransaction.End();
  return true;
}

void DataSource::Commit(bool force) {
  DropConnectionOnError([&] {
    if (IsInTransaction() && !force) return;  // the transaction commits at its end
    const int rc = Poll(DoCommit(), true);
    if (rc == kErrGeneral) ReportErrors();
  });
}

int DataSource::Connect() {
  if (!IsValidDataSourceName(fName)) return kErrDataSourceNotFound;
  // A new driver connection starts in its own database, so the name from an earlier switch no
  // longer holds.
  fCurrentDatabase.Clear();
  const int rc = DoConnect(IsInTransaction());
  // These two codes go back to the caller without being counted in the status record; other
  // failures are counted below.
  if (rc == kErrCannotOpenDatabase || rc == kErrBadLogin) return rc;
  if (rc == 0) {
    if (fStatus != nullptr) {
      ZoText info;
      GetDBMSIdentification(info);
      if (fDatabase.GetUsableDataSize() > 0) {
        info += ", ";
        info += fDatabase;
      }
      fStatus->SetInfo(info);
    }
    return 0;
  }
  CountError(rc);
  return rc;
}

int DataSource::Disconnect(bool force) {
  fCurrentDatabase.Clear();
  const int rc = DoDisconnect(force);
  if (rc != 0) CountError(rc);
  return rc;
}

// An empty name equals the cleared fCurrentDatabase, so a connection that never switched makes no
// driver call for it. After a failed switch both fields keep their values, and the next call for
// that name asks the driver again.
int DataSource::UseDatabase(const ZoText& database) {
  // Names compare exactly: a driver decides itself whether case matters.
  if (!fDatabaseUnsure && database.Equals(fCurrentDatabase, true)) return 0;
  const int rc = DoUseDatabase(database);
  if (rc != 0) {
    CountError(rc);
    return rc;
  }
  fCurrentDatabase = database;
  fDatabaseUnsure = false;
  return 0;
}

int DataSource::DoUseDatabase(const ZoText&) { return 0; }

// Order matters here: the driver runs the statement, a held commit is ended, and only then may the
// time limit throw. The return value is 0 or the error code, with kErrNoData turned into 0.
int DataSource::Execute(const ZoText& sql) {
  return DropConnectionOnError([&] {
    // Parameters bound for this statement survive: the first BindParameter after an earlier
    // statement has already reset and cleared the flag. A reset here happens when nothing was
    // bound since, and drops the old parameters.
    if (fResultsPending) Reset();
    if (fRequest != nullptr) fRequest->Actions().SetLastStatement(sql);
    BeforeExecute(sql);
    const unsigned start = GetTickCountEx();
    const TypeCode action = CurrentActionType();
    // DoHoldCommit comes last in the chain because it changes the driver's commit mode; it must
    // not run unless the other conditions hold.
    const bool held = (action == zaf::kTypeInsert || action == zaf::kTypeUpdate || action == zaf::kTypeDelete) &&
                      !IsInTransaction() && !CancelsLockWaits() && DoHoldCommit();
    int rc;
    {
      RunningScope running(*this);
      // Polled without the time check, so that Poll does not throw while a commit is held back;
      // the limit can still stop the statement through the running scope.
      rc = Poll(DoExecute(sql), false);
    }
    if (held) {
      // Written only when the request is still wanted.
      const bool commit = (rc == 0 || rc == kErrNoData) && !IsStopping();
      const int ended = DoReleaseCommit(commit);
      // A failed commit becomes the statement's error, since the write did not take effect. A
      // failed rollback does not replace rc.
      if (commit && ended != 0) rc = ended;
    }
    CheckTimeLimit();
    // Unsigned subtraction stays right across one wrap of the counter: from 4294967290 to 10 gives
    // 16.
    const unsigned elapsed = GetTickCountEx() - start;
    if (rc == kErrNoData) rc = 0;
    if (rc != 0) {
      CountError(rc);
      // A statement cancelled at a stop of the server: the driver's records
      // only say so, and the request records the stop itself.
      if (!fCancelled.load()) {
        if (rc != kErrTimedOut) ReportErrors();
        if (fRequest != nullptr) fRequest->AddError(rc, nullptr);
      }
    }
    if (fStatus != nullptr) fStatus->RecordQuery(elapsed);
    AfterExecute(rc);
    return rc;
  });
}

// Does not call AfterExecute, so it leaves fResultsPending as it was. Driver errors are not
// reported to the request here; the caller gets the code.
int DataSource::ExecuteCount(const ZoText& sql) {
  return DropConnectionOnError([&] {
    fRowsAffected = -1;
    fTotalRowCount = -1;
    const unsigned start = GetTickCountEx();
    int rc;
    {
      RunningScope running(*this);
      rc = DoExecuteCount(sql);
    }
    CheckTimeLimit();
    if (fStatus != nullptr) fStatus->RecordQuery(GetTickCountEx() - start);
    // Kept apart from the rows affected, which the next statement replaces.
    if (rc == 0 && fRowsAffected >= 0) fTotalRowCount = fRowsAffected;
    if (rc == kErrGeneral || rc == kErrTimedOut) CountError(rc);
    return rc;
  });
}

// Needs a result target without rows, because rows are numbered from 1 and stored by that number.
// If a later row fails, the rows stored before it stay in the target and are counted in the
// row-set statistics.
int DataSource::FetchAll() {
  return DropConnectionOnError([&] {
    if (fResultTarget == nullptr || fResultTarget->GetRows() > 0) {
      CountError(kErrFailed);
      return kErrFailed;
    }
    // The "stripChars" setting is read when a cell first ends in a blank:
    // most results have none, and a read through the variable store costs
    // as much as the driver's work for a short row.
    fStripSettingRead = false;
    if (fRequest != nullptr) {
      // FetchRow looks up column types here when it strips blanks. Without a request the catalogue
      // is not filled, and cells keep their blanks.
      fColumnCatalog.Empty();
      DescribeColumns(fColumnCatalog);
    }
    BeforeFetch();
    fCurrentRow = 1;
    int rc;
    {
      RunningScope running(*this);
      while ((rc = FetchRow()) == 0) {
        CheckTimeLimit();
        ++fCurrentRow;
      }
    }
    if (fStatus != nullptr) fStatus->RecordRowSet(fResultTarget->GetRows());
    if (rc == kErrNoData) rc = 0;
    fColumnCatalog.Empty();
    if (rc != 0) CountError(kErrFailed);
    return rc;
  });
}

size_t DataSource::GetColumnCount() { return fResultTarget != nullptr ? fResultTarget->GetColumns() : 0; }

bool DataSource::GetOutputParameter(size_t index, ZoText& out) {
  return DropConnectionOnError([&] {
    if (index >= fBoundParameters.size()) return false;
    const BoundParameter* parameter = fBoundParameters[index].get();
    if (parameter == nullptr || parameter->direction == 0) return false;
    out = parameter->value;
    return true;
  });
}

void DataSource::GetDBMSIdentification(ZoText& out) { out.Clear(); }

// The base has no error records; any value but 0 ends the loop in ReportErrors.
int DataSource::GetNextError(TError&) { return kErrGeneral; }

bool DataSource::IsConnected() { return false; }

int64_t DataSource::GetRowCount() {
  return fResultTarget != nullptr ? static_cast<int64_t>(fResultTarget->GetRows()) : -1;
}

int32_t DataSource::GetRowsAffected() { return fRowsAffected; }

void DataSource::GetTypeName(ZoText& out) { out.Clear(); }

TypeCode DataSource::GetTypeCode() const { return kTypeNone; }

bool DataSource::IsButlerSQL() { return false; }
bool DataSource::CanBeginTransaction() { return true; }
bool DataSource::IsAccess() { return false; }
bool DataSource::IsFileMakerPro() { return false; }
bool DataSource::IsMySQL() { return false; }
bool DataSource::IsOracle() { return false; }
bool DataSource::IsPervasive() { return false; }
bool DataSource::IsMicrosoftSQLServer() { return false; }
bool DataSource::IsSQLServer() { return false; }
bool DataSource::IsInTransaction() { return fTransaction.IsActive(); }

void DataSource::BeginTransaction(bool, int32_t) {}

size_t DataSource::DescribeColumns(ColumnCatalogArray&) { return 0; }

void DataSource::FormatDateLiteral(ZoText&, const ZoText&) {}
void DataSource::FormatTimeLiteral(ZoText&, const ZoText&) {}
void DataSource::FormatTimestampLiteral(ZoText&, const ZoText&) {}
void DataSource::FormatNumberLiteral(ZoText&, const ZoText&) {}

uint64_t DataSource::DefaultParameterSize(TypeCode typeCode) {
  if (typeCode == kColumnDecimal || typeCode == kColumnDouble || typeCode == kColumnFloat) return 15;
  if (typeCode == kColumnLong || typeCode == kColumnRowId || typeCode == kColumnShort) return 10;
  return 254;
}

uint64_t DataSource::DefaultParameterScale(TypeCode typeCode) {
  if (typeCode == kColumnDecimal || typeCode == kColumnDouble || typeCode == kColumnFloat) return 2;
  return 0;
}

// An empty input value is skipped, while an empty output parameter is still bound because the
// driver needs somewhere to write.
int DataSource::BindParameter(ZoText& value, TypeCode typeCode, bool, const ZoText*, const ZoText*, int32_t direction,
                              size_t size, size_t scale, const ZoText* name) {
  return DropConnectionOnError([&] {
    if (fResultsPending) Reset();
    if (direction == 0 && value.GetUsableDataSize() == 0) return 0;
    auto parameter = std::make_unique<BoundParameter>();
    parameter->typeCode = typeCode;
    parameter->direction = direction;
    parameter->size = size != 0 ? size : DefaultParameterSize(typeCode);
    parameter->scale = scale != 0 ? scale : DefaultParameterScale(typeCode);
    if (name != nullptr) parameter->name = *name;
    // Room for what the driver may write back into an output parameter,
    // made with the copy in one block.
    uint64_t room = parameter->size;
    // A decimal bound without size or scale gets 15 and 2, so room is 15 + 2 + 1 = 18 and the
    // buffer 19. A text gets 254 and no scale, so the buffer is 255.
    if (parameter->scale != 0) room += parameter->scale + 1;
    const size_t length = value.GetUsableDataSize();
    if (length == 0) {
      parameter->value.SetBufferSize(room + 1);
    } else {
      parameter->value.SetEqualTo(value.GetTextEx(), length, room + 1);
    }
    fBoundParameters.push_back(std::move(parameter));
    return 1;
  });
}

void DataSource::BeforeExecute(const ZoText&) {}

void DataSource::Rollback() {
  DropConnectionOnError([&] {
    // Polled without the time check, so a request already past its limit can finish its rollback
    // instead of throwing halfway.
    const int rc = Poll(DoRollback(), false);
    if (rc == kErrGeneral) ReportErrors();
  });
}

void DataSource::AttachRequest(bool attach, Request* request) { fRequest = attach ? request : nullptr; }

void DataSource::SetRowRange(const ZoText&, const ZoText&) {}

void DataSource::ApplyIsolation() {}

int DataSource::SetConnectionInfo(const ZoText& text) {
  if (fStatus != nullptr) fStatus->SetConnectionInfo(text);
  return 0;
}

void DataSource::BeforeFetch() {}

int DataSource::DoCommit() { return 0; }
int DataSource::DoConnect(bool) { return 0; }
int DataSource::DoDisconnect(bool) { return 0; }
int DataSource::DoExecute(const ZoText&) { return 0; }
int DataSource::DoExecuteCount(const ZoText&) { return 0; }
int DataSource::DoRollback() { return 0; }

bool DataSource::IsEndOfRow() { return true; }

// Set after a failed statement too, so the next bind or execute clears that statement's
// parameters.
void DataSource::AfterExecute(int) { fResultsPending = true; }

// Stores one row at fCurrentRow, which FetchAll advances. A nonzero code from the poll or from a
// cell ends the row and is returned, so kErrNoData ends FetchAll's loop.
int DataSource::FetchRow() {
  return DropConnectionOnError([&] {
    if (fResultTarget == nullptr) return kErrFailed;
    int rc = PollStillExecuting();
    CheckTimeLimit();
    if (rc == 0) {
      for (size_t c = 1;; ++c) {
        // Asked before each cell, so a row without columns adds nothing to the target.
        if (IsEndOfRow()) break;
        size_t length = 0;
        rc = GetColumnData(length);
        if (rc != 0) break;
        // The length includes the terminating NUL: a text of two letters and a blank comes as 4,
        // becomes 3 here and is stripped to 2 below. NULL comes as 0 and stays 0, and is stored
        // like an empty text.
        if (length > 0) --length;
        const char* data = fColumnBuffer.GetTextEx();
        // The type is looked up only for a cell that ends in a blank, and a column beyond the
        // catalogue is left alone, which also keeps At within its range.
        if (length != 0 && data[length - 1] == ' ' && fRequest != nullptr && fColumnCatalog.GetCount() >= c) {
          const TypeCode type = fColumnCatalog.At(c - 1).type;
          if ((type == kColumnLongChar || type == kColumnText || type == kColumnVarChar) && StripsTrailingBlanks()) {
            while (length > 0 && data[length - 1] == ' ') --length;
          }
        }
        // One step of growth is enough, because rows and columns are both filled in order; the
        // target gets its row with the first cell.
        if (fResultTarget->GetRows() < fCurrentRow) fResultTarget->AddRows(1);
        if (fResultTarget->GetColumns() < c) fResultTarget->AddColumns(1);
        // The data pointer leads into fColumnBuffer, so the cell has to be stored before the
        // buffer is cleared or released below.
        if (fResultTarget->SetCell(fCurrentRow, c, data, length) == variable::Array::kCellMissing) {
          if (fRequest != nullptr) {
            ZoText detail;
            detail.Format("row = %llu col = %zu", static_cast<unsigned long long>(fCurrentRow), c);
            fRequest->AddError(kErrArraySubscript, detail.GetTextEx());
          }
          return kErrArraySubscript;
        }
        // A huge cell's buffer is not kept for the rest of the connection's life.
        if (fColumnBuffer.GetAllocatedSize() > 65536) {
          fColumnBuffer.ReleaseData();
        } else {
          fColumnBuffer.Clear();
        }
      }
    }
    if (rc == kErrGeneral) {
      // A fetch cancelled at the time limit ends as the time-out, one
      // cancelled at a stop as the stop, not as the driver's error.
      CheckTimeLimit();
      if (!fCancelled.load()) ReportErrors();
    }
    return rc;
  });
}

// Any setting other than "false", an empty one included, turns stripping on. FetchAll clears
// fStripSettingRead, so a changed setting takes effect with the next result.
bool DataSource::StripsTrailingBlanks() {
  if (!fStripSettingRead && fRequest != nullptr) {
    ZoText strip;
    fRequest->ReadSetting("stripChars", strip);
    fStripTrailingBlanks = !(strip == "false");
    fStripSettingRead = true;
  }
  return fStripTrailingBlanks;
}

bool DataSource::IsValidDataSourceName(const ZoText&) { return true; }

int DataSource::PollStillExecuting() { return 0; }

int DataSource::GetColumnData(size_t& length) {
  length = 0;
  return kErrGeneral;
}

int DataSource::QueryRowsAffected() {
  fRowsAffected = -1;
  return 0;
}

// Unlike FormatLiteral, which clears a value it cannot read, this leaves the value as it was when
// reading or writing fails.
void DataSource::FormatDate(ZoText& value, const ZoText& inFormat, const ZoText& outFormat) {
  if (value.GetUsableDataSize() == 0 || inFormat.GetUsableDataSize() == 0 || outFormat.GetUsableDataSize() == 0)
    return;
  std::tm t{};
  if (YVMtsStrptime(value.GetTextEx(), inFormat.GetTextEx(), &t) == nullptr) return;  // unreadable: kept
  char buffer[255];
  if (YVMtsStrftime(buffer, sizeof buffer, outFormat.GetTextEx(), &t) == 0) return;
  value = buffer;
}

void DataSource::CountError(int rc) {
  if (rc != 0 && fStatus != nullptr) fStatus->CountError();
}

// ---- non-virtual members ----

void DataSource::ReportErrors() {
  if (fRequest == nullptr) return;
  // A driver that never stops answering cannot hold the request forever.
  for (int i = 0; i < 64; ++i) {
    TError error;
    if (GetNextError(error) != 0) break;
    fRequest->AddError(error);
    // AddError can detach the request from this connection, so the pointer is tested again before
    // the next round uses it.
    if (fRequest == nullptr) break;  // the record closed the connection
  }
}

void DataSource::FormatBoundValues(ZoText& out) {
  DropConnectionOnError([&] {
    out.Clear();
    // With results pending, the parameters belong to a statement that has already run, so they are
    // not shown for the next one.
    if (fBoundParameters.empty() || fResultsPending) return;
    out = "[";
    for (size_t i = 0; i < fBoundParameters.size(); ++i) {
      if (i > 0) out += "; ";
      const BoundParameter* parameter = fBoundParameters[i].get();
      if (parameter == nullptr || parameter->name.GetUsableDataSize() == 0) {
        // An unnamed parameter is shown by its position from 1: after a first one named id with
        // the value 7, an unnamed x gives [id='7'; v2='x'].
        out.AppendFormat("v%zu", i + 1);
      } else {
        out += parameter->name;
      }
      out += "='";
      if (parameter != nullptr) out += parameter->value;
      out += "'";
    }
    out += "]";
  });
}

// "2ndQuarter" and "Order Date" give true, "Orders" false. Other characters, such as a hyphen, are
// not looked at, and a null or empty name gives false.
bool DataSource::NeedsQuoting(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  if (*name >= '0' && *name <= '9') return true;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') return true;
  }
  return false;
}

int DataSource::GetSQL92OuterJoinsMode() const { return fStatus != nullptr ? fStatus->GetOuterJoinMode() : 0; }

bool DataSource::GetColumnAliasesMode() const { return fStatus != nullptr && fStatus->GetColumnAliases(); }

}  // namespace quorvel::data_source
