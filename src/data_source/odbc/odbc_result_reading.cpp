// Reading results through ODBC (describing the columns, fetching rows and
// cells in passes, converting dates and numbers to the request's formats,
// row ranges) and the SQL literals of the ODBC connection.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

#include "data_source/data_source_errors.h"
#include "data_source/locale_time_format.h"
#include "data_source/odbc/odbc_data_source.h"
#include "datetime/yvmts.h"
#include "request/request.h"
#include "system/event_log.h"
#include "variable/array.h"
#include "zaf/action.h"
#include "zaf/execution_stack.h"

namespace quorvel::data_source::odbc {

namespace {

// The usual size of a first pass, and the size a smaller first pass goes up to before doubling
// begins.
constexpr size_t kFirstPassBuffer = 32768;
// The least a first pass reads: room for any number's text.
constexpr size_t kSmallestPassBuffer = 64;
// A larger work buffer is not kept for the next cell.
constexpr size_t kKeptWorkBuffer = 1 << 20;

// A warning still counts as success, while SQL_NO_DATA does not; callers that care about the end
// of the data test for it separately.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Columns of these types are fetched as raw bytes, without a terminator to allow for.
bool IsBinarySqlType(SQLSMALLINT type) {
  return type == SQL_LONGVARBINARY || type == SQL_VARBINARY || type == SQL_BINARY;
}

bool IsTimeSqlType(SQLSMALLINT type) {
  return type == SQL_TYPE_DATE || type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP;
}

// The types whose text may hold a decimal character to replace; the integer types are left out.
bool IsNumericSqlType(SQLSMALLINT type) {
  return type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_FLOAT || type == SQL_REAL || type == SQL_DOUBLE;
}

}  // namespace

// Reads the leading number and ignores what follows it; a null or a text without a number gives
// kColumnUnknown.
TypeCode ODBCDataSource::TypeCodeOfSQLType(const char* number) {
  if (number == nullptr) return kColumnUnknown;
  char* end = nullptr;
  const long type = std::strtol(number, &end, 10);
  if (end == number) return kColumnUnknown;
  return TypeCodeOfSQLType(type);
}

// The numbers are ODBC's SQL type codes, as SQLDescribeCol returns them. Several share a result: 4
// (SQL_INTEGER) and -5 (SQL_BIGINT) both give kColumnLong.
TypeCode ODBCDataSource::TypeCodeOfSQLType(long type) {
  switch (type) {
    case 1: return kColumnText;
    case 2: case 3: return kColumnDecimal;
    case 4: case -5: return kColumnLong;
    case 5: case -6: return kColumnShort;
    case 6: case 8: return kColumnDouble;
    case 7: return kColumnFloat;
    case 12: return kColumnVarChar;
    case 91: return kColumnDate;
    case 92: return kColumnTime;
    case 93: return kColumnTimestamp;
    case -10: return kColumnWideLongChar;
    case -9: return kColumnWideVarChar;
    case -8: return kColumnWideChar;
    case -7: return kColumnBool;
    case -4: return kColumnLongBinary;
    case -3: return kColumnVarBinary;
    case -2: return kColumnBinary;
    case -1: return kColumnLongChar;
    default: return kColumnUnknown;
  }
}

// In asynchronous mode SQLFetch is repeated until it has finished. The first eleven calls follow
// each other without a pause, so a quick row costs no sleep; from the twelfth on, each waits a
// millisecond first. The time limit is checked between calls.
SQLRETURN ODBCDataSource::FetchOnce() {
  SQLRETURN rc;
  for (int call = 1;; ++call) {
    if (call >= 12) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rc = SQLFetch(fStatement);
    if (rc != SQL_STILL_EXECUTING) return rc;
    CheckTimeLimit();
  }
}

int ODBCDataSource::FetchRow() {
  if (fStatement == SQL_NULL_HSTMT) return kErrNotConnected;
  SQLRETURN rc = SQL_SUCCESS;
  // Rows before the range are fetched and passed over, once per range: a first row of 5 skips
  // four, and the fetch below gets the fifth. If the data ends during the skip, rc carries
  // SQL_NO_DATA down to the result.
  if (fFirstRow >= 2) {
    for (int32_t skip = fFirstRow - 1; skip > 0 && Succeeded(rc); --skip) rc = FetchOnce();
    fFirstRow = 0;
  }
  if (Succeeded(rc)) rc = FetchOnce();
  int result;
  if (rc == SQL_NO_DATA) {
    result = kErrNoData;
  } else if (Succeeded(rc)) {
    result = DataSource::FetchRow();
  } else {
    ReportErrors();
    result = kErrGeneral;
  }
  // GetColumnData counts up from here, so the next row has to start at 0 after a failure too.
  fColumnIndex = 0;
  return result;
}

// A count of -1 means the columns are not counted yet; it reads as the end of the row, so no cell
// is asked for.
bool ODBCDataSource::IsEndOfRow() { return fColumnCount == -1 || fColumnIndex >= fColumnCount; }

// Callers go through the columns in order from 0, because an index beyond the end is simply
// appended. Names left over from a wider result are cut off by the caller's resize.
void ODBCDataSource::SetColumnName(size_t index, const char* name) {
  // The texts of the last result are written over: a result of the same
  // shape needs no new blocks.
  if (index < fColumnNames.size()) {
    fColumnNames[index] = name;
  } else {
    fColumnNames.emplace_back(name);
  }
}

// Repeats the call while it is still executing. A name longer than the buffer is cut and still
// counts as described, since that is only a warning. The caller sets what type and size mean on
// failure.
bool ODBCDataSource::DescribeColumn(SQLSMALLINT column, char* name, SQLSMALLINT room, SQLSMALLINT& type,
                                    SQLULEN& size, SQLSMALLINT* nullable) {
  SQLSMALLINT nameLength = 0, digits = 0, canBeNull = 0;
  SQLRETURN rc;
  while ((rc = SQLDescribeCol(fStatement, static_cast<SQLUSMALLINT>(column), reinterpret_cast<SQLCHAR*>(name), room,
                              &nameLength, &type, &size, &digits, &canBeNull)) == SQL_STILL_EXECUTING)
    CheckTimeLimit();
  if (nullable != nullptr) *nullable = canBeNull;
  return Succeeded(rc);
}

size_t ODBCDataSource::FirstPassSize(size_t index, int valueType) const {
  // A column the driver declares short is read into a buffer of its size
  // (four bytes a character, as UTF-8 may need): some drivers fill the
  // whole buffer, and 32 KiB a cell costs as much as a short statement.
  // A longer value is truncated and read on in the usual passes.
  if (valueType != SQL_C_CHAR && valueType != SQL_C_BINARY) return kFirstPassBuffer;
  const SQLULEN declared = index < fColumnSizes.size() ? fColumnSizes[index] : 0;
  // Size 0 stands for a column whose size is not known.
  if (declared == 0 || declared >= kFirstPassBuffer / 4) return kFirstPassBuffer;
  // The added byte is for the terminator. A declared size of 20 gives 81 bytes, one of 5 gives 21
  // and is raised to 64, and from 8192 on the full first buffer is used.
  return std::max<size_t>(kSmallestPassBuffer, static_cast<size_t>(declared) * 4 + 1);
}

// Reads the next cell of the current row into fColumnBuffer. The length includes one byte beyond
// the data, which keeps the two empty cases apart: NULL gives 0 and an empty text gives 1.
int ODBCDataSource::GetColumnData(size_t& length) {
  length = 0;
  if (fColumnCount == -1) return kErrGeneral;
  ++fColumnIndex;
  // ODBC numbers columns from 1, the vectors from 0.
  const size_t index = static_cast<size_t>(fColumnIndex) - 1;
  // A column without a stored type is read as text.
  const SQLSMALLINT sqlType = index < fColumnTypes.size() ? fColumnTypes[index] : SQL_CHAR;
  SQLSMALLINT valueType = SQL_C_CHAR;
  if (IsBinarySqlType(sqlType)) valueType = SQL_C_BINARY;
  if (sqlType == SQL_TYPE_DATE) valueType = SQL_C_TYPE_DATE;
  if (sqlType == SQL_TYPE_TIME) valueType = SQL_C_TYPE_TIME;
  if (sqlType == SQL_TYPE_TIMESTAMP) valueType = SQL_C_TYPE_TIMESTAMP;
  const bool numeric = IsNumericSqlType(sqlType);

  fColumnBuffer.Clear();
  SQLLEN indicator = 0;
  // Stays an error if no buffer can be had for the first pass, so the cell ends with kErrGeneral.
  SQLRETURN rc = SQL_ERROR;
  size_t appended = 0;
  bool isNull = false;
  // Passes with a doubling buffer: only truncated data ("01004") asks for
  // another.
  for (size_t size = FirstPassSize(index, valueType);; size = size < kFirstPassBuffer ? kFirstPassBuffer : size * 2) {
    // SQLGetData continues where the previous pass stopped, and that pass is already appended, so
    // the old buffer can be replaced. A text of 100000 bytes read from the full first size takes
    // three passes: 32767 bytes, 65535 bytes and the remaining 1698.
    if (fWorkSize < size) {
      fWork.reset(new (std::nothrow) char[size]);
      // Pointer and size change together, so a failed allocation does not leave a size without a
      // buffer.
      fWorkSize = fWork ? size : 0;
      if (!fWork) {
        ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                          "Dynamic buffer allocation failure in ODBC data source.  Could not allocate memory for "
                          "dynamic buffer.");
        break;
      }
    }
    char* const work = fWork.get();
    while ((rc = SQLGetData(fStatement, static_cast<SQLUSMALLINT>(fColumnIndex), valueType, work,
                            static_cast<SQLLEN>(size), &indicator)) == SQL_STILL_EXECUTING)
      CheckTimeLimit();
    // These outcomes end the cell. A date or time is a structure of fixed size, so a warning about
    // it does not mean that more data waits.
    if (rc == SQL_SUCCESS || (rc == SQL_SUCCESS_WITH_INFO && indicator == SQL_NULL_DATA) ||
        (rc == SQL_SUCCESS_WITH_INFO && IsTimeSqlType(sqlType))) {
      if (indicator == SQL_NULL_DATA) {
        fColumnBuffer.Clear();
        appended = 0;
        isNull = true;
      } else {
        // The bytes of the last pass: what the indicator says, at most the
        // buffer (without the terminator of a text).
        size_t bytes = indicator == SQL_NO_TOTAL ? size : static_cast<size_t>(indicator);
        // The driver ends a text with a zero byte, so a buffer of 64 holds at most 63 bytes of it.
        // The limit also keeps the copy inside the buffer when the indicator names more.
        const size_t usable = valueType == SQL_C_CHAR ? size - 1 : size;
        if (bytes > usable) bytes = usable;
        fColumnBuffer.Append(work, bytes);
        appended += bytes;
      }
      break;
    }
    if (rc != SQL_SUCCESS_WITH_INFO) break;
    // Five characters of SQLSTATE and the terminator.
    char state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT messageLength = 0;
    // The message is not used; one cut to this room still returns success with info, and the state
    // is complete.
    char message[8];
    if (!Succeeded(SQLGetDiagRec(SQL_HANDLE_STMT, fStatement, 1, reinterpret_cast<SQLCHAR*>(state), &native,
                                 reinterpret_cast<SQLCHAR*>(message), sizeof message, &messageLength)) ||
        std::strcmp(state, "01004") != 0)
      break;
    size_t bytes = size;
    // A truncated pass fills the buffer. The last byte is dropped only when it is the terminator,
    // as some drivers put data there.
    if (valueType == SQL_C_CHAR && work[size - 1] == '\0') --bytes;
    fColumnBuffer.Append(work, bytes);
    appended += bytes;
  }
  // Doubling reaches exactly 1 MiB, which is kept; the next step, 2 MiB, is given back.
  if (fWorkSize > kKeptWorkBuffer) {
    fWork.reset();
    fWorkSize = 0;
  }
  if (!Succeeded(rc)) return rc == SQL_NO_DATA ? kErrNoData : kErrGeneral;
  if (isNull) return 0;

  if (IsTimeSqlType(sqlType)) {
    length = appended;
    if (appended == 0) return 0;
    FormatFetchedTime(sqlType, length);
    return 0;
  }
  length = appended;
  // With a request, a text counts up to its first zero byte; binary values keep their full length.
  if (valueType == SQL_C_CHAR && length > 0 && fRequest != nullptr) length = std::strlen(fColumnBuffer.GetTextEx());
  length += 1;
  if (numeric) ReplaceDecimalChar(length);
  return 0;
}

// Puts the request's decimal character in place of the database's: "3.14" becomes "3,14" when
// these are "." and ",". The two may differ in length, so the length is taken anew. Without a
// request or a database character the text stays as fetched.
void ODBCDataSource::ReplaceDecimalChar(size_t& length) {
  if (fRequest == nullptr) return;
  const ZoText& databaseChar = fRequest->DbDecimalChar();
  if (databaseChar.GetUsableDataSize() == 0) return;
  ZoText text(fColumnBuffer.GetTextEx());
  text.ReplaceAll(databaseChar, fRequest->DecimalChar());
  fColumnBuffer = text;
  length = fColumnBuffer.GetUsableDataSize() + 1;
}

// On entry fColumnBuffer holds the raw ODBC structure, on return its formatted text. The structure
// is copied out with memcpy, at most as many bytes as were fetched, and the rest stays zero.
void ODBCDataSource::FormatFetchedTime(int sqlType, size_t& length) {
  std::tm t{};
  // -1 tells the C library that it is not known whether daylight saving time applies.
  t.tm_isdst = -1;
  ZoText format;
  std::string text;
  if (sqlType == SQL_TYPE_DATE) {
    SQL_DATE_STRUCT value{};
    std::memcpy(&value, fColumnBuffer.GetData(), std::min(sizeof value, fColumnBuffer.GetUsableDataSize()));
    if (fRequest != nullptr) fRequest->GetDateFormat(format);
    // The default serves only when there is no request; an empty format from a request is passed
    // on as it is.
    if (fRequest == nullptr && format.GetUsableDataSize() == 0) format = "%Y/%m/%d";
    t.tm_mday = value.day;
    // std::tm counts months from 0 and years from 1900: March 2024 is stored as 2 and 124.
    t.tm_mon = value.month - 1;
    t.tm_year = value.year - 1900;
    text = FormatDateValue(t, format);
  } else if (sqlType == SQL_TYPE_TIME) {
    SQL_TIME_STRUCT value{};
    std::memcpy(&value, fColumnBuffer.GetData(), std::min(sizeof value, fColumnBuffer.GetUsableDataSize()));
    if (fRequest != nullptr) fRequest->GetTimeFormat(format);
    if (format.GetUsableDataSize() == 0) format = fRequest == nullptr ? "%H:%M:%S" : "%X";
    // A time value has no date, so today's local date fills the other fields for formats that use
    // them; the clock fields are then overwritten.
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &t);
    t.tm_hour = value.hour;
    t.tm_min = value.minute;
    t.tm_sec = value.second;
    text = FormatTime(t, format);
  } else {
    SQL_TIMESTAMP_STRUCT value{};
    std::memcpy(&value, fColumnBuffer.GetData(), std::min(sizeof value, fColumnBuffer.GetUsableDataSize()));
    if (fRequest != nullptr) fRequest->GetTimestampFormat(format);
    if (fRequest == nullptr && format.GetUsableDataSize() == 0) format = "%Y/%m/%d %H:%M:%S";
    // The fraction of the structure is not taken over; std::tm holds whole seconds.
    t.tm_mday = value.day;
    t.tm_mon = value.month - 1;
    t.tm_year = value.year - 1900;
    t.tm_hour = value.hour;
    t.tm_min = value.minute;
    t.tm_sec = value.second;
    text = FormatDateValue(t, format);
  }
  fColumnBuffer = text.c_str();
  length = text.size() + 1;
}

// Returns the stored count if there is one, otherwise asks the driver; storing the answer is left
// to the caller. A failed call counts as no columns.
SQLSMALLINT ODBCDataSource::ResultColumnCount() {
  if (fColumnCount != -1) return fColumnCount;
  auto count = [&]() -> SQLSMALLINT {
    SQLSMALLINT columns = 0;
    SQLRETURN rc;
    while ((rc = SQLNumResultCols(fStatement, &columns)) == SQL_STILL_EXECUTING) CheckTimeLimit();
    return Succeeded(rc) ? columns : 0;
  };
  SQLSMALLINT columns = count();
  // Results without columns are passed over: for an UPDATE followed by a SELECT of three columns,
  // the first count is 0 and the second is 3. The statement then stands on the later result and
  // cannot go back.
  if (columns == 0 && CurrentActionType() == zaf::kTypeCustom) {
    // A direct statement may give its rows in a later result.
    for (;;) {
      SQLRETURN rc;
      while ((rc = SQLMoreResults(fStatement)) == SQL_STILL_EXECUTING) CheckTimeLimit();
      if (!Succeeded(rc)) return 0;
      columns = count();
      if (columns > 0) break;
    }
  }
  return columns;
}

void ODBCDataSource::BeforeFetch() {
  if (fStatement == SQL_NULL_HSTMT) return;
  fColumnCount = ResultColumnCount();
  if (fColumnCount <= 0) return;
  const size_t count = static_cast<size_t>(fColumnCount);
  // Descriptions made by DescribeColumns are used again if they are complete and fit the column
  // count.
  if (!fColumnsDescribed || fColumnTypes.size() != count) {
    fColumnTypes.clear();
    fColumnSizes.clear();
    for (SQLSMALLINT i = 1; i <= fColumnCount; ++i) {
      char name[256] = {};
      SQLSMALLINT type = SQL_CHAR;
      SQLULEN size = 0;
      if (!DescribeColumn(i, name, sizeof name, type, size)) {
        // A column that cannot be described still takes its place, so that positions match the
        // driver's; it is read as text of unknown size.
        type = SQL_CHAR;
        size = 0;
      }
      fColumnTypes.push_back(type);
      fColumnSizes.push_back(size);
      SetColumnName(static_cast<size_t>(i) - 1, name);
    }
    // Drops names left from an earlier result with more columns.
    fColumnNames.resize(count);
  }
  if (fResultTarget == nullptr) return;
  // All columns at once: the array resizes each of its rows per call.
  if (fResultTarget->GetColumns() < count) fResultTarget->AddColumns(count - fResultTarget->GetColumns());
  for (SQLSMALLINT i = 1; i <= fColumnCount; ++i) {
    const ZoText& name = fColumnNames[static_cast<size_t>(i) - 1];
    // Row 0 of the target array takes the column names; its columns count from 1.
    if (fResultTarget->SetCell(0, static_cast<size_t>(i), name) == variable::Array::kCellMissing) {
      if (fRequest != nullptr) {
        ZoText detail;
        detail.Format("row = 0 col = %d", static_cast<int>(i));
        fRequest->AddError(kErrArraySubscript, detail.GetTextEx());
      }
      return;
    }
  }
}

// Returns the number of result columns, while out receives only those that could be described, so
// it may be shorter.
size_t ODBCDataSource::DescribeColumns(ColumnCatalogArray& out) {
  if (fStatement == SQL_NULL_HSTMT) return 0;
  // The count FetchAll has already asked for serves here too.
  SQLSMALLINT columns = fColumnCount;
  if (columns == -1) {
    columns = 0;
    if (SQLNumResultCols(fStatement, &columns) == SQL_ERROR) {
      // The error is fetched and not reported; the result then looks like one without columns.
      TError dropped;
      GetNextError(dropped);
      return 0;
    }
  }
  // What is described here serves the fetch too (BeforeFetch), when every
  // column could be described.
  fColumnTypes.clear();
  fColumnSizes.clear();
  fColumnsDescribed = false;
  size_t described = 0;
  bool all = true;
  for (SQLSMALLINT i = 1; i <= columns; ++i) {
    char name[256] = {};
    SQLSMALLINT type = 0, nullable = 0;
    SQLULEN size = 0;
    if (!DescribeColumn(i, name, sizeof name, type, size, &nullable)) {
      TError dropped;
      GetNextError(dropped);
      all = false;
      continue;
    }
    fColumnTypes.push_back(type);
    fColumnSizes.push_back(size);
    SetColumnName(described++, name);
    ColumnDescription column;
    column.SetName(name);
    column.type = TypeCodeOfSQLType(type);
    column.size = size;
    // A driver that cannot tell counts as allowing nulls.
    column.nullable = nullable != SQL_NO_NULLS;
    out.Append(column);
  }
  fColumnNames.resize(described);
  // After a gap the later entries have moved up and no longer match their column numbers, so
  // BeforeFetch must describe the columns again.
  fColumnsDescribed = all;
  return static_cast<size_t>(columns);
}

int ODBCDataSource::FetchAll() {
  if (fStatement == SQL_NULL_HSTMT) return 0;
  // Counted once for the describing and the fetch.
  fColumnCount = ResultColumnCount();
  // A statement without a result set, such as an UPDATE, ends here as a success.
  if (fColumnCount <= 0) return 0;
  const int rc = DataSource::FetchAll();
  // Closing the cursor discards the statement's further results at once,
  // without a round of SQLMoreResults through each of them.
  if (rc == 0) {
    SQLFreeStmt(fStatement, SQL_CLOSE);
    fCursorClosed = true;
  }
  return rc;
}

// The driver's limit counts from the first row of the result, so the skipped rows are added to it.
// Start 11 with a maximum of 10 sets the limit to 20, and FetchRow passes over the first ten. A
// start of 0 or 1 skips nothing.
void ODBCDataSource::SetRowRange(const ZoText& startRow, const ZoText& maxRows) {
  const unsigned long start = startRow.GetTextAsULong();
  unsigned long maximum = maxRows.GetTextAsULong();
  if (start > 1 && maximum != 0) maximum += start - 1;
  fFirstRow = static_cast<int32_t>(start);
  if (fConnection == SQL_NULL_HDBC || fStatement == SQL_NULL_HSTMT) return;
  const SQLRETURN rc =
      SQLSetStmtAttr(fStatement, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(maximum)), 0);
  // ODBC takes 0 as no limit, so there is nothing to warn about.
  if (fRequest == nullptr || maximum == 0) return;
  bool unsupported = rc == SQL_ERROR;
  // With this code the driver may have put in another value; reading 0 back shows that no limit is
  // in force.
  if (rc == SQL_SUCCESS_WITH_INFO) {
    SQLULEN set = 0;
    SQLGetStmtAttr(fStatement, SQL_ATTR_MAX_ROWS, &set, 0, nullptr);
    unsupported = set == 0;
  }
  // The request goes on without the limit; only the debug log tells.
  if (unsupported) {
    fRequest->WriteDebugLog(ZoText("[Warning] The ODBC driver for this data source does not support limiting the "
                                   "number of retrieved rows. All rows matching the criteria will be retrieved."),
                            1, false);
  }
}

// ---- literals ----

void ODBCDataSource::FormatDateLiteral(ZoText& value, const ZoText& inFormat) {
  // The braces are ODBC's escape, which the driver translates into the DBMS's own literal. The
  // fifth of March 2024 fits the pattern as { d '2024-03-05' }.
  FormatLiteral(value, inFormat, "{ d '%Y-%m-%d' }");
}

void ODBCDataSource::FormatTimeLiteral(ZoText& value, const ZoText& inFormat) {
  FormatLiteral(value, inFormat, "{ t '%H:%M:%S' }");
}

void ODBCDataSource::FormatTimestampLiteral(ZoText& value, const ZoText& inFormat) {
  // The literal ends at whole seconds.
  FormatLiteral(value, inFormat, "{ ts '%Y-%m-%d %H:%M:%S' }");
}

// The reverse of the step for fetched numbers: with a decimal character of ",", "3.14" goes to the
// database as "3,14".
void ODBCDataSource::FormatNumberLiteral(ZoText& value, const ZoText& decimalChar) {
  if (IsButlerSQL()) return;
  value.ReplaceAll(ZoText("."), decimalChar);
}

}  // namespace quorvel::data_source::odbc
