/*
 * Holds a table of byte cells in which row 0 and column 0 are headers, so R rows and C columns
 * take R+1 by C+1 cells and data starts at index 1. The cell getters and setters share one bounds
 * check. Whole tables can be copied, written as length-prefixed text or to a dump stream and read
 * back, or exported as XML or delimited text. Two free functions split a reference into name and
 * subscript and turn the subscript into indexes, where -1 stands for all.
 */
#include "variable/array.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "codec/encode_decode.h"
#include "string/ascii_compare.h"
#include "variable/dump_stream.h"
#include "variable/scalar.h"

namespace quorvel::variable {

namespace {

constexpr size_t kBadLength = static_cast<size_t>(-1);

// The limit itself passes because index 0 is the header: with 3 rows, 0 to 3 are valid. Negative
// values fail before the cast could make them huge.
bool InRange(int index, size_t limit) { return index >= 0 && static_cast<size_t>(index) <= limit; }

}  // namespace

Array::Array(const char* name, const char* userReference, VariableStore* owner, size_t rows,
             size_t columns)
    : Variable(name, userReference, owner), rows_(rows), columns_(columns) {
  ResizeCells();
}

// Copies the whole table for row and column -1, or cuts out one line with its headers: column 2 of
// a 3x4 source gives a 3x1 table. A single index beyond the source copies no cells.
Array::Array(const Array& src, int row, int column, bool copyFlags)
    : Variable(src, copyFlags),
      rows_(row >= 0 ? 1 : src.rows_),
      columns_(column >= 0 ? 1 : src.columns_) {
  ResizeCells();
  if (InRange(column, src.columns_)) {
    for (size_t i = 0; i <= rows_ && i <= src.rows_; ++i) {
      cells_[i][0] = src.cells_[i][0];
      cells_[i][1] = src.cells_[i][static_cast<size_t>(column)];
    }
  } else if (InRange(row, src.rows_)) {
    for (size_t j = 0; j <= columns_ && j <= src.columns_; ++j) {
      cells_[0][j] = src.cells_[0][j];
      cells_[1][j] = src.cells_[static_cast<size_t>(row)][j];
    }
  } else if (row == -1 && column == -1) {
    cells_ = src.cells_;
  }
}

void Array::Assign(const Variable& src, bool copyFlags) {
  Variable::Assign(src, copyFlags);
  if (src.GetType() != kKindArray || &src == this) return;
  const auto& other = static_cast<const Array&>(src);
  // AssignCells refuses a whole-table copy between different sizes, so the size is matched first.
  if (other.rows_ != rows_ || other.columns_ != columns_) SetDimensions(other.rows_, other.columns_);
  AssignCells(other, -1, -1, 1, 1);
}

Variable* Array::Clone(bool copyFlags, Variable* target) const {
  return CloneAs<Array>(copyFlags, target);
}

size_t Array::GetSize() const {
  size_t total = 0;
  for (const auto& row : cells_) {
    for (const ZoData& cell : row) total += cell.GetDataSize();
  }
  return total;
}

bool Array::GetDescription(ZoText& out) const {
  out.Format("[Array:%dx%d]", static_cast<int>(rows_), static_cast<int>(columns_));
  return true;
}

void Array::SetDimensions(size_t rows, size_t columns) {
  rows_ = rows;
  columns_ = columns;
  ResizeCells();
}

// Gives each row columns_ + 1 cells. Cells inside both the old and the new size keep their
// contents; those outside are dropped, so shrinking loses data.
void Array::ResizeCells() {
  cells_.resize(rows_ + 1);
  for (auto& row : cells_) row.resize(columns_ + 1);
}

// Null outside the table; index 0 reaches the header cells. The pointer leads into the cell
// storage, so a later resize may invalidate it.
const ZoData* Array::GetCell(size_t row, size_t column) const {
  if (row > rows_ || column > columns_ || row >= cells_.size()) return nullptr;
  const auto& cells = cells_[row];
  if (column >= cells.size()) return nullptr;
  return &cells[column];
}

ZoData* Array::CellAt(size_t row, size_t column) {
  return const_cast<ZoData*>(static_cast<const Array*>(this)->GetCell(row, column));
}

const char* Array::GetCellData(size_t row, size_t column) const {
  const ZoData* cell = GetCell(row, column);
  return cell != nullptr ? cell->GetData() : nullptr;
}

size_t Array::GetCellLength(size_t row, size_t column) const {
  const ZoData* cell = GetCell(row, column);
  return cell != nullptr ? cell->GetDataSize() : 0;
}

bool Array::GetCellText(size_t row, size_t column, ZoText& out) const {
  out.Clear();
  const ZoData* cell = GetCell(row, column);
  if (cell == nullptr || cell->GetDataSize() == 0) return false;
  out.SetEqualTo(cell->GetData(), cell->GetDataSize(), 0);
  return true;
}

int Array::SetCell(size_t row, size_t column, int value) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%d", value);
  return SetCell(row, column, digits, static_cast<size_t>(n));
}

int Array::SetCell(size_t row, size_t column, const char* text) {
  return SetCell(row, column, text, text != nullptr ? std::strlen(text) : 0);
}

int Array::SetCell(size_t row, size_t column, const ZoText& text) {
  return SetCell(row, column, text.GetTextEx(), text.GetUsableDataSize());
}

// The kind is not checked before the cast, so the caller must pass a Scalar.
int Array::SetCell(size_t row, size_t column, const Variable& scalar) {
  const ZoData& value = static_cast<const Scalar&>(scalar).Value();
  return SetCell(row, column, value.GetData(), value.GetDataSize());
}

// The other overloads end here. Row 0 or column 0 sets a header; a position outside the table
// gives kCellMissing, and the table does not grow.
int Array::SetCell(size_t row, size_t column, const char* data, size_t len) {
  ZoData* cell = CellAt(row, column);
  if (cell == nullptr || len == kBadLength) return kCellMissing;
  if (len == 0 || data == nullptr)
    cell->Clear();
  else
    cell->SetEqualTo(data, len, len);
  return kCellDone;
}

// Copies one row, one column or the whole table, depending on which of row and column is -1. Sizes
// are checked before the first write, so a refused copy changes nothing. Row 2, column -1 and
// srcRow 1 put source row 1, with the column headers, into this table's row 2.
int Array::AssignCells(const Array& src, int row, int column, size_t srcColumn, size_t srcRow) {
  if (&src == this) return kCellDone;
  if (InRange(row, rows_) && column == -1) {
    if (src.columns_ != columns_ || src.rows_ < srcRow) return kCellMissing;
    const size_t r = static_cast<size_t>(row);
    for (size_t j = 0; j <= columns_; ++j) {
      cells_[0][j] = src.cells_[0][j];
      cells_[r][j] = src.cells_[srcRow][j];
    }
    return kCellDone;
  }
  if (row == -1 && InRange(column, columns_)) {
    if (src.rows_ != rows_ || src.columns_ < srcColumn) return kCellMissing;
    const size_t c = static_cast<size_t>(column);
    for (size_t i = 0; i <= rows_; ++i) {
      cells_[i][0] = src.cells_[i][0];
      cells_[i][c] = src.cells_[i][srcColumn];
    }
    return kCellDone;
  }
  if (row == -1 && column == -1) {
    if (src.rows_ != rows_ || src.columns_ != columns_) return kCellMissing;
    cells_ = src.cells_;
    return kCellDone;
  }
  return kCellMissing;
}

bool Array::AddRows(size_t n) {
  // Only the new rows need their cells: walking every row here made a
  // result read row by row cost the square of its length.
  const size_t kept = cells_.size();
  rows_ += n;
  cells_.resize(rows_ + 1);
  for (size_t r = kept; r < cells_.size(); ++r) cells_[r].resize(columns_ + 1);
  return true;
}

bool Array::AddColumns(size_t n) {
  columns_ += n;
  ResizeCells();
  return true;
}

namespace {

// Lengths are compared first, so Name does not match Names; _strnicmp then ignores case. An empty
// name matches an empty header without touching its data.
bool HeaderEquals(const ZoData& cell, const char* name, size_t len) {
  return cell.GetDataSize() == len && (len == 0 || _strnicmp(cell.GetData(), name, len) == 0);
}

}  // namespace

// Gives the first match from 1 on, 0 for none and -1 for a null name. Column 0 is skipped as it
// holds the row headers.
int Array::FindColumn(const char* name) const {
  if (name == nullptr) return -1;
  const size_t len = std::strlen(name);
  for (size_t i = 1; i <= columns_; ++i) {
    if (HeaderEquals(cells_[0][i], name, len)) return static_cast<int>(i);
  }
  return 0;
}

int Array::FindRow(const char* name) const {
  if (name == nullptr) return -1;
  const size_t len = std::strlen(name);
  for (size_t i = 1; i <= rows_; ++i) {
    if (HeaderEquals(cells_[i][0], name, len)) return static_cast<int>(i);
  }
  return 0;
}

// Writes rows|columns| and then length|bytes for each cell, row by row with the headers. The
// length prefix lets a value hold any byte, even the bar. A 1x1 table with column header Name and
// value Bob becomes 1|1|0|4|Name0|3|Bob.
bool Array::Serialize(ZoText& out) const {
  out.Clear();
  out.AppendFormat("%lu|%lu|", static_cast<unsigned long>(rows_),
                   static_cast<unsigned long>(columns_));
  for (const auto& row : cells_) {
    for (const ZoData& cell : row) {
      out.AppendFormat("%lu|", static_cast<unsigned long>(cell.GetDataSize()));
      if (cell.GetDataSize() > 0) out.Append(cell.GetData(), cell.GetDataSize());
    }
  }
  return true;
}

namespace {

// The unsigned decimal number at the start of [begin, end); 0 when none.
unsigned long long LeadingNumber(const char* begin, const char* end) {
  unsigned long long n = 0;
  for (const char* p = begin; p < end && *p >= '0' && *p <= '9'; ++p) {
    // Stops before n * 10 + 9 could overflow and gives the largest value, which the size and
    // length checks in Deserialize refuse.
    if (n > (ULLONG_MAX - 9) / 10) return ULLONG_MAX;
    n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  return n;
}

}  // namespace

// Dumps head, rows, columns and flags, then each cell as its length and raw bytes; ReadDump
// depends on this order.
bool Array::WriteDump(DumpStream& stream) const {
  if (!HasDumpableName()) return Variable::WriteDump(stream);
  if (!WriteDumpHead(stream, kKindArray) || !stream.WriteInt64(static_cast<long long>(rows_)) ||
      !stream.WriteInt64(static_cast<long long>(columns_)) || !stream.WriteUnsigned(GetFlags()))
    return false;
  for (const auto& row : cells_) {
    for (const ZoData& cell : row) {
      if (!stream.WriteInt64(static_cast<long long>(cell.GetDataSize())) ||
          !stream.Write(cell.GetData(), cell.GetDataSize()))
        return false;
    }
  }
  return true;
}

// Starts at the flags: the head and both sizes must have been read and the table sized before the
// call, because the loops fill exactly the cells that exist. A failure keeps the cells read so
// far.
bool Array::ReadDump(DumpStream& stream) {
  unsigned flags = 0;
  if (!stream.ReadUnsigned(&flags, '\n')) return false;
  SetFlags(flags & ~kFlagByReference);
  for (auto& row : cells_) {
    for (ZoData& cell : row) {
      long long length = 0;
      // A cell that cannot be read fails the load: the fields after it
      // would be read out of step.
      if (!stream.ReadInt64(&length, '\n')) return false;
      // Checked before the allocation, so a damaged length cannot ask for more memory than the
      // stream's bound.
      if (length < 0 || static_cast<uint64_t>(length) > stream.GetReadableBound())
        return stream.Fail("a cell's length does not fit the rest of the file");
      cell.Clear();
      if (length == 0) continue;
      const auto n = static_cast<size_t>(length);
      if (!cell.SetBufferSize(n)) return stream.Fail("no memory for a cell");
      if (!stream.ReadBytes(cell.GetData(), n)) return false;
      cell.SetUsableDataSize(n);
    }
  }
  return true;
}

// Reads the form Serialize writes. Once the sizes are accepted, a later failure returns false but
// leaves the table resized and partly filled.
bool Array::Deserialize(const ZoText& text) {
  const char* p = text.GetData();
  if (p == nullptr) return false;
  const char* end = p + text.GetUsableDataSize();
  const char* bar = static_cast<const char*>(std::memchr(p, '|', static_cast<size_t>(end - p)));
  if (bar == nullptr) return false;
  const unsigned long long rows = LeadingNumber(p, bar);
  p = bar + 1;
  bar = static_cast<const char*>(std::memchr(p, '|', static_cast<size_t>(end - p)));
  if (bar == nullptr) return false;
  const unsigned long long columns = LeadingNumber(p, bar);
  p = bar + 1;
  // Every cell takes at least "0|": a count that the text cannot hold is
  // refused before it allocates anything large.
  const unsigned long long room = static_cast<unsigned long long>(end - p) / 2;
  // With both counts below UINT32_MAX, the product of the two incremented counts fits in 64 bits.
  if (rows >= UINT32_MAX || columns >= UINT32_MAX) return false;
  const unsigned long long cells = (rows + 1) * (columns + 1);
  // A table of up to 65536 cells passes even when the text is too short, as it allocates little;
  // the loop below then fails at the missing bar.
  if (cells > room && cells > 65536) return false;
  SetDimensions(static_cast<size_t>(rows), static_cast<size_t>(columns));
  for (auto& row : cells_) {
    for (ZoData& cell : row) {
      bar = static_cast<const char*>(std::memchr(p, '|', static_cast<size_t>(end - p)));
      if (bar == nullptr) return false;
      const unsigned long long len = LeadingNumber(p, bar);
      p = bar + 1;
      if (len == 0) continue;
      // A length that runs past the text is refused rather than read beyond it.
      if (len > static_cast<unsigned long long>(end - p)) return false;
      cell.SetEqualTo(p, static_cast<size_t>(len), static_cast<size_t>(len));
      p += len;
    }
  }
  return true;
}

namespace {

// A value as CDATA content, cut at its first NUL; "]]>" inside is split so
// the section stays well-formed.
void AppendCdata(ZoText& out, const ZoData& cell) {
  const size_t len = cell.GetDataSize() > 0 ? strnlen(cell.GetData(), cell.GetDataSize()) : 0;
  out += "<![CDATA[";
  size_t start = 0;
  // The cut falls two bytes into the match, so a]]>b (match at i = 1) puts a]] into the first
  // section and >b into the second, and neither holds the whole terminator.
  for (size_t i = 0; i + 2 < len; ++i) {
    if (std::memcmp(cell.GetData() + i, "]]>", 3) == 0) {
      out.Append(cell.GetData() + start, i + 2 - start);
      out += "]]><![CDATA[";
      start = i + 2;
    }
  }
  if (len > start) out.Append(cell.GetData() + start, len - start);
  out += "]]>";
}

}  // namespace

bool Array::ToXml(const ZoText& root, ZoText& out) const {
  out.Clear();
  out.AppendFormat("<%s>", root.GetTextEx());
  for (size_t r = 1; r <= rows_; ++r) {
    out.AppendFormat("<Row id=\"%lu\">", static_cast<unsigned long>(r));
    for (size_t c = 1; c <= columns_; ++c) {
      const ZoData& header = cells_[0][c];
      ZoText name;
      if (header.GetDataSize() > 0) {
        name = ZoText(header.GetData(), header.GetDataSize());
        for (size_t i = 0; i < name.GetUsableDataSize(); ++i) {
          if (*name[i] == ' ') *name[i] = '_';
        }
      }
      if (name.GetUsableDataSize() == 0) name.Format("%s_%lu", "Column", static_cast<unsigned long>(c));
      out.AppendFormat("<%s>", name.GetTextEx());
      AppendCdata(out, cells_[r][c]);
      out.AppendFormat("</%s>", name.GetTextEx());
    }
    out += "</Row>";
  }
  out.AppendFormat("</%s>", root.GetTextEx());
  return true;
}

// Works in two passes: the first adds up the size, the second writes into a buffer of that size,
// so both must count the same pieces. Separators go only between items, null pieces count as
// empty, and header cells are left out.
bool Array::ToDelimited(ZoText& out, const char* rowPrefix, const char* rowSuffix,
                        const char* rowSeparator, const char* cellPrefix, const char* cellSuffix,
                        const char* cellSeparator, int encoding) const {
  auto length = [](const char* text) { return text != nullptr ? std::strlen(text) : 0; };
  auto encoded = [&](size_t r, size_t c, ZoText& cell) {
    const ZoData& data = cells_[r][c];
    if (data.GetDataSize() > 0)
      cell.SetEqualTo(data.GetData(), data.GetDataSize(), 0);
    else
      cell.Clear();
    // Encoding can change the length, which is why the first pass encodes each cell too instead of
    // adding raw sizes.
    codec::EncodeDecode(&cell).ApplyEncoding(encoding);
  };
  ZoText cell;
  size_t total = 0;
  for (size_t r = 1; r <= rows_; ++r) {
    total += length(rowPrefix) + length(rowSuffix) + (r < rows_ ? length(rowSeparator) : 0);
    for (size_t c = 1; c <= columns_; ++c) {
      encoded(r, c, cell);
      total += length(cellPrefix) + cell.GetUsableDataSize() + length(cellSuffix) +
               (c < columns_ ? length(cellSeparator) : 0);
    }
  }
  ZoText text;
  if (total == kBadLength || !text.SetBufferSize(total + 1)) return false;
  // Written straight into the block sized above: appending piece by piece
  // would give the block back and grow it again in small steps.
  char* block = text.GetData();
  size_t written = 0;
  auto put = [&](const char* piece, size_t n) {
    if (n == 0 || n > total - written) return;
    std::memcpy(block + written, piece, n);
    written += n;
  };
  auto append = [&](const char* piece) { put(piece, length(piece)); };
  for (size_t r = 1; r <= rows_; ++r) {
    append(rowPrefix);
    for (size_t c = 1; c <= columns_; ++c) {
      append(cellPrefix);
      encoded(r, c, cell);
      put(cell.GetTextEx(), cell.GetUsableDataSize());
      append(cellSuffix);
      if (c < columns_) append(cellSeparator);
    }
    append(rowSuffix);
    if (r < rows_) append(rowSeparator);
  }
  text.SetUsableDataSize(written);
  // Assigned only at the end, so out keeps its old value when the buffer cannot be made.
  out = text;
  return true;
}

// Cuts at the first [ and the last ], so inner brackets stay in the subscript: a[b[1]] gives a and
// b[1]. Text behind the last ] is dropped. Without a bracket pair, name is the whole text and
// subscript is empty.
void SplitSubscript(const ZoText& full, ZoText& name, ZoText& subscript) {
  name.Clear();
  subscript.Clear();
  const size_t len = full.GetUsableDataSize();
  if (len == 0) return;
  const char* text = full.GetTextEx();
  const char* open = static_cast<const char*>(std::memchr(text, '[', len));
  const char* close = nullptr;
  for (size_t i = len; i > 0; --i) {
    if (text[i - 1] == ']') {
      close = text + i - 1;
      break;
    }
  }
  // A ']' before the first '[' encloses nothing: no subscript.
  if (open == nullptr || close == nullptr || close < open) {
    name = full;
    return;
  }
  name = ZoText(text, static_cast<size_t>(open - text));
  subscript = ZoText(open + 1, static_cast<size_t>(close - open - 1));
}

namespace {

bool IsPieceBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cuts the blanks around a piece [begin, end) of a cell subscript.
void TrimPiece(const char*& begin, const char*& end) {
  while (begin < end && IsPieceBlank(*begin)) ++begin;
  while (end > begin && IsPieceBlank(end[-1])) --end;
}

// Index of one piece; false when the piece is not accepted. Cell reads
// parse a subscript each time, so a short piece is terminated on the stack.
bool PieceIndex(const char* begin, const char* end, const Array* array, bool isRow, int* index) {
  char shortPiece[32];
  std::string longPiece;
  const size_t length = static_cast<size_t>(end - begin);
  const char* text = shortPiece;
  if (length < sizeof shortPiece) {
    std::memcpy(shortPiece, begin, length);
    shortPiece[length] = 0;
  } else {
    longPiece.assign(begin, length);
    text = longPiece.c_str();
  }
  if (std::strcmp(text, "*") == 0) {
    *index = -1;
    return true;
  }
  char* stop = nullptr;
  errno = 0;
  long number = std::strtol(text, &stop, 10);
  // Clamped before narrowing to int, so a huge number stays out of range instead of wrapping to a
  // valid index.
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  // A number counts only when it fills the whole piece: 3x goes on to the name look-up, while 0 is
  // accepted and addresses the header.
  if (stop != text && *stop == 0) {
    *index = static_cast<int>(number);
    return true;
  }
  // With no array to search, the leading number is taken: 3x gives 3 and a plain name gives 0.
  if (array == nullptr) {
    *index = static_cast<int>(number);
    return true;
  }
  // A name that matches no row or column would address the header cells;
  // such a subscript is refused instead.
  const int found = isRow ? array->FindRow(text) : array->FindColumn(text);
  if (found == 0) return false;
  *index = found;
  return true;
}

}  // namespace

// Accepts two non-empty pieces around a single comma. If Name heads column 2, "*, Name" gives row
// -1 and column 2. Both outputs stay -1 when a piece is missing or refused.
bool ParseCellSubscript(const ZoText& subscript, const Array* array, int* row, int* column) {
  *row = -1;
  *column = -1;
  const char* text = subscript.GetTextEx();
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr || std::strchr(comma + 1, ',') != nullptr) return false;
  const char* rowBegin = text;
  const char* rowEnd = comma;
  const char* columnBegin = comma + 1;
  const char* columnEnd = columnBegin + std::strlen(columnBegin);
  TrimPiece(rowBegin, rowEnd);
  TrimPiece(columnBegin, columnEnd);
  if (rowBegin == rowEnd || columnBegin == columnEnd) return false;
  int r = -1;
  int c = -1;
  if (!PieceIndex(rowBegin, rowEnd, array, true, &r) || !PieceIndex(columnBegin, columnEnd, array, false, &c))
    return false;
  *row = r;
  *column = c;
  // An index below -1 is stored but reported as false; the upper limit is not checked here, so the
  // caller's cell access has to do it.
  return r >= -1 && c >= -1;
}

}  // namespace quorvel::variable
