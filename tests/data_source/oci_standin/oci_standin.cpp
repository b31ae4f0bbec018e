// A stand-in for an Oracle client library, for the tests of the Oracle
// connection: it exports the entry points the connection loads, with the
// arguments and results the connection expects of them, over SQLite
// databases. The database name of a logon is the path of an SQLite file.
// An Oracle session is imitated as far as the tests need it: statements
// run in a transaction that a commit ends (DDL commits first), DATE columns
// come as Oracle's seven bytes, CHAR columns blank-padded, errors as
// numbered records of the error handle, and "dual" and "v$version" exist.
// Two functions of the tests' own: oci_standin_drop_session() loses the
// session (ORA-03113, then ORA-03114); a statement that starts with
// "/*stall*/" never ends in non-blocking mode until the call is broken off.
// A table oci_standin_login(user_name, password), when present, holds the
// users that may log on.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "data_source/oci/oci_client.h"

namespace {

using namespace quorvel::data_source::oci::client;

// Object sets its magic to this value when it is built, and As compares against it before it hands
// out a typed pointer.
constexpr uint32_t kAlive = 0x5374616e;

// Common base of what crosses the C interface as an untyped handle. The derived types have Object
// as their single base, so the address handed out is also that of the Object part. As depends on
// this; another polymorphic base placed ahead of Object would break its cast.
struct Object {
  explicit Object(ub4 t) : type(t) {}
  virtual ~Object() { magic = 0; }
  ub4 type;
  uint32_t magic = kAlive;
};

// Turns an untyped handle into a T, or gives null when the handle is null, its magic differs or
// its type number is not the one asked for. T itself is not checked, so the caller has to name the
// type number that belongs to T. Entry points mostly answer null with kInvalidHandle, while Fail
// and Clear then just skip the record list.
template <class T>
T* As(const void* handle, ub4 type) {
  auto* object = static_cast<Object*>(const_cast<void*>(handle));
  if (object == nullptr || object->magic != kAlive || object->type != type) return nullptr;
  return static_cast<T*>(object);
}

struct Record {
  sb4 number;
  std::string text;
};

// Serves as both the environment and the error handle, told apart by the type given at
// construction. Fail adds records to error handles only, so an environment's list stays empty.
struct Records : Object {
  using Object::Object;
  std::vector<Record> records;
};

// What OCIAttrGet reports about a select-list column. The defaults are those of a nullable
// VARCHAR2 of 4000; type holds Oracle's number for the data type. Describe leaves nullable alone,
// so columns are reported as nullable.
struct Column {
  std::string name;
  ub2 type = 1;
  ub2 size = 4000;
  sb2 precision = 0;
  sb1 scale = 0;
  ub1 nullable = 1;
};

// Lives inside Service: OCIAttrGet hands out its address, and the caller must neither free it nor
// use it after OCILogoff. OCIAttrSet flips nonBlocking and OCIStmtExecute reads it.
struct Server : Object {
  Server() : Object(kHandleServer) {}
  bool nonBlocking = false;
};

struct Session : Object {
  Session() : Object(kHandleSession) {}
};

// One logon with its SQLite connection. There is no destructor that closes db, so OCILogoff and
// the failure paths of OCILogon have to close it themselves before the object goes.
struct Service : Object {
  Service() : Object(kHandleServiceContext) {}
  sqlite3* db = nullptr;
  Server server;
  Session session;
  // Starts at 0 for a live session. DropSession sets 1 and LostSession moves it to 2; nothing
  // returns it to 0, so only a new logon gives a working session again.
  int lost = 0;  // 1: lost, not yet told; 2: told
  // Set by OCIBreak and used up by the stalled statement in OCIStmtExecute. OCIStmtPrepare2 clears
  // it, so a break that came too late does not cancel the next statement.
  bool broken = false;
};

// A bound variable. It keeps the caller's pointers and no copy of the value: BindValues reads them
// at execution, so the caller can change the value between executions and must keep the memory
// valid until then.
struct Bind : Object {
  Bind() : Object(0x42) {}
  std::string name;
  void* value = nullptr;
  sb4 size = 0;
  // Hides Object::type. Through a Bind this is the data type of the value, while As looks at the
  // handle type in the base. Define does the same.
  ub2 type = 0;
  sb2* indicator = nullptr;
};

// An output variable for one column, with position counted from 1. FillDefines writes through
// these pointers at each fetched row, so the caller's buffers must stay valid while rows are
// fetched.
struct Define : Object {
  Define() : Object(0x44) {}
  ub4 position = 0;
  void* value = nullptr;
  sb4 size = 0;
  ub2 type = 0;
  sb2* indicator = nullptr;
  ub2* length = nullptr;
  ub2* code = nullptr;
};

// Points into the columns of the statement it came from, so it must not be read after
// OCIStmtRelease. The pointer stays good across executions because Prepare fills the columns once
// only.
struct Parameter : Object {
  Parameter() : Object(kDescriptorParameter) {}
  const Column* column = nullptr;
};

// A statement passes through stages: OCIStmtPrepare2 stores the text, the first OCIStmtExecute
// compiles and describes it, and OCIStmtFetch2 steps through the rows of a query. Its binds and
// defines are owned here and end with it.
struct Statement : Object {
  Statement() : Object(kHandleStatement) {}
  // Does not touch service, so a statement can still be released after OCILogoff: sqlite3_close_v2
  // keeps the connection's memory until the last of its statements is finalized.
  ~Statement() override {
    if (stmt != nullptr) sqlite3_finalize(stmt);
  }
  Service* service = nullptr;
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::unique_ptr<Bind>> binds;
  std::vector<std::unique_ptr<Define>> defines;
  std::vector<Column> columns;
  ub2 function = 0;
  // For a query, the rows fetched so far; for other statements, the count of changed rows SQLite
  // gives after the run.
  ub4 rowCount = 0;
  // Rows delivered by the latest fetch, so 0 or 1.
  ub4 rowsFetched = 0;
  // True once Prepare has succeeded or needs no SQLite statement; a failed compilation sets it
  // back so that the next execution tries again.
  bool described = false;
  bool executed = false;
  // True when the rows are used up or a statement that is no query has finished. OCIStmtFetch2
  // relies on it to stop stepping.
  bool done = false;
};

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of UTF-8 text can be as plain char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Gives up to count leading words in upper case, joined by single blanks. "alter  session set x =
// 1" with a count of 3 gives "ALTER SESSION SET".
std::string FirstWords(const std::string& sql, int count) {
  std::string words;
  size_t i = 0;
  for (int n = 0; n < count; ++n) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    const size_t start = i;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) ++i;
    // Something other than a letter, such as a digit or the start of a comment, ends the search,
    // so the result can have fewer words than asked for or be empty.
    if (start == i) break;
    if (!words.empty()) words += ' ';
    words += Upper(sql.substr(start, i - start));
  }
  return words;
}

// With a start position of 0, rfind can match at the beginning only and does not search the rest
// of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Adds a numbered record and returns kError, so that callers can report and return in one step.
// The number is padded to five digits: 942 gives "ORA-00942: " before the text. Without a valid
// error handle the record is dropped and the result is the same.
sword Fail(Handle* error, sb4 number, const std::string& text) {
  if (auto* records = As<Records>(error, kHandleError)) {
    char code[32];
    std::snprintf(code, sizeof code, "ORA-%05d: ", static_cast<int>(number));
    records->records.push_back({number, code + text + "\n"});
  }
  return kError;
}

// Entry points call this before they do their work, so that OCIErrorGet afterwards finds the
// records of the latest call and none left over from an earlier one.
void Clear(Handle* error) {
  if (auto* records = As<Records>(error, kHandleError)) records->records.clear();
}

// The session's end, as a client tells it.
bool LostSession(Service* service, Handle* error) {
  if (service->lost == 0) return false;
  // The loss is told once as 3113; the change to 2 makes later calls report 3114.
  if (service->lost == 1) {
    service->lost = 2;
    Fail(error, 3113, "end-of-file on communication channel");
  } else {
    Fail(error, 3114, "not connected to ORACLE");
  }
  return true;
}

// Translates the connection's latest SQLite error into an Oracle number. It must run before
// another SQLite call on the same connection can replace the error code and message.
sword SqliteFailure(Service* service, Handle* error) {
  // Comes first because DropSession makes the statement fail with an ordinary SQLite error.
  // Without this check the loss would be reported as 20000 instead of 3113.
  if (LostSession(service, error)) return kError;
  const int code = sqlite3_extended_errcode(service->db);
  const std::string message = sqlite3_errmsg(service->db);
  // The low byte of an extended code is the primary one: SQLITE_CONSTRAINT_NOTNULL is 1299, and
  // 1299 & 0xff is 19, SQLITE_CONSTRAINT. Only the NOT NULL case gets its own number; the other
  // constraint failures share ORA-00001.
  if ((code & 0xff) == SQLITE_CONSTRAINT) {
    if (code == SQLITE_CONSTRAINT_NOTNULL) return Fail(error, 1400, "cannot insert NULL (" + message + ")");
    return Fail(error, 1, "unique constraint violated (" + message + ")");
  }
  if ((code & 0xff) == SQLITE_BUSY) return Fail(error, 54, "resource busy (" + message + ")");
  // SQLite reports these cases with the same general error code, so they can be told apart only by
  // the wording of its message.
  if (message.find("no such table") != std::string::npos)
    return Fail(error, 942, "table or view does not exist (" + message + ")");
  if (message.find("no such column") != std::string::npos) return Fail(error, 904, "invalid identifier (" + message + ")");
  if (message.find("syntax error") != std::string::npos || message.find("incomplete input") != std::string::npos)
    return Fail(error, 900, "invalid SQL statement (" + message + ")");
  return Fail(error, 20000, message);
}

// Classifies a statement by its first word. The number is what OCIAttrGet returns for
// kAttrFunctionCode, and it also steers Prepare and OCIStmtExecute. Statements outside this list,
// and those that begin with a comment, give 0.
ub2 FunctionCode(const std::string& sql) {
  const std::string first = FirstWords(sql, 1);
  if (first == "SELECT" || first == "WITH") return kFunctionSelect;
  if (first == "CREATE") return 1;
  if (first == "INSERT") return 3;
  if (first == "UPDATE") return 5;
  if (first == "DROP") return 8;
  if (first == "DELETE") return 9;
  // SQLite has no ALTER SESSION, so it gets a number of its own, by which Prepare and
  // OCIStmtExecute keep it away from SQLite. Other ALTER statements give 0 and do reach SQLite.
  if (FirstWords(sql, 2) == "ALTER SESSION") return 52;
  return 0;
}

// The numbers FunctionCode gives for CREATE and DROP.
bool IsDefinition(ub2 function) { return function == 1 || function == 8; }

// The size in parentheses of a declared type, or the default.
ub2 DeclaredSize(const std::string& declared, ub2 otherwise) {
  const size_t open = declared.find('(');
  if (open == std::string::npos) return otherwise;
  // strtol stops at the first character that is no digit, so "VARCHAR2(30)" gives 30 and
  // "NUMBER(10,2)" gives 10.
  const long size = std::strtol(declared.c_str() + open + 1, nullptr, 10);
  // A size that is not positive or does not fit a ub2 counts as not declared: "(0)" and "(70000)"
  // both give the default.
  return size > 0 && size < 65536 ? static_cast<ub2>(size) : otherwise;
}

// Maps the declared type of a result column to Oracle's type number and size by its leading word.
// SQLite keeps the declaration as it was written in CREATE TABLE, so Oracle type names survive
// there.
Column Describe(sqlite3_stmt* stmt, int index) {
  Column column;
  column.name = sqlite3_column_name(stmt, index);
  // Null for an expression such as count(*), which has no declared type; the empty string made
  // from it is then described as a VARCHAR2 of 4000.
  const char* type = sqlite3_column_decltype(stmt, index);
  const std::string declared = Upper(type != nullptr ? type : "");
  if (StartsWith(declared, "VARCHAR") || StartsWith(declared, "NVARCHAR") || declared.empty()) {
    column.type = 1;
    column.size = DeclaredSize(declared, 4000);
  } else if (StartsWith(declared, "CHAR") || StartsWith(declared, "NCHAR")) {
    column.type = 96;
    column.size = DeclaredSize(declared, 1);
  } else if (StartsWith(declared, "DATE") || StartsWith(declared, "TIMESTAMP")) {
    column.type = 12;
    column.size = 7;
  } else if (StartsWith(declared, "LONG RAW")) {
    // Must be tested before LONG, which is a prefix of it and would otherwise take these columns.
    column.type = 24;
    column.size = 0;
  } else if (StartsWith(declared, "LONG")) {
    column.type = 8;
    column.size = 0;
  } else if (StartsWith(declared, "RAW")) {
    column.type = 23;
    column.size = DeclaredSize(declared, 2000);
  } else if (StartsWith(declared, "BLOB")) {
    column.type = 113;
    column.size = 4000;
  } else if (StartsWith(declared, "CLOB") || StartsWith(declared, "TEXT")) {
    column.type = 112;
    column.size = 4000;
  } else {
    // Whatever matched no name above ends here, INTEGER and REAL included. "NUMBER(10,2)" gets
    // precision 10, a plain "NUMBER" gets 0.
    column.type = 2;  // NUMBER and the other numbers
    column.size = 22;
    column.precision = static_cast<sb2>(DeclaredSize(declared, 0));
  }
  return column;
}

// The statement prepared in SQLite and its columns described.
sword Prepare(Statement* statement, Handle* error) {
  // Makes repeated executions, and an execution after a describe-only call, use the statement
  // already compiled. It also keeps the columns from being added twice.
  if (statement->described) return kSuccess;
  statement->function = FunctionCode(statement->sql);
  statement->described = true;
  // These two kinds are acted out by OCIStmtExecute and would not be understood by SQLite or are
  // not meant for it; stmt stays null for them.
  if (statement->function == 52 || StartsWith(statement->sql, "/*stall*/")) return kSuccess;
  if (sqlite3_prepare_v2(statement->service->db, statement->sql.c_str(), static_cast<int>(statement->sql.size()),
                         &statement->stmt, nullptr) != SQLITE_OK) {
    statement->described = false;
    return SqliteFailure(statement->service, error);
  }
  // SQLite accepts text that is empty or holds only a comment, but then gives no statement.
  if (statement->stmt == nullptr) return Fail(error, 900, "invalid SQL statement");
  // Other statements keep an empty column list, so OCIParamGet finds no position in it.
  if (statement->function == kFunctionSelect) {
    for (int i = 0; i < sqlite3_column_count(statement->stmt); ++i)
      statement->columns.push_back(Describe(statement->stmt, i));
  }
  return kSuccess;
}

// Passes the caller's current values to SQLite, once per execution. The statement must have been
// reset first, since SQLite refuses to bind to one that is in the middle of a run.
sword BindValues(Statement* statement, Handle* error) {
  sqlite3_stmt* stmt = statement->stmt;
  // A reset keeps the values of the previous execution, so they are removed here.
  sqlite3_clear_bindings(stmt);
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    // SQLite's name includes the leading mark, as in ":id", which the + 1 skips. A nameless "?"
    // becomes an empty string; OCIBindByName refuses empty names, so it matches no bind and ends
    // in ORA-01008.
    const std::string wanted = Upper(name != nullptr ? name + 1 : "");
    const Bind* bind = nullptr;
    for (const auto& b : statement->binds) {
      if (b->name == wanted) bind = b.get();
    }
    if (bind == nullptr) return Fail(error, 1008, "not all variables bound");
    // An indicator of -1 means NULL, and the value buffer is then not read. Without an indicator
    // the value counts as not null.
    if (bind->indicator != nullptr && *bind->indicator == -1) {
      sqlite3_bind_null(stmt, i);
      continue;
    }
    const char* value = static_cast<const char*>(bind->value);
    switch (bind->type) {
      case kTypeString:
        // The text ends at its terminator or at the end of the buffer, whichever comes first.
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller may reuse the buffer
        // after the execution.
        sqlite3_bind_text(stmt, i, value, static_cast<int>(strnlen(value, bind->size)), SQLITE_TRANSIENT);
        break;
      case kTypeLongVarChar:
      case kTypeLongVarBinary: {
        uint32_t length = 0;
        // Long values begin with a four-byte length, followed by the data. memcpy reads it because
        // the buffer need not be aligned for a uint32_t.
        std::memcpy(&length, value, sizeof length);
        // The stated length is held to what the buffer can contain: with a size of 104 and a
        // stated length of 200, 100 bytes are bound.
        length = std::min<uint32_t>(length, static_cast<uint32_t>(bind->size - 4));
        if (bind->type == kTypeLongVarChar) {
          sqlite3_bind_text(stmt, i, value + 4, static_cast<int>(length), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_blob(stmt, i, value + 4, static_cast<int>(length), SQLITE_TRANSIENT);
        }
        break;
      }
      default:
        // Other types are passed as text over the full bound size, without looking for a
        // terminator.
        sqlite3_bind_text(stmt, i, value, bind->size, SQLITE_TRANSIENT);
        break;
    }
  }
  return kSuccess;
}

// "YYYY-MM-DD[ HH:MM:SS]" as Oracle's seven bytes.
bool DateBytes(const char* text, unsigned char* out) {
  // The time fields start at 0, so a date without a time comes out as midnight.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const int n = std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
  // Either the date alone or date and full time must be read; "2024-03-05 14:30" gives five fields
  // and is refused.
  if (n != 3 && n != 6) return false;
  // Century and year are stored plus 100, the time fields plus 1. "2024-03-05 14:30:00" becomes
  // 120, 124, 3, 5, 15, 31, 1.
  out[0] = static_cast<unsigned char>(year / 100 + 100);
  out[1] = static_cast<unsigned char>(year % 100 + 100);
  out[2] = static_cast<unsigned char>(month);
  out[3] = static_cast<unsigned char>(day);
  out[4] = static_cast<unsigned char>(hour + 1);
  out[5] = static_cast<unsigned char>(minute + 1);
  out[6] = static_cast<unsigned char>(second + 1);
  return true;
}

// The current row into the defines; false with a record when a value does
// not fit its type. truncated tells whether a value was cut.
bool FillDefines(Statement* statement, Handle* error, bool& truncated) {
  for (const auto& define : statement->defines) {
    const int index = static_cast<int>(define->position) - 1;
    sb2 indicator = 0;
    ub2 length = 0;
    ub2 code = 0;
    char* out = static_cast<char*>(define->value);
    // OCIDefineByPos does not compare the position with the select list, so one beyond the last
    // column is passed over here and its buffers stay as they were.
    if (index < 0 || index >= sqlite3_column_count(statement->stmt)) continue;
    if (sqlite3_column_type(statement->stmt, index) == SQLITE_NULL) {
      // A NULL is told by the indicator -1 and the code 1405 with length 0; the value buffer is
      // not written.
      indicator = -1;
      code = 1405;
    } else {
      // The type is asked before the text is fetched, because fetching it may convert the stored
      // value.
      const bool blob = sqlite3_column_type(statement->stmt, index) == SQLITE_BLOB;
      const char* data = blob ? static_cast<const char*>(sqlite3_column_blob(statement->stmt, index))
                              : reinterpret_cast<const char*>(sqlite3_column_text(statement->stmt, index));
      // Asked after the data, because the text call may convert the value, for example a number,
      // and the byte count must be that of the converted form.
      const size_t size = static_cast<size_t>(sqlite3_column_bytes(statement->stmt, index));
      const size_t room = static_cast<size_t>(define->size);
      // Copies what fits and returns the number of bytes copied. When it cuts, the indicator tells
      // the full size, capped at the largest sb2, and the code is 1406: 50 bytes into a capacity
      // of 30 give n = 30 and indicator = 50.
      auto copy = [&](size_t capacity, char* target) {
        const size_t n = std::min(size, capacity);
        // An empty blob comes from SQLite as a null pointer, which memcpy must not be given even
        // for zero bytes.
        if (n > 0) std::memcpy(target, data, n);
        if (n < size) {
          indicator = static_cast<sb2>(std::min<size_t>(size, 32767));
          code = 1406;
          truncated = true;
        }
        return n;
      };
      switch (define->type) {
        case kTypeDate:
          if (room < 7 || !DateBytes(data, reinterpret_cast<unsigned char*>(out))) {
            Fail(error, 1861, "literal does not match format string");
            return false;
          }
          length = 7;
          break;
        case kTypeFixedChar: {
          const size_t n = copy(room, out);
          // Fills the rest of the buffer with blanks, so the length reported is the whole buffer:
          // "AB" in a buffer of 5 becomes "AB" and three blanks, length 5.
          std::memset(out + n, ' ', room - n);
          length = static_cast<ub2>(room);
          break;
        }
        case kTypeLongVarChar:
        case kTypeLongVarBinary: {
          // Four bytes at the front are kept for the length, which is written after the copy, when
          // the number of bytes that fitted is known.
          const uint32_t n = static_cast<uint32_t>(copy(room - 4, out + 4));
          std::memcpy(out, &n, 4);
          length = static_cast<ub2>(n);
          break;
        }
        case kTypeString: {
          // Leaves one byte for the terminator, which the reported length does not count.
          // OCIDefineByPos requires a size of at least 1, so the capacity does not fall below 0.
          const size_t n = copy(room - 1, out);
          out[n] = '\0';
          length = static_cast<ub2>(n);
          break;
        }
        default:
          length = static_cast<ub2>(copy(room, out));
          break;
      }
    }
    // The three result pointers are optional; without an indicator or a code the caller is not
    // told of a NULL in this column.
    if (define->indicator != nullptr) *define->indicator = indicator;
    if (define->length != nullptr) *define->length = length;
    if (define->code != nullptr) *define->code = code;
  }
  return true;
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK. Asking SQLite
// instead of keeping a flag also covers errors on which it rolls back by itself.
bool InTransaction(Service* service) { return sqlite3_get_autocommit(service->db) == 0; }

// Gives success or failure only; callers that report the reason read it from the connection
// afterwards.
bool Run(Service* service, const char* sql) { return sqlite3_exec(service->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Runs inside sqlite3_step when a statement evaluates the SQL function. It marks the service as
// lost and makes the step fail, so that SqliteFailure reports ORA-03113. In a query this happens
// at a fetch, since executing a query takes no step.
void DropSession(sqlite3_context* context, int, sqlite3_value**) {
  static_cast<Service*>(sqlite3_user_data(context))->lost = 1;
  sqlite3_result_error(context, "the session was dropped", -1);
}

}  // namespace

extern "C" {

// The mode and the caller's memory functions are not used; the environment is an ordinary C++
// object that OCIHandleFree deletes.
__attribute__((visibility("default"))) sword OCIEnvCreate(Handle** environment, ub4, void*,
                                                          void* (*)(void*, size_t), void* (*)(void*, void*, size_t),
                                                          void (*)(void*, void*), size_t, void**) {
  if (environment == nullptr) return kInvalidHandle;
  *environment = new Records(kHandleEnvironment);
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIEnvNlsCreate(Handle** environment, ub4 mode, void* context,
                                                             void* (*allocate)(void*, size_t),
                                                             void* (*reallocate)(void*, void*, size_t),
                                                             void (*release)(void*, void*), size_t extra,
                                                             void** user, ub2, ub2) {
  return OCIEnvCreate(environment, mode, context, allocate, reallocate, release, extra, user);
}

// Reports success with a zero value and a returned length of 0, whichever item is asked for.
__attribute__((visibility("default"))) sword OCINlsEnvironmentVariableGet(void* value, size_t size, ub2, ub2,
                                                                          size_t* returned) {
  if (value != nullptr && size >= sizeof(ub2)) std::memset(value, 0, sizeof(ub2));
  if (returned != nullptr) *returned = 0;
  return kSuccess;
}

// The functions here keep no process-wide state, so there is nothing to tear down.
__attribute__((visibility("default"))) sword OCITerminate(ub4) { return kSuccess; }

__attribute__((visibility("default"))) sword OCIHandleAlloc(const Handle* parent, Handle** handle, ub4 type, size_t,
                                                            void**) {
  if (As<Records>(parent, kHandleEnvironment) == nullptr || handle == nullptr) return kInvalidHandle;
  // Only error handles are allocated this way. Service contexts come from OCILogon and statements
  // from OCIStmtPrepare2.
  if (type != kHandleError) return kInvalidHandle;
  *handle = new Records(kHandleError);
  return kSuccess;
}

// Both kinds accepted here are Records, so one delete serves for both. The given type must match
// the handle's own; service contexts and statements have their own calls, OCILogoff and
// OCIStmtRelease.
__attribute__((visibility("default"))) sword OCIHandleFree(Handle* handle, ub4 type) {
  if (type == kHandleError || type == kHandleEnvironment) {
    Records* records = As<Records>(handle, type);
    if (records == nullptr) return kInvalidHandle;
    delete records;
    return kSuccess;
  }
  return kInvalidHandle;
}

__attribute__((visibility("default"))) sword OCILogon(Handle* environment, Handle* error, Handle** serviceContext,
                                                      const oratext* user, ub4 userLength, const oratext* password,
                                                      ub4 passwordLength, const oratext* database,
                                                      ub4 databaseLength) {
  if (As<Records>(environment, kHandleEnvironment) == nullptr || As<Records>(error, kHandleError) == nullptr ||
      serviceContext == nullptr)
    return kInvalidHandle;
  Clear(error);
  // The caller's strings come with lengths and need no terminator, here and for user and password.
  const std::string path(reinterpret_cast<const char*>(database), databaseLength);
  auto service = std::make_unique<Service>();
  // Without SQLITE_OPEN_CREATE a missing file makes the logon fail instead of creating an empty
  // database under a mistyped name.
  if (sqlite3_open_v2(path.c_str(), &service->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually gives a connection object even when opening fails, and it has to be closed as
    // well.
    sqlite3_close_v2(service->db);
    return Fail(error, 12154, "TNS:could not resolve the connect identifier specified");
  }
  // A statement that meets another connection's lock waits up to 10 seconds before it fails as
  // busy, which becomes ORA-00054.
  sqlite3_busy_timeout(service->db, 10000);
  sqlite3_stmt* login = nullptr;
  // Preparing fails when the table does not exist, and the logon then goes on without looking at
  // user or password.
  if (sqlite3_prepare_v2(service->db, "SELECT password FROM oci_standin_login WHERE user_name = ?", -1, &login,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(login, 1, reinterpret_cast<const char*>(user), static_cast<int>(userLength), SQLITE_TRANSIENT);
    const bool known = sqlite3_step(login) == SQLITE_ROW;
    const char* stored = known ? reinterpret_cast<const char*>(sqlite3_column_text(login, 0)) : nullptr;
    // An unknown user and a NULL password both leave stored null and are refused. The comparison
    // comes before the finalize because stored points into memory of the login statement.
    const bool accepted = stored != nullptr && std::string(stored) == std::string(reinterpret_cast<const char*>(password), passwordLength);
    sqlite3_finalize(login);
    if (!accepted) {
      sqlite3_close_v2(service->db);
      return Fail(error, 1017, "invalid username/password; logon denied");
    }
  }
  std::string banner = "CREATE TEMP VIEW \"v$version\" AS SELECT 'Quorvel OCI stand-in over SQLite ";
  banner += sqlite3_libversion();
  banner += "' AS banner";
  // TEMP views belong to this connection alone, so the database file is not changed. The drop
  // function receives the service as its user data; release() below gives up ownership but leaves
  // that address the same.
  if (!Run(service.get(), "CREATE TEMP VIEW dual AS SELECT 'X' AS dummy") || !Run(service.get(), banner.c_str()) ||
      sqlite3_create_function(service->db, "oci_standin_drop_session", 0, SQLITE_UTF8, service.get(), DropSession,
                              nullptr, nullptr) != SQLITE_OK) {
    // Copied before the close, which ends the life of SQLite's message.
    const std::string message = sqlite3_errmsg(service->db);
    sqlite3_close_v2(service->db);
    return Fail(error, 20000, message);
  }
  *serviceContext = service.release();
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCILogoff(Handle* serviceContext, Handle* error) {
  Service* service = As<Service>(serviceContext, kHandleServiceContext);
  if (service == nullptr) return kInvalidHandle;
  Clear(error);
  // Uncommitted work is thrown away. The explicit ROLLBACK also ends the transaction at once when
  // unreleased statements delay the real close of the connection.
  if (service->lost == 0 && InTransaction(service)) Run(service, "ROLLBACK");
  sqlite3_close_v2(service->db);
  // The server and session handles got from OCIAttrGet are parts of this object and end with it.
  delete service;
  return kSuccess;
}

// The width written to value depends on the attribute: a ub2 for the function code, a ub4 for the
// row counts, a single byte for the scale. The caller must pass a variable of just that type.
__attribute__((visibility("default"))) sword OCIAttrGet(const Handle* handle, ub4 handleType, void* value, ub4* size,
                                                        ub4 attribute, Handle* error) {
  Clear(error);
  if (value == nullptr) return kInvalidHandle;
  // handleType selects the branch, and As then checks that the object really is of that type.
  if (Service* service = As<Service>(handle, handleType == kHandleServiceContext ? handleType : 0)) {
    if (attribute == kAttrServer) {
      *static_cast<Handle**>(value) = &service->server;
    } else if (attribute == kAttrSession) {
      *static_cast<Handle**>(value) = &service->session;
    } else {
      return Fail(error, 24315, "illegal attribute type");
    }
    return kSuccess;
  }
  if (Statement* statement = As<Statement>(handle, handleType == kHandleStatement ? handleType : 0)) {
    // Still 0 until an execution, if only a describe-only one, has gone through Prepare.
    if (attribute == kAttrFunctionCode) {
      *static_cast<ub2*>(value) = statement->function;
    } else if (attribute == kAttrRowCount) {
      *static_cast<ub4*>(value) = statement->rowCount;
    } else if (attribute == kAttrRowsFetched) {
      *static_cast<ub4*>(value) = statement->rowsFetched;
    } else {
      return Fail(error, 24315, "illegal attribute type");
    }
    return kSuccess;
  }
  if (Parameter* parameter = As<Parameter>(handle, handleType == kDescriptorParameter ? handleType : 0)) {
    const Column& column = *parameter->column;
    switch (attribute) {
      case kAttrParameterType: *static_cast<ub1*>(value) = 2; break;
      case kAttrDataType: *static_cast<ub2*>(value) = column.type; break;
      case kAttrDataSize: *static_cast<ub2*>(value) = column.size; break;
      case kAttrPrecision: *static_cast<sb2*>(value) = column.precision; break;
      case kAttrScale: *static_cast<sb1*>(value) = column.scale; break;
      case kAttrIsNull: *static_cast<ub1*>(value) = column.nullable; break;
      // The name is not copied: the pointer leads into the statement's column and is good until
      // the statement is released.
      case kAttrName:
        *static_cast<const oratext**>(value) = reinterpret_cast<const oratext*>(column.name.c_str());
        if (size != nullptr) *size = static_cast<ub4>(column.name.size());
        break;
      default: return Fail(error, 24315, "illegal attribute type");
    }
    return kSuccess;
  }
  return kInvalidHandle;
}

__attribute__((visibility("default"))) sword OCIAttrSet(Handle* handle, ub4 handleType, void*, ub4, ub4 attribute,
                                                        Handle* error) {
  Clear(error);
  if (Server* server = As<Server>(handle, handleType == kHandleServer ? handleType : 0)) {
    if (attribute != kAttrNonBlockingMode) return Fail(error, 24315, "illegal attribute type");
    // The call carries no value for the mode and flips it instead, so a second call returns to
    // blocking mode.
    server->nonBlocking = !server->nonBlocking;
    return kSuccess;
  }
  if (As<Statement>(handle, handleType == kHandleStatement ? handleType : 0) != nullptr) {
    // Accepted without effect, since a fetch reads one row from SQLite at a time.
    return attribute == kAttrPrefetchRows ? kSuccess : Fail(error, 24315, "illegal attribute type");
  }
  return kInvalidHandle;
}

// Only stores a copy of the text. The SQL is not looked at yet, so a syntax error or a missing
// table shows up at OCIStmtExecute.
__attribute__((visibility("default"))) sword OCIStmtPrepare2(Handle* serviceContext, Handle** statement,
                                                             Handle* error, const oratext* text, ub4 length,
                                                             const oratext*, ub4, ub4, ub4) {
  Service* service = As<Service>(serviceContext, kHandleServiceContext);
  if (service == nullptr || statement == nullptr || As<Records>(error, kHandleError) == nullptr) return kInvalidHandle;
  Clear(error);
  if (LostSession(service, error)) return kError;
  auto made = std::make_unique<Statement>();
  made->service = service;
  made->sql.assign(reinterpret_cast<const char*>(text), length);
  service->broken = false;
  *statement = made.release();
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIStmtRelease(Handle* statement, Handle* error, const oratext*, ub4,
                                                            ub4) {
  Statement* made = As<Statement>(statement, kHandleStatement);
  if (made == nullptr) return kInvalidHandle;
  Clear(error);
  // Frees the bind and define handles too. Descriptors from OCIParamGet are separate and need
  // OCIDescriptorFree.
  delete made;
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIBindByName(Handle* statement, Handle** bind, Handle* error,
                                                           const oratext* placeholder, sb4 placeholderLength,
                                                           void* value, sb4 valueSize, ub2 type, void* indicator,
                                                           ub2*, ub2*, ub4, ub4*, ub4) {
  Statement* made = As<Statement>(statement, kHandleStatement);
  if (made == nullptr || bind == nullptr) return kInvalidHandle;
  Clear(error);
  std::string name(reinterpret_cast<const char*>(placeholder), static_cast<size_t>(placeholderLength));
  // The name may come with or without the colon and in either case: ":Id" and "id" both become
  // "ID", the form BindValues looks for.
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  if (name.empty() || value == nullptr || valueSize < 0) return Fail(error, 1036, "illegal variable name/number");
  auto b = std::make_unique<Bind>();
  b->name = Upper(name);
  b->value = value;
  b->size = valueSize;
  b->type = type;
  b->indicator = static_cast<sb2*>(indicator);
  *bind = b.get();
  // A second bind of the same name replaces the first, whose handle is then no longer valid. The
  // new handle stays valid through the move, since only the owning pointer moves.
  made->binds.erase(std::remove_if(made->binds.begin(), made->binds.end(),
                                   [&](const std::unique_ptr<Bind>& old) { return old->name == b->name; }),
                    made->binds.end());
  made->binds.push_back(std::move(b));
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIStmtExecute(Handle* serviceContext, Handle* statement, Handle* error,
                                                            ub4 iterations, ub4, const Handle*, Handle*, ub4 mode) {
  Service* service = As<Service>(serviceContext, kHandleServiceContext);
  Statement* made = As<Statement>(statement, kHandleStatement);
  // A statement can be executed only on the service it was prepared on.
  if (service == nullptr || made == nullptr || made->service != service) return kInvalidHandle;
  Clear(error);
  if (LostSession(service, error)) return kError;
  const sword prepared = Prepare(made, error);
  if (prepared != kSuccess) return prepared;
  // Describing needs no binds and starts no transaction; the columns are ready for OCIParamGet.
  if ((mode & kDescribeOnly) != 0) return kSuccess;
  // Imitates a call that does not finish: repeated calls give kStillExecuting until OCIBreak has
  // set broken, and the next one ends with ORA-01013. In blocking mode the statement goes on to
  // the check for a null stmt and fails there.
  if (StartsWith(made->sql, "/*stall*/") && service->server.nonBlocking) {
    if (!service->broken) return kStillExecuting;
    service->broken = false;
    return Fail(error, 1013, "user requested cancel of current operation");
  }
  if (made->function == 52) {
    // ALTER SESSION SET name = value
    const std::string words = FirstWords(made->sql, 3);
    // Only the form "ALTER SESSION SET name = value" is checked; the setting itself has no effect.
    const size_t equals = made->sql.find('=');
    if (words != "ALTER SESSION SET" || equals == std::string::npos) return Fail(error, 922, "missing or invalid option");
    return kSuccess;
  }
  if (made->stmt == nullptr) return Fail(error, 900, "invalid SQL statement");
  // Returns a statement that was run before, even one read halfway, to its start; BindValues
  // depends on this.
  sqlite3_reset(made->stmt);
  const sword bound = BindValues(made, error);
  if (bound != kSuccess) return bound;
  made->rowCount = 0;
  made->rowsFetched = 0;
  made->done = false;
  made->executed = true;
  // A query is not stepped here, so its first row, and errors that arise while it runs, come with
  // OCIStmtFetch2. It also starts no transaction and may be executed with zero iterations.
  if (made->function == kFunctionSelect) return kSuccess;
  if (iterations == 0) return Fail(error, 24333, "zero iteration count");
  // Outside a transaction SQLite commits the definition by itself, so a later rollback cannot undo
  // it.
  if (IsDefinition(made->function)) {
    // Definitions commit what came before them.
    if (InTransaction(service)) Run(service, "COMMIT");
  } else if (!InTransaction(service)) {
    // The first statement that is neither query nor definition opens the transaction. It stays
    // open until a commit, a rollback, a definition or the logoff.
    Run(service, "BEGIN");
  }
  int rc;
  while ((rc = sqlite3_step(made->stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    // Taken before the reset, while the connection's error is still that of the failed step.
    const sword failed = SqliteFailure(service, error);
    sqlite3_reset(made->stmt);
    return failed;
  }
  made->rowCount = static_cast<ub4>(sqlite3_changes(service->db));
  made->done = true;
  return kSuccess;
}

// Delivers one row per call, whatever row count or orientation is asked for.
__attribute__((visibility("default"))) sword OCIStmtFetch2(Handle* statement, Handle* error, ub4, ub2, sb4, ub4) {
  Statement* made = As<Statement>(statement, kHandleStatement);
  if (made == nullptr) return kInvalidHandle;
  Clear(error);
  if (LostSession(made->service, error)) return kError;
  if (!made->executed || made->stmt == nullptr || made->function != kFunctionSelect)
    return Fail(error, 24338, "statement handle not executed");
  made->rowsFetched = 0;
  // After the last row another sqlite3_step would run the query again from its first row, so the
  // end is remembered in done.
  if (made->done) return kNoData;
  const int rc = sqlite3_step(made->stmt);
  if (rc == SQLITE_DONE) {
    made->done = true;
    return kNoData;
  }
  if (rc != SQLITE_ROW) return SqliteFailure(made->service, error);
  bool truncated = false;
  // The row has been consumed by then: rowsFetched stays 0, and the next fetch goes on with the
  // row after it.
  if (!FillDefines(made, error, truncated)) return kError;
  made->rowsFetched = 1;
  ++made->rowCount;
  // A cut value is a warning: the row is delivered and counted, and the record tells of the cut.
  if (truncated) {
    Fail(error, 1406, "fetched column value was truncated");
    return kSuccessWithInfo;
  }
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIStmtFetch(Handle* statement, Handle* error, ub4 rows, ub2 orientation,
                                                          ub4 mode) {
  return OCIStmtFetch2(statement, error, rows, orientation, 0, mode);
}

// Transfer in pieces is not imitated. OCIStmtExecute and OCIStmtFetch2 have no result that asks
// for a piece, so this and the other piecewise calls simply fail.
__attribute__((visibility("default"))) sword OCIStmtGetPieceInfo(Handle*, Handle* error, Handle**, ub4*, ub1*, ub4*,
                                                                 ub4*, ub1*) {
  Clear(error);
  return Fail(error, 24343, "user defined callback error");
}

__attribute__((visibility("default"))) sword OCIStmtSetPieceInfo(Handle*, ub4, Handle* error, const void*, ub4*, ub1,
                                                                 const void*, ub2*) {
  Clear(error);
  return Fail(error, 24343, "user defined callback error");
}

__attribute__((visibility("default"))) sword OCIParamGet(const Handle* handle, ub4 handleType, Handle* error,
                                                         void** parameter, ub4 position) {
  Statement* made = As<Statement>(handle, handleType == kHandleStatement ? handleType : 0);
  if (made == nullptr || parameter == nullptr) return kInvalidHandle;
  Clear(error);
  // Positions count from 1. Before the first execution the column list is empty, so each position
  // is refused.
  if (position < 1 || position > made->columns.size()) return Fail(error, 24334, "no descriptor for this position");
  // A new descriptor is made at each call and belongs to the caller, who frees it with
  // OCIDescriptorFree.
  auto* p = new Parameter();
  p->column = &made->columns[position - 1];
  *parameter = p;
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIDescriptorFree(void* descriptor, ub4 type) {
  Parameter* parameter = As<Parameter>(descriptor, type);
  if (parameter == nullptr) return kInvalidHandle;
  delete parameter;
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIDefineByPos(Handle* statement, Handle** define, Handle* error,
                                                            ub4 position, void* value, sb4 valueSize, ub2 type,
                                                            void* indicator, ub2* length, ub2* returnCode, ub4) {
  Statement* made = As<Statement>(statement, kHandleStatement);
  if (made == nullptr || define == nullptr) return kInvalidHandle;
  Clear(error);
  if (position < 1 || value == nullptr || valueSize <= 0) return Fail(error, 1007, "variable not in select list");
  auto d = std::make_unique<Define>();
  d->position = position;
  d->value = value;
  d->size = valueSize;
  d->type = type;
  d->indicator = static_cast<sb2*>(indicator);
  d->length = length;
  d->code = returnCode;
  *define = d.get();
  // A new define for a position replaces the earlier one, whose handle is then no longer valid.
  made->defines.erase(std::remove_if(made->defines.begin(), made->defines.end(),
                                     [&](const std::unique_ptr<Define>& old) { return old->position == position; }),
                      made->defines.end());
  made->defines.push_back(std::move(d));
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIDefineDynamic(Handle*, Handle* error, void*, void*) {
  Clear(error);
  return Fail(error, 24343, "user defined callback error");
}

__attribute__((visibility("default"))) sword OCITransCommit(Handle* serviceContext, Handle* error, ub4) {
  Service* service = As<Service>(serviceContext, kHandleServiceContext);
  if (service == nullptr) return kInvalidHandle;
  Clear(error);
  if (LostSession(service, error)) return kError;
  // With no transaction open there is nothing to commit and the call succeeds; SQLite itself would
  // report an error for a COMMIT then.
  if (InTransaction(service) && !Run(service, "COMMIT")) return SqliteFailure(service, error);
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCITransRollback(Handle* serviceContext, Handle* error, ub4) {
  Service* service = As<Service>(serviceContext, kHandleServiceContext);
  if (service == nullptr) return kInvalidHandle;
  Clear(error);
  if (LostSession(service, error)) return kError;
  // As in the commit, asking first avoids SQLite's error for a ROLLBACK without a transaction.
  if (InTransaction(service) && !Run(service, "ROLLBACK")) return SqliteFailure(service, error);
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIErrorGet(Handle* handle, ub4 record, oratext*, sb4* code,
                                                         oratext* text, ub4 size, ub4 type) {
  Records* records = As<Records>(handle, type);
  if (records == nullptr) return kInvalidHandle;
  // Records count from 1, so a caller can read upwards until kNoData comes.
  if (record < 1 || record > records->records.size()) return kNoData;
  const Record& found = records->records[record - 1];
  if (code != nullptr) *code = found.number;
  if (text != nullptr && size > 0) {
    // A text that is too long is cut to leave room for the terminator: with a size of 10, nine
    // characters are copied.
    const size_t n = std::min<size_t>(found.text.size(), size - 1);
    std::memcpy(text, found.text.data(), n);
    text[n] = '\0';
  }
  return kSuccess;
}

__attribute__((visibility("default"))) sword OCIBreak(Handle* handle, Handle* error) {
  Service* service = As<Service>(handle, kHandleServiceContext);
  if (service == nullptr) return kInvalidHandle;
  Clear(error);
  // Only leaves a mark for the stalled statement, which reports the cancel at its next
  // OCIStmtExecute.
  service->broken = true;
  return kSuccess;
}

}  // extern "C"

// The exports have the types the connection loads them as.
static_assert(std::is_same_v<decltype(&OCIEnvCreate), EnvCreate>);
// Functions loaded by their C names carry no argument types, so a mismatch would go unnoticed at
// loading; these checks make it stop the build.
static_assert(std::is_same_v<decltype(&OCIEnvNlsCreate), EnvNlsCreate>);
static_assert(std::is_same_v<decltype(&OCINlsEnvironmentVariableGet), NlsEnvironmentVariableGet>);
static_assert(std::is_same_v<decltype(&OCITerminate), Terminate>);
static_assert(std::is_same_v<decltype(&OCILogon), Logon>);
static_assert(std::is_same_v<decltype(&OCILogoff), Logoff>);
static_assert(std::is_same_v<decltype(&OCIHandleAlloc), HandleAlloc>);
static_assert(std::is_same_v<decltype(&OCIHandleFree), HandleFree>);
static_assert(std::is_same_v<decltype(&OCIAttrGet), AttrGet>);
static_assert(std::is_same_v<decltype(&OCIAttrSet), AttrSet>);
static_assert(std::is_same_v<decltype(&OCIStmtPrepare2), StmtPrepare2>);
static_assert(std::is_same_v<decltype(&OCIStmtRelease), StmtRelease>);
static_assert(std::is_same_v<decltype(&OCIBindByName), BindByName>);
static_assert(std::is_same_v<decltype(&OCIStmtExecute), StmtExecute>);
static_assert(std::is_same_v<decltype(&OCIStmtFetch), StmtFetch>);
static_assert(std::is_same_v<decltype(&OCIStmtFetch2), StmtFetch2>);
static_assert(std::is_same_v<decltype(&OCIStmtGetPieceInfo), StmtGetPieceInfo>);
static_assert(std::is_same_v<decltype(&OCIStmtSetPieceInfo), StmtSetPieceInfo>);
static_assert(std::is_same_v<decltype(&OCIParamGet), ParamGet>);
static_assert(std::is_same_v<decltype(&OCIDescriptorFree), DescriptorFree>);
static_assert(std::is_same_v<decltype(&OCIDefineByPos), DefineByPos>);
static_assert(std::is_same_v<decltype(&OCIDefineDynamic), DefineDynamic>);
static_assert(std::is_same_v<decltype(&OCITransCommit), TransCommit>);
static_assert(std::is_same_v<decltype(&OCITransRollback), TransRollback>);
static_assert(std::is_same_v<decltype(&OCIErrorGet), ErrorGet>);
static_assert(std::is_same_v<decltype(&OCIBreak), Break>);
