// What a text stands for when a method checks the kind of an argument.
#include "request/request.h"
#include "variable/variable.h"
#include "variable/variable_store_service.h"

namespace quorvel {

int Request::GetValueKind(const ZoText& text) {
  if (!VariableStoreService::IsReference(text)) return 1;
  VariableStoreService* service = GetVariableService();
  variable::Variable* variable = service != nullptr ? service->ResolveReference(text, this) : nullptr;
  if (variable == nullptr) return 1;
  int kind = 1;
  switch (variable->GetType()) {
    case variable::kKindArray: kind = 2; break;
    case variable::kKindObject: kind = 3; break;
    case variable::kKindDocument: kind = 4; break;
    default: break;
  }
  variable::ReleaseVariable(variable);
  return kind;
}

}  // namespace quorvel
