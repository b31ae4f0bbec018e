#pragma once
// The variable under which a scope keeps its script context.
#include "variable/instance_variable.h"

namespace quorvel {

struct JavaScriptContext;

namespace variable {

class JavaScriptCtxVariable : public InstanceVariable {
 public:
  JavaScriptCtxVariable(const char* name, const char* userReference, VariableStore* owner,
                        JavaScriptContext* context)
      : InstanceVariable(name, userReference, owner, context) {}
  JavaScriptCtxVariable(const JavaScriptCtxVariable& src, bool copyFlags)
      : InstanceVariable(src, copyFlags) {}

  Variable* Clone(bool copyFlags, Variable* target = nullptr) const override;
  int GetType() const override { return kKindScriptContext; }
  size_t GetSize() const override { return sizeof(JavaScriptCtxVariable); }
  bool GetDescription(ZoText& out) const override { return DescribeAs("JavaScript", out); }

  JavaScriptContext* GetContext() const { return static_cast<JavaScriptContext*>(GetObject()); }
};

// The release callback of a stored context variable: the last holder's
// release ends the context. It is not pooled: a scope's globals (one
// user's data, say) must never show in another scope.
void ReleaseJavaScriptContext(Variable* variable);

}  // namespace variable
}  // namespace quorvel
