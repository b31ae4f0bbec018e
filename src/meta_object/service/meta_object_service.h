#pragma once
// The server service that owns the object layer's life: at start it loads
// the handler plug-ins, on
// every maintenance pass it releases objects whose variables went away and
// lets the registry do its idle work, and at stop it unloads everything.
// It also creates the objects that scripts bind to variables (through
// RequestObjects, which the server implements over it).
#include <functional>
#include <list>
#include <memory>

#include "meta_object/handler.h"
#include "meta_object/info.h"
#include "meta_object/server.h"
#include "meta_object/types.h"
#include "request/request_objects.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "system/service.h"
#include "variable/variable_attributes.h"

namespace quorvel {
class Request;
namespace variable {
class Variable;
}
}  // namespace quorvel

namespace quorvel::meta_object {

// The attributes of a variable that holds a created object: the address
// requested when the variable is released.
class TCreateObjectVariableInfo : public variable::VariableAttributes {
 public:
  TCreateObjectVariableInfo() = default;
  TCreateObjectVariableInfo(const TCreateObjectVariableInfo&) = default;

  int GetType() const override { return kCreateObject; }
  VariableAttributes& Assign(const VariableAttributes& other) override;
  VariableAttributes* NewEmpty() const override;
  VariableAttributes* Clone() const override;

  ZoText expiryUrl;
};

class MetaObjectService : public Service {
 public:
  // What the service asks of the server: whether an object of a handler
  // type and handler data may be created, and the request of an object's
  // expiry address (request may be null).
  struct ServerHooks {
    std::function<bool(const info::SecurityInfo& object)> isObjectAllowed;
    std::function<void(const ZoText& url, Request* request)> requestExpiryUrl;
    // A request of the service's own, for releases on threads that run
    // none (the class files' On_Destroy needs one); may give null.
    std::function<std::unique_ptr<Request>()> makeRequestContext;
  };

  explicit MetaObjectService(ServerHooks hooks);
  ~MetaObjectService() override;

  // Loads the plug-ins of handlers.ini (the server registers the built-in
  // class-file handler after them); false when the service lock cannot be
  // made.
  bool Initialize() override;
  // Releases what is queued and unloads the plug-ins.
  bool Deinitialize() override;
  // Releases what is queued, then the registry's idle work; true.
  bool DoMaintenance() override;

  // Creates the object of the record and, for a non-empty name, stores it
  // in that variable. The object holds one reference for the caller; null
  // after the errors were recorded on the request.
  Handler* CreateObjectInstance(const ZoText& name, const ZoText& scope, const CreateObjectRequest& record,
                                Request* request);

  // Gives one reference back: at once on a thread that runs a request,
  // otherwise at the next maintenance pass.
  void DeferRelease(Handler* object);
  void ProcessReleaseQueue();
  size_t GetQueuedCount();

  // The release callback of the object variables this service makes.
  static void OnObjectVariableReleased(variable::Variable* variable);
  // The security check published to the handlers.
  static bool CheckObjectSecurity(info::SecurityInfo* object);

  // Between the start and the stop of this service.
  bool IsRunning() const;

  // The registry of the object handlers this service loads and serves.
  Server& GetServer() { return server_; }

 private:
  static void ReleaseNow(Handler* object);

  ServerHooks hooks_;
  Server server_;
  Mutex queueLock_{Mutex::Private};
  std::list<Handler*> releaseQueue_;
};

// Whether an object's expiry address may be requested: http or https to
// this machine (a loopback address or "localhost") or to one of the hosts
// listed in allowedHosts (separated by ",", ";" or blanks, any case).
bool IsExpiryUrlAllowed(const ZoText& url, const ZoText& allowedHosts);

}  // namespace quorvel::meta_object
