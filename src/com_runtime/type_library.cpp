// In-memory type libraries, type information, record information,
// IDispatch over type information and VARIANT enumerators.
#include "com_runtime/type_library.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace quorvel::com {

namespace {

// Names compare without regard to case. A null name matches nothing, not even an empty one.
bool SameName(const std::wstring& a, const wchar_t* b) { return b != nullptr && wcscasecmp(a.c_str(), b) == 0; }

// A null out means the caller doesn't want this text. Empty text is returned as a null BSTR, so
// callers must accept null as a valid result. They own the string otherwise.
void SetText(BSTR* out, const std::wstring& text) {
  if (out) *out = text.empty() ? nullptr : SysAllocString(text.c_str());
}

}  // namespace

// ---- builders ----

TypeBuilder::TypeBuilder(HREFTYPE reference, TYPEKIND kind, const GUID& guid, const std::wstring& name)
    : reference_(reference), name_(name) {
  attributes_.guid = guid;
  attributes_.kind = kind;
}

TypeBuilder& TypeBuilder::Documentation(const std::wstring& text) {
  documentation_ = text;
  return *this;
}

TypeBuilder& TypeBuilder::Function(MEMBERID id, INVOKEKIND kind, const std::wstring& name, TYPEDESC result,
                                   std::vector<Param> params, uint16_t flags, const std::wstring& documentation) {
  Member member;
  member.isFunction = true;
  member.name = name;
  member.documentation = documentation;
  member.function.memberId = id;
  member.function.invokeKind = kind;
  member.function.flags = flags;
  member.function.result.type = result;
  // Names and descriptions are filled in step, so one index fits both. TypeInfoImpl::GetIDsOfNames
  // later returns that index as the parameter's id.
  for (const Param& param : params) {
    member.paramNames.push_back(param.name);
    member.function.params.push_back(ELEMDESC{param.type, param.flags});
    // Counts each parameter with the optional flag, wherever it stands in the list.
    if (param.flags & PARAMFLAG_FOPT) ++member.function.optionalCount;
  }
  VariantInit(&member.constant);
  functions_.push_back(std::move(member));
  attributes_.functionCount = static_cast<uint16_t>(functions_.size());
  return *this;
}

TypeBuilder& TypeBuilder::Variable(MEMBERID id, const std::wstring& name, TYPEDESC type,
                                   const std::wstring& documentation) {
  Member member;
  member.name = name;
  member.documentation = documentation;
  member.variable.memberId = id;
  // Members of a dispatch interface are reached through Invoke, others lie in an instance. The
  // constant builders overwrite this kind afterwards.
  member.variable.kind = attributes_.kind == TKIND_DISPATCH ? VAR_DISPATCH : VAR_PERINSTANCE;
  member.variable.element.type = type;
  VariantInit(&member.constant);
  variables_.push_back(std::move(member));
  attributes_.variableCount = static_cast<uint16_t>(variables_.size());
  return *this;
}

TypeBuilder& TypeBuilder::Constant(const std::wstring& name, int32_t value) {
  // The id is the number of variables added before this one, so the third variable of an
  // enumeration gets id 2.
  Variable(static_cast<MEMBERID>(variables_.size()), name, TYPEDESC{VT_I4});
  Member& member = variables_.back();
  // constantValue is not set here, because a pointer to member.constant would go stale when
  // variables_ grows or is copied. Build sets it.
  member.variable.kind = VAR_CONST;
  member.constant.vt = VT_I4;
  member.constant.i4 = value;
  return *this;
}

// The constant stays VT_EMPTY, which tells Build to leave constantValue alone. Readers of the
// description must therefore expect a constant without a value.
TypeBuilder& TypeBuilder::ValuelessConstant(const std::wstring& name) {
  Variable(static_cast<MEMBERID>(variables_.size()), name, TYPEDESC{VT_I4});
  variables_.back().variable.kind = VAR_CONST;
  return *this;
}

// The order of the calls fixes the index by which GetRefTypeOfImplType finds each reference.
TypeBuilder& TypeBuilder::Implements(HREFTYPE reference) {
  implemented_.push_back(reference);
  attributes_.implementedTypeCount = static_cast<uint16_t>(implemented_.size());
  return *this;
}

TypeBuilder& TypeBuilder::AliasOf(TYPEDESC type) {
  attributes_.aliasType = type;
  return *this;
}

// Type descriptions hold raw pointers into these two stores. Shared ownership lets each built
// library keep them alive after the builder is gone.
TypeLibraryBuilder::TypeLibraryBuilder(const GUID& guid, const std::wstring& name, uint16_t major, uint16_t minor)
    : guid_(guid), name_(name), major_(major), minor_(minor),
      typeStore_(std::make_shared<std::vector<std::unique_ptr<TYPEDESC>>>()),
      arrayStore_(std::make_shared<std::vector<std::unique_ptr<ARRAYDESC>>>()) {}

TypeLibraryBuilder::~TypeLibraryBuilder() = default;

// The reference of a type is its position, so the first type gets 0 and lookups can use it as an
// index. Types sit behind unique_ptr, so the returned reference stays valid as more are added.
TypeBuilder& TypeLibraryBuilder::AddType(TYPEKIND kind, const GUID& guid, const std::wstring& name) {
  types_.push_back(std::unique_ptr<TypeBuilder>(
      new TypeBuilder(static_cast<HREFTYPE>(types_.size()), kind, guid, name)));
  return *types_.back();
}

TYPEDESC TypeLibraryBuilder::Base(VARTYPE vt) { return TYPEDESC{vt}; }

// Copies the target to the heap, so its address holds while the store grows and the argument may
// be a temporary. A pointer to a pointer to VT_I4 thus stores the VT_I4 description first, then
// the inner VT_PTR one that points to it.
TYPEDESC TypeLibraryBuilder::Pointer(const TYPEDESC& target) {
  typeStore_->push_back(std::make_unique<TYPEDESC>(target));
  TYPEDESC d{VT_PTR};
  d.target = typeStore_->back().get();
  return d;
}

// Stored in the same way as a pointer target. The bounds are not part of the type; each array
// carries its own at run time.
TYPEDESC TypeLibraryBuilder::SafeArrayOf(const TYPEDESC& element) {
  typeStore_->push_back(std::make_unique<TYPEDESC>(element));
  TYPEDESC d{VT_SAFEARRAY};
  d.target = typeStore_->back().get();
  return d;
}

// Here the bounds belong to the type, so they are kept together with the element type in the array
// store.
TYPEDESC TypeLibraryBuilder::FixedArrayOf(const TYPEDESC& element, std::vector<SAFEARRAYBOUND> bounds) {
  auto array = std::make_unique<ARRAYDESC>();
  array->element = element;
  array->bounds = std::move(bounds);
  arrayStore_->push_back(std::move(array));
  TYPEDESC d{VT_CARRAY};
  d.array = arrayStore_->back().get();
  return d;
}

// The reference is not checked here, so it may name a type added later, and types can refer to
// each other. A reference outside the library fails when GetRefTypeInfo looks it up.
TYPEDESC TypeLibraryBuilder::UserDefined(HREFTYPE reference) {
  TYPEDESC d{VT_USERDEFINED};
  d.reference = reference;
  return d;
}

// ---- the built library ----

class TypeLibImpl : public RefCounted<ITypeLib> {
 public:
  TLIBATTR attributes;
  std::wstring name;
  // The getters hand out addresses inside these entries, so the vector must not change once Build
  // has returned.
  std::vector<TypeBuilder> types;
  // Held just to keep the targets of the raw pointers in types alive.
  std::shared_ptr<std::vector<std::unique_ptr<TYPEDESC>>> typeStore;
  std::shared_ptr<std::vector<std::unique_ptr<ARRAYDESC>>> arrayStore;

  uint32_t GetTypeInfoCount() override { return static_cast<uint32_t>(types.size()); }
  HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) override;
  HRESULT GetTypeInfoType(uint32_t index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    if (index >= types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = types[index].attributes_.kind;
    return S_OK;
  }
  // Searches in order, so if two types share a GUID, the one added first is found. No match leaves
  // info null.
  HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    for (uint32_t i = 0; i < types.size(); ++i) {
      if (types[i].attributes_.guid == guid) return GetTypeInfo(i, info);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // The caller gets a pointer into the library, not a copy, and may use it only while it holds a
  // reference that keeps the library alive. This is why ReleaseTLibAttr has nothing to free.
  HRESULT GetLibAttr(const TLIBATTR** out) override {
    if (out == nullptr) return E_POINTER;
    *out = &attributes;
    return S_OK;
  }
  void ReleaseTLibAttr(const TLIBATTR*) override {}
  HRESULT GetDocumentation(int32_t index, BSTR* nameOut, BSTR* documentation, uint32_t* helpContext,
                           BSTR* helpFile) override {
    if (helpContext) *helpContext = 0;
    SetText(helpFile, std::wstring());
    // Index -1 means the library itself, which has a name but no documentation text. Other indices
    // name a type.
    if (index == -1) {
      SetText(nameOut, name);
      SetText(documentation, std::wstring());
      return S_OK;
    }
    if (index < 0 || static_cast<size_t>(index) >= types.size()) return TYPE_E_ELEMENTNOTFOUND;
    SetText(nameOut, types[index].name_);
    SetText(documentation, types[index].documentation_);
    return S_OK;
  }

 protected:
  const IID& InterfaceId() const override { return IID_ITypeLib; }
};

class TypeInfoImpl : public RefCounted<ITypeInfo> {
 public:
  // A small view of one entry in the library. It holds a reference, so the library and the
  // descriptions handed out below outlive the caller's own library pointer. The index must be in
  // range, which TypeLibImpl::GetTypeInfo checks.
  TypeInfoImpl(TypeLibImpl* library, uint32_t index) : library_(library), index_(index) { library_->AddRef(); }

  // As with the function and variable descriptions below, the result points into the library and
  // is valid while this object or another reference keeps the library alive. The matching release
  // methods do nothing.
  HRESULT GetTypeAttr(const TYPEATTR** out) override {
    if (out == nullptr) return E_POINTER;
    *out = &Type().attributes_;
    return S_OK;
  }
  void ReleaseTypeAttr(const TYPEATTR*) override {}
  HRESULT GetFuncDesc(uint32_t index, const FUNCDESC** out) override {
    if (out == nullptr) return E_POINTER;
    if (index >= Type().functions_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = &Type().functions_[index].function;
    return S_OK;
  }
  void ReleaseFuncDesc(const FUNCDESC*) override {}
  HRESULT GetVarDesc(uint32_t index, const VARDESC** out) override {
    if (out == nullptr) return E_POINTER;
    if (index >= Type().variables_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = &Type().variables_[index].variable;
    return S_OK;
  }
  void ReleaseVarDesc(const VARDESC*) override {}
  // Writes the member's name first, then its parameter names, up to capacity. A function with two
  // parameters and capacity 2 gives its own name and the first parameter, count 2 and S_OK, so a
  // cut list is not reported. The caller frees the strings.
  HRESULT GetNames(MEMBERID member, BSTR* names, uint32_t capacity, uint32_t* count) override {
    if (names == nullptr || count == nullptr) return E_POINTER;
    *count = 0;
    const TypeBuilder::Member* found = FindMember(member);
    if (found == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    std::vector<std::wstring> all{found->name};
    all.insert(all.end(), found->paramNames.begin(), found->paramNames.end());
    for (const std::wstring& name : all) {
      if (*count >= capacity) break;
      names[(*count)++] = SysAllocString(name.c_str());
    }
    return S_OK;
  }
  HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* documentation, uint32_t* helpContext,
                           BSTR* helpFile) override {
    if (helpContext) *helpContext = 0;
    SetText(helpFile, std::wstring());
    // MEMBERID_NIL asks about the type itself instead of a member.
    if (member == MEMBERID_NIL) {
      SetText(name, Type().name_);
      SetText(documentation, Type().documentation_);
      return S_OK;
    }
    const TypeBuilder::Member* found = FindMember(member);
    if (found == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    SetText(name, found->name);
    SetText(documentation, found->documentation);
    return S_OK;
  }
  HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* reference) override {
    if (reference == nullptr) return E_POINTER;
    if (index >= Type().implemented_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *reference = Type().implemented_[index];
    return S_OK;
  }
  HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info) override {
    // A reference is an index into the same library, so the ordinary lookup and its range check
    // serve here.
    return library_->GetTypeInfo(reference, info);
  }
  HRESULT GetContainingTypeLib(ITypeLib** library, uint32_t* index) override {
    if (library == nullptr) return E_POINTER;
    // This reference belongs to the caller, who must release the library.
    library_->AddRef();
    *library = library_;
    if (index) *index = index_;
    return S_OK;
  }
  // The first name is a member and the rest are its parameters, whose ids are their positions. For
  // a function with parameters a and b, the names {function, b} give {its member id, 1}. Functions
  // are searched before variables, so a function wins if both have the name.
  HRESULT GetIDsOfNames(const wchar_t* const* names, uint32_t count, MEMBERID* ids) override {
    if (names == nullptr || ids == nullptr) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    const TypeBuilder::Member* found = nullptr;
    for (const auto& member : Type().functions_) {
      if (SameName(member.name, names[0])) {
        found = &member;
        break;
      }
    }
    if (found == nullptr) {
      for (const auto& member : Type().variables_) {
        if (SameName(member.name, names[0])) {
          found = &member;
          break;
        }
      }
    }
    HRESULT hr = S_OK;
    ids[0] = found ? (found->isFunction ? found->function.memberId : found->variable.memberId) : DISPID_UNKNOWN;
    if (!found) hr = DISP_E_UNKNOWNNAME;
    // One unknown name doesn't stop the loop: each id is written, with DISPID_UNKNOWN marking the
    // names that failed. Without a member, no parameter name can match.
    for (uint32_t i = 1; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (found) {
        for (size_t p = 0; p < found->paramNames.size(); ++p) {
          if (SameName(found->paramNames[p], names[i])) ids[i] = static_cast<DISPID>(p);
        }
      }
      // DISPID_UNKNOWN is -1, so it can't be confused with a parameter position, which starts at
      // 0.
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

 protected:
  ~TypeInfoImpl() override { library_->Release(); }
  const IID& InterfaceId() const override { return IID_ITypeInfo; }

 private:
  const TypeBuilder& Type() const { return library_->types[index_]; }
  // Returns the first match, functions before variables. When several functions share an id, as
  // the get and put forms of a property do, the one added first supplies the names and
  // documentation.
  const TypeBuilder::Member* FindMember(MEMBERID member) const {
    for (const auto& m : Type().functions_) {
      if (m.function.memberId == member) return &m;
    }
    for (const auto& m : Type().variables_) {
      if (m.variable.memberId == member) return &m;
    }
    return nullptr;
  }

  TypeLibImpl* library_;
  uint32_t index_;
};

// Defined here because it needs the complete TypeInfoImpl. Each call makes a new object, so two
// pointers to the same type may differ; compare GUIDs instead.
HRESULT TypeLibImpl::GetTypeInfo(uint32_t index, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index >= types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *info = new (std::nothrow) TypeInfoImpl(this, index);
  return *info ? S_OK : E_OUTOFMEMORY;
}

// The builder is left unchanged and can build again. Each library gets its own copies of the types
// but shares the stores of pointer targets and array descriptions.
ITypeLib* TypeLibraryBuilder::Build() const {
  auto* library = new TypeLibImpl();
  library->attributes.guid = guid_;
  library->attributes.majorVersion = major_;
  library->attributes.minorVersion = minor_;
  library->name = name_;
  library->typeStore = typeStore_;
  library->arrayStore = arrayStore_;
  for (const auto& type : types_) library->types.push_back(*type);
  // Constant values point into the copies, not the builder.
  for (TypeBuilder& type : library->types) {
    for (auto& member : type.variables_) {
      // This runs after the last type is added, so the member addresses no longer move. Constants
      // without a value are still VT_EMPTY and are passed over.
      if (member.variable.kind == VAR_CONST && member.constant.vt != VT_EMPTY) {
        member.variable.constantValue = &member.constant;
      }
    }
  }
  return library;
}

// ---- records ----

class RecordInfoImpl : public RefCounted<IRecordInfo> {
 public:
  // Reads the field list once from the type's variables. Records made here are arrays of VARIANTs,
  // with the VARIANT at index i belonging to fields_[i], so this order fixes the layout of each
  // record.
  explicit RecordInfoImpl(ITypeInfo* info) : info_(ComPtr<ITypeInfo>::Borrow(info)) {
    const TYPEATTR* attributes = nullptr;
    if (Succeeded(info_->GetTypeAttr(&attributes))) {
      guid_ = attributes->guid;
      for (uint32_t i = 0; i < attributes->variableCount; ++i) {
        const VARDESC* variable = nullptr;
        if (Failed(info_->GetVarDesc(i, &variable))) continue;
        BSTR name = nullptr;
        info_->GetDocumentation(variable->memberId, &name, nullptr, nullptr, nullptr);
        // An empty name comes back as a null BSTR, and a wide string can't be built from null, so
        // an empty literal takes its place.
        fields_.push_back({name ? name : L"", variable->element.type.vt});
        SysFreeString(name);
        info_->ReleaseVarDesc(variable);
      }
      info_->ReleaseTypeAttr(attributes);
    }
  }

  void* RecordCreate() override {
    // One VARIANT more than there are fields, so a record without fields still has a non-empty
    // block. The loop below runs to <= to set up the extra one too.
    auto* fields = new (std::nothrow) VARIANT[fields_.size() + 1];
    if (fields == nullptr) return nullptr;
    for (size_t i = 0; i <= fields_.size(); ++i) VariantInit(&fields[i]);
    return fields;
  }
  // The block must come from RecordCreate, as it is freed with the delete[] that matches the new[]
  // there. Fields are cleared first because deleting the array alone would not free the strings
  // and objects they own.
  HRESULT RecordDestroy(void* record) override {
    if (record == nullptr) return S_OK;
    RecordClear(record);
    delete[] static_cast<VARIANT*>(record);
    return S_OK;
  }
  // Empties the fields but keeps the block, which can then be filled again.
  HRESULT RecordClear(void* record) override {
    if (record == nullptr) return E_INVALIDARG;
    auto* fields = static_cast<VARIANT*>(record);
    for (size_t i = 0; i < fields_.size(); ++i) VariantClear(&fields[i]);
    return S_OK;
  }
  // The destination must be a block whose VARIANTs are already set up, since VariantCopy clears
  // each one before writing. If a field fails, the fields before it already hold the new values.
  HRESULT RecordCopy(const void* source, void* destination) override {
    if (source == nullptr || destination == nullptr) return E_INVALIDARG;
    const auto* from = static_cast<const VARIANT*>(source);
    auto* to = static_cast<VARIANT*>(destination);
    for (size_t i = 0; i < fields_.size(); ++i) {
      const HRESULT hr = VariantCopy(&to[i], &from[i]);
      if (Failed(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT GetField(const void* record, const wchar_t* name, VARIANT* value) override {
    if (record == nullptr || value == nullptr) return E_INVALIDARG;
    const int i = Find(name);
    if (i < 0) return TYPE_E_ELEMENTNOTFOUND;
    // The old content of value is dropped without being freed, so the caller should pass an empty
    // VARIANT. It isn't touched if the field is unknown.
    VariantInit(value);
    return VariantCopy(value, &static_cast<const VARIANT*>(record)[i]);
  }
  HRESULT PutField(uint32_t, void* record, const wchar_t* name, VARIANT* value) override {
    if (record == nullptr || value == nullptr) return E_INVALIDARG;
    const int i = Find(name);
    if (i < 0) return TYPE_E_ELEMENTNOTFOUND;
    VARIANT* field = &static_cast<VARIANT*>(record)[i];
    // The declared type decides the conversion: a VT_I4 field given the string "12" stores the
    // number 12, while a VT_VARIANT field keeps the string.
    const VARTYPE type = fields_[i].type;
    // Fields of a base type hold that type; others take the value as given.
    if (type != VT_VARIANT && type < VT_PTR && type != VT_EMPTY) return VariantChangeType(field, value, 0, type);
    return VariantCopy(field, value);
  }
  HRESULT GetTypeInfo(ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = ComPtr<ITypeInfo>::Borrow(info_.Get()).Detach();
    return S_OK;
  }
  HRESULT GetGuid(GUID* guid) override {
    if (guid == nullptr) return E_POINTER;
    *guid = guid_;
    return S_OK;
  }
  // A record is named after its type, which MEMBERID_NIL selects.
  HRESULT GetName(BSTR* name) override { return info_->GetDocumentation(MEMBERID_NIL, name, nullptr, nullptr, nullptr); }
  HRESULT GetFieldNames(uint32_t* count, BSTR* names) override {
    if (count == nullptr) return E_POINTER;
    // Without a names array the call just reports how many fields there are, so a caller can size
    // the array and call again.
    if (names == nullptr) {
      *count = static_cast<uint32_t>(fields_.size());
      return S_OK;
    }
    // On entry count is the room in names, on return the number written. With three fields and
    // room for two, two names are written and count stays 2. The caller frees them.
    const uint32_t n = *count < fields_.size() ? *count : static_cast<uint32_t>(fields_.size());
    for (uint32_t i = 0; i < n; ++i) names[i] = SysAllocString(fields_[i].name.c_str());
    *count = n;
    return S_OK;
  }

 protected:
  const IID& InterfaceId() const override { return IID_IRecordInfo; }

 private:
  // The position of an entry in fields_ is also the index of its VARIANT in a record.
  struct Field {
    std::wstring name;
    VARTYPE type;
  };
  // The first field with the name wins, and -1 means none, which includes a null name.
  int Find(const wchar_t* name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (SameName(fields_[i].name, name)) return static_cast<int>(i);
    }
    return -1;
  }

  ComPtr<ITypeInfo> info_;
  GUID guid_;
  std::vector<Field> fields_;
};

HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* info, IRecordInfo** record) {
  if (info == nullptr || record == nullptr) return E_INVALIDARG;
  *record = nullptr;
  const TYPEATTR* attributes = nullptr;
  HRESULT hr = info->GetTypeAttr(&attributes);
  if (Failed(hr)) return hr;
  // The kind is copied out first, because the attributes must not be read once they are released.
  const TYPEKIND kind = attributes->kind;
  info->ReleaseTypeAttr(attributes);
  if (kind != TKIND_RECORD) return E_INVALIDARG;
  *record = new (std::nothrow) RecordInfoImpl(info);
  return *record ? S_OK : E_OUTOFMEMORY;
}

// ---- IDispatch over type information ----

DispatchObject::DispatchObject(ITypeInfo* info) : info_(info) {
  if (info_) info_->AddRef();
}

DispatchObject::~DispatchObject() {
  if (info_) info_->Release();
}

HRESULT DispatchObject::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = info_ ? 1 : 0;
  return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  // An object describes one type at most, so 0 is the only valid index.
  if (index != 0 || info_ == nullptr) return DISP_E_BADINDEX;
  info_->AddRef();
  *info = info_;
  return S_OK;
}

HRESULT DispatchObject::GetIDsOfNames(const IID&, const wchar_t* const* names, uint32_t count, LCID,
                                      DISPID* ids) {
  // The ids are left unwritten in this case. Otherwise the type information resolves the names,
  // ignoring the interface id and locale.
  if (info_ == nullptr) return DISP_E_UNKNOWNNAME;
  return info_->GetIDsOfNames(names, count, ids);
}

// Prepares the arguments and the output structures, then leaves the member itself to InvokeMember.
// The type information isn't consulted, so an unknown id is for InvokeMember to refuse.
HRESULT DispatchObject::Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) {
  if (argumentError) *argumentError = 0;
  std::vector<VARIANT*> args;
  if (params != nullptr) {
    if (params->argCount > 0 && params->args == nullptr) return E_INVALIDARG;
    // IDispatch callers pass arguments last first. A call with 1, 2, 3 arrives as 3, 2, 1, and
    // args ends up pointing to 1, 2, 3. These are pointers to the caller's VARIANTs, not copies.
    // Counting down to 1 rather than 0 keeps the unsigned index from wrapping.
    for (uint32_t i = params->argCount; i > 0; --i) args.push_back(&params->args[i - 1]);
  }
  // Sets result to empty without freeing what it held, so the caller must not pass a VARIANT that
  // still owns something.
  if (result) VariantInit(result);
  if (exception) {
    // Zeroed so that the string pointers are null unless Raise fills them, and the caller can free
    // them either way.
    std::memset(static_cast<void*>(exception), 0, sizeof *exception);
  }
  return InvokeMember(member, flags, args, result, exception);
}

// Lets a member report an error and return in one statement. The real error code goes into scode,
// while the returned value is DISP_E_EXCEPTION, which tells the caller to look there. Without an
// exception structure the details are lost. The caller owns the strings.
HRESULT DispatchObject::Raise(EXCEPINFO* exception, const wchar_t* source, const wchar_t* description,
                              HRESULT code) {
  if (exception) {
    exception->source = SysAllocString(source);
    exception->description = SysAllocString(description);
    exception->scode = code;
  }
  return DISP_E_EXCEPTION;
}

// ---- enumerators ----

namespace {

class VariantEnumerator : public RefCounted<IEnumVARIANT> {
 public:
  // Works on its own copy of the items, so later changes to the source list don't show up in the
  // enumeration.
  VariantEnumerator(const std::vector<VARIANT>& items, size_t position) : position_(position) {
    items_.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      VariantInit(&items_[i]);
      VariantCopy(&items_[i], &items[i]);
    }
  }
  // Returns S_FALSE when fewer items are left than asked for. With three items and requests of
  // two, the first call gives two and S_OK, the second gives one and S_FALSE. A request for 0
  // succeeds even with a null array.
  HRESULT Next(uint32_t count, VARIANT* items, uint32_t* fetched) override {
    if (items == nullptr && count > 0) return E_POINTER;
    uint32_t n = 0;
    while (n < count && position_ < items_.size()) {
      // The caller's slots are treated as raw memory, so old content is not freed.
      VariantInit(&items[n]);
      const HRESULT hr = VariantCopy(&items[n], &items_[position_]);
      // The position hasn't moved past the failed item, so another call starts with it again. The
      // n items already written belong to the caller.
      if (Failed(hr)) {
        if (fetched) *fetched = n;
        return hr;
      }
      ++n;
      ++position_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    const size_t left = items_.size() - position_;
    // Stops at the end instead of going past it: with five items at position 3, skipping 4 moves
    // to 5 and returns S_FALSE. Comparing with what is left also avoids an overflow in the
    // addition.
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) VariantEnumerator(items_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 protected:
  ~VariantEnumerator() override {
    for (VARIANT& item : items_) VariantClear(&item);
  }
  const IID& InterfaceId() const override { return IID_IEnumVARIANT; }

 private:
  std::vector<VARIANT> items_;
  // Index of the next item. It stays between 0 and items_.size(), and Skip relies on this when it
  // subtracts.
  size_t position_;
};

}  // namespace

// Copies the items, so the caller keeps its list and must still clear it. The result is null if
// the enumerator object can't be allocated.
IEnumVARIANT* CreateVariantEnumerator(const std::vector<VARIANT>& items) {
  return new (std::nothrow) VariantEnumerator(items, 0);
}

}  // namespace quorvel::com
