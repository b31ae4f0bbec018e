#pragma once
// One frame of a request's row-loop stack: the array a loop tag walks, its
// row counter and the current column.
#include <cstddef>

namespace quorvel {

namespace variable {
class RowSource;
class Variable;
}  // namespace variable

struct RowsLoopFrame {
  // Given back when the frame goes.
  variable::Variable* variable = nullptr;
  // The rows of the variable; null for loops that walk no rows (@FOR,
  // @WHILE).
  const variable::RowSource* rows = nullptr;
  size_t counter = 0;
  size_t currentColumn = 0;
};

}  // namespace quorvel
