#pragma once
// The rows that a row loop walks: data rows 1 to GetRowCount(), columns 1
// to GetColumnCount(), row 0 holding the column names and column 0 the row
// names. Arrays provide it; any other source of rows (a database result
// read as it is walked) can provide it too, reached through the variable
// that holds it (Variable::GetRowSource), without the tag engine knowing
// where the rows come from.

#include <cstddef>

#include "string/zo_text.h"

namespace quorvel::variable {

class RowSource {
public:
  virtual ~RowSource() = default;

  virtual size_t GetRowCount() const = 0;
  virtual size_t GetColumnCount() const = 0;
  // The bytes of one cell (NUL bytes included); false, out empty, for an
  // empty cell or one outside the rows and columns.
  virtual bool GetCellText(size_t row, size_t column, ZoText& out) const = 0;
  // The first data column whose name equals name ignoring case; 0 when
  // none, -1 for a null name.
  virtual int FindColumn(const char* name) const = 0;
};

}  // namespace quorvel::variable
