#pragma once
// One frame of a request's row-loop stack: the array a loop tag walks, its
// row counter and the current column.
#include <cstddef>

namespace quorvel {

namespace variable {
class Variable;
}

struct RowsLoopFrame {
  // Given back when the frame goes.
  variable::Variable* variable = nullptr;
  size_t counter = 0;
  size_t currentColumn = 0;
};

}  // namespace quorvel
