/*
 * Chooses how an object variable lets go of its object: through the application's object service
 * when there is one, otherwise by a local function that releases the handler directly.
 */
#include "request/request_objects.h"

#include "meta_object/handler.h"
#include "request/request.h"
#include "request/request_application.h"
#include "variable/instance_variable.h"

namespace quorvel {

namespace {

// Without an object service nothing defers or watches the release.
void ReleaseObjectAtOnce(variable::Variable* variable) {
  // The kind must be tested before the static_cast, which checks nothing.
  if (variable == nullptr || variable->GetType() != variable::kKindObject) return;
  if (meta_object::Handler* object = static_cast<variable::MetaObjectVariable*>(variable)->GetHandler()) {
    object->Release();
  }
}

}  // namespace

variable::ReleaseCallback ObjectReleaseCallback(Request& request) {
  RequestObjects* objects = request.GetApplication().GetObjects();
  return objects != nullptr ? objects->GetReleaseCallback() : &ReleaseObjectAtOnce;
}

}  // namespace quorvel
