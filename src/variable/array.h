#pragma once
// The table variable: rows and columns of byte-string cells. Row 0 holds the
// column names, column 0 the row names; data are rows 1..rows, 1..columns.

#include <cstdint>
#include <vector>

#include "string/zo_data.h"
#include "variable/row_source.h"
#include "variable/variable.h"

namespace quorvel::variable {

class Array : public Variable, public RowSource {
public:
  // Cell statuses.
  enum : int { kCellDone = 1, kCellMissing = 3 };

  Array(const char* name, const char* userReference, VariableStore* owner, size_t rows,
        size_t columns);
  // A copy of the whole source (row and column -1) or of one row or column
  // of it (the variable store hands readers such copies).
  Array(const Array& src, int row, int column, bool copyFlags);
  Array(const Array& src, bool copyFlags) : Array(src, -1, -1, copyFlags) {}

  void Assign(const Variable& src, bool copyFlags) override;
  Variable* Clone(bool copyFlags, Variable* target = nullptr) const override;
  int GetType() const override { return kKindArray; }
  size_t GetSize() const override;
  bool GetDescription(ZoText& out) const override;
  const RowSource* GetRowSource() const override { return this; }
  size_t GetRowCount() const override { return rows_; }
  size_t GetColumnCount() const override { return columns_; }
  // Kind, name, rows, columns, flags, then every cell of row 0 to rows and
  // column 0 to columns as its length and its bytes.
  bool WriteDump(DumpStream& stream) const override;
  bool ReadDump(DumpStream& stream) override;

  size_t GetRows() const { return rows_; }
  size_t GetColumns() const { return columns_; }
  // Sets both counts and resizes the table.
  void SetDimensions(size_t rows, size_t columns);
  // Sizes the table to the counts; cells inside keep their bytes.
  void ResizeCells();

  const char* GetCellData(size_t row, size_t column) const;
  size_t GetCellLength(size_t row, size_t column) const;
  const ZoData* GetCell(size_t row, size_t column) const;
  // Clears out; false for a missing or empty cell.
  bool GetCellText(size_t row, size_t column, ZoText& out) const override;

  // Each returns 1, or 3 (nothing changed) when no cell is there.
  int SetCell(size_t row, size_t column, int value);
  int SetCell(size_t row, size_t column, const char* text);
  int SetCell(size_t row, size_t column, const ZoText& text);
  int SetCell(size_t row, size_t column, const Variable& scalar);
  int SetCell(size_t row, size_t column, const char* data, size_t len);

  // Copies the cells of src into this array: a row (column -1), a column
  // (row -1) or everything (both -1); 3 and nothing copied on a mismatch.
  int AssignCells(const Array& src, int row, int column, size_t srcColumn, size_t srcRow);

  bool AddRows(size_t n);
  bool AddColumns(size_t n);

  // Index of the first data column (row) whose header cell equals name
  // ignoring case; 0 when none, -1 for a null name.
  int FindColumn(const char* name) const override;
  int FindRow(const char* name) const;

  // rows|columns| then every cell as length|bytes, row by row.
  bool Serialize(ZoText& out) const;
  bool Deserialize(const ZoText& text);
  // <root><Row id="1"><name><![CDATA[value]]></name>...</Row>...</root>
  bool ToXml(const ZoText& root, ZoText& out) const;
  // The data rows with the given markup around rows and cells, each cell
  // encoded with an ENCODING code; null texts count as empty. False (out
  // unchanged) only when the output buffer cannot be had.
  bool ToDelimited(ZoText& out, const char* rowPrefix, const char* rowSuffix,
                   const char* rowSeparator, const char* cellPrefix, const char* cellSuffix,
                   const char* cellSeparator, int encoding) const;

private:
  ZoData* CellAt(size_t row, size_t column);

  std::vector<std::vector<ZoData>> cells_;
  size_t rows_ = 0;
  size_t columns_ = 0;
};

// Splits "name[subscript]" into its name and subscript (both cleared first).
void SplitSubscript(const ZoText& full, ZoText& name, ZoText& subscript);
// Reads "row,column" (numbers, "*" for all, or names looked up in array)
// into row and column; false when the subscript is not accepted.
bool ParseCellSubscript(const ZoText& subscript, const Array* array, int* row, int* column);

}  // namespace quorvel::variable
