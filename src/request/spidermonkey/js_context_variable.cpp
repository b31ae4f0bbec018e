/*
 * Clones variables that hold a script context, and on release passes the context to the pool's
 * Discard, ignoring a null variable, one of another kind or an empty one.
 */
#include "request/spidermonkey/js_context_variable.h"

#include "request/spidermonkey/js_runtime.h"

namespace quorvel::variable {

Variable* JavaScriptCtxVariable::Clone(bool copyFlags, Variable* target) const {
  return CloneAs<JavaScriptCtxVariable>(copyFlags, target);
}

void ReleaseJavaScriptContext(Variable* variable) {
  if (variable == nullptr || variable->GetType() != kKindScriptContext) return;
  JavaScriptContext* context = static_cast<JavaScriptCtxVariable*>(variable)->GetContext();
  if (context != nullptr) JavaScriptContextPool::Get().Discard(context);
}

}  // namespace quorvel::variable
