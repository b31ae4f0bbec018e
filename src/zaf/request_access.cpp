/*
 * Passes calls on to the request or its variable service, and gives a neutral answer when the
 * request is null: a count or level of 0, an empty text, or nothing done. Making a unique key
 * needs no request.
 */
#include "zaf/request_access.h"

#include "request/request.h"
#include "resource/error_codes.h"
#include "request/request_application.h"
#include "variable/variable_store_service.h"

namespace quorvel::zaf {

void RecordError(Request* request, int code, const char* detail) {
  if (request) request->AddError(code, detail);
}

size_t ErrorCount(Request* request) { return request ? request->GetErrorCount() : 0; }

bool HasErrors(Request* request) { return ErrorCount(request) > 0; }

void NewUniqueKey(ZoText& out) { GenerateUniqueKey(out, nullptr, nullptr); }

// out is cleared before the lookup, so name and scope must not be the same object as out.
int ReadVariableText(Request* request, const ZoText& name, const ZoText& scope, ZoText& out) {
  out.Clear();
  VariableStoreService* service = request ? request->GetVariableService() : nullptr;
  // A null request and a request without a variable service both look to the caller like a missing
  // variable.
  return service ? service->GetVariableText(request, name, scope, out) : kErrNotFound;
}

int AssignVariableText(Request* request, const ZoText& name, const ZoText& scope, const ZoText& text) {
  VariableStoreService* service = request ? request->GetVariableService() : nullptr;
  return service ? service->AssignFromText(request, name, scope, text) : kErrNotFound;
}

int DebugLevel(Request* request) { return request ? request->GetDebugLevel() : 0; }

void WriteDebugLine(Request* request, const ZoText& line) {
  if (request) request->WriteDebugLog(line, 1, false);
}

void ReadFeatureSwitch(Request* request, const ZoText& name, ZoText& out) {
  out.Clear();
  if (request) request->GetFeatureSwitch(name, out);
}

// When this is false, lookups of stored files return null without searching.
bool HasApplicationFiles(Request* request) {
  return request != nullptr && request->GetApplication().GetApplicationFiles() != nullptr;
}

}  // namespace quorvel::zaf
