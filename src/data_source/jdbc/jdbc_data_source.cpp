/*
 * Drives one JDBC connection through a Java peer object: calls go down by method identifier, and
 * rows, column names and output parameters come back through call-backs that find the connection
 * by its handle. InitEnvironment has to succeed in looking up the bridge before a connection can
 * get a peer; without one, calls fail at Call::Ready. A statement's parameters are bound on both
 * sides, DoExecute runs it, and FetchAll then fills the result array cell by cell, with
 * ConvertCell shaping each value. The state shared between these steps is the peer, the row range,
 * the bound parameter list and one conversion buffer.
 */
#include "data_source/jdbc/jdbc_data_source.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "config_file/config_file.h"
#include "data_source/data_source_errors.h"
#include "data_source/data_source_status.h"
#include "data_source/dbms_name.h"
#include "data_source/jdbc/jdbc_bridge.h"
#include "data_source/locale_time_format.h"
#include "request/request.h"
#include "system/java_vm.h"
#include "variable/array.h"

namespace quorvel::data_source::jdbc {

namespace {

// Action kinds as the Java side numbers them.
enum ActionKind : jint { kKindSearch = 0, kKindInsert = 1, kKindUpdate = 2, kKindDelete = 3, kKindCustom = 4 };

// java.sql.Types numbers.
enum SqlType : int32_t {
  kSqlBit = -7,
  kSqlLongVarBinary = -4,
  kSqlVarBinary = -3,
  kSqlBinary = -2,
  kSqlLongVarChar = -1,
  kSqlChar = 1,
  kSqlNumeric = 2,
  kSqlDecimal = 3,
  kSqlInteger = 4,
  kSqlFloat = 6,
  kSqlDouble = 8,
  kSqlVarChar = 12,
  kSqlDate = 91,
  kSqlTime = 92,
  kSqlTimestamp = 93,
  kSqlOther = 1111,
  kSqlBlob = 2004,
  kSqlClob = 2005,
};

// Column names longer than this are cut in TakeColumnName, both in the name list and in the header
// row.
constexpr size_t kColumnNameLimit = 255;

// The Java side accepted its jdbc.ini at start-up.
std::atomic<bool> g_environmentReady{false};
// The smallest buffer ConvertCell asks for: a cell of 10 bytes gets 1024, one of 2000 gets 2002.
constexpr size_t kFetchBufferMinimum = 1024;

// A local reference to a Java string made from a text; null when it could
// not be made (no exception stays pending).
jstring MakeJavaString(JNIEnv* env, const ZoText& text) {
  jstring string = TextToJavaString(env, text);
  if (string == nullptr && env->ExceptionCheck()) env->ExceptionClear();
  return string;
}

// Null when the value is too long for Java's signed 32-bit array length or the VM has no room; the
// exception of a failed allocation is cleared here. An empty value still gives an array, of length
// 0, so null means failure.
jbyteArray MakeJavaBytes(JNIEnv* env, const ZoText& value) {
  const size_t n = value.GetUsableDataSize();
  if (n > static_cast<size_t>(INT32_MAX)) return nullptr;
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(n));
  if (bytes == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  if (n > 0) env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(value.GetTextEx()));
  return bytes;
}

// An unsigned decimal number, 0 when the text is none.
uint32_t ReadUnsigned(const ZoText& text) {
  // Reads leading digits and stops at the first other character: "25abc" gives 25, while "-3" and
  // " 7" give 0. Numbers above INT32_MAX become INT32_MAX, so the result fits the signed row
  // fields.
  const char* p = text.GetTextEx();
  uint64_t value = 0;
  if (*p < '0' || *p > '9') return 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after each digit, so value is at most INT32_MAX before the next multiplication and
    // the 64-bit sum cannot overflow, however long the text.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// One stretch of Java calls on the peer, with the connection's handle
// served for the call-backs.
class JDBCDataSource::Call : public JavaCallScope {
 public:
  // Reads fHandle at once, so the connection's handle must be set before a Call is made. The
  // constructor's own Call relies on the handle coming from the initialiser list.
  explicit Call(JDBCDataSource& connection) : JavaCallScope(connection.fHandle, &connection), self_(connection) {}
  // True when the environment and the peer are there.
  bool Ready() const { return Env() != nullptr && self_.fJavaPeer != nullptr; }
  // The check after each call: true when it did not fail. A cancelled
  // statement's exception only says so: the request records why. A call
  // that found the link to the database gone leaves a connection that is
  // closed when given back.
  bool Succeeded() {
    // Withholding the request silences the error records of a cancelled statement, but linkLost is
    // still asked for: a link that broke during the cancel is noted all the same.
    bool linkLost = false;
    const bool succeeded =
        CheckJavaException(Env(), self_.fCancelled.load() ? nullptr : self_.fRequest, &linkLost);
    if (linkLost) self_.NoteLinkLost();
    return succeeded;
  }
  // A String method's answer; false after a failing exception.
  bool Text(jmethodID method, ZoText& out) {
    // The method must take no arguments and return a String, as the cast below relies on it. On
    // failure out keeps its old text, which DoConnect uses for its fallback name.
    jobject result = Env()->CallObjectMethod(self_.fJavaPeer, method);
    if (!Succeeded()) return false;
    out = JavaStringToText(Env(), static_cast<jstring>(result));
    if (result != nullptr) Env()->DeleteLocalRef(result);
    return true;
  }

 private:
  JDBCDataSource& self_;
};

// ---- start-up ----

bool JDBCDataSource::InitEnvironment(ZoText& message) {
  // When the path cannot be built, message and the ready flag both stay as they were.
  ZoText path;
  if (!config_file::ConfigFile::buildConfigPath("jdbc.ini", path)) return false;
  return InitEnvironment(path, message);
}

// The steps build on each other: a thread environment, a local frame, the identifiers, then the
// Java side's own reading of the ini file. A failure at one of the first three returns before the
// ready flag is stored.
bool JDBCDataSource::InitEnvironment(const ZoText& iniPath, ZoText& message) {
  JNIEnv* env = AttachThread();
  if (env == nullptr) {
    message = "Please check whether the jvm is loaded";
    return false;
  }
  struct Detach {
    ~Detach() { DetachThreadIfAttachedHere(); }
  } detach;
  // The frame's guard is declared after this test, so a refused frame is not popped.
  if (env->PushLocalFrame(16) != JNI_OK) {
    env->ExceptionClear();
    message = "Please check whether the jvm is loaded";
    return false;
  }
  // Declared after Detach and therefore destroyed before it: the frame has to be popped while the
  // thread still has its environment.
  struct Frame {
    JNIEnv* env;
    ~Frame() { env->PopLocalFrame(nullptr); }
  } frame{env};
  if (!LookUpJavaInterface(env)) {
    message = "Please check jdbc java library is in the server running directory";
    return false;
  }
  const JavaInterface& java = Java();
  jstring path = MakeJavaString(env, iniPath);
  const bool ready = path != nullptr &&
                     env->CallStaticBooleanMethod(java.dataSourceClass, java.initEnvironment, path) == JNI_TRUE &&
                     CheckJavaException(env, nullptr);
  // When the call gives false, the && skips CheckJavaException and an exception may still be
  // pending. JNI does not allow the getInitErrorMessage call below in that state.
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!ready) {
    jobject text = env->CallStaticObjectMethod(java.dataSourceClass, java.getInitErrorMessage);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      text = nullptr;
    }
    message = JavaStringToText(env, static_cast<jstring>(text));
  }
  // Stores a failure too, so a later call that the Java side refuses takes back an earlier
  // success.
  g_environmentReady.store(ready);
  return ready;
}

// Tells about the ini file, not about the lookup: the constructor asks IsJavaInterfaceReady
// instead and can make a peer while this is false.
bool JDBCDataSource::IsEnvironmentReady() { return g_environmentReady.load(); }

// ---- construction ----

JDBCDataSource::JDBCDataSource(Request* request, const char* name, const char* database)
    : DataSource(request, name, database), fHandle(NewConnectionHandle()) {
  // Until DoConnect has read the real name, the data source name stands in, and the DBMS tests
  // such as IsOracle judge by it.
  fDBMSName = fName;
  // Leaves the object without a peer rather than failing: the constructor reports nothing here,
  // and later calls fail at Ready.
  if (!IsJavaInterfaceReady()) return;
  Call call(*this);
  JNIEnv* env = call.Env();
  if (env == nullptr) return;
  const JavaInterface& java = Java();
  jobject peer = env->NewObject(java.dataSourceClass, java.constructor, static_cast<jlong>(fHandle));
  if (!call.Succeeded() || peer == nullptr) return;
  // NewObject gives a local reference that dies with this Call's frame and belongs to this thread.
  // The global one lasts until the destructor and can be used from other threads, as a cancel
  // needs.
  fJavaPeer = env->NewGlobalRef(peer);
}

// Deleting the global reference needs an environment, so the thread may be attached just for this;
// the detach therefore comes last.
JDBCDataSource::~JDBCDataSource() {
  if (fJavaPeer != nullptr) {
    if (JNIEnv* env = AttachThread()) env->DeleteGlobalRef(fJavaPeer);
    fJavaPeer = nullptr;
  }
  DetachThreadIfAttachedHere();
}

// The arguments are not checked against the method: their number and types must match its Java
// signature, which is why callers cast to jboolean or jint. May be called while an outer Call is
// open, as DoConnect does; it then works in a frame of its own. False without a peer or after a
// failing exception.
bool JDBCDataSource::CallVoid(jmethodID method, ...) {
  Call call(*this);
  if (!call.Ready()) return false;
  va_list args;
  va_start(args, method);
  call.Env()->CallVoidMethodV(fJavaPeer, method, args);
  va_end(args);
  return call.Succeeded();
}

// ---- connection and transactions ----

int JDBCDataSource::DoConnect(bool) {
  // The time-out has to be set on the peer before doConnect, which is the call that may block.
  // Once doConnect has succeeded the result is 0, whatever becomes of the questions about the
  // DBMS.
  Call call(*this);
  if (!call.Ready()) return kErrGeneral;
  JNIEnv* env = call.Env();
  const JavaInterface& java = Java();
  jstring name = MakeJavaString(env, fName);
  jstring user = MakeJavaString(env, fUserName);
  jstring password = MakeJavaString(env, fPassword);
  if (name == nullptr || user == nullptr || password == nullptr) return kErrGeneral;
  // A server that takes the connection and never answers (a hung host)
  // must not hold the request past its limit.
  const uint32_t left = RequestTimeLeft();
  // UINT32_MAX stands for no limit, and the peer's time-out is then left alone. Other values are
  // capped to fit a jint: 3000000000 is passed as 2147483647.
  if (left != UINT32_MAX) {
    env->CallVoidMethod(fJavaPeer, java.setConnectTimeout, static_cast<jint>(left > INT32_MAX ? INT32_MAX : left));
    if (!call.Succeeded()) return kErrGeneral;
  }
  env->CallVoidMethod(fJavaPeer, java.doConnect, name, user, password);
  if (!call.Succeeded()) return kErrGeneral;
  fConnected = true;
  fDBMSName = fName;
  // Each question is asked only when the one before was answered. If the name fails, fDBMSName
  // keeps the data source name; if the version fails, the real name stays but the connection limit
  // is not read.
  if (call.Text(java.getDBMSName, fDBMSName) && call.Text(java.getDBMSVersion, fDBMSVersion)) {
    const jint most = env->CallIntMethod(fJavaPeer, java.getMaxConnections);
    // Brought into the range of 16 bits first, as a bare cast would wrap: -1 becomes 0, and 70000
    // becomes 65535 instead of 4464.
    if (call.Succeeded()) fMaxConnections = static_cast<uint16_t>(most < 0 ? 0 : most > 0xFFFF ? 0xFFFF : most);
  }
  // A transaction begun before the connection was opened starts now.
  if (fTransaction.IsActive() && CallVoid(java.setAutoCommit, static_cast<jboolean>(JNI_FALSE))) ApplyIsolation();
  if (fStatus != nullptr) fStatus->ConnectionOpened();
  return 0;
}

int JDBCDataSource::DoDisconnect(bool) {
  // Called even when fConnected is false; the status counts a closing only for a connection that
  // was open, so a second disconnect is not counted again.
  const bool closed = CallVoid(Java().doDisConnect);
  // The Java side lets the connection go even when closing it failed.
  if (fConnected && fStatus != nullptr) fStatus->ConnectionClosed();
  // Cleared after the test above, which needs the old value.
  fConnected = false;
  return closed ? 0 : kErrGeneral;
}

int JDBCDataSource::DoCommit() { return CallVoid(Java().doCommit) ? 0 : kErrGeneral; }

int JDBCDataSource::DoRollback() { return CallVoid(Java().doRollback) ? 0 : kErrGeneral; }

void JDBCDataSource::Commit(bool force) {
  // Outside a transaction every statement commits itself.
  if (force) DataSource::Commit(true);
}

void JDBCDataSource::BeginTransaction(bool flag, int32_t isolation) {
  // A connection not opened yet keeps the mode; DoConnect applies it.
  if (fConnected) CallVoid(Java().setAutoCommit, static_cast<jboolean>(JNI_FALSE));
  // Done whether or not the connection is open: DoConnect looks at fTransaction to see whether
  // auto-commit must be turned off and the isolation applied.
  fTransaction.Begin(flag, isolation);
}

bool JDBCDataSource::EndTransactionMode() {
  // Kept in a variable so that auto-commit is turned back on even when the clearing fails. Put to
  // the left of the && below, a failure would skip that call.
  const bool cleared = CallVoid(Java().clearTransactionConnection);
  return CallVoid(Java().setAutoCommit, static_cast<jboolean>(JNI_TRUE)) && cleared;
}

// The number goes to the Java side unchanged. A failure is not returned to the caller; CallVoid
// can record it on the request.
void JDBCDataSource::ApplyIsolation() {
  CallVoid(Java().setTransactionIsolation, static_cast<jint>(fTransaction.GetIsolation()));
}

// The detach follows the base's work, so a Java call made during the release cannot leave the
// thread attached to the VM.
void JDBCDataSource::AttachRequest(bool attach, Request* request) {
  DataSource::AttachRequest(attach, request);
  if (!attach) DetachThreadIfAttachedHere();
}

ZoText JDBCDataSource::AliveStatement() const {
  // A query without a table of the application's, so it runs on a database whose tables are
  // unknown. DUAL is Oracle's own one-row table, for a SELECT that needs a FROM clause.
  ZoText sql("SELECT 1 AS A");
  if (fDBMSName == "oracle") sql += " FROM DUAL";
  return sql;
}

bool JDBCDataSource::IsAlive() {
  // These cases are settled without a call to the database.
  if (!fAlive || fJavaPeer == nullptr || !fConnected) return false;
  // A silent server must not hold the request that wanted the connection:
  // the driver's own network time-out ends the probe a little before the
  // bound, which gives the connection up should the driver not.
  const unsigned bound = GetAliveProbeBound();
  // With a bound of 2000 the driver gets 1750. A bound of 500 or less is passed whole: the
  // subtraction is unsigned, and 100 - 250 would wrap to a huge number.
  const jint driverBound = static_cast<jint>(bound > 500 ? bound - 250 : bound);
  return ProbeWithin(bound, [this, driverBound] {
    bool alive = false;
    {
      Call call(*this);
      jstring sql = call.Ready() ? MakeJavaString(call.Env(), AliveStatement()) : nullptr;
      if (sql != nullptr) {
        // The number returned is not used: the connection counts as alive when the probe ends
        // without a failing exception.
        call.Env()->CallIntMethod(fJavaPeer, Java().probe, sql, driverBound);
        // A dead connection is the pool's to drop, not the request's error.
        alive = CheckJavaException(call.Env(), nullptr);
      }
    }
    // The block above has ended the Call by now. Its frame must be popped before the thread gives
    // up its environment.
    DetachThreadIfAttachedHere();
    return alive;
  });
}

void JDBCDataSource::DoCancel() {
  if (fJavaPeer == nullptr) return;
  {
    // Handle 0 is never given out, so call-backs on this thread find no connection. The cancel may
    // run beside the statement it ends, and so keeps away from the request and the link state that
    // Call::Succeeded would touch.
    JavaCallScope call(0, nullptr);
    if (JNIEnv* env = call.Env()) {
      env->CallVoidMethod(fJavaPeer, Java().cancel);
      // A statement that ended meanwhile refuses the cancel: nothing to do.
      CheckJavaException(env, nullptr);
    }
  }
  DetachThreadIfAttachedHere();
}

bool JDBCDataSource::CancelsLockWaits() {
  // PostgreSQL and MariaDB are matched by the start of the name, and the counts 10 and 7 are the
  // lengths of those words; H2 must be the whole name. The answer rests on fDBMSName, so it is
  // dependable only after DoConnect.
  return IsMySQL() || IsOracle() || IsMicrosoftSQLServer() || fDBMSName.FirstNEquals("PostgreSQL", 10, false) ||
         fDBMSName.FirstNEquals("MariaDB", 7, false) || fDBMSName == "H2";
}

// Opens the stretch that DoReleaseCommit ends. A connection that is not open gives false without a
// Java call.
bool JDBCDataSource::DoHoldCommit() { return fConnected && CallVoid(Java().setAutoCommit, static_cast<jboolean>(JNI_FALSE)); }

int JDBCDataSource::DoReleaseCommit(bool commit) {
  // Must come before auto-commit is turned on: in JDBC that switch commits a transaction still
  // open, which would turn a rollback into a commit. Both calls are made even if the first fails,
  // so the connection does not stay in manual mode, and either failure gives the error.
  const bool ended = CallVoid(commit ? Java().doCommit : Java().doRollback);
  const bool restored = CallVoid(Java().setAutoCommit, static_cast<jboolean>(JNI_TRUE));
  return ended && restored ? 0 : kErrGeneral;
}

int JDBCDataSource::DoUseDatabase(const ZoText& database) {
  Call call(*this);
  // The three error codes tell the stages apart: no peer or environment, a name that could not be
  // made into a Java string, and a refusal by the database.
  if (!call.Ready()) return kErrNotConnected;
  jstring name = MakeJavaString(call.Env(), database);
  if (name == nullptr) return kErrFailed;
  call.Env()->CallVoidMethod(fJavaPeer, Java().useDatabase, name);
  // The SQL exception, when one came, is already on the request.
  return call.Succeeded() ? 0 : kErrCannotOpenDatabase;
}

// ---- statements ----

int JDBCDataSource::DoExecute(const ZoText& sql) {
  // Stands before the first return, so an empty or failed statement uses up the row range as well
  // and cannot pass it on to the next one.
  struct Consume {
    int32_t& start;
    int32_t& last;
    // The row range holds for this statement only.
    ~Consume() { start = last = 0; }
  } consume{fStartRow, fLastRow};
  // No statement: nothing to run.
  if (sql.GetUsableDataSize() == 0) return 0;
  // Kept before the peer is tested, so the text of a statement that fails is known too.
  fSQL = sql;
  fLastSQL = sql;
  Call call(*this);
  if (!call.Ready()) return kErrGeneral;
  JNIEnv* env = call.Env();
  jstring text = MakeJavaString(env, sql);
  if (text == nullptr) return kErrFailed;
  const TypeCode action = CurrentActionType();
  // Action types without a kind of their own are run as a search.
  const jint kind = action == zaf::kTypeCustom   ? kKindCustom
                    : action == zaf::kTypeDelete ? kKindDelete
                    : action == zaf::kTypeInsert ? kKindInsert
                    : action == zaf::kTypeUpdate ? kKindUpdate
                                                 : kKindSearch;
  const jint affected = env->CallIntMethod(fJavaPeer, Java().doExecute, text, static_cast<jint>(fStartRow),
                                           static_cast<jint>(fLastRow), kind);
  if (!call.Succeeded()) return kErrGeneral;
  // Reached only after success: a failed statement leaves the earlier count in place.
  fRowsAffected = affected;
  // For a search the count goes no further than fRowsAffected; the request's own count is left
  // alone.
  if (fRequest != nullptr && action != zaf::kTypeSearch) fRequest->Actions().SetRowsAffected(affected);
  return 0;
}

int JDBCDataSource::DoExecuteCount(const ZoText& sql) {
  // Set before the empty-statement return, so an empty statement succeeds with the count marked as
  // known and fRowsAffected unchanged.
  SetRowsAffectedKnown(true);
  if (sql.GetUsableDataSize() == 0) return 0;
  Call call(*this);
  if (!call.Ready()) {
    SetRowsAffectedKnown(false);
    return kErrGeneral;
  }
  jstring text = MakeJavaString(call.Env(), sql);
  if (text == nullptr) return kErrFailed;
  fRowsAffected = call.Env()->CallIntMethod(fJavaPeer, Java().doExecuteCount, text);
  if (call.Succeeded()) return 0;
  SetRowsAffectedKnown(false);
  // The call's result was stored before the check, and after an exception that number means
  // nothing; -1 replaces it.
  fRowsAffected = -1;
  return kErrGeneral;
}

// Turns a start and a maximum count into a first and a last row: start 11 with maximum 10 gives 11
// to 20. With start 0 or 1 the last row is the maximum itself, and a maximum of 0 leaves it 0. The
// range holds until the next DoExecute.
void JDBCDataSource::SetRowRange(const ZoText& startRow, const ZoText& maxRows) {
  const uint32_t start = ReadUnsigned(startRow);
  const uint32_t maximum = ReadUnsigned(maxRows);
  const uint64_t last = start > 1 && maximum != 0 ? static_cast<uint64_t>(maximum) + start - 1 : maximum;
  fStartRow = static_cast<int32_t>(start);
  // The sum can pass the signed range: start 2147483647 with maximum 10 makes 2147483656, stored
  // as 2147483647.
  fLastRow = static_cast<int32_t>(last > INT32_MAX ? INT32_MAX : last);
}

// ---- parameters ----

int32_t JDBCDataSource::JavaSqlType(TypeCode typeCode) {
  // Several column types share one SQL type: wide text goes with narrow, short with long, decimal
  // and float with double. The result also decides how BindParameter hands the value over, so a
  // change here can move a type from text to bytes. Unlisted types become kSqlOther.
  switch (typeCode) {
    case kColumnBinary: return kSqlBinary;
    case kColumnVarBinary: return kSqlVarBinary;
    case kColumnLongBinary: return kSqlLongVarBinary;
    case kColumnBool: return kSqlBit;
    case kColumnText: case kColumnWideChar: return kSqlChar;
    case kColumnLong: case kColumnShort: return kSqlInteger;
    case kColumnDecimal: case kColumnDouble: case kColumnFloat: return kSqlDouble;
    case kColumnVarChar: case kColumnWideVarChar: return kSqlVarChar;
    case kColumnLongChar: case kColumnWideLongChar: return kSqlLongVarChar;
    case kColumnDate: return kSqlDate;
    case kColumnTime: return kSqlTime;
    case kColumnTimestamp: return kSqlTimestamp;
    case kColumnBlob: return kSqlBlob;
    case kColumnClob: return kSqlClob;
    default: return kSqlOther;
  }
}

int JDBCDataSource::BindParameter(ZoText& value, TypeCode typeCode, bool flag, const ZoText* text1,
                                  const ZoText* text2, int32_t direction, size_t size, size_t scale,
                                  const ZoText* name) {
  // Comes before the test of fBoundParameters further down, which must see the list as the reset
  // leaves it.
  if (fResultsPending) Reset();
  // An empty input value is left out here as the base leaves it out, so
  // that both sides keep the same parameters.
  if (direction == 0 && value.GetUsableDataSize() == 0) return 0;
  // A size or scale of 0 means not given, and the type's default is used for both sides.
  if (size == 0) size = DefaultParameterSize(typeCode);
  if (scale == 0) scale = DefaultParameterScale(typeCode);
  Call call(*this);
  if (!call.Ready()) return 0;
  JNIEnv* env = call.Env();
  const JavaInterface& java = Java();
  jobject params = env->GetObjectField(fJavaPeer, java.paramsArray);
  if (!call.Succeeded() || params == nullptr) return 0;
  const int32_t sqlType = JavaSqlType(typeCode);
  // True for the parameter that opens this side's list. It is taken before the base adds the
  // parameter, after which the list would no longer be empty.
  const jboolean first = fBoundParameters.empty() ? JNI_TRUE : JNI_FALSE;
  const jint jsize = static_cast<jint>(size > INT32_MAX ? INT32_MAX : size);
  const jint jscale = static_cast<jint>(scale > INT32_MAX ? INT32_MAX : scale);
  const jboolean jflag = flag ? JNI_TRUE : JNI_FALSE;
  // Character, binary and LOB values cross as raw bytes, with no conversion to a Java string here.
  // Bits, numbers, dates and times cross as strings: a kColumnDecimal value becomes kSqlDouble and
  // goes through addTextParam.
  const bool asBytes = sqlType == kSqlBlob || sqlType == kSqlClob || sqlType == kSqlLongVarBinary ||
                       sqlType == kSqlVarBinary || sqlType == kSqlBinary || sqlType == kSqlLongVarChar ||
                       sqlType == kSqlChar || sqlType == kSqlVarChar || sqlType == kSqlOther;
  if (asBytes) {
    jbyteArray bytes = MakeJavaBytes(env, value);
    if (bytes == nullptr) return 0;
    // Oracle LOBs take two more texts; a missing one is passed as an empty string, not as null.
    if ((sqlType == kSqlBlob || sqlType == kSqlClob) && IsOracle()) {
      jstring first1 = MakeJavaString(env, text1 != nullptr ? *text1 : ZoText());
      jstring second = MakeJavaString(env, text2 != nullptr ? *text2 : ZoText());
      if (first1 == nullptr || second == nullptr) return 0;
      env->CallIntMethod(params, java.addLobParam, first, bytes, sqlType, direction, jsize, jscale, jflag, first1,
                         second);
    } else {
      env->CallIntMethod(params, java.addBytesParam, first, bytes, sqlType, direction, jsize, jscale, jflag);
    }
  } else {
    jstring text = MakeJavaString(env, value);
    if (text == nullptr) return 0;
    env->CallIntMethod(params, java.addTextParam, first, text, sqlType, direction, jsize, jscale, jflag);
  }
  // The Java side comes first: when it refuses the parameter, the base is not told, and this
  // side's list does not grow.
  if (!call.Succeeded()) return 0;
  if (DataSource::BindParameter(value, typeCode, flag, text1, text2, direction, size, scale, name) == 0) return 0;
  // The caller gets the JDBC placeholder in place of the value. This has to wait until both sides
  // have taken the real value, since value is the same object they read.
  value = "?";
  return 1;
}

void JDBCDataSource::TakeOutputParameter(int32_t index, const char* data, size_t length) {
  // The index counts from 0 in the list BindParameter builds, so both sides must hold the same
  // parameters in the same order. Numbers outside the list and pure input parameters (direction 0)
  // are ignored.
  if (index < 0 || static_cast<size_t>(index) >= fBoundParameters.size()) return;
  BoundParameter* parameter = fBoundParameters[static_cast<size_t>(index)].get();
  if (parameter == nullptr || parameter->direction == 0) return;
  parameter->value = ZoText(data, length);
}

// ---- results ----

int JDBCDataSource::FetchAll() {
  // Needs a target array without rows: TakeCell writes by row numbers that start at 1 and would
  // mix new rows with old ones.
  if (fResultTarget == nullptr || fResultTarget->GetRows() > 0) {
    CountError(kErrFailed);
    return kErrFailed;
  }
  if (fRequest != nullptr) {
    ZoText strip;
    fRequest->ReadSetting("stripChars", strip);
    // Stripping is on unless the setting is exactly "false"; a missing setting leaves it on.
    // Without a request the earlier choice stays.
    fStripTrailingBlanks = !(strip == "false");
  }
  fColumnNames.clear();
  bool fetched = false;
  {
    RunningScope running(*this);
    Call call(*this);
    if (call.Ready()) {
      // The rows are not returned: while this call runs, call-backs hand over names and cells to
      // TakeColumnName and TakeCell. They find this connection because the Call serves its handle
      // on this thread.
      call.Env()->CallVoidMethod(fJavaPeer, Java().doFetchAllRows);
      fetched = call.Succeeded();
    }
  }
  // A fetch cancelled at the time limit ends as the time-out.
  if (!fetched && fRequest != nullptr) fRequest->ThrowIfTimedOut();
  if (fetched) {
    if (fStatus != nullptr) fStatus->RecordRowSet(fResultTarget->GetRows());
    return 0;
  }
  // Nothing half-read stays behind.
  fResultTarget->SetDimensions(0, 0);
  fColumnNames.clear();
  CountError(kErrGeneral);
  return kErrGeneral;
}

void JDBCDataSource::TakeColumnName(int32_t column, const ZoText& name) {
  if (fResultTarget == nullptr || column < 1) return;
  // Columns count from 1, and row 0 of the target holds the names. fColumnNames grows in the order
  // of the calls, without regard to the number, so names must arrive in column order.
  ZoText kept(name.GetTextEx(), std::min(name.GetUsableDataSize(), kColumnNameLimit));
  fColumnNames.push_back(kept);
  while (fResultTarget->GetColumns() < static_cast<size_t>(column)) fResultTarget->AddColumns(1);
  if (fResultTarget->SetCell(0, static_cast<size_t>(column), kept) == variable::Array::kCellMissing &&
      fRequest != nullptr) {
    ZoText detail;
    detail.Format("row = %d col = %d", 0, static_cast<int>(column));
    fRequest->AddError(kErrArraySubscript, detail.GetTextEx());
  }
}

void JDBCDataSource::TakeCell(int32_t row, int32_t column, int32_t sqlType, const char* data, size_t length) {
  if (fResultTarget == nullptr) return;
  // The converted value is left in fColumnBuffer, and its length can differ from the one passed
  // in; SetCell below needs both.
  const size_t cellLength = ConvertCell(sqlType, data, length);
  // Adds one row at most, so cells must come row by row: with 3 rows present, a cell for row 5
  // makes only the fourth. Columns grow by one as well, unlike in TakeColumnName, which fills up
  // to the number given.
  if (row > 0 && fResultTarget->GetRows() < static_cast<size_t>(row)) fResultTarget->AddRows(1);
  if (column > 0 && fResultTarget->GetColumns() < static_cast<size_t>(column)) fResultTarget->AddColumns(1);
  if (row < 1 || column < 1 ||
      fResultTarget->SetCell(static_cast<size_t>(row), static_cast<size_t>(column), fColumnBuffer.GetTextEx(),
                             cellLength) == variable::Array::kCellMissing) {
    if (fRequest != nullptr) {
      ZoText detail;
      detail.Format("row = %d col = %d", static_cast<int>(row), static_cast<int>(column));
      fRequest->AddError(kErrArraySubscript, detail.GetTextEx());
    }
  }
  // A huge cell's buffer is not kept for the rest of the connection's life.
  if (fColumnBuffer.GetAllocatedSize() > 65536) fColumnBuffer.ReleaseData();
}

// Leaves the value in fColumnBuffer and returns its new length; an empty value gives 0 with an
// empty buffer. What cannot be parsed as a date or time stays as the driver wrote it, as do the
// types without a case.
size_t JDBCDataSource::ConvertCell(int32_t sqlType, const char* data, size_t length) {
  fColumnBuffer.Clear();
  if (length == 0) return 0;
  fColumnBuffer.SetBufferSize(length + 2 > kFetchBufferMinimum ? length + 2 : kFetchBufferMinimum);
  fColumnBuffer.SetEqualTo(data, length);
  switch (sqlType) {
    case kSqlChar:
    case kSqlVarChar:
    case kSqlLongVarChar: {
      if (!fStripTrailingBlanks) break;
      // "AB  " is cut from 4 to 2; a value of blanks alone becomes empty.
      size_t kept = length;
      while (kept > 0 && data[kept - 1] == ' ') --kept;
      if (kept != length) fColumnBuffer.SetEqualTo(data, kept);
      break;
    }
    case kSqlNumeric:
    case kSqlDecimal:
    case kSqlFloat:
    case kSqlDouble:
      // An empty search text would give ReplaceAll nothing to look for. With "." for the database
      // and "," for the request, "12.5" becomes "12,5".
      if (fRequest != nullptr && fRequest->DbDecimalChar().GetUsableDataSize() > 0)
        fColumnBuffer.ReplaceAll(fRequest->DbDecimalChar(), fRequest->DecimalChar());
      break;
    case kSqlDate:
    case kSqlTimestamp: {
      const bool date = sqlType == kSqlDate;
      std::tm t{};
      t.tm_isdst = -1;
      int fraction = 0;
      // Three numbers are enough for a timestamp too: a bare date is taken with the time 00:00:00.
      // Between date and time a blank or a T is accepted. The fraction is read but does not go
      // into the result.
      const int read = date ? std::sscanf(fColumnBuffer.GetTextEx(), "%d-%d-%d", &t.tm_year, &t.tm_mon, &t.tm_mday)
                            : std::sscanf(fColumnBuffer.GetTextEx(), "%d-%d-%d%*[ T]%d:%d:%d.%d", &t.tm_year,
                                          &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &fraction);
      // A value the driver gave in a form of its own stays as it is.
      if (read < 3) break;
      // std::tm counts years from 1900 and months from 0: 2024-03-05 is held as 124, 2, 5.
      t.tm_year -= 1900;
      t.tm_mon -= 1;
      ZoText format;
      if (fRequest != nullptr) {
        if (date) {
          fRequest->GetDateFormat(format);
        } else {
          fRequest->GetTimestampFormat(format);
        }
      }
      // The built-in formats serve a connection without a request. An empty format set by the
      // request is passed on as it is, unlike in the time case below.
      if (fRequest == nullptr && format.GetUsableDataSize() == 0) format = date ? "%Y/%m/%d" : "%Y/%m/%d %H:%M:%S";
      fColumnBuffer = FormatDateValue(t, format).c_str();
      break;
    }
    case kSqlTime: {
      int hour = 0, minute = 0, second = 0, fraction = 0;
      if (std::sscanf(fColumnBuffer.GetTextEx(), "%d:%d:%d.%d", &hour, &minute, &second, &fraction) < 3) break;
      std::tm t{};
      const std::time_t now = std::time(nullptr);
      // The other fields are filled with today's date, so a time format that also asks for date
      // parts gets real ones.
      localtime_r(&now, &t);
      t.tm_hour = hour;
      t.tm_min = minute;
      t.tm_sec = second;
      ZoText format;
      if (fRequest != nullptr) fRequest->GetTimeFormat(format);
      // With a request but no format of its own, "%X" gives the locale's time form.
      if (format.GetUsableDataSize() == 0) format = fRequest == nullptr ? "%H:%M:%S" : "%X";
      fColumnBuffer = FormatTime(t, format).c_str();
      break;
    }
    default:
      break;
  }
  return fColumnBuffer.GetUsableDataSize();
}

// ---- the DBMS ----

void JDBCDataSource::GetDBMSIdentification(ZoText& out) {
  // The form is name/version. Before the connection is made, the name part is the data source
  // name.
  out = fDBMSName;
  out += "/";
  out += fDBMSVersion;
}

// These tests go by fDBMSName as it stands, so their answers can change when DoConnect replaces
// the data source name with the driver's.
bool JDBCDataSource::IsButlerSQL() { return dbms::IsButlerSQL(fDBMSName); }
bool JDBCDataSource::IsAccess() { return dbms::IsAccess(fDBMSName); }
bool JDBCDataSource::IsFileMakerPro() { return dbms::IsFileMakerPro(fDBMSName); }
bool JDBCDataSource::IsMySQL() { return dbms::IsMySQL(fDBMSName); }
bool JDBCDataSource::IsOracle() { return dbms::IsOracle(fDBMSName); }
bool JDBCDataSource::IsPervasive() { return dbms::IsPervasive(fDBMSName); }
bool JDBCDataSource::IsMicrosoftSQLServer() { return dbms::IsMicrosoftSQLServer(fDBMSName); }
bool JDBCDataSource::IsSQLServer() { return dbms::IsSQLServer(fDBMSName); }
bool JDBCDataSource::IsInformix() { return dbms::IsInformix(fDBMSName); }

// ---- literals ----

void JDBCDataSource::FormatDateLiteral(ZoText& value, const ZoText& inFormat) {
  // The three literal forms put the year first and use a 24-hour clock, whatever inFormat the
  // value came in.
  FormatLiteral(value, inFormat, "%Y-%m-%d");
}

void JDBCDataSource::FormatTimeLiteral(ZoText& value, const ZoText& inFormat) {
  FormatLiteral(value, inFormat, "%H:%M:%S");
}

void JDBCDataSource::FormatTimestampLiteral(ZoText& value, const ZoText& inFormat) {
  FormatLiteral(value, inFormat, "%Y-%m-%d %H:%M:%S");
}

void JDBCDataSource::FormatNumberLiteral(ZoText& value, const ZoText& decimalChar) {
  if (IsButlerSQL()) return;
  // Replaces each point: "3.5" with a decimalChar of "," becomes "3,5". ButlerSQL has returned
  // above and keeps the point.
  value.ReplaceAll(ZoText("."), decimalChar);
}

void JDBCDataSource::AppendNullLiteral(ZoText& sql, TypeCode typeCode) {
  // In Oracle these functions give an empty LOB with a locator that data can be written through,
  // which a NULL column does not have.
  if (IsOracle() && typeCode == kColumnClob) {
    sql += "empty_clob()";
  } else if (IsOracle() && typeCode == kColumnBlob) {
    sql += "empty_blob()";
  } else {
    sql += "NULL";
  }
}

}  // namespace quorvel::data_source::jdbc
