#pragma once
// Type descriptions from type libraries, the VARIANT-type table and the
// native type texts ("VT_I4", "VT_BSTR|VT_PTR", ...) that drive the value
// conversions.
#include <string>

#include "com_runtime/automation.h"
#include "meta_object/type_desc.h"

namespace quorvel::meta_object::handlers::com {

// The type key of a VARIANT type, with its type name text when asked.
TypeDesc::Key KeyOfVariantType(::quorvel::com::VARTYPE vt, std::wstring* typeName = nullptr);
// A type library's type description mapped to a TypeDesc; false (with an
// OBJECT description) when it cannot be mapped.
bool MapTypeDesc(const ::quorvel::com::TYPEDESC& type, ::quorvel::com::ITypeInfo* info, TypeDesc& out);
std::wstring NativeTypeText(const ::quorvel::com::TYPEDESC& type);
// The VARIANT type of a native type text (VT_VOID for none or an unknown
// name); "|..." adds VT_BYREF.
::quorvel::com::VARTYPE NativeTypeCode(const WideString& native);
// "INT" -> "VT_I4" ...; false for a type name without a native type.
bool BuildNativeTypeText(const WideString& typeName, WideString& native, bool byRef);

}  // namespace quorvel::meta_object::handlers::com
