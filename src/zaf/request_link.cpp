/*
 * Answers request calls through one process-wide RequestLink instead of calling the request
 * directly. SetRequestLink has to install the link first; until then counts and levels are 0,
 * texts come back empty, variable calls fail and files are null. Most functions also need a
 * request, and treat a null one like a missing link.
 */
#include "zaf/request_link.h"

#include <atomic>

namespace quorvel::zaf {

namespace {
// The pointer is not owned. Being atomic it can be swapped while other threads read it, but a link
// must stay alive until calls already using it have returned.
std::atomic<RequestLink*> g_link{nullptr};
}

void SetRequestLink(RequestLink* link) { g_link.store(link); }
RequestLink* GetRequestLink() { return g_link.load(); }

void RecordError(Request* request, int code, const char* detail) {
  // The pointer is loaded once into a local, so the test and the call use the same link even if
  // another is set in between.
  RequestLink* link = GetRequestLink();
  if (link && request) link->AddError(*request, code, detail);
}

size_t ErrorCount(Request* request) {
  RequestLink* link = GetRequestLink();
  return link && request ? link->GetErrorCount(*request) : 0;
}

bool HasErrors(Request* request) { return ErrorCount(request) > 0; }

void NewUniqueKey(ZoText& out) {
  out.Clear();
  // Without a link the key stays empty.
  if (RequestLink* link = GetRequestLink()) link->GenerateUniqueKey(out);
}

void SubstituteMetaTags(Request* request, ZoText& text, bool script) {
  RequestLink* link = GetRequestLink();
  if (link && request) link->SubstituteMetaTags(*request, text, script);
}

int Calculate(Request* request, ZoText& expression) {
  RequestLink* link = GetRequestLink();
  if (!link || !request) {
    // Nothing can evaluate the expression: it fails like a bad one.
    expression = "0";
    return -1;
  }
  return link->Calculate(*request, expression);
}

int ReadVariableText(Request* request, const ZoText& name, const ZoText& scope, ZoText& out) {
  out.Clear();
  RequestLink* link = GetRequestLink();
  // -2 is also the code for a variable that does not exist.
  return link && request ? link->GetVariableText(*request, name, scope, out) : -2;
}

int AssignVariableText(Request* request, const ZoText& name, const ZoText& scope, const ZoText& text) {
  RequestLink* link = GetRequestLink();
  return link && request ? link->AssignFromText(*request, name, scope, text) : -2;
}

int DebugLevel(Request* request) {
  RequestLink* link = GetRequestLink();
  return link && request ? link->GetDebugLevel(*request) : 0;
}

void WriteDebugLine(Request* request, const ZoText& line) {
  RequestLink* link = GetRequestLink();
  if (link && request) link->WriteDebugLog(*request, line);
}

void ReadFeatureSwitch(Request* request, const ZoText& name, ZoText& out) {
  out.Clear();
  RequestLink* link = GetRequestLink();
  if (link && request) link->GetFeatureSwitch(*request, name, out);
}

std::shared_ptr<ActionFile> ObtainApplicationFile(Request* request, const ZoText& path, ZoText& resolved) {
  resolved.Clear();
  RequestLink* link = GetRequestLink();
  // The request is passed on even when null, so the link has to cope with that.
  return link ? link->GetApplicationFile(request, path, resolved) : nullptr;
}

bool ProcessHasApplication() {
  RequestLink* link = GetRequestLink();
  return link && link->HasApplication();
}

}  // namespace quorvel::zaf
