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
#include "variable/array.h"
#include "variable/instance_variable.h"
#include "variable/scalar.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"
#include "zcf/zcf_object.h"

namespace quorvel::meta_object {

namespace {

std::atomic<MetaObjectService*> g_running{nullptr};

bool HasArrayInfo(type::Object* value) { return value->GetMetaItemType().GetArrayInfo() != nullptr; }

// Binds a request to the calling thread for a while and puts the previous
// binding back.
class RequestBinding {
 public:
  explicit RequestBinding(Request* request) : previous_(GetCurrentRequest()) { BindCurrentRequest(request); }
  ~RequestBinding() { BindCurrentRequest(previous_); }
  RequestBinding(const RequestBinding&) = delete;
  RequestBinding& operator=(const RequestBinding&) = delete;

 private:
  Request* previous_;
};

// Stores a filled table under name and scope with the attributes.
int StoreTable(variable::Array& table, Request* request, const ZoText& name, const ZoText& scope,
               const variable::VariableAttributes* attributes) {
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return kErrPrepareParameters;
  table.SetAttributes(attributes);
  ZoText n(name);
  ZoText s(scope);
  return service->StoreVariable(request, n, s, &table);
}

}  // namespace

// ---- TCreateObjectVariableInfo ----

variable::VariableAttributes& TCreateObjectVariableInfo::Assign(const VariableAttributes& other) {
  if (other.GetType() == kCreateObject) expiryUrl = static_cast<const TCreateObjectVariableInfo&>(other).expiryUrl;
  return *this;
}

variable::VariableAttributes* TCreateObjectVariableInfo::NewEmpty() const {
  return new (std::nothrow) TCreateObjectVariableInfo();
}

variable::VariableAttributes* TCreateObjectVariableInfo::Clone() const {
  return new (std::nothrow) TCreateObjectVariableInfo(*this);
}

// ---- life ----

MetaObjectService::MetaObjectService(ServerHooks hooks) : hooks_(std::move(hooks)) {}

MetaObjectService::~MetaObjectService() {
  MetaObjectService* self = this;
  g_running.compare_exchange_strong(self, nullptr);
  queueLock_.Destroy();
}

MetaObjectService* MetaObjectService::GetRunning() { return g_running.load(); }

bool MetaObjectService::Initialize() {
  if (!Service::Initialize()) return false;
  g_running.store(this);
  Environment environment;
  environment.securityCheck = &MetaObjectService::CheckObjectSecurity;
  Server::Instance().Initialize(environment);
  // After the plug-ins: a plug-in stanza of the type "ZCF" is found first.
  if (!zcf::RegisterZCFHandler()) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "ZCF Interface: Cannot register the class file handler");
  }
  return true;
}

bool MetaObjectService::Deinitialize() {
  ProcessReleaseQueue();
  Server::Instance().CleanUp();
  g_running.store(nullptr);
  return Service::Deinitialize();
}

bool MetaObjectService::DoMaintenance() {
  ProcessReleaseQueue();
  Server::Instance().ProcessIdle();
  return true;
}

bool MetaObjectService::CheckObjectSecurity(info::SecurityInfo* object) {
  MetaObjectService* service = g_running.load();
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
  Handler* object = Server::Instance().GetHandler(identity.GetHandler().c_str());
  if (object == nullptr) {
    if (request != nullptr) {
      request->AddError(kErrCreateNative, name.GetTextEx());
      request->AddError(kErrBadIdentity, identity.GetHandler().c_str());
    }
    return nullptr;
  }
  const int status = object->CreateObject(identityText.GetTextEx(), &context);
  if (status != 0) {
    if (request != nullptr) request->AddError(StatusToError(status), name.GetTextEx());
    // The registry's collector frees it once its count is 0.
    object->Release();
    return nullptr;
  }
  if (name.GetUsableDataSize() == 0) return object;

  VariableStoreService* variables = request != nullptr ? request->GetVariableService() : nullptr;
  TCreateObjectVariableInfo info;
  info.expiryUrl = record.expiryUrl;
  ZoText n(name);
  ZoText s(scope);
  if (variables == nullptr ||
      variables->SetObjectVariable(request, n, s, object, &info, &MetaObjectService::OnObjectVariableReleased, 0) !=
          0) {
    // The store gave its own reference back; this is the creator's.
    object->Release();
    return nullptr;
  }
  return object;
}

// ---- values and variables ----

int MetaObjectService::GetValueText(type::Object* value, ZoText& out) {
  out.Clear();
  if (value == nullptr || HasArrayInfo(value)) return kErrPrepareParameters;
  const int key = value->GetMetaItemType().GetKey();
  if (key == TypeDesc::kServerText) {
    value->GetValueAsText(out);
    return 0;
  }
  if ((key < TypeDesc::kInt || key > TypeDesc::kCurrency) && key != TypeDesc::kUnknown && key != TypeDesc::kEnum) {
    return kErrPrepareParameters;
  }
  WideString wide;
  value->GetDesc(wide);
  const char* narrow = wide.getCharPtr();
  out = narrow != nullptr ? narrow : "";
  return 0;
}

int MetaObjectService::SetValueFromText(const ZoText& text, type::Object* value) {
  if (value == nullptr || HasArrayInfo(value)) return kErrPrepareParameters;
  const int key = value->GetMetaItemType().GetKey();
  if (key == TypeDesc::kServerText) {
    value->SetValueAsText(text.GetTextEx());
    return 0;
  }
  if ((key < TypeDesc::kInt || key > TypeDesc::kCurrency) && key != TypeDesc::kUnknown && key != TypeDesc::kEnum) {
    return kErrPrepareParameters;
  }
  value->SetDesc(WideString(text.GetTextEx()));
  return 0;
}

void MetaObjectService::GetArrayShape(type::Object* value, size_t& rows, size_t& columns) {
  rows = columns = 1;
  if (value == nullptr || !HasArrayInfo(value)) return;
  int first = 0, count = 0;
  const TypeDesc& desc = value->GetMetaItemType();
  switch (desc.GetDimensionCount()) {
    case 1:
      desc.GetArrayInfo()->GetDimensionInfo(0, first, count);
      rows = count > 0 ? static_cast<size_t>(count) : 0;
      columns = 1;
      return;
    case 2:
      desc.GetArrayInfo()->GetDimensionInfo(0, first, count);
      rows = count > 0 ? static_cast<size_t>(count) : 0;
      desc.GetArrayInfo()->GetDimensionInfo(1, first, count);
      columns = count > 0 ? static_cast<size_t>(count) : 0;
      return;
    default:
      rows = columns = 0;
  }
}

int MetaObjectService::AssignObjectToVariable(type::Object* value, Request* request, const ZoText& name,
                                              const ZoText& scope, const variable::VariableAttributes* attributes) {
  if (request == nullptr) return kErrInvalidParameter;
  if (value == nullptr) return kErrPrepareParameters;
  const int key = value->GetMetaItemType().GetKey();
  if (key == TypeDesc::kStruct) {
    if (HasArrayInfo(value)) return kErrPrepareParameters;
    const auto& members = static_cast<type::Struct*>(value)->GetMembers();
    variable::Array table(name.GetTextEx(), "", nullptr, 1, members.size());
    size_t column = 1;
    for (type::Object* member : members) {
      ZoText text;
      const char* memberName = member->GetMetaItemType().GetExtra().getCharPtr();
      if (GetValueText(member, text) != 0 || table.SetCell(0, column, memberName ? memberName : "") != 1 ||
          table.SetCell(1, column, text) != 1) {
        return kErrPrepareParameters;
      }
      ++column;
    }
    return StoreTable(table, request, name, scope, attributes);
  }
  if (HasArrayInfo(value)) {
    size_t rows = 0, columns = 0;
    GetArrayShape(value, rows, columns);
    if (rows == 0 || columns == 0) return kErrPrepareParameters;
    auto* array = static_cast<type::Array*>(value);
    variable::Array table(name.GetTextEx(), "", nullptr, rows, columns);
    int lower[2] = {0, 0};
    int upper[2] = {static_cast<int>(rows) - 1, static_cast<int>(columns) - 1};
    int current[2] = {0, 0};
    MultidimensionalArrayIterator it(columns < 2 ? 1 : 2, lower, upper, current);
    while (!it.EOA()) {
      ZoText text;
      type::Object* item = array->GetItem(&it);
      if (item != nullptr && GetValueText(item, text) != 0) return kErrPrepareParameters;
      const size_t row = static_cast<size_t>(current[0]) + 1;
      const size_t column = columns < 2 ? 1 : static_cast<size_t>(current[1]) + 1;
      if (table.SetCell(row, column, text) != 1) return kErrPrepareParameters;
      it.Next();
    }
    return StoreTable(table, request, name, scope, attributes);
  }
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return kErrPrepareParameters;
  ZoText n(name);
  ZoText s(scope);
  if (key == TypeDesc::kObject) {
    if (!value->CanInvoke()) return kErrPrepareParameters;
    return service->SetObjectVariable(request, n, s, static_cast<type::Blob*>(value)->GetValue(), attributes,
                                      &MetaObjectService::OnObjectVariableReleased, 0);
  }
  ZoText text;
  const int converted = GetValueText(value, text);
  if (converted != 0) return converted;
  return service->AssignFromText(request, n, s, text, attributes);
}

int MetaObjectService::AssignVariableToObject(variable::Variable* variable, type::Object* value) {
  if (variable == nullptr || value == nullptr) return kErrPrepareParameters;
  TypeDesc& desc = value->GetMetaItemType();
  if (variable->GetType() == variable::kKindArray) {
    if (!HasArrayInfo(value) || desc.GetKey() == TypeDesc::kStruct) return kErrPrepareParameters;
    auto* table = static_cast<variable::Array*>(variable);
    const size_t rows = table->GetRows();
    const size_t columns = table->GetColumns();
    if (rows == 0 || columns == 0) return kErrPrepareParameters;
    const TypeDesc::Key elementKey = desc.GetKey();
    const WideString native = desc.GetNativeType();
    auto* array = static_cast<type::Array*>(value);
    array->ReleaseItem();
    TypeDesc shape(elementKey, TypeDesc::kByValue, true);
    shape.SetNativeType(native);
    shape.GetArrayInfo()->AddDimensionInfo(0, static_cast<int>(rows));
    if (columns >= 2) shape.GetArrayInfo()->AddDimensionInfo(0, static_cast<int>(columns));
    if (!array->Create(shape)) return kErrPrepareParameters;
    int lower[2] = {0, 0};
    int upper[2] = {static_cast<int>(rows) - 1, static_cast<int>(columns) - 1};
    int current[2] = {0, 0};
    MultidimensionalArrayIterator it(columns < 2 ? 1 : 2, lower, upper, current);
    const TypeDesc element(elementKey, WideString(), native);
    while (!it.EOA()) {
      type::Object* item = CreateObjectOfType(element);
      if (item == nullptr) return kErrPrepareParameters;
      if (!array->SetItem(item, &it)) {
        delete item;
        return kErrPrepareParameters;
      }
      ZoText text;
      table->GetCellText(static_cast<size_t>(current[0]) + 1,
                         columns < 2 ? 1 : static_cast<size_t>(current[1]) + 1, text);
      if (SetValueFromText(text, item) != 0) return kErrPrepareParameters;
      it.Next();
    }
    return 0;
  }
  if (HasArrayInfo(value)) return kErrPrepareParameters;
  switch (variable->GetType()) {
    case variable::kKindText: {
      ZoText text;
      static_cast<variable::Scalar*>(variable)->GetValue(text);
      if (text.GetUsableDataSize() == 0) value->SetParamEmptyFlag(true);
      return SetValueFromText(text, value);
    }
    case variable::kKindObject: {
      if (desc.GetKey() != TypeDesc::kObject) return kErrPrepareParameters;
      Handler* object = static_cast<variable::MetaObjectVariable*>(variable)->GetHandler();
      return static_cast<type::Blob*>(value)->SetValue(object) != 0 ? kErrPrepareParameters : 0;
    }
    case variable::kKindDocument: {
      if (desc.GetKey() != TypeDesc::kString) return kErrPrepareParameters;
      ZoData text;
      std::string message;
      if (auto* document = static_cast<variable::DOMVariable*>(variable)->GetDocument()) {
        if (document->ToText(text, message) != 0) return kErrPrepareParameters;
      }
      const std::string narrow(text.GetData() != nullptr ? text.GetData() : "", text.GetDataSize());
      value->SetDesc(WideString(narrow.c_str()));
      if (narrow.empty()) value->SetParamEmptyFlag(true);
      return 0;
    }
    default:
      return kErrPrepareParameters;
  }
}

// ---- releases ----

void MetaObjectService::OnObjectVariableReleased(variable::Variable* variable) {
  if (variable == nullptr || variable->GetType() != variable::kKindObject) return;
  Handler* object = static_cast<variable::MetaObjectVariable*>(variable)->GetHandler();
  MetaObjectService* service = g_running.load();
  const variable::VariableAttributes* attributes = variable->GetAttributes();
  if (service != nullptr && attributes != nullptr && attributes->GetType() == variable::VariableAttributes::kCreateObject) {
    const ZoText& url = static_cast<const TCreateObjectVariableInfo*>(attributes)->expiryUrl;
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
    if (releaseQueue_.empty()) return;
    taken.swap(releaseQueue_);
  }
  // The destroy methods of class files run actions, which need a request:
  // a thread without one lends the service's own.
  std::unique_ptr<Request> own;
  if (GetCurrentRequest() == nullptr && hooks_.makeRequestContext) own = hooks_.makeRequestContext();
  RequestBinding binding(own ? own.get() : GetCurrentRequest());
  while (!taken.empty()) {
    Handler* object = taken.front();
    taken.pop_front();
    try {
      ReleaseNow(object);
    } catch (...) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                        "Unexpected exception has been caught trying to delete a meta object.");
      // What was not released yet waits for the next pass.
      MutexLock lock(queueLock_);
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
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.empty()) return false;
  const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
  if (host == "localhost" || host == "::1" || (numeric && host.rfind("127.", 0) == 0)) return true;
  std::string list(allowedHosts.GetTextEx());
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t stop = list.find_first_of(",; \t", pos);
    std::string entry = list.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos);
    for (char& c : entry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!entry.empty() && entry == host) return true;
    if (stop == std::string::npos) break;
    pos = stop + 1;
  }
  return false;
}

}  // namespace quorvel::meta_object
