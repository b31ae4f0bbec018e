#pragma once
// The server's side of the Java bridge of the JDBC connections: the classes
// and methods of the bridge archive, looked up once at start-up; the Java VM
// threads the bridge attaches; the handles the Java side names connections
// by; and the reading of Java exceptions into the request's error list.
#include <jni.h>

#include <cstdint>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::data_source::jdbc {

class JDBCDataSource;

// Classes (global references), methods and fields of the bridge archive and
// of java.sql that the connections call. Written only by the start-up.
struct JavaInterface {
  jclass dataSourceClass = nullptr;
  jmethodID constructor = nullptr;
  jmethodID initEnvironment = nullptr;
  jmethodID getInitErrorMessage = nullptr;
  jmethodID doConnect = nullptr;
  jmethodID doExecuteCount = nullptr;
  jmethodID doExecute = nullptr;
  jmethodID doFetchAllRows = nullptr;
  jmethodID doDisConnect = nullptr;
  jmethodID setAutoCommit = nullptr;
  jmethodID doCommit = nullptr;
  jmethodID doRollback = nullptr;
  jmethodID clearTransactionConnection = nullptr;
  jmethodID setTransactionIsolation = nullptr;
  jmethodID getDBMSName = nullptr;
  jmethodID getDBMSVersion = nullptr;
  jmethodID getDBMSGrammarSupport = nullptr;
  jmethodID getMaxConnections = nullptr;
  jmethodID isConnectionAlive = nullptr;
  jmethodID useDatabase = nullptr;
  jmethodID cancel = nullptr;
  jmethodID probe = nullptr;
  jmethodID setConnectTimeout = nullptr;
  jfieldID paramsArray = nullptr;
  jclass paramArrayClass = nullptr;
  jmethodID addTextParam = nullptr;
  jmethodID addBytesParam = nullptr;
  jmethodID addLobParam = nullptr;
  jclass sqlWarningClass = nullptr;
  jclass sqlExceptionClass = nullptr;
  jclass connectionExceptionClass = nullptr;  // SQLNonTransientConnectionException
  jclass recoverableExceptionClass = nullptr;  // SQLRecoverableException
  jmethodID getMessage = nullptr;
  jmethodID getErrorCode = nullptr;
  jmethodID getSQLState = nullptr;
  jmethodID getNextException = nullptr;
  jmethodID toString = nullptr;
};

// The identifiers; all null before a successful LookUpJavaInterface.
const JavaInterface& Java();
// Looks every identifier up and registers the call-backs on the bridge
// class; false (and nothing kept) when any is missing.
bool LookUpJavaInterface(JNIEnv* env);
bool IsJavaInterfaceReady();

// The calling thread's environment. A thread without one is attached (as a
// daemon, so that it never holds up the VM's end) and remembered as attached
// by the bridge. Null without a VM.
JNIEnv* AttachThread();
// Detaches the calling thread, only when the bridge attached it.
void DetachThreadIfAttachedHere();

// A new connection handle: never 0 and never given out twice.
int64_t NewConnectionHandle();

// One stretch of Java calls for a connection: the thread's environment, a
// frame that frees the local references made in it, and the connection's
// handle marked as the one the call-backs may name on this thread.
class JavaCallScope {
 public:
  JavaCallScope(int64_t handle, JDBCDataSource* connection);
  ~JavaCallScope();
  JavaCallScope(const JavaCallScope&) = delete;
  JavaCallScope& operator=(const JavaCallScope&) = delete;
  // Null when the thread has no environment or the frame was refused.
  JNIEnv* Env() const { return env_; }

 private:
  JNIEnv* env_ = nullptr;
  bool framed_ = false;
  int64_t handle_;
  JDBCDataSource* connection_;
  JavaCallScope* outer_;
  friend JDBCDataSource* ServedConnection(int64_t handle);
};

// The connection whose Java call is running on this thread under handle;
// null for any other number.
JDBCDataSource* ServedConnection(int64_t handle);

// After every Java call: true when none failed. A pending SQLWarning is
// logged and counts as success; any other exception is cleared and fails
// the call, an SQLException chain adding one DBMS record per exception to
// the request (when there is one). linkLost (when given) tells whether an
// exception of the chain says the link to the database is gone: SQLSTATE
// class 08, or the driver's connection exception classes.
bool CheckJavaException(JNIEnv* env, Request* request, bool* linkLost = nullptr);

}  // namespace quorvel::data_source::jdbc
