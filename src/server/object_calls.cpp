/*
 * Forwards the object calls of a request to the server's object service, and method calls to a
 * generator built anew for each call. Creation is gated on the service running. The handler
 * listing is copied out of records borrowed from the server, which are handed back before it
 * returns. The class holds nothing but a reference to the service, so the service must outlive it.
 */
#include "server/object_calls.h"

#include <list>

#include "meta_object/server.h"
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

bool ObjectCalls::IsObjectAvailable(const char* identity) {
  return service_.GetServer().IsObjectAvailable(identity);
}

std::vector<RequestObjects::HandlerListing> ObjectCalls::ListHandlers() {
  meta_object::Server& server = service_.GetServer();
  std::list<meta_object::Handler::EnumInfo*> handlers;
  server.GetHandlerList(handlers);
  std::vector<HandlerListing> listing;
  listing.reserve(handlers.size());
  for (const meta_object::Handler::EnumInfo* handler : handlers)
    listing.push_back({handler->shortName, handler->type, handler->serverPath});
  // The loop above reads through pointers the server handed out, so the release has to come after
  // it and before the list goes out of scope.
  server.ReleaseHandlerList(handlers);
  return listing;
}

}  // namespace quorvel::server
