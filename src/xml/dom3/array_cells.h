#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::xml::dom3 {

// What the DOM operations need of an array variable. Row 0 holds the column
// names; data rows and columns count from 1. The variable layer implements it.
class ArrayCells {
public:
  virtual ~ArrayCells() = default;
  virtual size_t GetRowCount() const = 0;     // data rows
  virtual size_t GetColumnCount() const = 0;
  // The cell's characters; an empty cell has none.
  virtual std::string_view GetCell(size_t row, size_t column) const = 0;
};

// The variable store's cell operation, which writes one cell of an array
// variable under the variable's lock. The variable layer implements it.
class ArrayCellStore {
public:
  virtual ~ArrayCellStore() = default;
  // 1 stored, 3 when the variable is not an array, 7 when it cannot be found.
  virtual int StoreArrayCell(ArrayCells* array, size_t row, size_t column,
                             const char* characters, size_t length) = 0;
};

}  // namespace quorvel::xml::dom3
