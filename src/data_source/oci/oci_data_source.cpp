/*
 * Drives one Oracle session with one statement handle through the client library's entry points.
 * The library and its environment must be loaded before a connect; a statement then has its long
 * literals turned into binds, is prepared, bound, described, executed and, for a query, given
 * output buffers. Check sits around nearly all of these calls: it repeats a pending call, turns a
 * failure into error records and may drop the session when one of them says it is gone.
 * fConnection can therefore become null during a checked call, which is why callers test it again
 * before they touch it.
 */
#include "data_source/oci/oci_data_source.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "data_source/data_source_errors.h"
#include "data_source/data_source_status.h"
#include "data_source/oci/oci_library.h"
#include "request/request.h"
#include "request/request_error.h"
#include "system/event_log.h"
#include "system/exceptions.h"
#include "zaf/type_code.h"

namespace quorvel::data_source::oci {

using client::sword;

namespace {

// Having no data, or needing more, counts as success here, so a caller that must tell the end of
// data apart has to look at the code itself, as ReadErrorRecord does.
bool Succeeded(sword rc) {
  return rc == client::kSuccess || rc == client::kSuccessWithInfo || rc == client::kNeedData ||
         rc == client::kNoData || rc == client::kContinue;
}

// Oracle's numbers for a session that is gone.
bool IsLostSession(int32_t number) {
  // A match makes GetNextError disconnect the source, so a number added here ends the session
  // whenever that error is read.
  return number == 28 || number == 600 || number == 1012 || number == 1092 || number == 3113 || number == 3114 ||
         number == 12571;
}

// GetNextError drops this number without counting it in fReported, and Check then returns true for
// the call.
constexpr int32_t kZeroIterationCount = 24333;

const EntryPoints& Call() { return ClientLibrary::Calls(); }

// The pointer leads into the text's own buffer, so the text must outlive the client call; its size
// travels separately through Length.
const client::oratext* Text(const ZoText& text) {
  return reinterpret_cast<const client::oratext*>(text.GetTextEx());
}

client::ub4 Length(const ZoText& text) { return static_cast<client::ub4>(text.GetUsableDataSize()); }

}  // namespace

// ---- the client library ----

bool OCIDataSource::InitEnvironment(const char* libraryPath, ZoText* reason) {
  if (!ClientLibrary::Load(ZoText(libraryPath != nullptr ? libraryPath : ""), reason)) return false;
  if (!ClientLibrary::CreateEnvironment()) {
    if (reason != nullptr) *reason = "the client library did not create its environment";
    return false;
  }
  return true;
}

bool OCIDataSource::TerminateEnvironment() {
  ClientLibrary::Unload();
  return true;
}

bool OCIDataSource::IsLibraryLoaded() { return ClientLibrary::IsLoaded(); }

// ---- the session ----

bool OCIConnection::Logon(const ZoText& name, const ZoText& user, const ZoText& password) {
  client::Handle* environment = ClientLibrary::Environment();
  // The error handle comes first because the later steps report into it. DoConnect has stored this
  // object in fConnection by now, so Check can already find it.
  if (!owner->Check([&] { return Call().OCIHandleAlloc(environment, &error, client::kHandleError, 0, nullptr); }))
    return false;
  // An empty name, user or password fails before the server is asked, so no error record exists;
  // DoConnect turns it into kErrBadLogin.
  if (name.GetUsableDataSize() == 0 || user.GetUsableDataSize() == 0 || password.GetUsableDataSize() == 0)
    return false;
  if (!owner->Check([&] {
        return Call().OCILogon(environment, error, &serviceContext, Text(user), Length(user), Text(password),
                               Length(password), Text(name), Length(name));
      }))
    return false;
  // The attribute calls need a place for the size, but it isn't used. The server and session
  // handles belong to the service context, so the destructor logs off and does not free them one
  // by one.
  client::ub4 size = 0;
  if (!owner->Check([&] {
        return Call().OCIAttrGet(serviceContext, client::kHandleServiceContext, &server, &size, client::kAttrServer,
                                 error);
      }))
    return false;
  if (!owner->Check([&] {
        return Call().OCIAttrGet(serviceContext, client::kHandleServiceContext, &session, &size,
                                 client::kAttrSession, error);
      }))
    return false;
  // CanBeginTransaction demands that both counters are zero.
  sessionCounter1 = sessionCounter2 = 0;
  loggedOn = true;
  return true;
}

OCIConnection::~OCIConnection() {
  // With the library unloaded there are no entry points left to call, so the handles are left
  // alone.
  if (!ClientLibrary::IsLoaded()) return;
  // A session that was opened is closed even when a later logon step
  // failed.
  if (serviceContext != nullptr) Call().OCILogoff(serviceContext, error);
  // The logoff above still writes to the error handle, so it is freed afterwards.
  if (error != nullptr) Call().OCIHandleFree(error, client::kHandleError);
}

OCIDataSource::OCIDataSource(Request* request, const char* name, const char* database)
    : DataSource(request, name, database), fDBMSName("Oracle"), fDBMSVersion("10") {}

OCIDataSource::~OCIDataSource() {
  // The pool closes a connection before deleting it; one that was never
  // pooled leaves no session behind either.
  if (fConnection != nullptr) {
    // The flag keeps errors during the teardown from being reported to the request. The statement
    // goes before the connection, since releasing it uses the connection's error handle.
    fClosing = true;
    ReleaseStatement();
    delete fConnection;
    fConnection = nullptr;
  }
  FreeDefines();
  Reset();
}

// Runs the call until its result is final. The call may run many times, so it must be repeatable
// with the same arguments. A true result can also follow an error that was only a notice. After
// false, fConnection may be null.
bool OCIDataSource::Check(const std::function<sword()>& call) {
  for (int repeat = 0;; ++repeat) {
    const sword rc = call();
    if (Succeeded(rc)) return true;
    if (rc == client::kStillExecuting) {
      // No time limit is applied while connecting; otherwise the request is asked on each repeat.
      if (!fConnecting && fRequest != nullptr) {
        try {
          fRequest->ThrowIfTimedOut();
        } catch (ExError*) {
          ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Caught exception during non-blocked OCI call");
          // The pending call is cancelled before the exception leaves, as the session would
          // otherwise still be busy with it.
          if (fConnection != nullptr && fConnection->serviceContext != nullptr && fConnection->error != nullptr)
            Call().OCIBreak(fConnection->serviceContext, fConnection->error);
          throw;
        }
      }
      // The first two repeats follow at once, which suits short calls; from the third on each
      // waits a millisecond so that a long call doesn't occupy the processor.
      if (repeat >= 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // An invalid handle has no records to read, and without a connection there is nowhere to read
    // them into.
    if (rc == client::kInvalidHandle || fConnection == nullptr) return false;
    // The client numbers its error records from 1, and ReadErrorRecord moves on by one with each
    // read.
    fConnection->nextRecord = 1;
    if (fDescribing || fClosing) {
      // Read, not reported: the first record stays with the session.
      ReadErrorRecord();
      return false;
    }
    fConnection->errorFromEnvironment = false;
    // Counting starts afresh so that the result below speaks for this failure alone.
    fReported = 0;
    if (fRequest != nullptr) {
      ReportErrors();
    } else {
      // Without a request the record is thrown away, but reading it still lets GetNextError notice
      // a lost session.
      TError record;
      GetNextError(record);
    }
    // A lost session closed the connection while its records were read;
    // an error that is only a notice (zero iterations) reported nothing.
    return fConnection != nullptr && fReported == 0;
  }
}

int OCIDataSource::DoConnect(bool) {
  if (!IsLibraryLoaded()) return kErrClientLibraryMissing;
  // A reconnect first closes the old session, so there is at most one at a time.
  if (fConnection != nullptr) CloseSession();
  fConnecting = true;
  fLoggedOn = false;
  fConnection = new OCIConnection(this);
  if (!fConnection->Logon(fName, fUserName, fPassword)) {
    fClosing = true;
    delete fConnection;
    fConnection = nullptr;
    fClosing = false;
    fConnecting = false;
    return kErrBadLogin;
  }
  // This must be set before the next statement, because RunSessionStatement and DoExecute refuse
  // to work while it is false.
  fLoggedOn = true;
  // Makes the point the decimal character and the comma the group separator, so numbers passed as
  // text don't depend on the locale of the client.
  RunSessionStatement("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'");
  // The banner proves that statements run; its text is not kept.
  Reset();
  if (DoExecute(ZoText("select banner from v$version")) == 0 && FetchOne() == 0) {
    size_t length = 0;
    if (!IsEndOfRow()) GetColumnData(length);
    fColumnIndex = 0;
  }
  // Any statement above may have found the session lost and cleared fConnection. Another failure
  // of the banner query does not stop the connect.
  if (fConnection == nullptr) {
    fConnecting = false;
    return kErrConnectionLost;
  }
  // A new session knows nothing of the isolation chosen earlier, so an active transaction has it
  // set again.
  if (fTransaction.IsActive()) ApplyIsolation();
  if (fStatus != nullptr) fStatus->ConnectionOpened();
  // The mode is changed last, so the logon and the set-up statements run in blocking mode.
  // Afterwards a call may return kStillExecuting, which Check handles. The null test is needed
  // because ApplyIsolation runs a statement too.
  if (fConnection != nullptr)
    Call().OCIAttrSet(fConnection->server, client::kHandleServer, nullptr, 0, client::kAttrNonBlockingMode,
                      fConnection->error);
  fConnecting = false;
  return 0;
}

void OCIDataSource::CloseSession() {
  // While this is set, errors stay unreported and DoDisconnect returns at once, so closing can't
  // start a second time from within itself.
  fClosing = true;
  // The transaction needs a live session to end, so this comes before the statement and the
  // connection go.
  if (fTransaction.IsActive()) EndTransaction(false);
  if (IsLibraryLoaded()) {
    ReleaseStatement();
    delete fConnection;
    fConnection = nullptr;
    // fLoggedOn still tells here whether a session had been opened; it is cleared further down.
    if (fLoggedOn && fStatus != nullptr) fStatus->ConnectionClosed();
  }
  FreeDefines();
  fLoggedOn = false;
  fAlive = false;
  fClosing = false;
}

int OCIDataSource::DoDisconnect(bool) {
  if (!fLoggedOn || fClosing) return 0;
  CloseSession();
  return 0;
}

bool OCIDataSource::IsAlive() { return fAlive && fConnection != nullptr; }

bool OCIDataSource::CanBeginTransaction() {
  return fLoggedOn && fConnection != nullptr && fConnection->sessionCounter1 == 0 &&
         fConnection->sessionCounter2 == 0;
}

void OCIDataSource::BeginTransaction(bool flag, int32_t isolation) { fTransaction.Begin(flag, isolation); }

void OCIDataSource::ApplyIsolation() {
  // Isolation values other than 2 leave the session as it is.
  if (fTransaction.GetIsolation() == 2) RunSessionStatement("ALTER SESSION SET ISOLATION_LEVEL = SERIALIZABLE");
}

bool OCIDataSource::EndTransactionMode() {
  // ALTER SESSION outlasts the transaction, so the level is put back for the next user of the
  // session. The result is not passed on.
  RunSessionStatement("ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED");
  return true;
}

int OCIDataSource::DoCommit() {
  if (!IsLibraryLoaded()) return kErrClientLibraryMissing;
  if (!fLoggedOn || fConnection == nullptr) return kErrNotConnected;
  return Check([&] { return Call().OCITransCommit(fConnection->serviceContext, fConnection->error, client::kDefault); })
             ? 0
             : kErrGeneral;
}

int OCIDataSource::DoRollback() {
  if (!IsLibraryLoaded()) return kErrClientLibraryMissing;
  if (!fLoggedOn || fConnection == nullptr) return kErrNotConnected;
  return Check([&] {
           return Call().OCITransRollback(fConnection->serviceContext, fConnection->error, client::kDefault);
         })
             ? 0
             : kErrGeneral;
}

// ---- errors ----

bool OCIDataSource::ReadErrorRecord() {
  if (fConnection == nullptr || !IsLibraryLoaded()) return false;
  OCIConnection& connection = *fConnection;
  // The records sit on either the environment or the session's error handle, and the type given to
  // the client must match the handle chosen.
  client::Handle* handle = connection.errorFromEnvironment ? ClientLibrary::Environment() : connection.error;
  const client::ub4 type = connection.errorFromEnvironment ? client::kHandleEnvironment : client::kHandleError;
  client::sb4 number = 0;
  char* text = connection.lastText;
  // Emptied first, since an empty text is the sign for "no record" below.
  text[0] = '\0';
  const sword rc = Call().OCIErrorGet(handle, connection.nextRecord, nullptr, &number,
                                      reinterpret_cast<client::oratext*>(text), sizeof connection.lastText, type);
  ++connection.nextRecord;
  // kNoData passes Succeeded, so it is tested on its own; it marks the end of the records.
  if (rc == client::kNoData || !Succeeded(rc)) text[0] = '\0';
  // Keeps strlen inside the buffer even when a text fills it completely.
  text[sizeof connection.lastText - 1] = '\0';
  // The client ends its texts with a line feed.
  for (size_t n = std::strlen(text); n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'); --n) text[n - 1] = '\0';
  // A number without a text counts as no record, so lastError is nonzero only along with a text.
  connection.lastError = text[0] != '\0' ? number : 0;
  return text[0] != '\0';
}

// Hands out one record per call and returns 0, or kErrGeneral when there is nothing more to
// report. While closing, it reads nothing.
int OCIDataSource::GetNextError(TError& out) {
  if (fClosing || !ReadErrorRecord()) {
    if (fConnection != nullptr) fConnection->lastError = 0;
    return kErrGeneral;
  }
  OCIConnection& connection = *fConnection;
  // Number and text are taken out and cleared, so the same record can't be reported twice.
  const int32_t number = connection.lastError;
  const std::string text = connection.lastText;
  connection.lastError = 0;
  connection.lastText[0] = '\0';
  // Returns the same code as "no more records" and leaves out untouched.
  if (number == kZeroIterationCount) return kErrGeneral;
  out = TError();
  out.errorClass = kErrorClassDBMS;
  const bool lost = IsLostSession(number);
  // With a request, the user gets the catalogue's message for a lost connection instead of
  // Oracle's own number and text.
  if (lost && fRequest != nullptr) {
    FillFromCatalogue(kErrConnectionLost, out);
  } else {
    out.number1 = number;
    out.number2 = 0;
    out.message1 = text.c_str();
    out.message2.Clear();
  }
  ++fReported;
  // This stands last because it can delete the connection that the reference above points to.
  if (lost) DataSource::Disconnect(true);
  return 0;
}

// ---- statements ----

bool OCIDataSource::Prepare(const ZoText& sql) {
  // There is a single statement handle, so preparing anything, even a session statement, discards
  // the previous statement with its columns and buffers.
  ReleaseStatement();
  if (fConnection == nullptr) return false;
  if (!Check([&] {
        return Call().OCIStmtPrepare2(fConnection->serviceContext, &fStatementHandle, fConnection->error, Text(sql),
                                      Length(sql), nullptr, 0, client::kNativeSyntax, client::kDefault);
      }))
    return false;
  // No rows are fetched ahead: a row is read when it is asked for.
  client::ub4 prefetch = 0;
  // The prepare may have succeeded on an error that was only a notice, so the connection is tested
  // again before its error handle is used.
  return fConnection != nullptr && Check([&] {
           return Call().OCIAttrSet(fStatementHandle, client::kHandleStatement, &prefetch, 0,
                                    client::kAttrPrefetchRows, fConnection->error);
         });
}

void OCIDataSource::ReleaseStatement() {
  FreeDefines();
  fColumns.clear();
  fColumnIndex = 0;
  if (fStatementHandle == nullptr || !IsLibraryLoaded()) {
    fStatementHandle = nullptr;
    return;
  }
  // Called directly and not through Check, so a failed release is neither reported nor able to
  // start a disconnect.
  Call().OCIStmtRelease(fStatementHandle, fConnection != nullptr ? fConnection->error : nullptr, nullptr, 0,
                        client::kDefault);
  fStatementHandle = nullptr;
}

client::ub2 OCIDataSource::FunctionCode() {
  if (fStatementHandle == nullptr || fConnection == nullptr) return 0;
  client::ub2 code = 0;
  if (!Check([&] {
        return Call().OCIAttrGet(fStatementHandle, client::kHandleStatement, &code, nullptr, client::kAttrFunctionCode,
                                 fConnection->error);
      }))
    return 0;
  // Zero stands for "not known" and is also what the failures above return.
  return code;
}

bool OCIDataSource::RunSessionStatement(const char* sql) {
  if (!IsLibraryLoaded() || !fLoggedOn || fConnection == nullptr) return false;
  if (!Prepare(ZoText(sql))) return false;
  // One iteration, as these statements change the session and yield no rows. fSQL and the bound
  // parameters stay untouched.
  return Check([&] {
    return Call().OCIStmtExecute(fConnection->serviceContext, fStatementHandle, fConnection->error, 1, 0, nullptr,
                                 nullptr, client::kDefault);
  });
}

void OCIDataSource::RewriteStatement(ZoText& sql) {
  // A text of 2000 bytes holds at most 1998 between its quotes, so this early exit can't miss a
  // literal that reaches the limit below.
  if (sql.GetUsableDataSize() <= 2000 && std::strchr(sql.GetTextEx(), '\r') == nullptr) return;
  std::string text = sql.GetTextEx();
  size_t from = 0;
  for (;;) {
    const size_t open = text.find('\'', from);
    if (open == std::string::npos) break;
    // The literal ends at the next quote that is not doubled.
    size_t close = open + 1;
    // The value with doubled quotes made single, as a bind needs it: 'it''s' gives the four
    // characters it's, while written below counts five.
    std::string content;
    bool ended = false;
    while (close < text.size()) {
      if (text[close] == '\'') {
        if (close + 1 < text.size() && text[close + 1] == '\'') {
          content += '\'';
          close += 2;
          continue;
        }
        ended = true;
        break;
      }
      content += text[close++];
    }
    // A literal without an end stops the search; the text from there on stays as it is, apart from
    // its carriage returns.
    if (!ended) break;
    const size_t written = close - open - 1;  // as it stands in the text, quotes doubled
    if (written >= 2000 || content.find('\r') != std::string::npos) {
      ZoText value(content.c_str(), content.size());
      // BindParameter replaces value with its placeholder. The bound content keeps its carriage
      // returns, unlike the text that remains in the statement.
      if (BindParameter(value, kColumnVarChar, false, nullptr, nullptr, 0, 0, 0, nullptr) != 1) break;
      // Both quotes go with the literal, so 'long text' as the first parameter becomes :v1. The
      // replaced literal is gone, so starting over still comes to an end.
      text.replace(open, close - open + 1, value.GetTextEx());
      from = 0;  // again from the first quote of the text
      continue;
    }
    from = close + 1;
  }
  // One for one, so a carriage return with a line feed becomes two line feeds and the length stays
  // the same.
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  sql = ZoText(text.c_str(), text.size());
}

int OCIDataSource::BindParameter(ZoText& value, TypeCode typeCode, bool flag, const ZoText* text1,
                                 const ZoText* text2, int32_t direction, size_t size, size_t scale,
                                 const ZoText* name) {
  const int bound = DataSource::BindParameter(value, typeCode, flag, text1, text2, direction, size, scale, name);
  // Any result but 1 goes back to the caller with the value text unchanged.
  if (bound != 1) return bound;
  if (name != nullptr && name->GetUsableDataSize() > 0) {
    value = ":";
    value += *name;
  } else {
    // This number must equal the i + 1 that BindParameters uses for the same parameter, so the
    // parameter has to be in the list by now.
    value.Format(":v%zu", fBoundParameters.size());
  }
  return bound;
}

namespace {

// Numbers, dates and row ids are passed as terminated text, and the server converts them. Types in
// none of these three groups are bound as long binary data.
bool IsStringBind(TypeCode code) {
  return code == kColumnDate || code == kColumnDecimal || code == kColumnDouble || code == kColumnFloat ||
         code == kColumnLong || code == kColumnRowId || code == kColumnShort || code == kColumnTime ||
         code == kColumnTimestamp;
}

bool IsFixedCharBind(TypeCode code) { return code == kColumnText || code == kColumnWideChar; }

bool IsVarCharBind(TypeCode code) {
  return code == kColumnClob || code == kColumnLongChar || code == kColumnWideLongChar ||
         code == kColumnWideVarChar || code == kColumnVarChar;
}

// The long types carry a four-byte length in front of their data.
constexpr size_t kPrefix = 4;

}  // namespace

int OCIDataSource::BindParameters() {
  const size_t count = fBoundParameters.size();
  // The client keeps the addresses given to it and uses them during execution. Both lists
  // therefore get their full size before the loop, as growing them later would move the
  // indicators, and they are members so that they outlive this method.
  fBindBuffers.assign(count, std::vector<char>());
  fIndicators.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    BoundParameter& parameter = *fBoundParameters[i];
    ZoText placeholder(":");
    if (parameter.name.GetUsableDataSize() > 0) {
      placeholder += parameter.name;
    } else {
      placeholder.AppendFormat("v%zu", i + 1);
    }
    const TypeCode code = parameter.typeCode;
    const size_t length = parameter.value.GetUsableDataSize();
    // Direction 0 is input, 1 is output, and other values are both input and output.
    const bool output = parameter.direction != 0;
    const bool outputOnly = parameter.direction == 1;
    void* buffer;
    size_t valueSize;
    client::ub2 type;
    if (IsStringBind(code) || IsFixedCharBind(code)) {
      // A text of 65535 bytes still passes; one byte more fails without an error record.
      if (length > 65535) return kErrGeneral;
      buffer = parameter.value.GetData();
      if (IsStringBind(code)) {
        type = client::kTypeString;
        // An output offers its whole allocated buffer as room. An input counts its terminator:
        // "12.5" is bound with 5 bytes.
        valueSize = output ? parameter.value.GetAllocatedSize() : length + 1;
      } else {
        type = client::kTypeFixedChar;
        // Fixed characters have no terminator, so the input "abc" is bound with 3 bytes.
        valueSize = length + (outputOnly ? 1 : 0);
      }
    } else {
      type = IsVarCharBind(code) ? client::kTypeLongVarChar : client::kTypeLongVarBinary;
      valueSize = output ? parameter.value.GetAllocatedSize() : length + kPrefix;
      std::vector<char>& prefixed = fBindBuffers[i];
      // An input of 5 bytes takes 9: the prefix holds 5 and the data starts at offset 4. An output
      // with 100 bytes allocated leaves 96 for data. The larger size is used so that copying the
      // present value can't overrun the buffer.
      prefixed.assign(std::max(valueSize, length + kPrefix), '\0');
      const uint32_t prefix = static_cast<uint32_t>(length + (outputOnly ? 1 : 0));
      std::memcpy(prefixed.data(), &prefix, kPrefix);
      if (length > 0) std::memcpy(prefixed.data() + kPrefix, parameter.value.GetTextEx(), length);
      valueSize = prefixed.size();
      buffer = prefixed.data();
    }
    // The client takes the size as a signed 32-bit number.
    if (valueSize > INT32_MAX) return kErrGeneral;
    client::Handle* bind = nullptr;
    if (!Check([&] {
          return Call().OCIBindByName(fStatementHandle, &bind, fConnection->error, Text(placeholder),
                                      static_cast<client::sb4>(placeholder.GetUsableDataSize()), buffer,
                                      static_cast<client::sb4>(valueSize), type, &fIndicators[i], nullptr, nullptr, 0,
                                      nullptr, client::kDefault);
        }))
      return kErrGeneral;
  }
  return 0;
}

bool OCIDataSource::GetOutputParameter(size_t index, ZoText& out) {
  if (index >= fBoundParameters.size() || fBoundParameters[index] == nullptr) return false;
  const BoundParameter& parameter = *fBoundParameters[index];
  if (parameter.direction == 0) return false;
  if (IsStringBind(parameter.typeCode) || IsFixedCharBind(parameter.typeCode)) {
    const char* text = parameter.value.GetData();
    const size_t room = parameter.value.GetAllocatedSize();
    // The search for the terminator stops at the allocated size, in case the output fills the
    // buffer.
    out = text != nullptr ? ZoText(text, strnlen(text, room)) : ZoText();
    return true;
  }
  const std::vector<char>& prefixed = index < fBindBuffers.size() ? fBindBuffers[index] : std::vector<char>();
  // Nothing has been bound for this parameter yet, so the output is empty but still counts as
  // available.
  if (prefixed.size() < kPrefix) {
    out.Clear();
    return true;
  }
  uint32_t length = 0;
  std::memcpy(&length, prefixed.data(), kPrefix);
  // The length the client wrote is held to what the buffer has behind its prefix, at most 96 for a
  // buffer of 100 bytes.
  length = std::min<uint32_t>(length, static_cast<uint32_t>(prefixed.size() - kPrefix));
  out = ZoText(prefixed.data() + kPrefix, length);
  return true;
}

int OCIDataSource::DoExecute(const ZoText& sql) {
  if (sql.GetUsableDataSize() == 0) return kErrGeneral;
  if (!IsLibraryLoaded()) return kErrClientLibraryMissing;
  if (!fLoggedOn || fConnection == nullptr) return kErrNotConnected;
  // Rewriting changes the text, so it works on a member copy. It must come before BindParameters,
  // because it adds parameters of its own.
  fSQL = sql;
  RewriteStatement(fSQL);
  fLastSQL = fSQL;
  // A failing step fails the statement: its records reached the request.
  if (!Prepare(fSQL)) return kErrGeneral;
  const int bound = BindParameters();
  if (bound != 0) return bound;
  // This pass describes the statement without running it, so its kind can be read before the real
  // execution.
  if (!Check([&] {
        return Call().OCIStmtExecute(fConnection->serviceContext, fStatementHandle, fConnection->error, 0, 0,
                                     nullptr, nullptr, client::kDescribeOnly);
      }))
    return kErrGeneral;
  const client::ub2 function = FunctionCode();
  if (fConnection == nullptr) return kErrGeneral;
  // A query runs with zero iterations because its output buffers are defined only afterwards, and
  // rows are then fetched singly. Other statements need one iteration to take effect.
  const client::ub4 iterations = function == client::kFunctionSelect ? 0 : 1;
  if (!Check([&] {
        return Call().OCIStmtExecute(fConnection->serviceContext, fStatementHandle, fConnection->error, iterations,
                                     0, nullptr, nullptr, client::kDefault);
      }))
    return kErrGeneral;
  if (function == client::kFunctionSelect && DescribeAndDefine() != 0) return kErrGeneral;
  const TypeCode action = CurrentActionType();
  if (fRequest != nullptr && action != 0 && action != zaf::kTypeSearch && fConnection != nullptr) {
    client::ub4 rows = 0;
    // Called directly, so a failure here reports nothing and the statement still succeeds; rows
    // then keeps its zero.
    const sword rc = Call().OCIAttrGet(fStatementHandle, client::kHandleStatement, &rows, nullptr,
                                       client::kAttrRowCount, fConnection->error);
    fRequest->Actions().SetRowsAffected(rc == client::kInvalidHandle ? 0 : static_cast<int32_t>(rows));
  }
  return 0;
}

int OCIDataSource::DoExecuteCount(const ZoText& sql) {
  // Clears the remembered count, so that QueryRowsAffected reads the one this statement returns.
  fRowsAffectedKnown = 0;
  const int rc = DoExecute(sql);
  if (rc != 0) return rc;
  return QueryRowsAffected();
}

int OCIDataSource::QueryRowsAffected() {
  // The count comes from a row that can be fetched once, so a second call relies on the value kept
  // from the first.
  if (fRowsAffectedKnown != 0) return 0;
  // Stays -1 when there is no row or no readable column, which makes the call fail. A text of "42"
  // gives 42; one that is no number gives 0 and counts as known.
  int32_t value = -1;
  if (FetchOne() == 0 && !IsEndOfRow()) {
    size_t length = 0;
    if (GetColumnData(length) == 0) value = static_cast<int32_t>(std::strtol(fColumnBuffer.GetTextEx(), nullptr, 10));
  }
  fColumnIndex = 0;
  fRowsAffected = value;
  fRowsAffectedKnown = value >= 0 ? 1 : 0;
  return value >= 0 ? 0 : kErrGeneral;
}

void OCIDataSource::SetRowRange(const ZoText& startRow, const ZoText& maxRows) {
  const unsigned long start = startRow.GetTextAsULong();
  const unsigned long maximum = maxRows.GetTextAsULong();
  fStartRow = static_cast<int32_t>(start);
  // Start row 11 with at most 10 rows ends at row 20. With a start of 0 or 1 the last row equals
  // the maximum, and a maximum of 0 stays 0 whatever the start.
  fLastRow = static_cast<int32_t>(start > 1 && maximum != 0 ? maximum + start - 1 : maximum);
}

// ---- the DBMS ----

void OCIDataSource::GetDBMSIdentification(ZoText& out) {
  out = fDBMSName;
  out += "/";
  out += fDBMSVersion;
}

void OCIDataSource::AppendNullLiteral(ZoText& sql, TypeCode) { sql += "NULL"; }

void OCIDataSource::FormatDateLiteral(ZoText& value, const ZoText& inFormat) {
  // The template pairs the fields of the value with the Oracle mask that reads them, so both must
  // agree in order and separators. For 5 March 2024 the pair is '2024-03-05' and 'YYYY-MM-DD',
  // whatever date format the session uses.
  FormatLiteral(value, inFormat, "TO_DATE('%Y-%m-%d','YYYY-MM-DD')");
}

void OCIDataSource::FormatTimeLiteral(ZoText& value, const ZoText& inFormat) {
  // Oracle has no type for a time alone; TO_DATE fills in the first day of the current month.
  FormatLiteral(value, inFormat, "TO_DATE('%H:%M:%S','HH24:MI:SS')");
}

void OCIDataSource::FormatTimestampLiteral(ZoText& value, const ZoText& inFormat) {
  // The literal goes down to whole seconds, which is all that an Oracle DATE holds.
  FormatLiteral(value, inFormat, "TO_DATE('%Y-%m-%d %H:%M:%S','YYYY-MM-DD HH24:MI:SS')");
}

// Looks the name up in a fixed table; a null or unknown name counts as VARCHAR. DATE maps to a
// timestamp because Oracle's DATE also carries the time of day.
TypeCode OCIDataSource::TypeCodeOfOracleType(const char* typeName) {
  static const struct {
    const char* name;
    TypeCode code;
  } kTypes[] = {
      {"VARCHAR2", kColumnVarChar}, {"NUMBER", kColumnDecimal},  {"INTEGER", kColumnLong},
      {"FLOAT", kColumnDouble},     {"STRING", kColumnVarChar},  {"LONG", kColumnLongChar},
      {"ROWID", kColumnVarChar},    {"DATE", kColumnTimestamp},  {"VAR RAW", kColumnVarBinary},
      {"RAW", kColumnBinary},       {"LONG RAW", kColumnLongBinary}, {"VARCHAR", kColumnVarChar},
      {"CHAR", kColumnText},        {"MSLABEL", kColumnVarBinary},
  };
  const ZoText name(typeName != nullptr ? typeName : "");
  for (const auto& type : kTypes) {
    if (name == type.name) return type.code;
  }
  return kColumnVarChar;
}

}  // namespace quorvel::data_source::oci
