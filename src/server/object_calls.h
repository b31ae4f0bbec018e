#pragma once
// The objects that pages and actions reach (RequestObjects), over the
// server's object service and the method-call generator of the object
// actions.
#include "request/request_objects.h"

namespace quorvel::meta_object {
class MetaObjectService;
}

namespace quorvel::server {

class ObjectCalls : public RequestObjects {
 public:
  explicit ObjectCalls(meta_object::MetaObjectService& service) : service_(service) {}

  // Null while the service does not run.
  meta_object::Handler* CreateObjectInstance(const ZoText& name, const ZoText& scope,
                                             const CreateObjectRequest& record, Request* request) override;
  bool InvokeMethod(Request* request, meta_object::Handler* object, const ZoText& method,
                    meta_object::MethodType kind, const std::vector<ZoText>& arguments,
                    const std::vector<ZoText>& types, meta_object::type::Object** result,
                    const ZoText& label) override;
  variable::ReleaseCallback GetReleaseCallback() override;
  bool IsObjectAvailable(const char* identity) override;
  std::vector<HandlerListing> ListHandlers() override;

 private:
  meta_object::MetaObjectService& service_;
};

}  // namespace quorvel::server
