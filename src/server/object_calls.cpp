#include "server/object_calls.h"

#include "meta_object/service/meta_object_service.h"
#include "string/wide_string.h"
#include "zaf/actions/object/call_method_action.h"

namespace quorvel::server {

meta_object::Handler* ObjectCalls::CreateObjectInstance(const ZoText& name, const ZoText& scope,
                                                        const CreateObjectRequest& record, Request* request) {
  if (!service_.IsRunning()) return nullptr;
  return service_.CreateObjectInstance(name, scope, record, request);
}

bool ObjectCalls::InvokeMethod(Request* request, meta_object::Handler* object, const ZoText& method,
                               meta_object::MethodType kind, const std::vector<ZoText>& arguments,
                               const std::vector<ZoText>& types, meta_object::type::Object** result,
                               const ZoText& label) {
  zaf::actions::CallMethodAction::Generator call(request, nullptr);
  return call.InvokeMethod(object, WideString(method.GetTextEx()), kind, arguments, types, result, label);
}

variable::ReleaseCallback ObjectCalls::GetReleaseCallback() {
  return &meta_object::MetaObjectService::OnObjectVariableReleased;
}

}  // namespace quorvel::server
