/*
 * Translates COM type descriptions into the host's TypeDesc and converts between type names,
 * native type texts and VARIANT type numbers. MapTypeDesc walks a TYPEDESC recursively through
 * pointers, arrays and referenced types, and takes simple types from a table. It stores a native
 * type text such as "VT_I4|VT_PTR" in the result, and NativeTypeCode turns such a text back into a
 * number. BuildNativeTypeText makes the same kind of text from the host's own type names. The
 * tables are constant, and the display names come from the module's string table, so they are
 * empty until the module is initialized.
 */
#include "plugin/com/com_types.h"

#include <cwchar>
#include <memory>

#include "plugin/com/com_identity.h"
#include "plugin/com/com_module.h"

namespace quorvel::meta_object::handlers::com {

namespace qc = ::quorvel::com;

namespace {

struct VariantTypeRow {
  qc::VARTYPE vt;
  // Null for VT_USERDEFINED, so a reader must check it before building a string.
  const wchar_t* name;
  TypeDesc::Key key;
  int textId;  // 0: no type name
};

// A VT_VARIANT is handled as text although it is displayed as "Any", and the two interface types
// have no display name of their own.
constexpr VariantTypeRow kVariantTypes[] = {
    {qc::VT_I2, L"VT_I2", TypeDesc::kInt, 1004},
    {qc::VT_I4, L"VT_I4", TypeDesc::kInt, 1005},
    {qc::VT_R4, L"VT_R4", TypeDesc::kReal, 1014},
    {qc::VT_R8, L"VT_R8", TypeDesc::kReal, 1015},
    {qc::VT_CY, L"VT_CY", TypeDesc::kCurrency, 1020},
    {qc::VT_DATE, L"VT_DATE", TypeDesc::kDate, 1021},
    {qc::VT_BSTR, L"VT_BSTR", TypeDesc::kString, 1017},
    {qc::VT_DISPATCH, L"VT_DISPATCH", TypeDesc::kObject, 0},
    {qc::VT_UNKNOWN, L"VT_UNKNOWN", TypeDesc::kObject, 0},
    {qc::VT_ERROR, L"VT_ERROR", TypeDesc::kInt, 1013},
    {qc::VT_BOOL, L"VT_BOOL", TypeDesc::kBool, 1001},
    {qc::VT_VARIANT, L"VT_VARIANT", TypeDesc::kString, 1022},
    {qc::VT_DECIMAL, L"VT_DECIMAL", TypeDesc::kReal, 1016},
    {qc::VT_I1, L"VT_I1", TypeDesc::kChar, 1002},
    {qc::VT_UI1, L"VT_UI1", TypeDesc::kChar, 1003},
    {qc::VT_UI2, L"VT_UI2", TypeDesc::kInt, 1009},
    {qc::VT_UI4, L"VT_UI4", TypeDesc::kInt, 1008},
    {qc::VT_I8, L"VT_I8", TypeDesc::kInt, 1006},
    {qc::VT_UI8, L"VT_UI8", TypeDesc::kInt, 1007},
    {qc::VT_INT, L"VT_INT", TypeDesc::kInt, 1011},
    {qc::VT_UINT, L"VT_UINT", TypeDesc::kInt, 1010},
    {qc::VT_VOID, L"VT_VOID", TypeDesc::kVoid, 1000},
    {qc::VT_HRESULT, L"VT_HRESULT", TypeDesc::kInt, 1012},
    {qc::VT_USERDEFINED, nullptr, TypeDesc::kEnum, 0},
    {qc::VT_LPSTR, L"VT_LPSTR", TypeDesc::kString, 1019},
    {qc::VT_LPWSTR, L"VT_LPWSTR", TypeDesc::kString, 1018},
    {qc::VT_RECORD, L"VT_RECORD", TypeDesc::kStruct, 1025},
};

// Compares the whole number, so a type with a flag added, such as VT_I4 with VT_BYREF, finds no
// row and gives null.
const VariantTypeRow* FindRow(qc::VARTYPE vt) {
  for (const VariantTypeRow& row : kVariantTypes) {
    if (row.vt == vt) return &row;
  }
  return nullptr;
}

struct NativeName {
  const wchar_t* name;
  qc::VARTYPE code;
};

// "VT_BYREF" stands here for a type, not for the flag: it is the text NativeTypeText gives to
// whatever it cannot name. It therefore shares the code 9 with "VT_DISPATCH", and such values are
// treated as objects.
constexpr NativeName kNativeNames[] = {
    {L"VT_BOOL", 11}, {L"VT_I1", 16},     {L"VT_UI1", 17},      {L"VT_I2", 2},        {L"VT_I4", 3},
    {L"VT_UI8", 21},  {L"VT_I8", 20},     {L"VT_UI4", 19},      {L"VT_UI2", 18},      {L"VT_UINT", 23},
    {L"VT_INT", 22},  {L"VT_HRESULT", 25}, {L"VT_ERROR", 10},   {L"VT_R4", 4},        {L"VT_R8", 5},
    {L"VT_DECIMAL", 14}, {L"VT_BSTR", 8}, {L"VT_LPWSTR", 31},   {L"VT_LPSTR", 30},    {L"VT_CY", 6},
    {L"VT_DATE", 7},  {L"VT_VOID", 24},   {L"VT_VARIANT", 12},  {L"VT_RECORD", 36},   {L"VT_UNKNOWN", 13},
    {L"VT_DISPATCH", 9}, {L"VT_BYREF", 9},
};

std::wstring Documentation(qc::ITypeInfo* info) {
  qc::BSTR name = nullptr;
  std::wstring text;
  // MEMBERID_NIL asks for the name of the type itself instead of one of its members.
  if (qc::Succeeded(info->GetDocumentation(qc::MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) && name) text = name;
  qc::SysFreeString(name);
  return text;
}

// The fallback for types that cannot be described further. Only the key and the native type are
// set; the other fields of out keep what they held.
void SetObject(TypeDesc& out, const qc::TYPEDESC& type) {
  out.SetKey(TypeDesc::kObject);
  out.SetNativeType(WideString(NativeTypeText(type).c_str()));
}

}  // namespace

TypeDesc::Key KeyOfVariantType(qc::VARTYPE vt, std::wstring* typeName) {
  const VariantTypeRow* row = FindRow(vt);
  // Cleared before the row is tested, so a caller's old text does not survive an unknown type.
  if (typeName) typeName->clear();
  if (row == nullptr) return TypeDesc::kUnknown;
  if (typeName && row->textId != 0) *typeName = LoadText(row->textId);
  return row->key;
}

// Writes the innermost type first and adds one suffix per level: a pointer to a pointer to VT_I4
// gives "VT_I4|VT_PTR|VT_PTR", and a safe array of VT_BSTR gives "VT_BSTR|VT_ARRAY".
std::wstring NativeTypeText(const qc::TYPEDESC& type) {
  if (type.vt == qc::VT_PTR) return (type.target ? NativeTypeText(*type.target) : L"VT_BYREF") + L"|VT_PTR";
  if (type.vt == qc::VT_SAFEARRAY) return (type.target ? NativeTypeText(*type.target) : L"VT_BYREF") + L"|VT_ARRAY";
  if (type.vt == qc::VT_USERDEFINED || type.vt == qc::VT_CARRAY || type.vt == qc::VT_EMPTY) return L"VT_BYREF";
  const VariantTypeRow* row = FindRow(type.vt);
  return row && row->name ? row->name : L"VT_BYREF";
}

// The info must be the one that declares the type, because a reference number has meaning only
// within it. False means that the type was not resolved; out is then still usable as a plain
// object, but a struct leaves such a member out.
bool MapTypeDesc(const qc::TYPEDESC& type, qc::ITypeInfo* info, TypeDesc& out) {
  if (info == nullptr) {
    SetObject(out, type);
    return false;
  }
  switch (type.vt) {
    case qc::VT_PTR: {
      // Only one pointer level is followed; a pointer to a pointer becomes a plain object.
      if (type.target == nullptr || type.target->vt == qc::VT_PTR) {
        SetObject(out, type);
        return true;
      }
      MapTypeDesc(*type.target, info, out);
      // An object is already a reference and an array carries its own description, so both keep
      // what the target gave them. A pointer to VT_I4 instead keeps the integer key, gets the
      // native text "VT_I4|VT_PTR" and is marked as passed by reference.
      if (out.GetKey() != TypeDesc::kObject && out.GetArrayInfo() == nullptr) {
        out.SetNativeType(WideString(NativeTypeText(type).c_str()));
        out.SetRefType(TypeDesc::kByReference);
      }
      return true;
    }
    case qc::VT_SAFEARRAY:
    case qc::VT_CARRAY: {
      // The two array kinds keep their element type in different places. Arrays of arrays are not
      // unfolded but become plain objects.
      const qc::TYPEDESC* element = type.vt == qc::VT_SAFEARRAY ? type.target : (type.array ? &type.array->element : nullptr);
      if (element == nullptr || element->vt == qc::VT_SAFEARRAY || element->vt == qc::VT_CARRAY) {
        SetObject(out, type);
        return true;
      }
      TypeDesc elementDesc;
      MapTypeDesc(*element, info, elementDesc);
      out = TypeDesc(elementDesc.GetKey(), TypeDesc::kByValue, true);
      if (type.vt == qc::VT_SAFEARRAY) {
        // A safe array's type holds no bounds, so one dimension starting at 0 is entered, with -1
        // in place of a count.
        out.GetArrayInfo()->AddDimensionInfo(0, -1);
      } else {
        for (const qc::SAFEARRAYBOUND& bound : type.array->bounds) {
          out.GetArrayInfo()->AddDimensionInfo(bound.lower, static_cast<int>(bound.count));
        }
      }
      // An array of VT_I4 is named "Array of Int". An element without a name leaves just the
      // prefix and its space.
      const std::wstring name = LoadText(kTextArrayOf) + L" " +
                                (elementDesc.GetName().isEmpty() ? L"" : elementDesc.GetName().getWideCharPtr());
      out.SetName(WideString(name.c_str()));
      out.SetNativeType(WideString(NativeTypeText(type).c_str()));
      return true;
    }
    case qc::VT_USERDEFINED: {
      qc::ComPtr<qc::ITypeInfo> referenced;
      const qc::TYPEATTR* attributes = nullptr;
      // The second call is made only if the first succeeded, so referenced is not used while null.
      // If either fails there are no attributes to release, which is why the guard is set up after
      // this test.
      if (qc::Failed(info->GetRefTypeInfo(type.reference, referenced.Put())) ||
          qc::Failed(referenced->GetTypeAttr(&attributes))) {
        SetObject(out, type);
        return false;
      }
      // Gives the attributes back on every return path below. It is declared after referenced and
      // so runs before that pointer drops its reference to the type info.
      struct Release {
        qc::ITypeInfo* info;
        const qc::TYPEATTR* attributes;
        ~Release() { info->ReleaseTypeAttr(attributes); }
      } release{referenced.Get(), attributes};
      const std::wstring documentation = Documentation(referenced.Get());
      switch (attributes->kind) {
        case qc::TKIND_ALIAS: {
          const qc::TYPEDESC& alias = attributes->aliasType;
          // An alias is replaced by the type behind it, and its own name is not kept. If that type
          // is user-defined, directly or behind one pointer, its reference number belongs to the
          // alias's type info, so the recursion must switch to that one.
          const bool refers = alias.vt == qc::VT_USERDEFINED ||
                              (alias.target != nullptr && alias.target->vt == qc::VT_USERDEFINED);
          return MapTypeDesc(alias, refers ? referenced.Get() : info, out);
        }
        case qc::TKIND_ENUM: {
          out = TypeDesc(TypeDesc::kEnum, TypeDesc::kByValue, false);
          out.MakeEnum();
          for (uint32_t i = 0; i < attributes->variableCount; ++i) {
            const qc::VARDESC* variable = nullptr;
            if (qc::Failed(referenced->GetVarDesc(i, &variable))) continue;
            if (variable->constantValue != nullptr) {
              qc::VARIANT value;
              qc::VariantInit(&value);
              qc::BSTR name = nullptr;
              referenced->GetDocumentation(variable->memberId, &name, nullptr, nullptr, nullptr);
              // Enum items are stored as 32-bit integers. A constant that cannot be converted is
              // left out, and the remaining items are still read.
              if (qc::Succeeded(qc::VariantChangeType(&value, variable->constantValue, 0, qc::VT_I4))) {
                out.GetEnumInfo()->AddEnumItem(WideString(name ? name : L""), value.i4);
              }
              qc::SysFreeString(name);
            }
            referenced->ReleaseVarDesc(variable);
          }
          out.SetName(WideString((documentation.empty() ? LoadText(kTextEnumeration) : documentation).c_str()));
          out.SetNativeType(WideString(NativeTypeText(type).c_str()));
          return true;
        }
        case qc::TKIND_RECORD:
        // A union is described like a struct, with its members listed one after another and no
        // sign that they overlap.
        case qc::TKIND_UNION: {
          out = TypeDesc(TypeDesc::kStruct, TypeDesc::kByValue, false);
          out.MakeStruct();
          for (uint32_t i = 0; i < attributes->variableCount; ++i) {
            const qc::VARDESC* variable = nullptr;
            if (qc::Failed(referenced->GetVarDesc(i, &variable))) continue;
            auto member = std::make_unique<TypeDesc>();
            qc::BSTR name = nullptr;
            referenced->GetDocumentation(variable->memberId, &name, nullptr, nullptr, nullptr);
            // Member types are resolved against the struct's own type info, where their reference
            // numbers belong.
            if (MapTypeDesc(variable->element.type, referenced.Get(), *member)) {
              // The member's name goes into the extra text because the name field already holds
              // the name of its type.
              member->SetExtra(WideString(name ? name : L""));
              out.GetStructInfo()->AddMember(std::move(member));
            }
            qc::SysFreeString(name);
            referenced->ReleaseVarDesc(variable);
          }
          out.SetName(WideString((documentation.empty() ? LoadText(kTextStruct) : documentation).c_str()));
          // The struct info is named by the GUID text, while the TypeDesc itself carries the
          // readable name.
          out.GetStructInfo()->SetName(WideString(qc::StringFromGUID(attributes->guid).c_str()));
          out.SetNativeType(WideString(NativeTypeText(type).c_str()));
          return true;
        }
        case qc::TKIND_INTERFACE:
        case qc::TKIND_DISPATCH: {
          out = TypeDesc(TypeDesc::kObject, TypeDesc::kByValue, false);
          std::wstring name = documentation;
          // An interface without a documented name may still have one in the registry; if not, the
          // name stays empty.
          if (name.empty()) COMIdentity::GetInterfaceUserTypeName(attributes->guid, name);
          out.SetName(WideString(name.c_str()));
          // The texts differ, but NativeTypeCode maps both to 9.
          out.SetNativeType(WideString(attributes->kind == qc::TKIND_DISPATCH ? L"VT_DISPATCH" : L"VT_BYREF"));
          return true;
        }
        default:
          SetObject(out, type);
          return false;
      }
    }
    // A type number without a table row also ends here: it gets the key kUnknown and the native
    // text "VT_BYREF", and the result is still true.
    default: {
      std::wstring name;
      out = TypeDesc(KeyOfVariantType(type.vt, &name), TypeDesc::kByValue, false);
      out.SetName(WideString(name.c_str()));
      out.SetNativeType(WideString(NativeTypeText(type).c_str()));
      return true;
    }
  }
}

qc::VARTYPE NativeTypeCode(const WideString& native) {
  if (native.isEmpty()) return qc::VT_VOID;
  std::wstring text = native.getWideCharPtr();
  // The cut cannot change a match: the longest name in the table has 11 characters, so a bar that
  // follows a known name lies well within the limit.
  if (text.size() > 55) text.resize(55);
  qc::VARTYPE extra = 0;
  const size_t bar = text.find(L'|');
  if (bar != std::wstring::npos) {
    text.resize(bar);
    // Any suffix counts as by reference, whatever it says: "VT_I4|VT_PTR" gives 3 with the flag
    // 0x4000 added, which is 0x4003.
    extra = qc::VT_BYREF;
  }
  for (const NativeName& entry : kNativeNames) {
    if (text == entry.name) return entry.code | extra;
  }
  // An unknown name gives the same answer as an empty text or a real "VT_VOID", and the
  // by-reference flag is dropped.
  return qc::VT_VOID;
}

// The type name is matched without regard to case. "int" by reference gives "VT_I4|VT_BYREF",
// which NativeTypeCode reads back as 0x4003. For an unknown or null name, native is left
// unchanged.
bool BuildNativeTypeText(const WideString& typeName, WideString& native, bool byRef) {
  static const struct {
    const wchar_t* type;
    const wchar_t* native;
  } kNames[] = {{L"INT", L"VT_I4"},       {L"FLOAT", L"VT_R8"},          {L"TEXT", L"VT_BSTR"},
                {L"BOOL", L"VT_BOOL"},    {L"CHAR", L"VT_UI1"},          {L"STRUCTURE", L"VT_USERDEFINED"},
                {L"CURRENCY", L"VT_CY"},  {L"DATE", L"VT_DATE"},         {L"ENUMERATION", L"VT_USERDEFINED"},
                {L"OBJECT", L"VT_BYREF"}};
  const wchar_t* name = typeName.getWideCharPtr();
  if (name == nullptr) return false;
  for (const auto& entry : kNames) {
    if (wcscasecmp(name, entry.type) == 0) {
      std::wstring text = entry.native;
      if (byRef) text += L"|VT_BYREF";
      native = WideString(text.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace quorvel::meta_object::handlers::com
