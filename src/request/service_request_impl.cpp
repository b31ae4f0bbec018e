/*
 * Adapts a Request to the ServiceRequest interface, so services can work without knowing the
 * request class. Most calls go straight to the wrapped request. The others reach through it to the
 * template engine, the variable service, the actions or the current run, and check for null where
 * that part may be absent. RequestOf goes the opposite way, from the interface back to the wrapped
 * request.
 */
#include "request/service_request_impl.h"

#include "request/action_run_view.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/template_engine.h"
#include "resource/error_codes.h"
#include "variable/variable_store_service.h"

namespace quorvel {

void RequestServices::GetRequestAttribute(int index, ZoText& out) {
  request_.GetRequestAttribute(index, out);
}
void RequestServices::GetUserReference(ZoText& out) { request_.GetUserReference(out); }
long RequestServices::GetThreadId() { return request_.GetThreadId(); }
bool RequestServices::GetTimer(const char* name, unsigned* start) {
  return request_.GetTimer(name, start);
}

int RequestServices::GetDebugLevel() { return request_.GetDebugLevel(); }
void RequestServices::WriteDebugLog(const ZoText& line, int level, bool forced) {
  request_.WriteDebugLog(line, level, forced);
}
void RequestServices::AddError(int code, const char* detail) { request_.AddError(code, detail); }
size_t RequestServices::GetErrorCount() { return request_.GetErrorCount(); }

bool RequestServices::HasConnection() { return request_.HasConnection(); }
bool RequestServices::GetNetworkFile(const ZoText& path, ZoData& contents) {
  return request_.GetNetworkFile(path, contents);
}
void RequestServices::GetClientName(ZoText& out) { request_.GetClientName(out); }
void RequestServices::GetWebRoot(ZoText& out) { request_.GetWebRoot(out); }
void RequestServices::GetDomain(ZoText& out) { request_.GetDomain(out); }
void RequestServices::GetCurrentDirectory(ZoText& out) { request_.GetCurrentDirectory(out); }
void RequestServices::GetVirtualDirectoryPrefix(ZoText& out) {
  request_.GetVirtualDirectoryPrefix(out);
}
void RequestServices::GetBaseDirectory(ZoText& out) { request_.GetBaseDirectory(out); }
void RequestServices::GetTimestampFormat(ZoText& out) { request_.GetTimestampFormat(out); }

void RequestServices::SubstituteMetaTags(ZoText& text, const MetaTagPass& pass) {
  // Without a template engine the text stays as it was, tags included, and no error is recorded.
  if (TemplateEngine* engine = request_.GetApplication().GetTemplateEngine()) {
    // The pass is copied field by field into the engine's own options type, so a field added to
    // MetaTagPass has no effect until it is copied here too.
    MetaTagPassOptions options;
    options.htmlEncode = pass.htmlEncode;
    options.neutraliseRequestText = pass.neutraliseRequestText;
    options.showVariables = pass.showVariables;
    options.parsedForm = pass.parsedForm;
    engine->SubstitutePass(request_, text, options);
  }
}

int RequestServices::GetVariableText(const ZoText& name, ZoText& out) {
  // Cleared first, so a caller that ignores the return code does not read an older value when
  // there is no variable service.
  out.Clear();
  VariableStoreService* service = request_.GetVariableService();
  if (service == nullptr) return kErrNotFound;
  return service->GetVariableText(&request_, name, ZoText(), out);
}

bool RequestServices::IsWebServiceCall() { return request_.Actions().IsWebServiceRequest(); }
bool RequestServices::IsClassMethodCall() {
  // The method call view is present only during such a call, so the pointer itself serves as the
  // flag.
  return request_.Actions().GetCurrentMethodCall() != nullptr;
}
void RequestServices::SetNextAction(zaf::ActionNode* action) { request_.SetNextAction(action); }
void RequestServices::GetDefaultErrorText(ZoText& out) { request_.GetErrorPageTemplate(out); }

ApplicationFile* RequestServices::GetCurrentActionFile() {
  ActionRunView* run = request_.GetActionRun();
  // Null when no action run exists, so callers must be ready for a request without a current file.
  return run != nullptr ? run->GetCurrentFile() : nullptr;
}

Request* RequestOf(ServiceRequest* request) {
  // The cast yields null for a null pointer and for another implementation of the interface, such
  // as one used in a test. Callers must check the result before they use the request.
  auto* services = dynamic_cast<RequestServices*>(request);
  return services != nullptr ? &services->GetRequest() : nullptr;
}

}  // namespace quorvel
