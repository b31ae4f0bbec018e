/*
 * Connects the tags to the request: include text comes through the application's files, and a
 * method parameter is checked against the class method call now running. Neither function keeps
 * state, and a missing collaborator gives a plain negative answer, not an error entry.
 */
#include "zml/tags/tag_hooks.h"

#include "request/application_files.h"
#include "request/request.h"
#include "request/request_application.h"
#include "resource/error_codes.h"

namespace quorvel::zml::tags {

// @INCLUDE and presentation actions read their files through the
// application's files, resolved below the request's web root.
int ReadIncludeFile(Request& request, const ZoText& name, ZoText& contents,
                    std::shared_ptr<const ParsedText>* form) {
  // Emptied first, so a holder that is used again never keeps an earlier file's form past a
  // failure.
  if (form != nullptr) form->reset();
  ApplicationFiles* files = request.GetApplication().GetApplicationFiles();
  if (files == nullptr) return kErrNotFound;
  ZoText path(name);
  return files->GetIncludeFile(path, contents, &request.Services(), form);
}

}  // namespace quorvel::zml::tags

#include "request/method_call_view.h"
#include "request/request.h"
#include "resource/error_codes.h"

namespace quorvel::zml::tags {

bool IsMethodParameter(Request& request, const ZoText& name, bool writable) {
  const MethodCallView* call = request.Actions().GetCurrentMethodCall();
  if (call == nullptr) return false;
  return writable ? call->IsWritableArgument(name) : call->IsReadableArgument(name);
}

}  // namespace quorvel::zml::tags
