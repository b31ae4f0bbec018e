// The evaluator's ties to the request: errors and array references.

#include "variable/variable_store.h"
#include "zml/calc.h"

namespace quorvel {

variable::Variable* FCalc::ResolveArray(const char*, size_t) {
  // Resolved through the request's variable store service once the request lands.
  return nullptr;
}

void FCalc::ReleaseArray(variable::Variable* array) { variable::ReleaseVariable(array); }

void FCalc::RecordError(const std::string&) {}

}  // namespace quorvel
