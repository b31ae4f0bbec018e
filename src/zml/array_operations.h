#pragma once
// What the array operations of the tag unit share: the sort keys of a COLS
// text and the row handle that the sorts, the removal of duplicates and the
// merges compare.

#include <cstddef>
#include <cstdint>

namespace quorvel {

class FCalc;

namespace variable {
class Array;
}

namespace zml {

// Sort types of a key; kAutomatic only while a COLS text is read.
enum SortType : int32_t { kSortAutomatic = 0, kSortAlpha = 1, kSortDict = 2, kSortNum = 3 };

struct SortKey {
  int32_t column = 0;     // a data column, 1 to the array's columns
  int32_t direction = 0;  // 0 ascending, 1 descending
  int32_t type = kSortAutomatic;
};

// What every row handle of one operation shares.
struct SortContext {
  size_t columns = 0;
  const SortKey* keys = nullptr;
  int32_t keyCount = 0;
  FCalc* calc = nullptr;
};

// One data row of an array, compared through the operation's sort keys.
// Cells are compared where they are kept; only the handles move.
class ArrayBuffer {
public:
  ArrayBuffer(const variable::Array* array, int64_t row, const SortContext* context)
      : array_(array), row_(row), context_(context) {}

  // Whether this row sorts before b by the keys in order, each in its own
  // direction; false for the same row of the same array.
  bool operator<(const ArrayBuffer& b) const;
  // Whether every key column holds equal cells (directions play no part).
  bool operator==(const ArrayBuffer& b) const;

  const variable::Array* GetArray() const { return array_; }
  int64_t GetRow() const { return row_; }

private:
  // The comparison of the two rows' cells in one key column: below 0, 0 or
  // above 0.
  int CompareColumn(const ArrayBuffer& b, const SortKey& key) const;

  const variable::Array* array_;
  int64_t row_;
  const SortContext* context_;
};

}  // namespace zml
}  // namespace quorvel
