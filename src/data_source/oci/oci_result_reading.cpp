// Reading results through the Oracle Call Interface: describing and
// defining the columns of a query, fetching rows one by one within the row
// range, and turning the define buffers into cells in the request's
// formats.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "data_source/data_source_errors.h"
#include "data_source/locale_time_format.h"
#include "data_source/oci/oci_data_source.h"
#include "data_source/oci/oci_library.h"
#include "request/request.h"
#include "request/request_error.h"
#include "variable/array.h"
#include "zaf/type_code.h"

namespace quorvel::data_source::oci {

using client::sword;

namespace {

const EntryPoints& Call() { return ClientLibrary::Calls(); }

// Bytes at the front of a prefixed define buffer that hold the length of the data after them.
constexpr size_t kPrefix = 4;
constexpr size_t kLongBuffer = 65535;
constexpr client::ub4 kMaxColumns = 10000;

bool IsDateType(uint16_t type) {
  return type == 12 || type == 185 || type == 186 || type == 187 || type == 188 || type == 232;
}

// These types are defined without a length prefix, so TakeCell copies their buffer from its first
// byte. The list has to match the two long branches in DescribeAndDefine; a type in one and not
// the other would have its data read at the wrong offset.
bool IsLongType(uint16_t type) {
  return type == 1 || type == 5 || type == 8 || type == 112 || type == 23 || type == 24 || type == 113;
}

// Numbers whose decimal character the request may want changed: NUMBER,
// binary and native numbers.
bool IsNumberType(uint16_t type) {
  return type == 2 || type == 3 || type == 4 || type == 21 || type == 22 || type == 68;
}

// Affects just the type name that DescribeColumns reports, not how the column is defined or read.
bool IsRawType(uint16_t type) { return type == 15 || type == 23 || type == 24 || type == 95; }

}  // namespace

void OCIDataSource::FreeDefines() { fDefines.clear(); }

// Works in two passes: the first asks the client about each column until it has no more, the
// second gives each column a buffer of a fitting type and binds it by position. Returns 0, or
// kErrGeneral with whatever columns were collected up to the failure.
int OCIDataSource::DescribeAndDefine() {
  fColumnNames.clear();
  fColumns.clear();
  FreeDefines();
  fColumnIndex = 0;
  if (fStatementHandle == nullptr || fConnection == nullptr) return kErrGeneral;
  fDescribing = true;
  // Clears the flag on the early returns too; the normal path clears it by hand before the second
  // pass, because the defines are no longer part of describing.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{fDescribing};
  // Positions count from 1. The cap ends the loop even if the client never answers with an error.
  for (client::ub4 position = 1; position <= kMaxColumns; ++position) {
    void* parameter = nullptr;
    // The client answers an error past the last column.
    if (!Check([&] {
          return Call().OCIParamGet(fStatementHandle, client::kHandleStatement, fConnection->error, &parameter,
                                    position);
        }))
      break;
    Column column;
    client::ub1 parameterType = 0;
    client::ub2 dataType = 0, dataSize = 0;
    client::sb2 precision = 0;
    client::sb1 scale = 0;
    client::ub1 nullable = 0;
    client::oratext* name = nullptr;
    client::ub4 nameLength = 0;
    auto get = [&](void* value, client::ub4* size, client::ub4 attribute) {
      return Check([&] {
        return Call().OCIAttrGet(parameter, client::kDescriptorParameter, value, size, attribute, fConnection->error);
      });
    };
    // The && chain stops at the first attribute that fails. The descriptor is freed before the
    // result is tested, so a failed column does not leak it.
    const bool described = get(&parameterType, nullptr, client::kAttrParameterType) &&
                           get(&dataType, nullptr, client::kAttrDataType) &&
                           get(&name, &nameLength, client::kAttrName) && get(&dataSize, nullptr, client::kAttrDataSize) &&
                           get(&precision, nullptr, client::kAttrPrecision) &&
                           get(&scale, nullptr, client::kAttrScale) && get(&nullable, nullptr, client::kAttrIsNull);
    if (IsLibraryLoaded()) Call().OCIDescriptorFree(parameter, client::kDescriptorParameter);
    if (!described) return kErrGeneral;
    column.dataType = dataType;
    column.dataSize = dataSize;
    column.name = reinterpret_cast<const char*>(name);
    column.nameLength = nameLength;
    column.precision = precision;
    column.scale = scale;
    column.nullable = nullable;
    fColumns.push_back(column);
    // The stored name is cut to 255 bytes, and a column without a name gets an empty one so that
    // the indexes of both lists stay equal.
    fColumnNames.emplace_back(column.name != nullptr ? column.name : "",
                              column.name != nullptr ? std::min<size_t>(nameLength, 255) : 0);
  }
  fDescribing = false;

  for (size_t i = 0; i < fColumns.size(); ++i) {
    const Column& column = fColumns[i];
    auto define = std::make_unique<OCIDefine>();
    client::ub2 type;
    size_t size;
    if (column.dataType == 1 || column.dataType == 5 || column.dataType == 8 || column.dataType == 112) {
      type = client::kTypeLong;
      size = kLongBuffer;
    } else if (IsDateType(column.dataType)) {
      type = client::kTypeDate;
      // One byte more than the client reports, so a seven-byte date gets a buffer of eight.
      size = column.dataSize + 1;
    } else if (column.dataType == 23 || column.dataType == 24 || column.dataType == 113) {
      type = client::kTypeLongBinary;
      size = kLongBuffer;
    } else if (column.dataType == 96) {
      type = client::kTypeFixedChar;
      size = std::max<size_t>(column.dataSize, 1);
    } else {
      type = column.dataType == 15 || column.dataType == 95 || column.dataType == 114 ? client::kTypeLongVarBinary
                                                                                       : client::kTypeLongVarChar;
      // Buffer layout is a four-byte length, then the data. A column of 40 bytes gets a buffer of
      // 44 with 40 written in front; on a fetch the client puts the actual length there, and
      // TakeCell reads it back.
      const uint32_t room = static_cast<uint32_t>(std::min<size_t>(column.dataSize, kLongBuffer));
      size = kPrefix + room;
      define->buffer.assign(size, '\0');
      std::memcpy(define->buffer.data(), &room, kPrefix);
    }
    if (define->buffer.empty()) define->buffer.assign(size, '\0');
    // The client keeps the addresses of the buffer, indicator and lengths and writes to them on
    // each fetch. The OCIDefine lives on the heap, so this reference and those addresses hold even
    // when fDefines grows.
    OCIDefine& d = *define;
    fDefines.push_back(std::move(define));
    if (!Check([&] {
          return Call().OCIDefineByPos(fStatementHandle, &d.handle, fConnection->error,
                                       static_cast<client::ub4>(i + 1), d.buffer.data(),
                                       static_cast<client::sb4>(d.buffer.size()), type, &d.indicator,
                                       &d.returnedLength, &d.returnCode, client::kDefault);
        }))
      return kErrGeneral;
  }
  return 0;
}

// Needs the columns that DescribeAndDefine collected. Type 12 is reported as DATE, the raw types
// as VAR RAW and the remaining ones as CHAR; the count of columns is returned.
size_t OCIDataSource::DescribeColumns(ColumnCatalogArray& out) {
  for (const Column& column : fColumns) {
    ColumnDescription description;
    const std::string name(column.name != nullptr ? column.name : "",
                           column.name != nullptr ? column.nameLength : 0);
    description.SetName(name.c_str());
    const char* typeName = column.dataType == 12 ? "DATE" : IsRawType(column.dataType) ? "VAR RAW" : "CHAR";
    description.type = TypeCodeOfOracleType(typeName);
    description.size = column.dataSize;
    description.nullable = column.nullable != 0;
    out.Append(description);
  }
  return fColumns.size();
}

// Puts the column names into row 0 of the result array, widening it one column at a time where it
// is too narrow. Does nothing without a request or target, or for actions other than search and
// custom.
void OCIDataSource::BeforeFetch() {
  const TypeCode action = CurrentActionType();
  if (fRequest == nullptr || fResultTarget == nullptr || (action != zaf::kTypeSearch && action != zaf::kTypeCustom))
    return;
  for (size_t i = 0; i < fColumnNames.size(); ++i) {
    if (fResultTarget->GetColumns() < i + 1) fResultTarget->AddColumns(1);
    // The first cell that cannot be set is reported with its position and ends the work, so one
    // array does not give an error per column.
    if (fResultTarget->SetCell(0, i + 1, fColumnNames[i]) == variable::Array::kCellMissing) {
      ZoText detail;
      detail.Format("row = 0 col = %zu", i + 1);
      fRequest->AddError(kErrArraySubscript, detail.GetTextEx());
      return;
    }
  }
}

// Fetches a single row into the define buffers. Returns 0 for a row, kErrNoData at the end and
// another code for a failure.
int OCIDataSource::FetchOne() {
  if (fStatementHandle == nullptr || fConnection == nullptr) return kErrNotConnected;
  if (!Check([&] {
        return Call().OCIStmtFetch2(fStatementHandle, fConnection->error, 1, client::kDefault, 0, client::kDefault);
      }))
    return kErrGeneral;
  // Tested again after the fetch, because the next call reads the connection's error handle.
  if (fConnection == nullptr) return kErrGeneral;
  client::ub4 rows = 0;
  if (!Check([&] {
        return Call().OCIAttrGet(fStatementHandle, client::kHandleStatement, &rows, nullptr, client::kAttrRowsFetched,
                                 fConnection->error);
      }))
    return kErrGeneral;
  // The row count decides here, since a fetch that found nothing is not necessarily reported as a
  // failure.
  return rows == 0 ? kErrNoData : 0;
}

int OCIDataSource::FetchAll() {
  struct Limits {
    int32_t& start;
    int32_t& last;
    // The row range holds for one fetch of all rows; then no limit again.
    ~Limits() { start = last = 0; }
  } limits{fStartRow, fLastRow};
  if (FunctionCode() != client::kFunctionSelect) return 0;
  // Passes over the rows before the start row without handing them out: a start row of 3 fetches
  // and drops two. Running out of rows ends the skipping early, and an unset start row skips none.
  for (int32_t skip = fStartRow - 1; skip > 0; --skip) {
    if (FetchOne() != 0) break;
  }
  // The define buffers stay while the statement does: the client writes
  // into them on any further fetch.
  return DataSource::FetchAll();
}

int OCIDataSource::FetchRow() {
  // Rows counted from the first one handed out; an unset start row is the
  // first row.
  const int64_t first = std::max<int32_t>(fStartRow, 1);
  // The limit is the number of rows in the range. With start 3 and last 5 it is 5 - 3 + 1 = 3, so
  // a fCurrentRow of 4 gives kErrNoData without a fetch. A last row of 0 means no limit.
  if (fLastRow != 0 && static_cast<int64_t>(fCurrentRow) > fLastRow - first + 1) return kErrNoData;
  int rc = FetchOne();
  if (rc == 0) rc = DataSource::FetchRow();
  fColumnIndex = 0;
  return rc;
}

bool OCIDataSource::IsEndOfRow() {
  return fColumns.empty() || fColumnIndex < 0 || static_cast<size_t>(fColumnIndex) >= fColumns.size();
}

// Hands out the cells of the current row from left to right, one per call; FetchRow sets the index
// back to 0. TakeCell fills fColumnBuffer from the define buffer, then ConvertCell adjusts that
// text and its length.
int OCIDataSource::GetColumnData(size_t& length) {
  length = 0;
  if (fColumnIndex < 0 || static_cast<size_t>(fColumnIndex) >= fColumns.size() ||
      static_cast<size_t>(fColumnIndex) >= fDefines.size())
    return kErrGeneral;
  // The index moves on before the cell is read, so the next call takes the next column.
  const size_t index = static_cast<size_t>(fColumnIndex++);
  TakeCell(index, length);
  ConvertCell(index, length);
  return 0;
}

// Leaves the cell's bytes in fColumnBuffer and their count in length. How the buffer is read
// follows from the type chosen in DescribeAndDefine, so the two have to change together.
void OCIDataSource::TakeCell(size_t index, size_t& length) {
  OCIDefine& define = *fDefines[index];
  const Column& column = fColumns[index];
  fColumnBuffer.Clear();
  define.value.Clear();
  length = 0;
  if (define.indicator == -1 || define.buffer.empty()) return;  // NULL
  // The reported length is held to the buffer size, so a larger value cannot lead the copy past
  // the end.
  size_t bytes = std::min<size_t>(define.returnedLength, define.buffer.size());
  if (IsLongType(column.dataType)) {
    fColumnBuffer.Append(define.buffer.data(), bytes);
  } else if (IsDateType(column.dataType)) {
    // Oracle's seven bytes: century and year above 100, month, day, and
    // hour, minute and second above 1.
    const auto* b = reinterpret_cast<const unsigned char*>(define.buffer.data());
    std::tm t{};
    // Century and year bytes 120 and 124 stand for 2024: (120 - 100) * 100 + (124 - 100) - 1900 =
    // 124, counted from 1900 as std::tm wants it.
    t.tm_year = (b[0] - 100) * 100 + (b[1] - 100) - 1900;
    t.tm_mon = b[2] - 1;
    t.tm_mday = b[3];
    t.tm_hour = b[4] - 1;
    t.tm_min = b[5] - 1;
    t.tm_sec = b[6] - 1;
    // A negative value tells the C library that it is not known whether daylight saving time
    // applies.
    t.tm_isdst = -1;
    ZoText format;
    if (fRequest != nullptr) fRequest->GetTimestampFormat(format);
    // The built-in format serves when no request is attached.
    if (fRequest == nullptr && format.GetUsableDataSize() == 0) format = "%Y/%m/%d %H:%M:%S";
    const std::string text = FormatDateValue(t, format);
    fColumnBuffer = text.c_str();
    bytes = text.size();
    define.buffer[0] = '\0';
  } else if (column.dataType == 96) {
    fColumnBuffer.Append(define.buffer.data(), bytes);
    std::fill(define.buffer.begin(), define.buffer.end(), '\0');
  } else {
    uint32_t prefix = 0;
    if (define.buffer.size() >= kPrefix) std::memcpy(&prefix, define.buffer.data(), kPrefix);
    // In a buffer of 44 bytes at most 40 are taken, whatever the prefix says.
    bytes = std::min<size_t>(prefix, define.buffer.size() - kPrefix);
    fColumnBuffer.Append(define.buffer.data() + kPrefix, bytes);
    // Zeroed so that bytes and length of this row do not linger for the next fetch into the same
    // buffer.
    std::fill(define.buffer.begin(), define.buffer.end(), '\0');
  }
  length = bytes;
  // An indicator of -2 means truncated with the original length unknown, and a positive one is
  // that original length. The cell keeps its shortened data and the request gets an error record
  // beside it.
  if ((define.indicator == -2 || define.indicator > 0) && fRequest != nullptr) {
    const std::string name(column.name != nullptr ? column.name : "", column.name != nullptr ? column.nameLength : 0);
    TError record;
    record.errorClass = kErrorClassDBMS;
    if (define.indicator == -2) {
      record.message1.Format("Data was truncated for row %i, col %i (\"%s\") to %ld bytes.  The original length "
                             "could not be determined.",
                             static_cast<int>(fCurrentRow), static_cast<int>(index + 1), name.c_str(),
                             static_cast<long>(bytes));
    } else {
      record.message1.Format("Data was truncated for row %i, col %i (\"%s\") to %ld bytes.  The original length is "
                             "%ld bytes.",
                             static_cast<int>(fCurrentRow), static_cast<int>(index + 1), name.c_str(),
                             static_cast<long>(bytes), static_cast<long>(define.indicator));
    }
    fRequest->AddError(record);
  }
}

// Must follow TakeCell for the same index, as it works on the text left in fColumnBuffer.
void OCIDataSource::ConvertCell(size_t index, size_t& length) {
  const OCIDefine& define = *fDefines[index];
  if (define.indicator == -1) {
    length = 0;
    return;
  }
  const uint16_t type = fColumns[index].dataType;
  if (IsNumberType(type) && fRequest != nullptr && fRequest->DbDecimalChar().GetUsableDataSize() > 0) {
    // With a database decimal character of "." and a request character of ",", 3.5 becomes 3,5.
    // The length is taken anew because the two may differ in size.
    ZoText text(fColumnBuffer.GetTextEx(), length);
    text.ReplaceAll(fRequest->DbDecimalChar(), fRequest->DecimalChar());
    fColumnBuffer = text;
    length = text.GetUsableDataSize();
  }
  // One is added for every value that is not NULL, which keeps NULL apart from empty text: NULL
  // gives 0, an empty value 1 and "42" gives 3.
  length += 1;
}

}  // namespace quorvel::data_source::oci
