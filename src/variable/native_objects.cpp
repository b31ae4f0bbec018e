#include "variable/native_objects.h"

#include <atomic>

namespace quorvel::variable {

namespace {
std::atomic<DocumentBridge*> g_documents{nullptr};
std::atomic<EmailBridge*> g_email{nullptr};
std::atomic<ObjectBridge*> g_objects{nullptr};
}  // namespace

void SetDocumentBridge(DocumentBridge* bridge) { g_documents.store(bridge); }
void SetEmailBridge(EmailBridge* bridge) { g_email.store(bridge); }
void SetObjectBridge(ObjectBridge* bridge) { g_objects.store(bridge); }
DocumentBridge* GetDocumentBridge() { return g_documents.load(); }
EmailBridge* GetEmailBridge() { return g_email.load(); }
ObjectBridge* GetObjectBridge() { return g_objects.load(); }

void ReleaseObjectVariable(Variable* variable) {
  if (ObjectBridge* bridge = GetObjectBridge()) bridge->OnObjectVariableReleased(variable);
}

}  // namespace quorvel::variable
