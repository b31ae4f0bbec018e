#pragma once
// Type libraries built in memory by the component that describes itself,
// and the helpers a component uses to serve IDispatch and enumerators from
// them.
#include <memory>
#include <string>
#include <vector>

#include "com_runtime/automation.h"
#include "com_runtime/com_base.h"

namespace quorvel::com {

class TypeLibraryBuilder;

// One type of a library under construction; its reference (HREFTYPE) is its
// position in the library.
class TypeBuilder {
 public:
  struct Param {
    std::wstring name;
    TYPEDESC type;
    uint16_t flags;
  };

  HREFTYPE Reference() const { return reference_; }
  TypeBuilder& Documentation(const std::wstring& text);
  // A member function of an interface or dispatch interface.
  TypeBuilder& Function(MEMBERID id, INVOKEKIND kind, const std::wstring& name, TYPEDESC result,
                        std::vector<Param> params = {}, uint16_t flags = 0, const std::wstring& documentation = {});
  // A property declared as a variable (dispatch interfaces) or a field
  // (records).
  TypeBuilder& Variable(MEMBERID id, const std::wstring& name, TYPEDESC type, const std::wstring& documentation = {});
  // A constant of an enumeration; without a value it has none.
  TypeBuilder& Constant(const std::wstring& name, int32_t value);
  TypeBuilder& ValuelessConstant(const std::wstring& name);
  // An interface that a coclass implements.
  TypeBuilder& Implements(HREFTYPE reference);
  TypeBuilder& AliasOf(TYPEDESC type);

 private:
  friend class TypeLibraryBuilder;
  friend class TypeInfoImpl;
  friend class TypeLibImpl;
  struct Member {
    std::wstring name;
    std::vector<std::wstring> paramNames;
    std::wstring documentation;
    FUNCDESC function;
    VARDESC variable;
    VARIANT constant;
    bool isFunction = false;
  };
  TypeBuilder(HREFTYPE reference, TYPEKIND kind, const GUID& guid, const std::wstring& name);

  HREFTYPE reference_;
  TYPEATTR attributes_;
  std::wstring name_;
  std::wstring documentation_;
  std::vector<Member> functions_;
  std::vector<Member> variables_;
  std::vector<HREFTYPE> implemented_;
};

class TypeLibraryBuilder {
 public:
  TypeLibraryBuilder(const GUID& guid, const std::wstring& name, uint16_t major, uint16_t minor);
  ~TypeLibraryBuilder();
  TypeBuilder& AddType(TYPEKIND kind, const GUID& guid, const std::wstring& name);
  // A library holding the types as they are now (one reference).
  ITypeLib* Build() const;

  // Type descriptions kept alive by the builder for VT_PTR, VT_SAFEARRAY
  // and VT_CARRAY descriptions.
  TYPEDESC Base(VARTYPE vt);
  TYPEDESC Pointer(const TYPEDESC& target);
  TYPEDESC SafeArrayOf(const TYPEDESC& element);
  TYPEDESC FixedArrayOf(const TYPEDESC& element, std::vector<SAFEARRAYBOUND> bounds);
  TYPEDESC UserDefined(HREFTYPE reference);

 private:
  GUID guid_;
  std::wstring name_;
  uint16_t major_;
  uint16_t minor_;
  std::vector<std::unique_ptr<TypeBuilder>> types_;
  std::shared_ptr<std::vector<std::unique_ptr<TYPEDESC>>> typeStore_;
  std::shared_ptr<std::vector<std::unique_ptr<ARRAYDESC>>> arrayStore_;
};

// IDispatch over a type description: names resolve through the type
// information (any case), calls go to InvokeMember with the arguments in
// the caller's order (first argument first).
class DispatchObject : public RefCounted<IDispatch> {
 public:
  explicit DispatchObject(ITypeInfo* info);
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(const IID& iid, const wchar_t* const* names, uint32_t count, LCID locale,
                        DISPID* ids) override;
  HRESULT Invoke(DISPID member, const IID& iid, LCID locale, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* argumentError) override;

 protected:
  ~DispatchObject() override;
  const IID& InterfaceId() const override { return IID_IDispatch; }
  // args[0] is the first argument; a by-reference argument's VT_BYREF
  // storage may be written.
  virtual HRESULT InvokeMember(DISPID member, uint16_t flags, std::vector<VARIANT*>& args, VARIANT* result,
                               EXCEPINFO* exception) = 0;
  // Fills the exception record and gives DISP_E_EXCEPTION.
  static HRESULT Raise(EXCEPINFO* exception, const wchar_t* source, const wchar_t* description,
                       HRESULT code = E_FAIL);
  ITypeInfo* TypeInfo() const { return info_; }

 private:
  ITypeInfo* info_;
};

// An enumerator over copies of VARIANTs.
IEnumVARIANT* CreateVariantEnumerator(const std::vector<VARIANT>& items);

}  // namespace quorvel::com
