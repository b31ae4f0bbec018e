/*
 * Creates handler objects for scripts, ties them to variables and gives their references back when
 * those variables go away. CreateObjectInstance asks the registry for an object, has it created
 * and, when a name is given, stores it with the release callback. That callback may request an
 * expiry address and then passes the object to DeferRelease, which releases it at once or queues
 * it for a thread that runs no request. Maintenance passes and the stop empty the queue. Static
 * callbacks find the service through one process-wide pointer, set while it runs.
 */
#include "meta_object/service/meta_object_service.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "meta_object/server.h"
#include "request/request.h"
#include "string/ascii_compare.h"
#include "system/event_log.h"
#include "variable/instance_variable.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"

namespace quorvel::meta_object {

namespace {

// The static callbacks receive no service pointer, so they look here; null means that no service
// is running, and each of them handles that case.
std::atomic<MetaObjectService*> g_running{nullptr};

// Binds a request to the calling thread for a while and puts the previous
// binding back.
class RequestBinding {
 public:
  // The old binding is read in the initializer, before the body replaces it; the destructor
  // restores it on an exception too.
  explicit RequestBinding(Request* request) : previous_(GetCurrentRequest()) { BindCurrentRequest(request); }
  ~RequestBinding() { BindCurrentRequest(previous_); }
  RequestBinding(const RequestBinding&) = delete;
  RequestBinding& operator=(const RequestBinding&) = delete;

 private:
  Request* previous_;
};

}  // namespace

// ---- TCreateObjectVariableInfo ----

variable::VariableAttributes& TCreateObjectVariableInfo::Assign(const VariableAttributes& other) {
  // The type tag is tested before the downcast; attributes of another kind leave expiryUrl as it
  // was.
  if (other.GetType() == kCreateObject) expiryUrl = static_cast<const TCreateObjectVariableInfo&>(other).expiryUrl;
  return *this;
}

// The result is null when memory runs out, as it is for Clone.
variable::VariableAttributes* TCreateObjectVariableInfo::NewEmpty() const {
  return new (std::nothrow) TCreateObjectVariableInfo();
}

variable::VariableAttributes* TCreateObjectVariableInfo::Clone() const {
  return new (std::nothrow) TCreateObjectVariableInfo(*this);
}

// ---- life ----

MetaObjectService::MetaObjectService(ServerHooks hooks) : hooks_(std::move(hooks)) {}

MetaObjectService::~MetaObjectService() {
  // The exchange clears the pointer only if it still names this object, so destroying one service
  // cannot unpublish another. A failed exchange writes into its first argument, hence the local
  // copy.
  MetaObjectService* self = this;
  g_running.compare_exchange_strong(self, nullptr);
  queueLock_.Destroy();
}

bool MetaObjectService::IsRunning() const { return g_running.load() == this; }

bool MetaObjectService::Initialize() {
  if (!Service::Initialize()) return false;
  // Published before the plug-ins load, because CheckObjectSecurity refuses every object while
  // this pointer is null.
  g_running.store(this);
  Environment environment;
  environment.securityCheck = &MetaObjectService::CheckObjectSecurity;
  server_.Initialize(environment);
  return true;
}

bool MetaObjectService::Deinitialize() {
  // The queue goes first, so that waiting references are given back while the plug-ins are still
  // loaded and the callbacks still find the service.
  ProcessReleaseQueue();
  server_.CleanUp();
  g_running.store(nullptr);
  return Service::Deinitialize();
}

bool MetaObjectService::DoMaintenance() {
  // Releasing before the idle work lets the registry collect, in this same pass, objects whose
  // count has just fallen to 0.
  ProcessReleaseQueue();
  server_.ProcessIdle();
  return true;
}

bool MetaObjectService::CheckObjectSecurity(info::SecurityInfo* object) {
  MetaObjectService* service = g_running.load();
  // A missing object, service or hook counts as a refusal.
  if (object == nullptr || service == nullptr || !service->hooks_.isObjectAllowed) return false;
  return service->hooks_.isObjectAllowed(*object);
}

// ---- creation ----

Handler* MetaObjectService::CreateObjectInstance(const ZoText& name, const ZoText& scope,
                                                 const CreateObjectRequest& record, Request* request) {
  ZoText identityText;
  if (record.identity.GetUsableDataSize() > 0) {
    identityText = record.identity;
  } else {
    identityText = record.handlerType;
    identityText += "://";
    identityText += record.objectId;
  }
  context::CreateObjectContext context;
  context.initString = WideString(record.initString.GetTextEx());
  context.connectToExisting = record.connectToExisting;
  context.userName = WideString(record.userName.GetTextEx());
  context.password = WideString(record.password.GetTextEx());

  const Identity identity(identityText.GetTextEx());
  Handler* object = server_.GetHandler(identity.GetHandler().c_str());
  if (object == nullptr) {
    if (request != nullptr) {
      request->AddError(kErrCreateNative, name.GetTextEx());
      request->AddError(kErrBadIdentity, identity.GetHandler().c_str());
    }
    return nullptr;
  }
  // Status 0 is success; any other value is mapped to an error and the new reference is given
  // back.
  const int status = object->CreateObject(identityText.GetTextEx(), &context);
  if (status != 0) {
    if (request != nullptr) request->AddError(StatusToError(status), name.GetTextEx());
    // The registry's collector frees it once its count is 0.
    object->Release();
    return nullptr;
  }
  // Without a name no variable is made, and the caller gets the reference that GetHandler handed
  // out.
  if (name.GetUsableDataSize() == 0) return object;

  VariableStoreService* variables = request != nullptr ? request->GetVariableService() : nullptr;
  TCreateObjectVariableInfo info;
  info.expiryUrl = record.expiryUrl;
  ZoText n(name);
  ZoText s(scope);
  // A null request means no variable store, so a named object is given up here too.
  if (variables == nullptr ||
      variables->SetObjectVariable(request, n, s, object, &info, &MetaObjectService::OnObjectVariableReleased, 0) !=
          0) {
    // The store gave its own reference back; this is the creator's.
    object->Release();
    return nullptr;
  }
  return object;
}

// ---- releases ----

void MetaObjectService::OnObjectVariableReleased(variable::Variable* variable) {
  // The kind is tested first because the cast below is unchecked; variables of other kinds are
  // ignored.
  if (variable == nullptr || variable->GetType() != variable::kKindObject) return;
  Handler* object = static_cast<variable::MetaObjectVariable*>(variable)->GetHandler();
  MetaObjectService* service = g_running.load();
  const variable::VariableAttributes* attributes = variable->GetAttributes();
  if (service != nullptr && attributes != nullptr && attributes->GetType() == variable::VariableAttributes::kCreateObject) {
    const ZoText& url = static_cast<const TCreateObjectVariableInfo*>(attributes)->expiryUrl;
    // The address is requested before the reference is given back, and even when the variable
    // holds no handler.
    if (url.GetUsableDataSize() > 0 && service->hooks_.requestExpiryUrl) {
      service->hooks_.requestExpiryUrl(url, GetCurrentRequest());
    }
  }
  if (object == nullptr) return;
  if (service != nullptr) {
    service->DeferRelease(object);
  } else {
    // After the stop: the registry still frees what its collector finds.
    object->Release();
  }
}

void MetaObjectService::ReleaseNow(Handler* object) {
  // Class-file objects are collected like the plug-ins' ones: the registry
  // frees every handler object whose count fell to 0 on its next idle pass.
  object->Release();
}

void MetaObjectService::DeferRelease(Handler* object) {
  if (object == nullptr) return;
  // A bound request means the object's destroy code can run here; otherwise the reference waits in
  // the queue for ProcessReleaseQueue.
  if (GetCurrentRequest() != nullptr) {
    ReleaseNow(object);
    return;
  }
  MutexLock lock(queueLock_);
  releaseQueue_.push_back(object);
}

size_t MetaObjectService::GetQueuedCount() {
  MutexLock lock(queueLock_);
  return releaseQueue_.size();
}

void MetaObjectService::ProcessReleaseQueue() {
  std::list<Handler*> taken;
  {
    MutexLock lock(queueLock_);
    // Leaving early on an empty queue avoids building a request context for nothing.
    if (releaseQueue_.empty()) return;
    // The whole queue is taken under the lock and released outside it, so handler code does not
    // run with the lock held and other threads can go on queueing.
    taken.swap(releaseQueue_);
  }
  // The destroy methods of class files run actions, which need a request:
  // a thread without one lends the service's own.
  std::unique_ptr<Request> own;
  if (GetCurrentRequest() == nullptr && hooks_.makeRequestContext) own = hooks_.makeRequestContext();
  // Declared after own, so it is destroyed first: the thread gets its old binding back before the
  // lent request is deleted.
  RequestBinding binding(own ? own.get() : GetCurrentRequest());
  while (!taken.empty()) {
    Handler* object = taken.front();
    // Removed before the release, so an object that throws is not released a second time. With A,
    // B, C queued and B throwing, only C goes back.
    taken.pop_front();
    try {
      ReleaseNow(object);
    } catch (...) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                        "Unexpected exception has been caught trying to delete a meta object.");
      // What was not released yet waits for the next pass.
      MutexLock lock(queueLock_);
      // The rest goes to the front, ahead of objects queued in the meantime, which keeps the
      // order.
      releaseQueue_.splice(releaseQueue_.begin(), taken);
      throw;
    }
  }
}

// ---- expiry addresses ----

bool IsExpiryUrlAllowed(const ZoText& url, const ZoText& allowedHosts) {
  std::string text(url.GetTextEx());
  size_t start;
  if (_strnicmp(text.c_str(), "http://", 7) == 0) {
    start = 7;
  } else if (_strnicmp(text.c_str(), "https://", 8) == 0) {
    start = 8;
  } else {
    return false;
  }
  const size_t end = text.find_first_of("/?#", start);
  std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Credentials in the address would hide the host behind them.
  if (authority.find('@') != std::string::npos) return false;
  std::string host;
  // A bracketed IPv6 host holds colons of its own, so it is cut at "]" instead: "[::1]:80" gives
  // "::1".
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.empty()) return false;
  // Only digits and dots make a loopback number, so a name such as "127.example.org" does not pass
  // for one.
  const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
  if (host == "localhost" || host == "::1" || (numeric && host.rfind("127.", 0) == 0)) return true;
  std::string list(allowedHosts.GetTextEx());
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t stop = list.find_first_of(",; \t", pos);
    std::string entry = list.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos);
    for (char& c : entry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An entry must equal the whole host, without port or wildcard; doubled separators give empty
    // entries, which are skipped.
    if (!entry.empty() && entry == host) return true;
    if (stop == std::string::npos) break;
    pos = stop + 1;
  }
  return false;
}

}  // namespace quorvel::meta_object
