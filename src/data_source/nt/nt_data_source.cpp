/*
 * Runs queries against a user library loaded at run time, treating its answers as rows and
 * columns. Connecting loads the library and resolves its entry points, which later calls test
 * before use. An execution resets the row counter and records the column count; fetches then
 * advance the row, and column reads advance the column. Each call passes the same block, refreshed
 * with the calling thread and the wanted position. Failures are kept as one pending error text and
 * detail until GetNextError takes them.
 */
#include "data_source/nt/nt_data_source.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "data_source/data_source_errors.h"
#include "request/request.h"
#include "request/request_error.h"

namespace quorvel::data_source::nt {

namespace {

// A column longer than this is refused rather than allocated.
constexpr uint32_t kMaxColumnLength = 64u << 20;

uint32_t CallingThread() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

template <class F>
F Symbol(void* module, const char* name) {
  return reinterpret_cast<F>(::dlsym(module, name));
}

}  // namespace

NTDataSource::NTDataSource(Request* request, const char* libraryPath)
    : DataSource(request, libraryPath, ""), fLibraryPath(libraryPath != nullptr ? libraryPath : "") {}

NTDataSource::~NTDataSource() {
  while (fLoadCount > 0) UnloadOne();
}

// ExtSrcErrorCode is left out because it is optional; SetCallError copes without it.
bool NTDataSource::HasEntryPoints() const {
  return fConnect != nullptr && fDisconnect != nullptr && fExecuteQuery != nullptr && fFetchNextRow != nullptr &&
         fGetNextColumn != nullptr;
}

bool NTDataSource::Load() {
  // A further open only adds a hold: after two loads the first UnloadOne lowers the count to 1,
  // and the second closes the library.
  if (fLoadCount > 0) {
    ++fLoadCount;
    return true;
  }
  // Local binding: one library's names never stand in for another's.
  fModule = ::dlopen(fLibraryPath.GetTextEx(), RTLD_NOW | RTLD_LOCAL);
  if (fModule == nullptr) {
    fErrorText.Format("Unable to load target DLL (%s)", fLibraryPath.GetTextEx());
    const char* reason = ::dlerror();
    fErrorDetail = reason != nullptr ? reason : "";
    return false;
  }
  // Counted before the entry points are checked, so that the UnloadOne below sees 1 and really
  // closes the library.
  ++fLoadCount;
  fConnect = Symbol<ExtSrcConnectFunction>(fModule, "ExtSrcConnect");
  fDisconnect = Symbol<ExtSrcDisconnectFunction>(fModule, "ExtSrcDisconnect");
  fExecuteQuery = Symbol<ExtSrcExecuteQueryFunction>(fModule, "ExtSrcExecuteQuery");
  fFetchNextRow = Symbol<ExtSrcFetchNextRowFunction>(fModule, "ExtSrcFetchNextRow");
  fGetNextColumn = Symbol<ExtSrcGetNextColumnFunction>(fModule, "ExtSrcGetNextColumn");
  fErrorCode = Symbol<ExtSrcErrorCodeFunction>(fModule, "ExtSrcErrorCode");
  if (!HasEntryPoints()) {
    UnloadOne();
    fErrorText = "One or more of the target DLL functions is not exported properly.";
    fErrorDetail = fLibraryPath;
    return false;
  }
  return true;
}

// The last hold also clears the entry points, which makes HasEntryPoints false and stops later
// calls from jumping into unmapped code.
void NTDataSource::UnloadOne() {
  if (fLoadCount == 1) {
    if (fModule != nullptr) ::dlclose(fModule);
    fModule = nullptr;
    fConnect = nullptr;
    fDisconnect = nullptr;
    fExecuteQuery = nullptr;
    fFetchNextRow = nullptr;
    fGetNextColumn = nullptr;
    fErrorCode = nullptr;
  }
  if (fLoadCount > 0) --fLoadCount;
}

// Must run while the library is still loaded, since it may call into it; hence callers unload
// afterwards. Without ExtSrcErrorCode the code reported is -1.
void NTDataSource::SetCallError(const char* function) {
  fBlock.threadId = CallingThread();
  const int code = fErrorCode != nullptr ? fErrorCode(&fBlock) : -1;
  fErrorText.Format("External Action Error in %s. Error Code: %d", function, code);
  fErrorDetail.Clear();
}

void NTDataSource::HandErrorToRequest() { ReportErrors(); }

int NTDataSource::DoConnect(bool) {
  if (Load()) {
    fBlock.rowIndex = fRow;
    fBlock.columnIndex = fColumn;
    fBlock.threadId = CallingThread();
    if (fConnect(&fBlock) != -1) return 0;
    SetCallError("ExtSrcConnect");
    UnloadOne();
  }
  HandErrorToRequest();
  return kErrCannotConnect;
}

int NTDataSource::DoDisconnect(bool) {
  if (!HasEntryPoints()) return kErrGeneral;
  fBlock.threadId = CallingThread();
  int rc = 0;
  if (fDisconnect(&fBlock) == -1) {
    SetCallError("ExtSrcDisconnect");
    HandErrorToRequest();
    rc = kErrGeneral;
  }
  // The hold is dropped even when the library reports a failed disconnect.
  UnloadOne();
  return rc;
}

int NTDataSource::Execute(const std::vector<ZoText>& parameters) {
  // The base Execute takes only a text, so the values reach DoExecute through this pointer. It
  // refers to the caller's vector, and Forget clears it on every way out.
  fPendingParameters = &parameters;
  struct Forget {
    const std::vector<ZoText>*& pending;
    ~Forget() { pending = nullptr; }
  } forget{fPendingParameters};
  return DataSource::Execute(ZoText());
}

int NTDataSource::DoExecute(const ZoText&) {
  // Set to failure first, so that each early return leaves PollStillExecuting reporting an error.
  fState = kErrGeneral;
  fRow = 0;
  if (!HasEntryPoints()) return kErrGeneral;
  std::vector<const char*> values;
  if (fPendingParameters != nullptr) {
    for (const ZoText& value : *fPendingParameters) values.push_back(value.GetTextEx());
  }
  // The array ends with a null pointer that the count excludes: two parameters give three elements
  // and a count of 2.
  values.push_back(nullptr);
  fBlock.columnIndex = fColumn;
  fBlock.rowIndex = 0;
  fBlock.threadId = CallingThread();
  const int32_t columns = fExecuteQuery(&fBlock, static_cast<int32_t>(values.size() - 1), values.data());
  if (columns < 0) {
    SetCallError("ExtSrcExecute");
    return kErrGeneral;
  }
  fColumnCount = columns;
  fState = 0;
  return 0;
}

int NTDataSource::FetchRow() {
  fColumn = 0;
  fState = kErrGeneral;
  if (!HasEntryPoints()) return kErrGeneral;
  fBlock.rowIndex = fRow;
  fBlock.columnIndex = 0;
  fBlock.threadId = CallingThread();
  const int32_t rc = fFetchNextRow(&fBlock);
  // Advances whatever the library answered; the first fetch after an execution asks for row 0.
  ++fRow;
  if (rc == -2) {
    fState = kErrNoData;
    return fState;
  }
  if (rc != 0) {
    SetCallError("ExtSrcNextRow");
    HandErrorToRequest();
    return fState;
  }
  fState = 0;
  return DataSource::FetchRow();
}

// Asks for the length first, then for the data. For "abc" the library reports 4, three bytes are
// appended and length becomes 4, as it counts the terminating NUL. A reported 0 gives an empty
// value with length 0 and still moves to the next column; a failure does not move.
int NTDataSource::GetColumnData(size_t& length) {
  length = 0;
  fColumnBuffer.Clear();
  if (!HasEntryPoints()) return kErrGeneral;
  fBlock.columnIndex = fColumn;
  fBlock.threadId = CallingThread();
  uint32_t reported = 0;
  bool failed = fGetNextColumn(&fBlock, nullptr, 0, &reported) == -1;
  if (!failed && reported > kMaxColumnLength) {
    failed = true;
  } else if (!failed && reported != 0) {
    std::vector<char> buffer(static_cast<size_t>(reported) + 1, '\0');
    const uint32_t size = reported;
    fBlock.threadId = CallingThread();
    failed = fGetNextColumn(&fBlock, buffer.data(), size, &reported) == -1;
    if (!failed) {
      // Never more than the buffer the library was given.
      reported = std::min(reported, size);
      const size_t bytes = reported > 0 ? reported - 1 : 0;
      fColumnBuffer.Append(buffer.data(), bytes);
      length = reported;
    }
  }
  if (failed) {
    fColumnBuffer.Clear();
    length = 0;
    SetCallError("ExtSrcNextColumn");
    HandErrorToRequest();
    return kErrGeneral;
  }
  ++fColumn;
  return 0;
}

// Hands out the pending error once; clearing it makes the next call return kErrGeneral, meaning
// nothing is left.
int NTDataSource::GetNextError(TError& out) {
  if (fErrorText.GetSize() == 0) return kErrGeneral;
  out.errorClass = kErrorClassExternal;
  out.number1 = 0;
  out.number2 = 0;
  out.message1 = fErrorText;
  out.message2 = fErrorDetail;
  fErrorText.Clear();
  fErrorDetail.Clear();
  return 0;
}

}  // namespace quorvel::data_source::nt
