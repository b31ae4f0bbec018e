// The COM handler object: creation and binding, release, error texts,
// collections, introspection and method calls.
#include "plugin/com/com_handler.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "com_runtime/activation.h"
#include "plugin/com/com_identity.h"
#include "plugin/com/com_module.h"
#include "plugin/com/com_types.h"
#include "plugin/com/com_values.h"
#include "plugin/com/host.h"
#include "system/registry.h"

namespace quorvel::meta_object::type {

Unknown::Unknown(uint64_t number) : Object(TypeDesc(TypeDesc::kUnknown, TypeDesc::kByValue, false)), number_(number) {}

void Unknown::GetDesc(WideString& out) const {
  wchar_t text[24];
  std::swprintf(text, 24, L"%lX", static_cast<unsigned long>(number_ & 0xFFFFFFFFu));
  out = WideString(text);
}

void Unknown::SetDesc(const WideString& text) {
  number_ = text.isEmpty() ? 0 : std::wcstoull(text.getWideCharPtr(), nullptr, 16);
}

}  // namespace quorvel::meta_object::type

namespace quorvel::meta_object::handlers::com {

namespace qc = ::quorvel::com;

namespace {

std::atomic<uint64_t> g_nextObjectId{1};
std::atomic<uint64_t> g_nextInterfaceId{1};

constexpr const char* kAllowListKey = "AllowedProgIDs";

std::wstring Wide(const WideString& text) { return text.isEmpty() ? std::wstring() : text.getWideCharPtr(); }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "Get:" 1, "Set:" 2, "Setref:" 3, anything else 0.
void SplitMethodId(const WideString& id, std::wstring& name, int& kind, bool nameWithoutColon) {
  const std::wstring text = Wide(id);
  const size_t colon = text.find(L':');
  kind = 0;
  if (colon == std::wstring::npos) {
    name = nameWithoutColon ? text : std::wstring();
    return;
  }
  name = text.substr(colon + 1);
  const std::wstring prefix = text.substr(0, colon);
  if (wcscasecmp(prefix.c_str(), L"get") == 0) kind = 1;
  if (wcscasecmp(prefix.c_str(), L"set") == 0) kind = 2;
  if (wcscasecmp(prefix.c_str(), L"setref") == 0) kind = 3;
}

std::wstring MethodIdOf(int kind, const std::wstring& name) {
  switch (kind) {
    case 1: return L"Get:" + name;
    case 2: return L"Set:" + name;
    case 3: return L"Setref:" + name;
    default: return L"Invoke:" + name;
  }
}

// The call name of a member: get/set/is prefixes for property reads and
// writes.
std::wstring CallName(const std::wstring& member, int kind, bool boolean) {
  if (kind != 1 && kind != 2) return member;
  std::wstring prefix = LoadText(kind == 1 ? kTextGet : kTextSet);
  auto startsWith = [&](const std::wstring& start) {
    return !start.empty() && member.size() >= start.size() &&
           wcsncasecmp(member.c_str(), start.c_str(), start.size()) == 0;
  };
  if (startsWith(prefix)) return member;
  if (kind == 1 && boolean) {
    const std::wstring is = LoadText(kTextIs);
    if (startsWith(is)) return member;
    prefix = is;
  }
  return prefix + member;
}

const info::cache::CachedMethodInfo* FindCached(const COMHandler& handler, const WideString& id) {
  std::wstring name;
  int kind = 0;
  SplitMethodId(id, name, kind, true);
  const IntrospectionCache::Entry* entry = host::CacheGetObjectInfo(KeptEnvironment(), handler.GetIdentity());
  if (entry == nullptr) return nullptr;
  for (const info::cache::CachedMethodInfo* method : entry->methods) {
    if (method->flags == kind && !method->name.isEmpty() && wcscasecmp(method->name.getWideCharPtr(), name.c_str()) == 0) {
      return method;
    }
  }
  return nullptr;
}

}  // namespace

bool ReadDcomFlag() {
  std::string value;
  if (!system::ReadRegistryValue("Software\\Microsoft\\OLE", "EnableDCOM", value) || value.empty()) return false;
  return std::strchr("1YyTt", value[0]) != nullptr;
}

// ---- the open call ----

class COMMethodInvoke {
 public:
  COMMethodInvoke(qc::IDispatch* object, const WideString& id) : dispatch_(object) {
    std::wstring name;
    SplitMethodId(id, name, type_, false);
    if (dispatch_ != nullptr && !name.empty()) {
      const wchar_t* names[1] = {name.c_str()};
      qc::DISPID found = qc::DISPID_UNKNOWN;
      if (qc::Succeeded(dispatch_->GetIDsOfNames(qc::IID_NULL, names, 1, qc::LOCALE_USER_DEFAULT, &found))) {
        dispid_ = found;
      }
    }
  }
  COMMethodInvoke(qc::IDispatch* object, qc::DISPID dispid, int type) : dispatch_(object), dispid_(dispid), type_(type) {}
  virtual ~COMMethodInvoke() = default;

  virtual int PrepareMethodCall(std::list<type::Object*>& params) {
    params_.insert(params_.end(), params.begin(), params.end());
    return 0;
  }
  virtual int SetReturnDataType(const TypeDesc& type) {
    returnType_ = type;
    return 0;
  }
  virtual int InvokeMethod(COMHandler& handler, MethodInvokeStatus& status, type::Object** result) {
    if (dispid_ == qc::DISPID_UNKNOWN || dispatch_ == nullptr) return kStatusMethodCall;
    uint16_t flags = qc::DISPATCH_METHOD;
    qc::DISPID named = qc::DISPID_PROPERTYPUT;
    bool putNamed = false;
    if (type_ == 1) flags = qc::DISPATCH_PROPERTYGET;
    if (type_ == 2 || type_ == 3) {
      flags = type_ == 2 ? qc::DISPATCH_PROPERTYPUT : qc::DISPATCH_PROPERTYPUTREF;
      putNamed = true;
    }
    const size_t count = params_.size();
    std::vector<qc::VARIANT> args(count);
    for (qc::VARIANT& arg : args) qc::VariantInit(&arg);
    struct CleanUp {
      std::vector<qc::VARIANT>& args;
      ~CleanUp() {
        for (qc::VARIANT& arg : args) CleanUpArgument(arg);
      }
    } cleanUp{args};
    size_t i = 0;
    for (type::Object* param : params_) {
      qc::VARIANT& arg = args[count - 1 - i++];
      if (param == nullptr) continue;
      const ParamDirection direction = param->GetDirection();
      if (direction != kParamOut && param->GetMetaItemType().GetKey() == TypeDesc::kEnum) {
        const TypeDesc::EnumInfo* items = param->GetMetaItemType().GetEnumInfo();
        const long value = dynamic_cast<type::Enum*>(param) ? static_cast<type::Enum*>(param)->GetValue() : 0;
        bool known = false;
        for (size_t n = 0; items != nullptr && n < items->GetItemCount(); ++n) known = known || items->GetItem(n)->value == value;
        if (!known) {
          status.code = MethodInvokeStatus::kFailure;
          status.source = WideString(LoadText(kTextValidation).c_str());
          status.message = WideString(LoadText(kTextIllegalEnum).c_str());
          return kStatusMethodCall;
        }
      }
      if (!ToArgument(handler, param, arg)) return kStatusMethodCall;
    }
    qc::DISPPARAMS params{args.empty() ? nullptr : args.data(), putNamed ? &named : nullptr,
                          static_cast<uint32_t>(count), putNamed ? 1u : 0u};
    qc::VARIANT returned;
    qc::VariantInit(&returned);
    qc::EXCEPINFO exception{};
    const qc::HRESULT hr =
        dispatch_->Invoke(dispid_, qc::IID_NULL, qc::LOCALE_USER_DEFAULT, flags, &params, &returned, &exception, nullptr);
    int outcome = 0;
    if (qc::Failed(hr)) {
      qc::EXCEPINFO filled{};
      qc::EXCEPINFO* used = &exception;
      if (exception.deferredFillIn != nullptr && qc::Succeeded(exception.deferredFillIn(&filled))) used = &filled;
      status.code = exception.scode == qc::E_NOTIMPL ? MethodInvokeStatus::kSuccess : MethodInvokeStatus::kFailure;
      if (used->source && *used->source) status.source = WideString(used->source);
      if (used->description && *used->description) status.message = WideString(used->description);
      for (qc::EXCEPINFO* record : {&exception, &filled}) {
        qc::SysFreeString(record->source);
        qc::SysFreeString(record->description);
        qc::SysFreeString(record->helpFile);
      }
      outcome = kStatusMethodCall;
    } else {
      i = 0;
      for (type::Object* param : params_) {
        qc::VARIANT& arg = args[count - 1 - i++];
        if (param == nullptr) continue;
        if (param->GetDirection() == kParamOut || param->GetDirection() == kParamInOut) {
          UpdateOutValue(handler, arg, param);
        }
      }
      if (result != nullptr) *result = returned.vt != qc::VT_EMPTY ? ResultValue(handler, returned) : nullptr;
      status.message = WideString(LoadText(kTextCallSucceeded).c_str());
      status.code = MethodInvokeStatus::kSuccess;
    }
    qc::VariantClear(&returned);
    return outcome;
  }

 private:
  qc::IDispatch* dispatch_;
  qc::DISPID dispid_ = qc::DISPID_UNKNOWN;
  std::list<type::Object*> params_;
  int type_ = 0;
  TypeDesc returnType_;
};

// ---- the handler ----

COMHandler::COMHandler() : dcom_(ReadDcomFlag()) {}

COMHandler::~COMHandler() { ReleaseInterfaces(); }

void COMHandler::ReleaseInterfaces() {
  std::map<uint64_t, qc::IUnknown*> table;
  {
    std::lock_guard<std::mutex> guard(tableLock_);
    table.swap(interfaces_);
  }
  for (auto& [id, object] : table) object->Release();
}

uint64_t COMHandler::KeepInterface(qc::IUnknown* object) {
  if (object == nullptr) return 0;
  std::lock_guard<std::mutex> guard(tableLock_);
  for (const auto& [id, kept] : interfaces_) {
    if (kept == object) return id;
  }
  object->AddRef();
  const uint64_t id = g_nextInterfaceId++;
  interfaces_[id] = object;
  return id;
}

qc::IUnknown* COMHandler::FindInterface(uint64_t id) const {
  std::lock_guard<std::mutex> guard(tableLock_);
  auto found = interfaces_.find(id);
  return found == interfaces_.end() ? nullptr : found->second;
}

const void* COMHandler::GetObjectRef() const { return reinterpret_cast<const void*>(static_cast<uintptr_t>(objectId_)); }

void* COMHandler::GetObjectRef() { return reinterpret_cast<void*>(static_cast<uintptr_t>(objectId_)); }

int COMHandler::BindObject(void* object, const char* identity) {
  if (object == nullptr) return kStatusBind;
  dispatch_ = static_cast<qc::IDispatch*>(object);
  objectId_ = g_nextObjectId++;
  if (identity != nullptr) {
    MutableIdentity().SetIdentity(identity);
  } else {
    MutableIdentity().Clear();
  }
  return kStatusOk;
}

void COMHandler::UnbindObject() {
  dispatch_ = nullptr;
  objectId_ = 0;
  MutableIdentity().Clear();
}

int COMHandler::ReleaseObjectImp() {
  ClearErrorText(this);
  if (dispatch_ != nullptr) dispatch_->Release();
  ReleaseInterfaces();
  UnbindObject();
  return kStatusReleased;
}

WideString COMHandler::GetErrorText() const { return WideString(com::GetErrorText(this).c_str()); }

const info::HandlerInfo* COMHandler::GetHandlerInfo() const { return &HandlerInfoRecord(); }

bool COMHandler::SecurityAllows(const COMIdentity& identity) const {
  const Environment* environment = KeptEnvironment();
  std::string progId;
  identity.GetProgId(progId);
  if (environment != nullptr && environment->securityCheck != nullptr) {
    info::SecurityInfo question(HandlerInfoRecord().GetHandlerType(), progId);
    return environment->securityCheck(&question);
  }
  // Without the host's check only the ProgIDs that handlers.ini allows.
  const char* allowed = host::GetAttribute(environment, kAllowListKey, HandlerInfoRecord().GetHandlerType());
  if (allowed == nullptr || progId.empty()) return false;
  std::string list = allowed;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",; \t", start);
    if (end == std::string::npos) end = list.size();
    if (end > start && SameNoCase(list.substr(start, end - start), progId)) return true;
    start = end + 1;
  }
  return false;
}

int COMHandler::CreateObjectImp(const char* identityText, context::CreateObjectContext* context) {
  ClearErrorText(this);
  COMIdentity identity(identityText, true);
  if (!identity.IsValid()) return kStatusParameters;
  if (!SecurityAllows(identity)) return kStatusSecurity;
  const std::wstring displayName = context ? Wide(context->initString) : std::wstring();
  const bool running = context != nullptr && context->connectToExisting != 0;
  qc::IDispatch* dispatch = nullptr;
  try {
    if (!displayName.empty()) {
      qc::BIND_OPTS options{16, 0, 2, 0};
      qc::CoGetObject(displayName.c_str(), &options, qc::IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    } else if (running) {
      qc::CLSID clsid;
      if (!identity.GetClsid(clsid)) return kStatusParameters;
      qc::ComPtr<qc::IUnknown> active;
      if (qc::Succeeded(qc::GetActiveObject(clsid, nullptr, active.Put())) && active) {
        active->QueryInterface(qc::IID_IDispatch, reinterpret_cast<void**>(&dispatch));
      }
    } else {
      CreateFromClass(identity, context, &dispatch);
    }
  } catch (const std::exception&) {
    // A component that throws gives no object.
    dispatch = nullptr;
  }
  if (dispatch == nullptr) return kStatusCreate;
  return BindObject(dispatch, identity.WithoutCredentials().c_str());
}

int COMHandler::CreateFromClass(const COMIdentity& identity, context::CreateObjectContext* context,
                                qc::IDispatch** out) {
  uint32_t classContext = qc::CLSCTX_ALL;
  qc::COSERVERINFO server{};
  qc::COAUTHINFO auth{};
  qc::COAUTHIDENTITY credentials{};
  qc::COSERVERINFO* serverInfo = nullptr;
  std::wstring host, user, password, domain;
  if (dcom_) {
    host = qc::WideFromUtf8(identity.GetAttributeAsString(std::string("Host")));
    if (host.empty() && context) host = Wide(context->host);
    if (!host.empty()) {
      server.name = host.c_str();
      serverInfo = &server;
      classContext = qc::CLSCTX_REMOTE_SERVER;
    }
    user = qc::WideFromUtf8(identity.GetAttributeAsString(std::string("Username")));
    if (user.empty() && context) user = Wide(context->userName);
    if (!user.empty()) {
      password = qc::WideFromUtf8(identity.GetAttributeAsString(std::string("Password")));
      if (password.empty() && context) password = Wide(context->password);
      domain = qc::WideFromUtf8(identity.GetAttributeAsString(std::string("Domain")));
      if (domain.empty() && context) domain = Wide(context->domain);
      credentials = {user.c_str(), static_cast<uint32_t>(user.size()), domain.c_str(),
                     static_cast<uint32_t>(domain.size()), password.c_str(), static_cast<uint32_t>(password.size()),
                     qc::SEC_WINNT_AUTH_IDENTITY_UNICODE};
      auth = {10, 0, nullptr, 0, 3, &credentials, 0};
      server.authInfo = &auth;
      serverInfo = &server;
    }
  }
  qc::CLSID clsid;
  if (!identity.GetClsid(clsid)) return kStatusCreate;
  qc::ComPtr<qc::IClassFactory> factory;
  if (qc::Failed(qc::CoGetClassObject(clsid, classContext, serverInfo, qc::IID_IClassFactory, factory.PutVoid()))) {
    return kStatusCreate;
  }
  if (qc::Failed(factory->CreateInstance(nullptr, qc::IID_IDispatch, reinterpret_cast<void**>(out)))) *out = nullptr;
  return *out ? kStatusOk : kStatusCreate;
}

// ---- collections ----

int COMHandler::OpenCollection(context::CollectionContext& collection) {
  ClearErrorText(this);
  if (dispatch_ == nullptr) return kStatusNoCollections;
  if (collection.data != nullptr) return kStatusOk;
  qc::VARIANT returned;
  qc::VariantInit(&returned);
  qc::DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (qc::Failed(dispatch_->Invoke(qc::DISPID_NEWENUM, qc::IID_NULL, qc::LOCALE_USER_DEFAULT, qc::DISPATCH_PROPERTYGET,
                                   &none, &returned, nullptr, nullptr)) &&
      qc::Failed(dispatch_->Invoke(qc::DISPID_NEWENUM, qc::IID_NULL, qc::LOCALE_USER_DEFAULT, qc::DISPATCH_METHOD,
                                   &none, &returned, nullptr, nullptr))) {
    return kStatusNoCollections;
  }
  if ((returned.vt != qc::VT_UNKNOWN && returned.vt != qc::VT_DISPATCH) || returned.unknown == nullptr) {
    qc::VariantClear(&returned);
    return kStatusNoCollections;
  }
  qc::IEnumVARIANT* enumerator = nullptr;
  const qc::HRESULT hr = returned.unknown->QueryInterface(qc::IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator));
  qc::VariantClear(&returned);
  if (qc::Failed(hr) || enumerator == nullptr) return kStatusNoCollections;
  collection.data = enumerator;
  return kStatusOk;
}

int COMHandler::ResetCollection(context::CollectionContext& collection) {
  auto* enumerator = static_cast<qc::IEnumVARIANT*>(collection.data);
  if (enumerator == nullptr || qc::Failed(enumerator->Reset())) return kStatusNoCollections;
  return kStatusOk;
}

int COMHandler::SkipItems(context::CollectionContext& collection, int count) {
  auto* enumerator = static_cast<qc::IEnumVARIANT*>(collection.data);
  if (enumerator == nullptr || count < 0 || qc::Failed(enumerator->Skip(static_cast<uint32_t>(count)))) {
    return kStatusNoCollections;
  }
  return kStatusOk;
}

int COMHandler::GetNextItems(context::CollectionContext& collection, int count, std::list<type::Object*>& items,
                             int* delivered) {
  auto* enumerator = static_cast<qc::IEnumVARIANT*>(collection.data);
  if (enumerator == nullptr) return kStatusNoCollections;
  if (delivered == nullptr || count < 0) return kStatusParameters;
  *delivered = 0;
  std::vector<qc::VARIANT> batch;
  try {
    batch.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return kStatusMemory;
  }
  for (qc::VARIANT& v : batch) qc::VariantInit(&v);
  uint32_t fetched = 0;
  if (qc::Failed(enumerator->Next(static_cast<uint32_t>(count), batch.data(), &fetched))) {
    for (qc::VARIANT& v : batch) qc::VariantClear(&v);
    return kStatusNoData;
  }
  for (uint32_t i = 0; i < fetched && i < batch.size(); ++i) {
    TypeDesc desc(KeyOfVariantType(batch[i].vt & ~qc::VT_BYREF), TypeDesc::kByValue, false);
    type::Object* value = CreateObjectOfType(desc);
    if (value != nullptr) {
      FillItem(*this, batch[i], value);
      items.push_back(value);
      ++*delivered;
    }
  }
  for (qc::VARIANT& v : batch) qc::VariantClear(&v);
  return kStatusOk;
}

int COMHandler::GetCollectionSize(context::CollectionContext& collection, int& size) {
  auto* enumerator = static_cast<qc::IEnumVARIANT*>(collection.data);
  if (enumerator == nullptr || dispatch_ == nullptr) return kStatusNoCollections;
  COMMethodInvoke count(dispatch_, 1, 1);
  MethodInvokeStatus status;
  type::Object* result = nullptr;
  if (count.InvokeMethod(*this, status, &result) == kStatusOk && result != nullptr) {
    auto* number = dynamic_cast<type::Int*>(result);
    size = number ? static_cast<int>(number->GetValue()) : 0;
    result->ReleaseItem();
    delete result;
    return kStatusOk;
  }
  if (result) {
    result->ReleaseItem();
    delete result;
  }
  // Counted on a clone, so the caller's position stays.
  size = 0;
  qc::ComPtr<qc::IEnumVARIANT> clone;
  if (qc::Failed(enumerator->Clone(clone.Put())) || !clone) return kStatusOk;
  clone->Reset();
  std::vector<qc::VARIANT> batch(250);
  for (qc::VARIANT& v : batch) qc::VariantInit(&v);
  while (true) {
    uint32_t fetched = 0;
    const qc::HRESULT hr = clone->Next(250, batch.data(), &fetched);
    for (uint32_t i = 0; i < fetched && i < batch.size(); ++i) qc::VariantClear(&batch[i]);
    size += static_cast<int>(fetched);
    if (hr != qc::S_OK || fetched < 250) break;
  }
  return kStatusOk;
}

int COMHandler::CloseCollection(context::CollectionContext& collection) {
  auto* enumerator = static_cast<qc::IEnumVARIANT*>(collection.data);
  if (enumerator == nullptr) return kStatusNoCollections;
  enumerator->Release();
  collection.data = nullptr;
  ClearErrorText(this);
  return kStatusOk;
}

// ---- method calls ----

int COMHandler::OpenMethodCall(context::MethodCallContext& call, const WideString& methodId) {
  ClearErrorText(this);
  CloseMethodCall(call);
  auto* open = new (std::nothrow) COMMethodInvoke(dispatch_, methodId);
  if (open == nullptr) return kStatusMemory;
  call.data = open;
  return kStatusOk;
}

int COMHandler::PrepareMethodCall(context::MethodCallContext& call, std::list<type::Object*>& arguments) {
  auto* open = static_cast<COMMethodInvoke*>(call.data);
  return open ? open->PrepareMethodCall(arguments) : kStatusMethodCall;
}

int COMHandler::SetReturnDataType(context::MethodCallContext& call, const TypeDesc& type) {
  auto* open = static_cast<COMMethodInvoke*>(call.data);
  return open ? open->SetReturnDataType(type) : kStatusMethodCall;
}

int COMHandler::InvokeMethod(context::MethodCallContext& call, MethodInvokeStatus& status, type::Object** result) {
  auto* open = static_cast<COMMethodInvoke*>(call.data);
  if (open == nullptr) return kStatusMethodCall;
  try {
    return open->InvokeMethod(*this, status, result);
  } catch (const std::exception&) {
    return kStatusMethodCall;
  }
}

int COMHandler::CloseMethodCall(context::MethodCallContext& call) {
  delete static_cast<COMMethodInvoke*>(call.data);
  call.data = nullptr;
  ClearErrorText(this);
  return kStatusOk;
}

// ---- introspection ----

namespace {

qc::ITypeLib* RegisteredLibrary(const std::string& guidText) {
  const std::string braced = !guidText.empty() && guidText[0] == '{' ? guidText : "{" + guidText + "}";
  qc::ClassesRegistry registry;
  const std::string key = "TypeLib\\" + braced;
  double best = 0;
  std::string chosen;
  unsigned major = 0, minor = 0;
  for (const std::string& name : registry.GetSubKeyNames(key)) {
    unsigned a = 0, b = 0;
    if (name.size() > 10 || std::sscanf(name.c_str(), "%x.%x", &a, &b) != 2) continue;
    const double rank = a + b * 0.01;
    if (rank > best) {
      best = rank;
      chosen = name;
      major = a;
      minor = b;
    }
  }
  if (best == 0) return nullptr;
  qc::GUID guid;
  if (qc::Failed(qc::CLSIDFromString(braced.c_str(), &guid))) return nullptr;
  qc::ITypeLib* library = nullptr;
  if (qc::Succeeded(qc::LoadRegTypeLib(guid, static_cast<uint16_t>(major), static_cast<uint16_t>(minor),
                                       qc::LOCALE_USER_DEFAULT, &library))) {
    return library;
  }
  int a = 0, b = 0;
  if (std::sscanf(chosen.c_str(), "%d.%d", &a, &b) == 2 &&
      qc::Succeeded(qc::LoadRegTypeLib(guid, static_cast<uint16_t>(a), static_cast<uint16_t>(b),
                                       qc::LOCALE_USER_DEFAULT, &library))) {
    return library;
  }
  return nullptr;
}

std::vector<qc::ComPtr<qc::ITypeInfo>> CollectTypes(const COMIdentity& identity, const std::string& typeLibAttribute) {
  std::vector<qc::ComPtr<qc::ITypeInfo>> types;
  const std::string& data = identity.GetHandlerData();
  std::string clsidText;
  if ((data.size() == 38 && data[0] == '{') || (data.size() == 36 && data.find('.') == std::string::npos)) {
    clsidText = data[0] == '{' ? data : "{" + data + "}";
  } else if (!identity.GetClsidText(clsidText, true)) {
    return types;
  }
  qc::CLSID clsid;
  if (qc::Failed(qc::CLSIDFromString(clsidText.c_str(), &clsid))) return types;
  qc::ComPtr<qc::ITypeLib> library;
  if (!typeLibAttribute.empty()) {
    library = qc::ComPtr<qc::ITypeLib>(RegisteredLibrary(typeLibAttribute));
  } else {
    std::string guidText;
    if (identity.GetTypeLibraryText(guidText, true, true)) {
      library = qc::ComPtr<qc::ITypeLib>(RegisteredLibrary(guidText));
    } else {
      std::string server;
      int kind = 0;
      if (identity.GetServer(server, kind) && kind != kServerRemote) qc::LoadTypeLib(server.c_str(), library.Put());
    }
  }
  if (!library) return types;
  for (uint32_t i = 0; i < library->GetTypeInfoCount(); ++i) {
    qc::ComPtr<qc::ITypeInfo> info;
    const qc::TYPEATTR* attributes = nullptr;
    if (qc::Failed(library->GetTypeInfo(i, info.Put())) || qc::Failed(info->GetTypeAttr(&attributes))) continue;
    const bool same = attributes->guid == clsid;
    const qc::TYPEKIND kind = attributes->kind;
    const uint16_t implemented = attributes->implementedTypeCount;
    info->ReleaseTypeAttr(attributes);
    if (!same) continue;
    if (kind == qc::TKIND_COCLASS) {
      for (uint32_t k = 0; k < implemented; ++k) {
        qc::HREFTYPE reference = 0;
        qc::ComPtr<qc::ITypeInfo> implementedType;
        if (qc::Succeeded(info->GetRefTypeOfImplType(k, &reference)) &&
            qc::Succeeded(info->GetRefTypeInfo(reference, implementedType.Put()))) {
          types.push_back(implementedType);
        }
      }
    } else if (kind == qc::TKIND_DISPATCH) {
      types.push_back(info);
    }
  }
  return types;
}

bool Restricted(const std::wstring& name) {
  for (const wchar_t* reserved : {L"QueryInterface", L"AddRef", L"Release", L"GetIDsOfNames", L"GetTypeInfo",
                                  L"GetTypeInfoCount", L"Invoke", L"_NewEnum"}) {
    if (wcscasecmp(name.c_str(), reserved) == 0) return true;
  }
  return false;
}

std::wstring DocumentationOf(qc::ITypeInfo* info, qc::MEMBERID member) {
  qc::BSTR text = nullptr;
  std::wstring out;
  if (qc::Succeeded(info->GetDocumentation(member, nullptr, &text, nullptr, nullptr)) && text) out = text;
  qc::SysFreeString(text);
  return out;
}

bool IsVariantNative(const TypeDesc& type) { return Wide(type.GetNativeType()).find(L"VT_VARIANT") != std::wstring::npos; }

bool AddToCache(const COMHandler& handler, qc::ITypeInfo* info) {
  const qc::TYPEATTR* attributes = nullptr;
  if (qc::Failed(info->GetTypeAttr(&attributes))) return false;
  const qc::TYPEKIND kind = attributes->kind;
  const uint16_t functions = attributes->functionCount, variables = attributes->variableCount;
  info->ReleaseTypeAttr(attributes);
  if (kind != qc::TKIND_DISPATCH) return true;
  const Environment* environment = KeptEnvironment();
  for (uint32_t f = 0; f < functions; ++f) {
    const qc::FUNCDESC* function = nullptr;
    if (qc::Failed(info->GetFuncDesc(f, &function))) continue;
    std::vector<qc::BSTR> names(function->params.size() + 1, nullptr);
    uint32_t got = 0;
    info->GetNames(function->memberId, names.data(), static_cast<uint32_t>(names.size()), &got);
    const std::wstring member = got > 0 && names[0] ? names[0] : L"";
    if (!(function->flags & (qc::FUNCFLAG_FRESTRICTED | qc::FUNCFLAG_FHIDDEN)) && !Restricted(member)) {
      info::cache::CachedMethodInfo method;
      method.description = WideString(DocumentationOf(info, function->memberId).c_str());
      int type = 0;
      if (function->invokeKind == qc::INVOKE_PROPERTYGET) type = 1;
      if (function->invokeKind == qc::INVOKE_PROPERTYPUT) type = 2;
      if (function->invokeKind == qc::INVOKE_PROPERTYPUTREF) type = 3;
      method.flags = type;
      MapTypeDesc(function->result.type, info, method.returnType);
      method.name = WideString(member.c_str());
      const bool boolean = function->result.type.vt == qc::VT_BOOL ||
                           (type == 2 && !function->params.empty() && function->params[0].type.vt == qc::VT_BOOL);
      method.methodId = WideString(CallName(member, type, boolean).c_str());
      for (size_t p = 0; p < function->params.size(); ++p) {
        const qc::ELEMDESC& param = function->params[p];
        std::wstring name = type == 2 ? member : (p + 1 < got && names[p + 1] ? names[p + 1] : L"");
        if (name.empty()) name = LoadText(kTextParam) + std::to_wstring(p + 1);
        const bool in = param.flags & (qc::PARAMFLAG_FIN | qc::PARAMFLAG_FLCID);
        const bool out = param.flags & (qc::PARAMFLAG_FOUT | qc::PARAMFLAG_FRETVAL);
        TypeDesc paramType;
        MapTypeDesc(param.type, info, paramType);
        auto* cached = new info::cache::CachedParamInfo(WideString(name.c_str()), paramType,
                                                        in && out ? kParamInOut : (out ? kParamOut : kParamIn));
        cached->optional = (param.flags & qc::PARAMFLAG_FOPT) != 0;
        cached->flag = IsVariantNative(paramType);
        method.AddParameter(cached);
      }
      host::CacheAddMethodInfo(environment, handler.GetIdentity(), method);
    }
    for (qc::BSTR name : names) qc::SysFreeString(name);
    info->ReleaseFuncDesc(function);
  }
  for (uint32_t v = 0; v < variables; ++v) {
    const qc::VARDESC* variable = nullptr;
    if (qc::Failed(info->GetVarDesc(v, &variable))) continue;
    qc::BSTR nameText = nullptr;
    uint32_t got = 0;
    info->GetNames(variable->memberId, &nameText, 1, &got);
    const std::wstring member = nameText ? nameText : L"";
    qc::SysFreeString(nameText);
    TypeDesc type;
    MapTypeDesc(variable->element.type, info, type);
    const WideString description(DocumentationOf(info, variable->memberId).c_str());
    const bool boolean = variable->element.type.vt == qc::VT_BOOL;
    {
      info::cache::CachedMethodInfo write;
      write.name = WideString(member.c_str());
      write.description = description;
      write.flags = 2;
      write.returnType = TypeDesc(TypeDesc::kVoid, TypeDesc::kByValue, false);
      write.methodId = WideString(CallName(member, 2, boolean).c_str());
      auto* param = new info::cache::CachedParamInfo(WideString(member.c_str()), type, kParamIn);
      param->flag = IsVariantNative(type);
      write.AddParameter(param);
      host::CacheAddMethodInfo(environment, handler.GetIdentity(), write);
    }
    {
      info::cache::CachedMethodInfo read;
      read.name = WideString(member.c_str());
      read.description = description;
      read.flags = 1;
      read.returnType = type;
      read.methodId = WideString(CallName(member, 1, boolean).c_str());
      host::CacheAddMethodInfo(environment, handler.GetIdentity(), read);
    }
    info->ReleaseVarDesc(variable);
  }
  return true;
}

}  // namespace

int COMHandler::OpenIntrospect(const char* identityText) {
  ClearErrorText(this);
  // A bound handler describes its own object: its own identity text (which
  // the host's calls pass) is accepted, another one is not.
  if (identityText != nullptr && dispatch_ != nullptr && !SameNoCase(identityText, GetIdentity().GetIdentity())) {
    return kStatusParameters;
  }
  if (dispatch_ != nullptr) identityText = nullptr;
  if (identityText != nullptr && *identityText != 0) {
    const Identity given(identityText);
    MutableIdentity().SetIdentity(given.IsValid() ? given.WithoutCredentials() : std::string(identityText));
  }
  if (!GetIdentity().IsValid()) return kStatusParameters;
  const Environment* environment = KeptEnvironment();
  bool mustFill = false;
  if (!host::CacheOpenIntrospect(environment, GetIdentity(), mustFill)) return kStatusIntrospection;
  if (!mustFill) return kStatusOk;
  COMIdentity identity(GetIdentity().GetIdentity().c_str(), true);
  if (!identity.IsValid()) {
    host::CacheIntrospectDone(environment, GetIdentity(), false);
    return kStatusParameters;
  }
  std::vector<qc::ComPtr<qc::ITypeInfo>> types =
      CollectTypes(identity, identity.GetAttributeAsString(std::string("TypeLib")));
  int result = kStatusOk;
  if (types.empty()) {
    qc::ComPtr<qc::ITypeInfo> own;
    uint32_t count = 0;
    if (dispatch_ != nullptr && qc::Succeeded(dispatch_->GetTypeInfoCount(&count)) && count > 0 &&
        qc::Succeeded(dispatch_->GetTypeInfo(0, qc::LOCALE_USER_DEFAULT, own.Put())) && own) {
      types.push_back(own);
    } else {
      if (dispatch_ == nullptr) SetErrorText(this, LoadText(kTextNoTypeLibrary));
      result = kStatusIntrospection;
    }
  }
  for (auto& type : types) {
    if (result == kStatusOk && !AddToCache(*this, type.Get())) result = kStatusIntrospection;
  }
  if (!host::CacheIntrospectDone(environment, GetIdentity(), result == kStatusOk)) result = kStatusIntrospection;
  return result;
}

int COMHandler::CloseIntrospect() {
  host::CacheCloseIntrospect(KeptEnvironment(), GetIdentity());
  ClearErrorText(this);
  qc::CoFreeUnusedLibraries();
  return kStatusOk;
}

bool COMHandler::IsHandlerAvailable(const char* identity) const {
  COMHandler probe;
  if (probe.OpenIntrospect(identity) != kStatusOk) return false;
  host::CacheCloseIntrospect(KeptEnvironment(), probe.GetIdentity());
  ClearErrorText(&probe);
  qc::CoFreeUnusedLibraries();
  return true;
}

int COMHandler::GetMethodIDs(std::list<WideString>*& ids) {
  const IntrospectionCache::Entry* entry = host::CacheGetObjectInfo(KeptEnvironment(), GetIdentity());
  if (entry == nullptr || entry->methods.empty()) return kStatusIntrospection;
  ids = new std::list<WideString>();
  for (const info::cache::CachedMethodInfo* method : entry->methods) {
    ids->push_back(WideString(MethodIdOf(method->flags, Wide(method->name)).c_str()));
  }
  return kStatusOk;
}

int COMHandler::GetMethodCount() {
  const IntrospectionCache::Entry* entry = host::CacheGetObjectInfo(KeptEnvironment(), GetIdentity());
  return entry ? static_cast<int>(entry->methodCount) : 0;
}

int COMHandler::GetMethodInfo(const WideString& methodId, unsigned long flags, info::MethodInfo*& record,
                              unsigned long callerValue) {
  const info::cache::CachedMethodInfo* method = FindCached(*this, methodId);
  if (method == nullptr) return kStatusIntrospection;
  record = new info::MethodInfo();
  // The record's fields in their order: call name, return type, method
  // type, parameter count, description.
  if (flags & 1) record->description = method->methodId;
  if (flags & 2) record->returnType = method->returnType;
  if (flags & 4) record->parameterCount = method->parameters ? static_cast<int32_t>(method->parameters->size()) : 0;
  if (flags & 8) record->flag = method->flags != 0;
  if (flags & 0x10) record->further = method->description;
  record->reserved = method->flags;
  record->callerValue = static_cast<int32_t>(callerValue);
  record->methodId = methodId;
  return kStatusOk;
}

int COMHandler::GetParamInfo(const WideString& methodId, unsigned int index, unsigned long flags,
                             info::ParamInfo*& record, unsigned long callerValue) {
  const info::cache::CachedMethodInfo* method = FindCached(*this, methodId);
  if (method == nullptr) return kStatusIntrospection;
  if (method->parameters == nullptr || index >= method->parameters->size()) return kStatusParameters;
  auto it = method->parameters->begin();
  std::advance(it, index);
  const info::cache::CachedParamInfo* param = *it;
  record = new info::ParamInfo();
  if (flags & 1) record->type = param->type;
  if (flags & 2) record->name = param->name;
  if (flags & 4) record->direction = param->direction;
  if (flags & 8) record->optional = param->optional;
  if (flags & 0x10) record->variant = param->flag;
  record->callerValue = static_cast<int32_t>(callerValue);
  record->methodId = methodId;
  record->index = static_cast<int32_t>(index);
  return kStatusOk;
}

int COMHandler::ParseMethodID(const WideString& methodId, WideString& name, MethodType& kind, bool flag) const {
  std::wstring member;
  int type = 0;
  SplitMethodId(methodId, member, type, false);
  kind = static_cast<MethodType>(type);
  name = WideString((type != 0 ? CallName(member, type, flag) : member).c_str());
  return kStatusOk;
}

int COMHandler::BuildMethodID(WideString& methodId, const WideString& name, MethodType& kind, std::list<TypeDesc*>*,
                              bool) {
  methodId = WideString(MethodIdOf(kind, Wide(name)).c_str());
  return kStatusOk;
}

int COMHandler::BuildNativeType(WideString& native, WideString& typeName, bool flag) const {
  return BuildNativeTypeText(typeName, native, flag) ? kStatusOk : kStatusNoData;
}

int COMHandler::GetObjectInfo(info::ObjectInfo*& record, const char* identityText, bool withProperties) {
  std::string text = identityText ? identityText : "";
  if (text.empty()) text = GetIdentity().GetIdentity();
  if (text.empty()) return kStatusIdentity;
  record = new (std::nothrow) info::ObjectInfo();
  if (record == nullptr) return kStatusMemory;
  COMIdentity identity(text.c_str(), true);
  std::string clsid;
  if (!identity.GetClsidText(clsid, true)) return kStatusIdentity;
  record->kind = 1;
  const bool registered = identity.IsRegistered();
  record->flag = registered;
  std::string server;
  int kind = 0;
  const bool serverFound = registered && identity.GetServer(server, kind);
  if (registered) {
    record->text = WideString(server.c_str());
  } else {
    std::string name, path;
    identity.GetTypeLibraryNameAndPath(0, name, path);
    record->text = WideString(path.c_str());
  }
  if (!withProperties) return kStatusOk;
  auto add = [&](int nameId, const std::string& value) {
    record->properties.push_back(new Property(WideString(LoadText(nameId).c_str()), WideString(value.c_str()), true));
  };
  add(kTextClassId, clsid);
  std::string value;
  if (identity.GetProgId(value) && !value.empty()) add(kTextProgId, value);
  if (identity.GetVersion(value) && !value.empty()) add(kTextVersion, value);
  if (identity.GetTypeLibraryText(value, true, true)) add(kTextTypeLibrary, value);
  if (serverFound) {
    int nameId = kTextServerLocation;
    if (kind == kServerInproc) nameId = kTextInprocServer;
    if (kind == kServerLocal) nameId = kTextLocalServer;
    if (kind == kServerRemote) nameId = kTextRemoteServer;
    add(nameId, server);
  }
  if (identity.GetThreadingModel(value) && !value.empty()) add(kTextThreadingModel, value);
  return kStatusOk;
}

}  // namespace quorvel::meta_object::handlers::com
