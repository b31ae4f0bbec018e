/*
 * Connects native data sources with their Java counterparts over JNI. LookUpJavaInterface must
 * succeed first: it caches classes and ids and registers the call-backs. A caller then opens a
 * JavaCallScope around a Java call, which attaches the thread, opens a local reference frame and
 * marks the connection as served. While the call runs, Java hands back column names, cells and
 * output parameters with a numeric handle, which is checked against that scope before the data
 * goes to the connection. Afterwards CheckJavaException turns a pending exception into request
 * errors or log entries.
 */
#include "data_source/jdbc/jdbc_bridge.h"

#include <unicode/unistr.h>

#include <atomic>
#include <string>
#include <vector>

#include "codec/secret_mask.h"
#include "data_source/jdbc/jdbc_data_source.h"
#include "request/request.h"
#include "request/request_error.h"
#include "system/event_log.h"
#include "system/java_vm.h"

namespace quorvel::data_source::jdbc {

namespace {

// An exception chain that loops back on itself ends here.
constexpr int kMaxChainedExceptions = 64;

// Owns the global class references behind Java(). It is replaced as a whole by a successful
// look-up, and g_ready is down during the exchange.
JavaInterface g_java;
std::atomic<bool> g_ready{false};
// Starts at 1 because ServedConnection rejects 0.
std::atomic<int64_t> g_nextHandle{1};

// Whether the bridge attached this thread to the VM.
thread_local bool t_attachedHere = false;
// The innermost Java call running on this thread.
thread_local JavaCallScope* t_serving = nullptr;

// A local reference deleted at the end of its scope.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject object) : env_(env), object_(object) {}
  ~LocalRef() {
    if (object_ != nullptr) env_->DeleteLocalRef(object_);
  }
  // Not copyable, since two owners would delete the same reference twice.
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  jobject Get() const { return object_; }

 private:
  JNIEnv* env_;
  jobject object_;
};

// A Java message may quote a connection URL or a driver's settings: every
// "jdbc:" address in it and every secret assignment are masked before it
// reaches a page or a log.
ZoText MaskedMessage(const ZoText& message) {
  const std::string text(message.GetTextEx(), message.GetUsableDataSize());
  std::string out;
  size_t at = 0;
  // Copies the text between addresses unchanged and masks each address by itself. In "at jdbc:a:b
  // now" the address runs from 3 to 11, so "at " is copied, "jdbc:a:b" masked, and the search goes
  // on at 11. Each round moves past at least the five characters of "jdbc:", so the loop ends.
  for (size_t found; (found = text.find("jdbc:", at)) != std::string::npos;) {
    // A blank, a line break or a quote ends an address; without one it runs to the end of the
    // text.
    size_t end = text.find_first_of(" \t\r\n\"'", found);
    if (end == std::string::npos) end = text.size();
    ZoText url(text.data() + found, end - found);
    codec::MaskSecretsInUrl(url);
    out.append(text, at, found - at);
    out.append(url.GetTextEx(), url.GetUsableDataSize());
    at = end;
  }
  out.append(text, at, std::string::npos);
  ZoText masked(out.data(), out.size());
  // Runs over the joined text, so it also covers assignments outside any address.
  codec::MaskSecretAssignments(masked);
  return masked;
}

// A Java string as UTF-8: a database's message may quote any text of the
// page, which must read as the page sent it.
ZoText JavaStringToUtf8(JNIEnv* env, jstring string) {
  if (string == nullptr) return ZoText();
  // The length counts UTF-16 units, not bytes: "é" is one unit here and two bytes in the result. A
  // character outside the basic plane takes two units, and ICU joins them into one four-byte
  // sequence, where JNI's own modified UTF-8 would give six bytes.
  const jsize n = env->GetStringLength(string);
  std::vector<jchar> chars(static_cast<size_t>(n));
  if (n > 0) env->GetStringRegion(string, 0, n, chars.data());
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return ZoText();
  }
  std::string bytes;
  icu::UnicodeString(reinterpret_cast<const char16_t*>(chars.data()), static_cast<int32_t>(n)).toUTF8String(bytes);
  return ZoText(bytes.data(), bytes.size());
}

// Text of a method of a Java object that answers a String, in UTF-8; empty
// when the call fails.
ZoText CallTextMethod(JNIEnv* env, jobject object, jmethodID method) {
  // If the call throws, the result is null and the LocalRef has nothing to delete.
  LocalRef result(env, env->CallObjectMethod(object, method));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return ZoText();
  }
  return JavaStringToUtf8(env, static_cast<jstring>(result.Get()));
}

// Leaves an exception pending either way: the named one, or the one FindClass raised when it found
// no class. The LocalRef is deleted while it is pending, which JNI permits for DeleteLocalRef.
// Native code keeps running after ThrowNew, so the caller has to return by itself.
void ThrowToJava(JNIEnv* env, const char* className, const char* message) {
  LocalRef type(env, env->FindClass(className));
  if (type.Get() != nullptr) env->ThrowNew(static_cast<jclass>(type.Get()), message);
}

// The connection a call-back names, or null with a Java exception pending:
// a number that is not the connection this thread is serving fails.
JDBCDataSource* Resolve(JNIEnv* env, jlong handle) {
  JDBCDataSource* connection = ServedConnection(handle);
  if (connection == nullptr)
    ThrowToJava(env, "java/lang/IllegalArgumentException", "unknown or stale connection handle");
  return connection;
}

// One buffer per thread, reused by each binary call-back. A pointer into it holds until the next
// CopyBytes on the same thread, so the receiver must finish with the bytes or copy them before
// then.
std::vector<char>& ByteBuffer() {
  thread_local std::vector<char> buffer;
  return buffer;
}

// The bytes of a Java array in a per-thread buffer; false when the copy
// failed (an exception is then pending).
bool CopyBytes(JNIEnv* env, jbyteArray bytes, const char*& data, size_t& length) {
  const jsize n = env->GetArrayLength(bytes);
  std::vector<char>& buffer = ByteBuffer();
  // The extra byte holds a terminator that is not part of the length. It also keeps the pointer
  // non-null for an empty array: 0 bytes give a buffer of 1 and a length of 0.
  buffer.resize(static_cast<size_t>(n) + 1);
  if (n > 0) env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(buffer.data()));
  if (env->ExceptionCheck()) return false;
  buffer[static_cast<size_t>(n)] = '\0';
  data = buffer.data();
  length = static_cast<size_t>(n);
  return true;
}

// ---- the call-backs ----

void JNICALL SetColumnName(JNIEnv* env, jobject, jlong handle, jint column, jstring name) {
  JDBCDataSource* connection = Resolve(env, handle);
  // A bad handle leaves an exception pending for the Java caller, while a null name is dropped
  // silently. The other call-backs treat a null value the same way, so the connection is not told
  // about it.
  if (connection == nullptr || name == nullptr) return;
  connection->TakeColumnName(column, JavaStringToText(env, name));
}

void JNICALL SetColumnValue(JNIEnv* env, jobject, jlong handle, jint row, jint column, jint sqlType,
                            jstring value) {
  JDBCDataSource* connection = Resolve(env, handle);
  if (connection == nullptr || value == nullptr) return;
  const ZoText text = JavaStringToText(env, value);
  // The pointer belongs to the local text and ends with this call-back.
  connection->TakeCell(row, column, sqlType, text.GetTextEx(), text.GetUsableDataSize());
}

void JNICALL SetColumnBinValue(JNIEnv* env, jobject, jlong handle, jint row, jint column, jint sqlType,
                               jbyteArray value) {
  JDBCDataSource* connection = Resolve(env, handle);
  const char* data = nullptr;
  size_t length = 0;
  // The order matters: the handle is checked before the array is copied, and a failed copy returns
  // with its exception still pending, so Java sees it once this function ends.
  if (connection == nullptr || value == nullptr || !CopyBytes(env, value, data, length)) return;
  connection->TakeCell(row, column, sqlType, data, length);
}

void JNICALL SetNewParameterValue(JNIEnv* env, jobject, jlong handle, jint index, jstring value) {
  JDBCDataSource* connection = Resolve(env, handle);
  if (connection == nullptr || value == nullptr) return;
  const ZoText text = JavaStringToText(env, value);
  connection->TakeOutputParameter(index, text.GetTextEx(), text.GetUsableDataSize());
}

void JNICALL SetNewParameterBinValue(JNIEnv* env, jobject, jlong handle, jint index, jbyteArray value) {
  JDBCDataSource* connection = Resolve(env, handle);
  const char* data = nullptr;
  size_t length = 0;
  if (connection == nullptr || value == nullptr || !CopyBytes(env, value, data, length)) return;
  connection->TakeOutputParameter(index, data, length);
}

JNINativeMethod kNatives[] = {
    {const_cast<char*>("setColumnName"), const_cast<char*>("(JILjava/lang/String;)V"),
     reinterpret_cast<void*>(&SetColumnName)},
    {const_cast<char*>("setColumnValue"), const_cast<char*>("(JIIILjava/lang/String;)V"),
     reinterpret_cast<void*>(&SetColumnValue)},
    {const_cast<char*>("setColumnBinValue"), const_cast<char*>("(JIII[B)V"),
     reinterpret_cast<void*>(&SetColumnBinValue)},
    {const_cast<char*>("setNewParameterValue"), const_cast<char*>("(JILjava/lang/String;)V"),
     reinterpret_cast<void*>(&SetNewParameterValue)},
    {const_cast<char*>("setNewParameterBinValue"), const_cast<char*>("(JI[B)V"),
     reinterpret_cast<void*>(&SetNewParameterBinValue)},
};

// Releases the global class references and resets the structure, so a second call finds nulls and
// deletes nothing twice. Method and field ids are not references and need no release, but they are
// valid only while their class stays loaded.
void ForgetJavaInterface(JNIEnv* env, JavaInterface& java) {
  for (jclass type : {java.dataSourceClass, java.paramArrayClass, java.sqlWarningClass, java.sqlExceptionClass,
                      java.connectionExceptionClass, java.recoverableExceptionClass}) {
    if (type != nullptr) env->DeleteGlobalRef(type);
  }
  java = JavaInterface();
}

}  // namespace

const JavaInterface& Java() { return g_java; }

bool IsJavaInterfaceReady() { return g_ready.load(); }

// Builds a complete new interface in a local structure and publishes it only if every step worked.
// A failure releases what was gathered and leaves the published interface and its ready flag as
// they were.
bool LookUpJavaInterface(JNIEnv* env) {
  JavaInterface java;
  auto global = [&](const char* name) -> jclass {
    LocalRef local(env, env->FindClass(name));
    // FindClass answers a local reference, which is tied to this thread and call. The global one
    // can be kept and used from other threads.
    return local.Get() != nullptr ? static_cast<jclass>(env->NewGlobalRef(local.Get())) : nullptr;
  };
  auto complete = [&]() -> bool {
    java.dataSourceClass = global("JDBCDataSource");
    java.paramArrayClass = global("BoundParamArray");
    java.sqlWarningClass = global("java/sql/SQLWarning");
    java.sqlExceptionClass = global("java/sql/SQLException");
    java.connectionExceptionClass = global("java/sql/SQLNonTransientConnectionException");
    java.recoverableExceptionClass = global("java/sql/SQLRecoverableException");
    if (java.dataSourceClass == nullptr || java.paramArrayClass == nullptr || java.sqlWarningClass == nullptr ||
        java.sqlExceptionClass == nullptr || java.connectionExceptionClass == nullptr ||
        java.recoverableExceptionClass == nullptr)
      return false;
    jclass ds = java.dataSourceClass;
    java.constructor = env->GetMethodID(ds, "<init>", "(J)V");
    java.initEnvironment = env->GetStaticMethodID(ds, "initJDBCEnvironment", "(Ljava/lang/String;)Z");
    java.getInitErrorMessage = env->GetStaticMethodID(ds, "getInitErrorMessage", "()Ljava/lang/String;");
    java.doConnect =
        env->GetMethodID(ds, "doConnect", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    java.doExecuteCount = env->GetMethodID(ds, "doExecuteCount", "(Ljava/lang/String;)I");
    java.doExecute = env->GetMethodID(ds, "doExecute", "(Ljava/lang/String;III)I");
    java.doFetchAllRows = env->GetMethodID(ds, "doFetchAllRows", "()V");
    java.doDisConnect = env->GetMethodID(ds, "doDisConnect", "()V");
    java.setAutoCommit = env->GetMethodID(ds, "setAutoCommit", "(Z)V");
    java.doCommit = env->GetMethodID(ds, "doCommit", "()V");
    java.doRollback = env->GetMethodID(ds, "doRollback", "()V");
    java.clearTransactionConnection = env->GetMethodID(ds, "clearTransactionConnection", "()V");
    java.setTransactionIsolation = env->GetMethodID(ds, "setTransactionIsolation", "(I)V");
    java.getDBMSName = env->GetMethodID(ds, "getDBMSName", "()Ljava/lang/String;");
    java.getDBMSVersion = env->GetMethodID(ds, "getDBMSVersion", "()Ljava/lang/String;");
    java.getDBMSGrammarSupport = env->GetMethodID(ds, "getDBMSGrammarSupport", "()I");
    java.getMaxConnections = env->GetMethodID(ds, "getMaxConnections", "()I");
    java.isConnectionAlive = env->GetMethodID(ds, "isConnectionAlive", "()Z");
    java.useDatabase = env->GetMethodID(ds, "useDatabase", "(Ljava/lang/String;)V");
    java.cancel = env->GetMethodID(ds, "cancel", "()V");
    java.probe = env->GetMethodID(ds, "probe", "(Ljava/lang/String;I)I");
    java.setConnectTimeout = env->GetMethodID(ds, "setConnectTimeout", "(I)V");
    java.paramsArray = env->GetFieldID(ds, "paramsArray", "LBoundParamArray;");
    jclass params = java.paramArrayClass;
    // The three addBoundParam look-ups name overloads, so the signature alone selects one: text,
    // bytes, or bytes followed by two more strings.
    java.addTextParam = env->GetMethodID(params, "addBoundParam", "(ZLjava/lang/String;IIIIZ)I");
    java.addBytesParam = env->GetMethodID(params, "addBoundParam", "(Z[BIIIIZ)I");
    java.addLobParam =
        env->GetMethodID(params, "addBoundParam", "(Z[BIIIIZLjava/lang/String;Ljava/lang/String;)I");
    java.getMessage = env->GetMethodID(java.sqlExceptionClass, "getMessage", "()Ljava/lang/String;");
    java.getErrorCode = env->GetMethodID(java.sqlExceptionClass, "getErrorCode", "()I");
    java.getSQLState = env->GetMethodID(java.sqlExceptionClass, "getSQLState", "()Ljava/lang/String;");
    java.getNextException = env->GetMethodID(java.sqlExceptionClass, "getNextException", "()Ljava/sql/SQLException;");
    java.toString = env->GetMethodID(java.sqlExceptionClass, "toString", "()Ljava/lang/String;");
    // A single missing member makes the whole look-up fail, so later calls need not test ids one
    // by one. An id added above must be added to this list too, or its absence would go unnoticed
    // here. The casts let method ids and the field id share one list.
    for (void* id : {static_cast<void*>(java.constructor), static_cast<void*>(java.initEnvironment),
                     static_cast<void*>(java.getInitErrorMessage), static_cast<void*>(java.doConnect),
                     static_cast<void*>(java.doExecuteCount), static_cast<void*>(java.doExecute),
                     static_cast<void*>(java.doFetchAllRows), static_cast<void*>(java.doDisConnect),
                     static_cast<void*>(java.setAutoCommit), static_cast<void*>(java.doCommit),
                     static_cast<void*>(java.doRollback), static_cast<void*>(java.clearTransactionConnection),
                     static_cast<void*>(java.setTransactionIsolation), static_cast<void*>(java.getDBMSName),
                     static_cast<void*>(java.getDBMSVersion), static_cast<void*>(java.getDBMSGrammarSupport),
                     static_cast<void*>(java.getMaxConnections), static_cast<void*>(java.isConnectionAlive),
                     static_cast<void*>(java.useDatabase),
                     static_cast<void*>(java.cancel), static_cast<void*>(java.probe),
                     static_cast<void*>(java.setConnectTimeout),
                     static_cast<void*>(java.paramsArray), static_cast<void*>(java.addTextParam),
                     static_cast<void*>(java.addBytesParam), static_cast<void*>(java.addLobParam),
                     static_cast<void*>(java.getMessage), static_cast<void*>(java.getErrorCode),
                     static_cast<void*>(java.getSQLState), static_cast<void*>(java.getNextException),
                     static_cast<void*>(java.toString)}) {
      if (id == nullptr) return false;
    }
    // Comes last, so the call-backs are bound only after every class and id was found.
    return env->RegisterNatives(ds, kNatives, sizeof kNatives / sizeof kNatives[0]) == JNI_OK;
  };
  const bool ok = complete();
  // A failed look-up leaves NoSuchMethodError and the like pending.
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!ok) {
    ForgetJavaInterface(env, java);
    return false;
  }
  // The flag goes down before the old references are released and comes up after the new ones are
  // in place. The assignment passes ownership of the global references to g_java, so the local
  // structure must not release them.
  g_ready.store(false);
  ForgetJavaInterface(env, g_java);
  g_java = java;
  g_ready.store(true);
  return true;
}

JNIEnv* AttachThread() {
  bool attachedNow = false;
  JNIEnv* env = AttachCurrentThreadToJavaVM(true, &attachedNow);
  // Only ever raised here: a later call finds the thread attached already and must not erase the
  // fact that the bridge attached it.
  if (attachedNow) t_attachedHere = true;
  return env;
}

void DetachThreadIfAttachedHere() {
  // A thread that was attached elsewhere is left for its owner to detach.
  if (!t_attachedHere) return;
  // Never in the middle of a Java call of this thread.
  if (t_serving != nullptr) return;
  t_attachedHere = false;
  if (JavaVM* vm = GetJavaVM()) vm->DetachCurrentThread();
}

// Handles count up from 1 and are not given out again, so a number kept by an old Java object does
// not match a newer connection.
int64_t NewConnectionHandle() { return g_nextHandle.fetch_add(1); }

// Scopes nest as a stack through outer_. The new scope becomes the served one even when attaching
// failed, so the destructor can restore the outer scope in every case. Callers must be ready for a
// null environment.
JavaCallScope::JavaCallScope(int64_t handle, JDBCDataSource* connection)
    : handle_(handle), connection_(connection), outer_(t_serving) {
  env_ = AttachThread();
  if (env_ != nullptr) {
    // Local references made during the call collect in this frame and go with it, which matters on
    // a native thread that stays attached for long.
    framed_ = env_->PushLocalFrame(32) == JNI_OK;
    if (!framed_) {
      // A refused frame leaves an OutOfMemoryError pending. It is cleared, and the scope then
      // presents itself as having no environment.
      env_->ExceptionClear();
      env_ = nullptr;
    }
  }
  t_serving = this;
}

JavaCallScope::~JavaCallScope() {
  t_serving = outer_;
  // Popped only if it was pushed; otherwise the frame of an outer scope would be lost.
  if (framed_) env_->PopLocalFrame(nullptr);
}

// Compares with the innermost scope only. If a call for handle 5 leads to a nested call for handle
// 6, then 5 is refused until the inner scope ends. Outside any scope, and so on any other thread
// that serves nothing, the answer is null.
JDBCDataSource* ServedConnection(int64_t handle) {
  const JavaCallScope* scope = t_serving;
  return scope != nullptr && scope->handle_ == handle && handle != 0 ? scope->connection_ : nullptr;
}

// Returns true when the caller may go on: nothing was pending, or just a warning. A null
// environment or any other exception gives false. The exception is always cleared, and linkLost,
// if given, is reset first, so it describes this call alone.
bool CheckJavaException(JNIEnv* env, Request* request, bool* linkLost) {
  if (linkLost != nullptr) *linkLost = false;
  if (env == nullptr) return false;
  if (!env->ExceptionCheck()) return true;
  LocalRef thrown(env, env->ExceptionOccurred());
  // Cleared before the object is examined, because JNI forbids calling Java methods while an
  // exception is pending. The local reference keeps the object alive.
  env->ExceptionClear();
  const JavaInterface& java = Java();
  // Without a loaded interface there are no classes or ids to examine the exception with, so it
  // counts as a plain failure.
  if (java.sqlWarningClass == nullptr) return false;
  // Tested before SQLException because SQLWarning is a subclass of it; in the other order each
  // warning would fail the request.
  if (env->IsInstanceOf(thrown.Get(), java.sqlWarningClass)) {
    const ZoText message = MaskedMessage(CallTextMethod(env, thrown.Get(), java.getMessage));
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "JDBC warning: %s", message.GetTextEx());
    return true;
  }
  if (!env->IsInstanceOf(thrown.Get(), java.sqlExceptionClass)) {
    // Not the database's: the request learns that the call failed, the
    // administrator what failed.
    const ZoText text = MaskedMessage(CallTextMethod(env, thrown.Get(), java.toString));
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "JDBC bridge: %s", text.GetTextEx());
    return false;
  }
  // A second reference to the first exception, since the loop deletes the one it holds in each
  // round and thrown deletes its own.
  jobject current = env->NewLocalRef(thrown.Get());
  for (int i = 0; current != nullptr && i < kMaxChainedExceptions; ++i) {
    LocalRef held(env, current);
    TError record;
    record.errorClass = kErrorClassDBMS;
    record.number1 = env->CallIntMethod(current, java.getErrorCode);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      // The value returned by a call that threw is undefined, so it is replaced by 0.
      record.number1 = 0;
    }
    record.number2 = 0;
    record.message1 = MaskedMessage(CallTextMethod(env, current, java.getMessage));
    record.message2 = CallTextMethod(env, current, java.getSQLState);
    // A state beginning with "08" is SQL's connection exception class: "08S01" sets the flag,
    // "42000" does not. Drivers may also signal it by exception type. One such link in the chain
    // is enough, and later ones do not take it back.
    if (linkLost != nullptr &&
        (record.message2.FirstNEquals("08", 2, true) || env->IsInstanceOf(current, java.connectionExceptionClass) ||
         env->IsInstanceOf(current, java.recoverableExceptionClass)))
      *linkLost = true;
    if (request != nullptr) request->AddError(record);
    // The next reference is fetched while the current one is still held; held then deletes the old
    // one at the end of the round.
    current = env->CallObjectMethod(current, java.getNextException);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      current = nullptr;
    }
  }
  // Not null only when the limit of 64 stopped the walk; that reference has no owner yet.
  if (current != nullptr) env->DeleteLocalRef(current);
  return false;
}

}  // namespace quorvel::data_source::jdbc

// The call-backs under their JNI names too, for a VM that links them by
// name rather than by registration.
extern "C" {

// JNI builds the name from Java_, the class and the method; the class has no package, so none
// appears. Each of these functions forwards to the registered one, so the handle check applies on
// both routes. A changed parameter list has to be carried through here, in the call-back and in
// kNatives.
JNIEXPORT void JNICALL Java_JDBCDataSource_setColumnName(JNIEnv* env, jobject self, jlong handle, jint column,
                                                         jstring name) {
  quorvel::data_source::jdbc::SetColumnName(env, self, handle, column, name);
}

JNIEXPORT void JNICALL Java_JDBCDataSource_setColumnValue(JNIEnv* env, jobject self, jlong handle, jint row,
                                                          jint column, jint sqlType, jstring value) {
  quorvel::data_source::jdbc::SetColumnValue(env, self, handle, row, column, sqlType, value);
}

JNIEXPORT void JNICALL Java_JDBCDataSource_setColumnBinValue(JNIEnv* env, jobject self, jlong handle, jint row,
                                                             jint column, jint sqlType, jbyteArray value) {
  quorvel::data_source::jdbc::SetColumnBinValue(env, self, handle, row, column, sqlType, value);
}

JNIEXPORT void JNICALL Java_JDBCDataSource_setNewParameterValue(JNIEnv* env, jobject self, jlong handle,
                                                                jint index, jstring value) {
  quorvel::data_source::jdbc::SetNewParameterValue(env, self, handle, index, value);
}

JNIEXPORT void JNICALL Java_JDBCDataSource_setNewParameterBinValue(JNIEnv* env, jobject self, jlong handle,
                                                                   jint index, jbyteArray value) {
  quorvel::data_source::jdbc::SetNewParameterBinValue(env, self, handle, index, value);
}

}  // extern "C"
