// The evaluator's ties to the request: errors and array references.

#include <string>

#include "request/request.h"
#include "variable/array.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zml/calc.h"

namespace quorvel {

// Gives null if there is no request, service or variable, or if the variable is not an array. A
// variable that is returned must be given back through ReleaseArray.
variable::Variable* FCalc::ResolveArray(const char* reference, size_t length) {
  if (request_ == nullptr || reference == nullptr) return nullptr;
  VariableStoreService* service = request_->GetVariableService();
  if (service == nullptr) return nullptr;
  // The reference is part of a longer text, so its length is cut out into a terminated copy.
  const ZoText text(std::string(reference, length).c_str());
  variable::Variable* found = service->ResolveReference(text, request_);
  if (found != nullptr && found->GetType() != variable::kKindArray) {
    // The caller never sees this variable, so it is released here.
    ReleaseVariable(found);
    return nullptr;
  }
  return found;
}

void FCalc::ReleaseArray(variable::Variable* array) { ReleaseVariable(array); }

void FCalc::RecordError(const std::string& message) {
  if (request_ != nullptr) request_->AddError(kEvaluationError, message.c_str());
}

}  // namespace quorvel
