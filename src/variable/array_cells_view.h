#pragma once
// An array variable as the document layer reads it (FromArray, the element
// tables), and as it hands it back to a store to write one cell.

#include <string_view>

#include "variable/array.h"
#include "xml/dom3/array_cells.h"

namespace quorvel::variable {

class ArrayCellsView : public xml::dom3::ArrayCells {
public:
  explicit ArrayCellsView(Array& array) : array_(array) {}

  size_t GetRowCount() const override { return array_.GetRows(); }
  size_t GetColumnCount() const override { return array_.GetColumns(); }
  std::string_view GetCell(size_t row, size_t column) const override {
    const ZoData* cell = array_.GetCell(row, column);
    if (cell == nullptr || cell->GetDataSize() == 0) return {};
    return {cell->GetData(), cell->GetDataSize()};
  }
  Array& GetArray() const { return array_; }

private:
  Array& array_;
};

}  // namespace quorvel::variable
