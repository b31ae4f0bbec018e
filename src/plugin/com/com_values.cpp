/*
 * Converts values between the meta object classes and automation VARIANTs, in both directions.
 * ToArgument turns a value into a VARIANT, choosing its form mainly by the native type text in the
 * value's description. UpdateOutValue then copies what the callee left in it back into the value,
 * and CleanUpArgument frees the storage, so it has to run last. ResultValue builds a new value
 * from a returned VARIANT and stores the native type text that a later ToArgument needs, while
 * FillItem writes into a value that already exists. Objects that answer by name travel as a Blob
 * holding a handler; other interfaces are represented by an id in the handler's interface table.
 */
#include "plugin/com/com_values.h"

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "plugin/com/com_handler.h"
#include "plugin/com/com_identity.h"
#include "plugin/com/com_module.h"
#include "plugin/com/com_types.h"

namespace quorvel::meta_object::handlers::com {

namespace qc = ::quorvel::com;

namespace {

std::wstring TextOf(const type::Object* value) {
  WideString text;
  value->GetValueAsString(text);
  return text.isEmpty() ? std::wstring() : std::wstring(text.getWideCharPtr());
}

// Picks the conversion by value class and falls back to the value's text. A Real is cut toward
// zero, so 2.9 gives 2 and -2.9 gives -2. Text is read as decimal up to the first character that
// does not fit: "12abc" gives 12 and "abc" gives 0.
int64_t LongOf(const type::Object* value) {
  if (auto* v = dynamic_cast<const type::Int*>(value)) return v->GetValue();
  if (auto* v = dynamic_cast<const type::Enum*>(value)) return v->GetValue();
  if (auto* v = dynamic_cast<const type::Bool*>(value)) return v->GetValue() ? 1 : 0;
  if (auto* v = dynamic_cast<const type::Char*>(value)) return v->GetValue();
  if (auto* v = dynamic_cast<const type::Real*>(value)) return static_cast<int64_t>(v->GetValue());
  if (auto* v = dynamic_cast<const type::Unknown*>(value)) return static_cast<int64_t>(v->GetValue());
  return std::wcstoll(TextOf(value).c_str(), nullptr, 10);
}

// Real and String keep their fraction. Other classes go through LongOf and arrive as whole
// numbers.
double DoubleOf(const type::Object* value) {
  if (auto* v = dynamic_cast<const type::Real*>(value)) return v->GetValue();
  if (dynamic_cast<const type::String*>(value) == nullptr) return static_cast<double>(LongOf(value));
  return std::wcstod(TextOf(value).c_str(), nullptr);
}

// Text is true when it spells "true" in upper or lower case or starts with a nonzero number:
// "TRUE" and "2" are true, "yes" and "0" are false.
bool BoolOf(const type::Object* value) {
  if (auto* v = dynamic_cast<const type::Bool*>(value)) return v->GetValue();
  if (dynamic_cast<const type::String*>(value) != nullptr) {
    const std::wstring text = TextOf(value);
    return wcscasecmp(text.c_str(), L"true") == 0 || std::wcstol(text.c_str(), nullptr, 10) != 0;
  }
  return LongOf(value) != 0;
}

// The interface behind an OBJECT value: only this plug-in's handlers have
// one; anything else is not an automation object.
qc::IDispatch* ObjectOf(const type::Object* value) {
  auto* blob = dynamic_cast<const type::Blob*>(value);
  if (blob == nullptr) return nullptr;
  // An empty Blob ends here as well: the cast of a null pointer is null, so the caller gets no
  // interface.
  auto* handler = dynamic_cast<COMHandler*>(blob->GetValue());
  return handler ? handler->Dispatch() : nullptr;
}

// What an Unknown value stands for: an interface of the handler's table.
qc::IUnknown* InterfaceOf(COMHandler& handler, const type::Object* value) {
  // An Unknown carries a table id and not an address, so the number is looked up and never cast to
  // a pointer.
  if (auto* unknown = dynamic_cast<const type::Unknown*>(value)) return handler.FindInterface(unknown->GetValue());
  return ObjectOf(value);
}

// Matches anywhere in the text, so "VT_BSTR" is found in "VT_BSTR|VT_PTR".
bool Contains(const std::wstring& text, const wchar_t* name) { return text.find(name) != std::wstring::npos; }

// Zeroed storage for a by-reference argument, at least as large as a whole VARIANT even when T is
// a single byte. It comes from calloc, so CleanUpArgument has to release it with std::free. The
// result is null when memory runs out.
template <class T>
T* Allocate() {
  return static_cast<T*>(std::calloc(1, sizeof(T) < sizeof(qc::VARIANT) ? sizeof(qc::VARIANT) : sizeof(T)));
}

// Builds a record from a Struct. The struct's name is the GUID text of the record type, as
// ResultValue stores it, and is looked up in the type library that describes the handler's own
// object. On false the caller resets v; on true v holds what is to be passed.
bool RecordArgument(COMHandler& handler, type::Object* value, bool byRef, qc::VARIANT& v) {
  auto* structure = dynamic_cast<type::Struct*>(value);
  if (structure == nullptr || handler.Dispatch() == nullptr) return false;
  qc::ComPtr<qc::ITypeInfo> info;
  qc::ComPtr<qc::ITypeLib> library;
  if (qc::Failed(handler.Dispatch()->GetTypeInfo(0, qc::LOCALE_USER_DEFAULT, info.Put())) || !info ||
      qc::Failed(info->GetContainingTypeLib(library.Put(), nullptr))) {
    return false;
  }
  const TypeDesc::StructInfo* members = value->GetMetaItemType().GetStructInfo();
  qc::GUID guid;
  qc::ComPtr<qc::ITypeInfo> recordType;
  qc::ComPtr<qc::IRecordInfo> record;
  if (members == nullptr || members->GetName().isEmpty() ||
      qc::Failed(qc::CLSIDFromString(members->GetName().getWideCharPtr(), &guid)) ||
      qc::Failed(library->GetTypeInfoOfGuid(guid, recordType.Put())) ||
      qc::Failed(qc::GetRecordInfoFromTypeInfo(recordType.Get(), record.Put()))) {
    return true;  // no record information: an empty argument
  }
  void* data = record->RecordCreate();
  if (data == nullptr) return false;
  for (type::Object* member : structure->GetMembers()) {
    qc::VARIANT field;
    qc::VariantInit(&field);
    // Members are converted by ToArgument itself, so nested structs work too. A member that cannot
    // be converted is skipped, and its field keeps the content it had after RecordCreate.
    if (member != nullptr && ToArgument(handler, member, field)) {
      // The field name is kept in the extra text of the member's type, where StructFromRecord puts
      // it. A member without a name cannot be assigned to a field.
      const WideString& name = member->GetMetaItemType().GetExtra();
      if (!name.isEmpty()) record->PutField(0, data, name.getWideCharPtr(), &field);
      CleanUpArgument(field);
    }
  }
  v.vt = qc::VT_RECORD | (byRef ? qc::VT_BYREF : 0);
  // By reference the record's memory hangs on byref, by value on record.data. The record info goes
  // into record.info in both cases, because UpdateOutValue and CleanUpArgument read it there.
  if (byRef) {
    v.byref = data;
  } else {
    v.record.data = data;
  }
  // Detach passes the reference on to the VARIANT, so the smart pointer does not release it at the
  // end of this method.
  v.record.info = record.Detach();
  return true;
}

// Creates a SAFEARRAY with the dimensions and bounds of the value's array description and copies
// the items one by one, converted to the element type named in the native text.
bool ArrayArgument(COMHandler& handler, type::Object* value, qc::VARIANT& v) {
  auto* array = dynamic_cast<type::Array*>(value);
  const TypeDesc::ArrayInfo* info = value->GetMetaItemType().GetArrayInfo();
  if (array == nullptr || info == nullptr || info->GetDimensionCount() == 0) return false;
  const int dims = info->GetDimensionCount();
  std::vector<qc::SAFEARRAYBOUND> bounds(dims);
  std::vector<int> lower(dims), upper(dims), current(dims);
  for (int d = 0; d < dims; ++d) {
    int first = 0, count = 0;
    info->GetDimensionInfo(d, first, count);
    if (count < 0) return false;
    // Upper bounds are inclusive: first 1 and count 3 give the indices 1 to 3. A count of 0 gives
    // an upper bound below the lower one.
    bounds[d] = {static_cast<uint32_t>(count), first};
    lower[d] = current[d] = first;
    upper[d] = first + count - 1;
  }
  std::wstring native = value->GetMetaItemType().GetNativeType().isEmpty()
                            ? std::wstring()
                            : value->GetMetaItemType().GetNativeType().getWideCharPtr();
  // The native text of an array result ends in "|VT_ARRAY". It is cut off before the lookup, so
  // "VT_I4|VT_ARRAY" is looked up as plain "VT_I4".
  const size_t cut = native.find(L"|VT_ARRAY");
  if (cut != std::wstring::npos) native.resize(cut);
  const qc::VARTYPE element = NativeTypeCode(WideString(native.c_str())) & qc::VT_TYPEMASK;
  qc::SAFEARRAY* safe = qc::SafeArrayCreate(element, static_cast<uint32_t>(dims), bounds.data());
  if (safe == nullptr) return false;
  bool any = true;
  // One dimension without elements makes the whole array empty. The loop must then not run, since
  // even its starting position does not exist; the empty array is still passed on.
  for (int d = 0; d < dims; ++d) any = any && bounds[d].count > 0;
  MultidimensionalArrayIterator it(static_cast<unsigned>(dims), lower.data(), upper.data(), current.data());
  for (; any && !it.EOA(); it.Next()) {
    const type::Object* item = array->GetItem(&it);
    // A missing item leaves its element as SafeArrayCreate initialised it.
    if (item == nullptr) continue;
    union {
      int16_t i2;
      int32_t i4;
      uint8_t u1;
      float r4;
      double r8;
      qc::CY cy;
      qc::DATE date;
      int16_t boolean;
    } scalar{};
    // SafeArrayPutElement expects the address of a scalar or VARIANT, but for strings and
    // interfaces the pointer itself. That is why put starts at the scalar and is replaced in those
    // cases.
    const void* put = &scalar;
    qc::BSTR text = nullptr;
    qc::VARIANT variant;
    qc::VariantInit(&variant);
    switch (element) {
      // Signed and unsigned types of one width share a case because just the bits matter: 40000 is
      // stored as -25536 in i2, which a reader of VT_UI2 sees as 40000 again.
      case qc::VT_I2: case qc::VT_UI2: scalar.i2 = static_cast<int16_t>(LongOf(item)); break;
      case qc::VT_I4: case qc::VT_UI4: case qc::VT_ERROR: scalar.i4 = static_cast<int32_t>(LongOf(item)); break;
      case qc::VT_I1: case qc::VT_UI1: scalar.u1 = static_cast<uint8_t>(LongOf(item)); break;
      case qc::VT_R4: scalar.r4 = static_cast<float>(DoubleOf(item)); break;
      case qc::VT_R8: scalar.r8 = DoubleOf(item); break;
      case qc::VT_CY:
        // Text that is not a valid amount is stored as zero and does not fail the array. Dates
        // below are treated the same way.
        if (qc::Failed(qc::VarCyFromStr(TextOf(item).c_str(), qc::LOCALE_USER_DEFAULT, qc::LOCALE_NOUSEROVERRIDE,
                                        &scalar.cy))) {
          scalar.cy.scaled = 0;
        }
        break;
      case qc::VT_DATE:
        if (qc::Failed(qc::VarDateFromStr(TextOf(item).c_str(), qc::LOCALE_USER_DEFAULT, qc::LOCALE_NOUSEROVERRIDE,
                                          &scalar.date))) {
          scalar.date = 0;
        }
        break;
      case qc::VT_BSTR: text = qc::SysAllocString(TextOf(item).c_str()); put = text; break;
      case qc::VT_BOOL: scalar.boolean = BoolOf(item) ? qc::VARIANT_TRUE : qc::VARIANT_FALSE; break;
      case qc::VT_VARIANT:
        variant.vt = qc::VT_BSTR;
        variant.bstr = qc::SysAllocString(TextOf(item).c_str());
        put = &variant;
        break;
      case qc::VT_DISPATCH: case qc::VT_UNKNOWN: put = InterfaceOf(handler, item); break;
      default: put = nullptr; break;
    }
    int32_t indices[64];
    for (int d = 0; d < dims && d < 64; ++d) indices[d] = current[d];
    // A null pointer is a valid empty string, so VT_BSTR is stored even then. For an interface or
    // an unsupported element type, null means there is nothing to store and the element stays as
    // created.
    if (put != nullptr || element == qc::VT_BSTR) qc::SafeArrayPutElement(safe, indices, put);
    // The array holds its own copy of a string or VARIANT, so the temporaries are released on
    // every turn. Both calls do nothing for element types that did not use them.
    qc::SysFreeString(text);
    qc::VariantClear(&variant);
  }
  v.vt = qc::VT_ARRAY | element;
  v.array = safe;
  return true;
}

// Writes a by-value scalar, or allocates by-reference storage for it.
template <class T>
void Store(qc::VARIANT& v, bool byRef, T value, T qc::VARIANT::*field) {
  if (byRef) {
    T* storage = Allocate<T>();
    // If the allocation failed, byref stays null, which UpdateOutValue reports as false.
    if (storage) *storage = value;
    v.byref = storage;
  } else {
    v.*field = value;
  }
}

}  // namespace

// Tries the special forms first (omitted, array, null object) and then the native type text. On
// true, v may own memory and has to go through CleanUpArgument after the call. On false, v is
// empty, except that a null value returns before v is touched.
bool ToArgument(COMHandler& handler, type::Object* value, qc::VARIANT& v) {
  if (value == nullptr) return false;
  qc::VariantInit(&v);
  // This error code in a VT_ERROR argument is the automation convention for an optional parameter
  // that the caller left out.
  if (value->IsOptionalNotSpecified() && value->IsParamEmptyFlagSet()) {
    v.vt = qc::VT_ERROR;
    v.scode = qc::DISP_E_PARAMNOTFOUND;
    return true;
  }
  const TypeDesc& type = value->GetMetaItemType();
  // Arrays have to be caught before the name tests below, which would otherwise judge
  // "VT_I4|VT_ARRAY" as if it were a scalar type.
  if (type.GetArrayInfo() != nullptr && type.GetDimensionCount() > 0) return ArrayArgument(handler, value, v);
  if (!value->GetTag().isEmpty() && value->GetTag().compareNoCase(L"<@NULLOBJECT>") == 0) {
    v.vt = qc::VT_NULL;
    return true;
  }
  const std::wstring native = type.GetNativeType().isEmpty() ? std::wstring() : type.GetNativeType().getWideCharPtr();
  const bool isEnum = type.GetKey() == TypeDesc::kEnum;
  const bool isObject = type.GetKey() == TypeDesc::kObject;
  const bool byRef = type.GetRefType() == TypeDesc::kByReference;
  // By value the native text has to match exactly; by reference it may carry additions.
  // "VT_BSTR|VT_PTR" therefore matches VT_BSTR only for a by-reference parameter.
  auto is = [&](const wchar_t* name) { return byRef ? Contains(native, name) : native == name; };
  // An enum is passed as VT_I4 whatever its native text says.
  qc::VARTYPE vt = isEnum ? static_cast<qc::VARTYPE>(qc::VT_I4) : NativeTypeCode(type.GetNativeType());
  if (byRef) vt |= qc::VT_BYREF;
  v.vt = vt;
  // The signed and the unsigned type share the storage, and v.vt keeps them apart: -1 is stored as
  // 255 and read as -1 again under VT_I1.
  if (is(L"VT_I1") || is(L"VT_UI1")) {
    Store<uint8_t>(v, byRef, static_cast<uint8_t>(LongOf(value)), &qc::VARIANT::u1);
  } else if (is(L"VT_I2") || is(L"VT_UI2")) {
    Store<uint16_t>(v, byRef, static_cast<uint16_t>(LongOf(value)), &qc::VARIANT::u2);
  } else if (is(L"VT_I4") || is(L"VT_UI4") || is(L"VT_INT") || is(L"VT_UINT")) {
    Store<int32_t>(v, byRef, static_cast<int32_t>(LongOf(value)), &qc::VARIANT::i4);
  } else if (is(L"VT_R4")) {
    Store<float>(v, byRef, static_cast<float>(DoubleOf(value)), &qc::VARIANT::r4);
  } else if (is(L"VT_R8")) {
    Store<double>(v, byRef, DoubleOf(value), &qc::VARIANT::r8);
  } else if (is(L"VT_BOOL")) {
    Store<int16_t>(v, byRef, BoolOf(value) ? qc::VARIANT_TRUE : qc::VARIANT_FALSE, &qc::VARIANT::boolean);
  } else if (is(L"VT_BSTR")) {
    Store<qc::BSTR>(v, byRef, qc::SysAllocString(TextOf(value).c_str()), &qc::VARIANT::bstr);
  } else if (is(L"VT_CY")) {
    qc::CY cy;
    // The locale follows the way back: UpdateOutValue formats amounts in the user locale,
    // NewResultValue formats by-value results in the system locale. Text produced by one of them
    // has to be parsed with the same separators.
    if (qc::Failed(qc::VarCyFromStr(TextOf(value).c_str(), byRef ? qc::LOCALE_USER_DEFAULT : qc::LOCALE_SYSTEM_DEFAULT,
                                    qc::LOCALE_NOUSEROVERRIDE, &cy))) {
      cy.scaled = 0;
    }
    Store<qc::CY>(v, byRef, cy, &qc::VARIANT::cy);
  } else if (is(L"VT_DATE")) {
    qc::DATE date;
    // VAR_DATEVALUEONLY drops any time of day in the text. Text that is no date becomes day zero.
    if (qc::Failed(qc::VarDateFromStr(TextOf(value).c_str(), byRef ? qc::LOCALE_USER_DEFAULT : qc::LOCALE_SYSTEM_DEFAULT,
                                      qc::VAR_DATEVALUEONLY, &date))) {
      date = 0;
    }
    Store<qc::DATE>(v, byRef, date, &qc::VARIANT::date);
  } else if (is(L"VT_RECORD")) {
    // RecordArgument may fail after v.vt was set above, so v is reset to keep a half-built
    // argument from being passed or cleaned up.
    if (!RecordArgument(handler, value, byRef, v)) {
      qc::VariantInit(&v);
      return false;
    }
  } else if (is(L"VT_DISPATCH") || is(L"VT_UNKNOWN") || is(L"VT_BYREF") || isObject) {
    qc::IUnknown* object = InterfaceOf(handler, value);
    // A missing interface is accepted in one case: an OBJECT value whose Blob is empty is passed
    // as a null object. Everything else without an interface fails.
    if (object == nullptr && !(value->GetMetaItemType().GetKey() == TypeDesc::kObject &&
                               dynamic_cast<type::Blob*>(value) && !static_cast<type::Blob*>(value)->GetValue())) {
      // An id that is not in the table, or a handler of another kind.
      qc::VariantInit(&v);
      return false;
    }
    // A text such as "VT_BYREF", or an object without native text, does not name an interface
    // type, so VT_DISPATCH is used.
    if (!is(L"VT_DISPATCH") && !is(L"VT_UNKNOWN")) v.vt = qc::VT_DISPATCH | (byRef ? qc::VT_BYREF : 0);
    // No reference is added: the interface is only lent to the argument, and CleanUpArgument
    // relies on that.
    Store<qc::IUnknown*>(v, byRef, object, &qc::VARIANT::unknown);
  } else if (is(L"VT_ERROR") || is(L"VT_USERDEFINED") || isEnum) {
    // Enums and user-defined types travel as 32-bit integers. VT_ERROR has the same storage but
    // keeps its own type.
    if (isEnum || is(L"VT_USERDEFINED")) v.vt = qc::VT_I4 | (byRef ? qc::VT_BYREF : 0);
    Store<int32_t>(v, byRef, static_cast<int32_t>(LongOf(value)), &qc::VARIANT::i4);
  } else if (is(L"VT_VARIANT") && type.GetKey() != TypeDesc::kUnknown) {
    // A VARIANT parameter receives the value's text whatever its class, so an Int of 5 arrives as
    // the string "5". By reference the string sits in a separately allocated VARIANT that the
    // callee may overwrite.
    if (byRef) {
      auto* inner = Allocate<qc::VARIANT>();
      if (inner) {
        inner->vt = qc::VT_BSTR;
        inner->bstr = qc::SysAllocString(TextOf(value).c_str());
      }
      v.vt = qc::VT_VARIANT | qc::VT_BYREF;
      v.byref = inner;
    } else {
      v.vt = qc::VT_BSTR;
      v.bstr = qc::SysAllocString(TextOf(value).c_str());
    }
  } else if (type.GetKey() == TypeDesc::kUnknown) {
    // A plain number: never an address (interfaces went through the table).
    Store<uint64_t>(v, byRef, static_cast<uint64_t>(LongOf(value)), &qc::VARIANT::u8);
  } else {
    qc::VariantInit(&v);
    return false;
  }
  return true;
}

// Undoes ToArgument. By-reference storage is released from the inside out: first the string or
// VARIANT it holds, then the block from Allocate. Lent interface pointers in such storage are not
// released.
void CleanUpArgument(qc::VARIANT& v) {
  if (v.vt & qc::VT_BYREF) {
    const qc::VARTYPE type = v.vt & ~qc::VT_BYREF;
    // The callee may have freed the original string and put another in its place, so whatever is
    // stored now gets freed.
    if (type == qc::VT_BSTR && v.byref) qc::SysFreeString(*static_cast<qc::BSTR*>(v.byref));
    if (type == qc::VT_VARIANT && v.byref) qc::VariantClear(static_cast<qc::VARIANT*>(v.byref));
    if (type == qc::VT_RECORD) {
      if (v.record.info) {
        // The record's memory belongs to its record info and not to calloc. It has to be destroyed
        // before the info is released.
        v.record.info->RecordDestroy(v.byref);
        v.record.info->Release();
      }
    } else {
      std::free(v.byref);
    }
    // The content is already gone, so v is only reset, not cleared. A second call then finds an
    // empty VARIANT and does no harm.
    qc::VariantInit(&v);
    return;
  }
  // A lent interface: clearing releases a reference, so one is added first.
  if ((v.vt == qc::VT_DISPATCH || v.vt == qc::VT_UNKNOWN) && v.unknown) v.unknown->AddRef();
  qc::VariantClear(&v);
}

namespace {

// Text of a VARIANT, converted into a separate one so that held stays unchanged. Dates come
// without the time of day. Types outside the list, and failed conversions, give empty text.
std::wstring VariantText(const qc::VARIANT& held) {
  switch (held.vt) {
    case qc::VT_I2: case qc::VT_I4: case qc::VT_INT: case qc::VT_R4: case qc::VT_R8: case qc::VT_CY:
    case qc::VT_BOOL: case qc::VT_I1: case qc::VT_UI1: case qc::VT_UI2: case qc::VT_UI4: case qc::VT_UINT:
    case qc::VT_DATE: case qc::VT_BSTR: {
      qc::VARIANT text;
      qc::VariantInit(&text);
      if (qc::Failed(qc::VariantChangeTypeEx(&text, &held, qc::LOCALE_USER_DEFAULT,
                                             qc::LOCALE_NOUSEROVERRIDE | qc::VAR_DATEVALUEONLY, qc::VT_BSTR))) {
        return std::wstring();
      }
      std::wstring out = text.bstr ? text.bstr : L"";
      qc::VariantClear(&text);
      return out;
    }
    default:
      return std::wstring();
  }
}

std::wstring CyText(qc::CY cy, qc::LCID locale) {
  qc::BSTR text = nullptr;
  std::wstring out;
  if (qc::Succeeded(qc::VarBstrFromCy(cy, locale, qc::LOCALE_NOUSEROVERRIDE, &text)) && text) out = text;
  qc::SysFreeString(text);
  return out;
}

// With dateOnly the time of day is left out. Array elements are formatted with the time, single
// results and out parameters without it. A failed conversion gives empty text.
std::wstring DateText(qc::DATE date, qc::LCID locale, bool dateOnly) {
  qc::BSTR text = nullptr;
  std::wstring out;
  if (qc::Succeeded(qc::VarBstrFromDate(date, locale, qc::LOCALE_NOUSEROVERRIDE | (dateOnly ? qc::VAR_DATEVALUEONLY : 0),
                                       &text)) &&
      text) {
    out = text;
  }
  qc::SysFreeString(text);
  return out;
}

// Writes a number into whichever value class holds it.
void SetNumber(type::Object* value, int64_t number) {
  if (auto* v = dynamic_cast<type::Int*>(value)) return v->SetValue(static_cast<long>(number));
  if (auto* v = dynamic_cast<type::Real*>(value)) return v->SetValue(static_cast<double>(number));
  if (auto* v = dynamic_cast<type::Bool*>(value)) return v->SetValue(number != 0);
  // Classes other than these three take the number as decimal text, 7 as "7".
  value->SetValueAsString(WideString(std::to_wstring(number).c_str()));
}

void SetReal(type::Object* value, double number) {
  if (auto* v = dynamic_cast<type::Real*>(value)) return v->SetValue(number);
  if (auto* v = dynamic_cast<type::Int*>(value)) return v->SetValue(static_cast<long>(number));
  wchar_t text[64];
  // Fifteen significant digits hide binary rounding: 0.1 is written as "0.1" and not as
  // 0.10000000000000001.
  std::swprintf(text, 64, L"%.15g", number);
  value->SetValueAsString(WideString(text));
}

void SetText(type::Object* value, const std::wstring& text) { value->SetValueAsString(WideString(text.c_str())); }

// Puts an object into an existing Blob by way of a new handler, or empties the Blob for a null
// object. The caller's reference is left alone, since the handler is given one of its own. No type
// identity is passed, unlike in ObjectValue.
bool SetObject(COMHandler& handler, type::Object* value, qc::IUnknown* object) {
  auto* blob = dynamic_cast<type::Blob*>(value);
  if (blob == nullptr) return false;
  if (object == nullptr) {
    blob->SetValue(nullptr);
    return true;
  }
  COMHandler* created = NewRegisteredHandler();
  if (created == nullptr) return false;
  object->AddRef();
  created->BindObject(object, nullptr);
  blob->SetValue(created);
  blob->SetInvoke(true);
  created->Release();
  (void)handler;
  return true;
}

type::Struct* StructFromRecord(COMHandler& handler, void* data, qc::IRecordInfo* info);

}  // namespace

// Writes an argument's content after the call back into the value it was made from. The value's
// native type text, not v.vt, decides how the memory is read. Arrays are refused. It has to run
// before CleanUpArgument, which frees the storage read here.
bool UpdateOutValue(COMHandler& handler, qc::VARIANT& v, type::Object* value) {
  if (value == nullptr || value->GetMetaItemType().GetArrayInfo() != nullptr) return false;
  const std::wstring native = value->GetMetaItemType().GetNativeType().isEmpty()
                                  ? std::wstring()
                                  : value->GetMetaItemType().GetNativeType().getWideCharPtr();
  const bool byRef = (v.vt & qc::VT_BYREF) != 0;
  if (byRef && v.byref == nullptr) return false;
  // The VARIANT's data members share one address, so pointing at i1 serves all scalar types. The
  // branches below can then read by-value and by-reference arguments alike.
  const void* at = byRef ? v.byref : static_cast<const void*>(&v.i1);
  const TypeDesc::Key key = value->GetMetaItemType().GetKey();
  auto has = [&](const wchar_t* name) { return Contains(native, name); };
  if (has(L"VT_I1")) {
    SetNumber(value, *static_cast<const int8_t*>(at));
  } else if (has(L"VT_UI1")) {
    SetNumber(value, *static_cast<const uint8_t*>(at));
  } else if (has(L"VT_I2")) {
    SetNumber(value, *static_cast<const int16_t*>(at));
  } else if (has(L"VT_UI2")) {
    SetNumber(value, *static_cast<const uint16_t*>(at));
  } else if (has(L"VT_I4") || has(L"VT_UI4") || has(L"VT_INT") || has(L"VT_UINT")) {
    SetNumber(value, *static_cast<const int32_t*>(at));
  } else if (has(L"VT_R4")) {
    SetReal(value, *static_cast<const float*>(at));
  } else if (has(L"VT_R8")) {
    SetReal(value, *static_cast<const double*>(at));
  } else if (has(L"VT_BOOL")) {
    // Automation's true is -1; any other number counts as false here.
    SetNumber(value, *static_cast<const int16_t*>(at) == -1 ? 1 : 0);
  } else if (has(L"VT_BSTR")) {
    const qc::BSTR text = *static_cast<const qc::BSTR*>(at);
    // A null BSTR stands for an empty string by convention.
    SetText(value, text ? text : L"");
  } else if (has(L"VT_CY")) {
    SetText(value, CyText(*static_cast<const qc::CY*>(at), qc::LOCALE_USER_DEFAULT));
  } else if (has(L"VT_DATE")) {
    SetText(value, DateText(*static_cast<const qc::DATE*>(at), qc::LOCALE_USER_DEFAULT, true));
  } else if (has(L"VT_DISPATCH") || (has(L"VT_BYREF") && key == TypeDesc::kObject && byRef)) {
    return SetObject(handler, value, *static_cast<qc::IUnknown* const*>(at));
  } else if (has(L"VT_RECORD")) {
    auto* structure = dynamic_cast<type::Struct*>(value);
    void* data = byRef ? v.byref : v.record.data;
    if (structure == nullptr || data == nullptr || v.record.info == nullptr) return false;
    // The record is read completely before the old members are dropped, so a failed read leaves
    // the struct as it was.
    type::Struct* read = StructFromRecord(handler, data, v.record.info);
    if (read == nullptr) return false;
    // The members are replaced by the record's fields.
    auto& members = const_cast<std::list<type::Object*>&>(structure->GetMembers());
    for (type::Object* member : members) {
      if (member) member->ReleaseItem();
      delete member;
    }
    members.clear();
    // The members are cloned because the struct they were read into is deleted right after.
    for (type::Object* member : read->GetMembers()) structure->AddMember(member->Clone());
    delete read;
  } else if (has(L"VT_UNKNOWN")) {
    auto* unknown = dynamic_cast<type::Unknown*>(value);
    qc::IUnknown* object = *static_cast<qc::IUnknown* const*>(at);
    // The value gets a table id in place of the pointer. InterfaceOf turns the id back into the
    // interface when the value is passed again.
    const uint64_t id = handler.KeepInterface(object);
    if (unknown) unknown->SetValue(id);
    else SetNumber(value, static_cast<int64_t>(id));
  } else if (has(L"VT_BYREF") && key == TypeDesc::kUnknown && byRef) {
    SetNumber(value, static_cast<int64_t>(*static_cast<const uint64_t*>(at)));
  } else if (has(L"VT_ERROR") || has(L"VT_USERDEFINED") || key == TypeDesc::kEnum) {
    SetNumber(value, *static_cast<const int32_t*>(at));
  } else if (has(L"VT_VARIANT")) {
    // By reference the data is another VARIANT behind the pointer; by value it is v itself.
    SetText(value, VariantText(byRef ? *static_cast<const qc::VARIANT*>(v.byref) : v));
  } else {
    return false;
  }
  return true;
}

// Wraps an object in a new Blob with a handler of its own. The result is null when there is no
// object, when a bare interface has no IDispatch, or when no handler can be made. The caller's
// reference is not consumed.
type::Object* ObjectValue(COMHandler& handler, qc::IUnknown* object, bool fromUnknown) {
  (void)handler;
  if (object == nullptr) return nullptr;
  qc::ComPtr<qc::IDispatch> dispatch;
  if (fromUnknown) {
    // A bare interface is bound only when it also answers by name.
    if (qc::Failed(object->QueryInterface(qc::IID_IDispatch, dispatch.PutVoid()))) return nullptr;
  } else {
    // The cast is valid because callers pass false only for VT_DISPATCH content, which is an
    // IDispatch by definition.
    dispatch = qc::ComPtr<qc::IDispatch>::Borrow(static_cast<qc::IDispatch*>(object));
  }
  COMHandler* created = NewRegisteredHandler();
  if (created == nullptr) return nullptr;
  // The identity of the object's own type, so that it can be described.
  std::string identity;
  qc::ComPtr<qc::ITypeInfo> info;
  if (qc::Succeeded(dispatch->GetTypeInfo(0, qc::LOCALE_USER_DEFAULT, info.Put())) && info) {
    const qc::TYPEATTR* attributes = nullptr;
    if (qc::Succeeded(info->GetTypeAttr(&attributes))) {
      // The GUID is turned into text before the attributes are released, as they are not valid
      // afterwards. If this description is not available, the object is still bound, without an
      // identity.
      identity = COMIdentity(attributes->guid).GetIdentity();
      info->ReleaseTypeAttr(attributes);
    }
  }
  // Detach hands the reference to the handler, so nothing here releases it.
  created->BindObject(dispatch.Detach(), identity.empty() ? nullptr : identity.c_str());
  auto* blob = new type::Blob();
  blob->SetValue(created);
  blob->SetInvoke(true);
  created->Release();
  return blob;
}

namespace {

type::Object* ArrayResult(COMHandler& handler, qc::SAFEARRAY* safe);

// Reads a record field by field, using its type description for the names and ResultValue for the
// contents. No data gives an empty struct; an unreadable type description gives null.
type::Struct* StructFromRecord(COMHandler& handler, void* data, qc::IRecordInfo* info) {
  auto* structure = new type::Struct();
  if (data == nullptr || info == nullptr) return structure;
  qc::ComPtr<qc::ITypeInfo> type;
  const qc::TYPEATTR* attributes = nullptr;
  if (qc::Failed(info->GetTypeInfo(type.Put())) || qc::Failed(type->GetTypeAttr(&attributes))) {
    delete structure;
    return nullptr;
  }
  for (uint32_t i = 0; i < attributes->variableCount; ++i) {
    const qc::VARDESC* variable = nullptr;
    if (qc::Failed(type->GetVarDesc(i, &variable))) continue;
    qc::BSTR name = nullptr;
    type->GetDocumentation(variable->memberId, &name, nullptr, nullptr, nullptr);
    qc::VARIANT field;
    qc::VariantInit(&field);
    // A field that cannot be read or converted is left out, so the struct can have fewer members
    // than the record. The stored name lets RecordArgument find the field again.
    if (name && qc::Succeeded(info->GetField(data, name, &field))) {
      type::Object* member = ResultValue(handler, field);
      if (member != nullptr) {
        member->GetMetaItemType().SetExtra(WideString(name));
        structure->AddMember(member);
      }
    }
    qc::VariantClear(&field);
    qc::SysFreeString(name);
    type->ReleaseVarDesc(variable);
  }
  type->ReleaseTypeAttr(attributes);
  return structure;
}

// Builds the array's type description from the SAFEARRAY's bounds first, as Array::Create needs
// it, and then copies the elements one by one. No array, no dimensions or more than 64 of them
// give null.
type::Object* ArrayResult(COMHandler& handler, qc::SAFEARRAY* safe) {
  if (safe == nullptr) return nullptr;
  const uint32_t dims = qc::SafeArrayGetDim(safe);
  if (dims == 0 || dims > 64) return nullptr;
  qc::VARTYPE element = qc::VT_EMPTY;
  qc::SafeArrayGetVartype(safe, &element);
  std::wstring elementName;
  TypeDesc desc(KeyOfVariantType(element, &elementName), TypeDesc::kByValue, true);
  std::vector<int> lower(dims), upper(dims), current(dims);
  bool any = true;
  for (uint32_t d = 0; d < dims; ++d) {
    int32_t lo = 0, hi = 0;
    // SAFEARRAY calls count dimensions from 1, the vectors here from 0.
    qc::SafeArrayGetLBound(safe, d + 1, &lo);
    qc::SafeArrayGetUBound(safe, d + 1, &hi);
    lower[d] = current[d] = lo;
    upper[d] = hi;
    // Both bounds are inclusive: 1 to 3 is a count of 3. An empty dimension has its upper bound
    // one below the lower and so a count of 0.
    desc.GetArrayInfo()->AddDimensionInfo(lo, hi - lo + 1);
    any = any && hi >= lo;
  }
  desc.SetName(WideString((LoadText(kTextArrayOf) + L" " + elementName).c_str()));
  auto* array = new type::Array();
  if (!array->Create(desc)) {
    return array;  // no elements
  }
  MultidimensionalArrayIterator it(dims, lower.data(), upper.data(), current.data());
  for (; any && !it.EOA(); it.Next()) {
    std::vector<int32_t> indices(current.begin(), current.end());
    qc::VARIANT got;
    qc::VariantInit(&got);
    type::Object* item = nullptr;
    switch (element) {
      case qc::VT_I2: case qc::VT_I4: case qc::VT_ERROR: case qc::VT_UI4: case qc::VT_UI2: case qc::VT_R4:
      case qc::VT_R8: case qc::VT_CY: case qc::VT_DATE: case qc::VT_BOOL: case qc::VT_I1: case qc::VT_UI1:
      case qc::VT_USERDEFINED: {
        // The raw element is written into the VARIANT's data area, whose members share one
        // address, and then read through the member that fits the type. The type field of got
        // stays empty, so there is nothing to clear.
        if (qc::Failed(qc::SafeArrayGetElement(safe, indices.data(), &got.i8))) break;
        switch (element) {
          case qc::VT_I2: item = new type::Int(got.i2); break;
          case qc::VT_UI2: item = new type::Int(got.u2); break;
          case qc::VT_I4: case qc::VT_ERROR: case qc::VT_UI4: item = new type::Int(got.i4); break;
          case qc::VT_R4: item = new type::Real(got.r4); break;
          case qc::VT_R8: item = new type::Real(got.r8); break;
          case qc::VT_CY: {
            auto* c = new type::Currency();
            c->SetDesc(WideString(CyText(got.cy, qc::LOCALE_USER_DEFAULT).c_str()));
            item = c;
            break;
          }
          case qc::VT_DATE: {
            auto* d = new type::Date();
            d->SetDesc(WideString(DateText(got.date, qc::LOCALE_USER_DEFAULT, false).c_str()));
            item = d;
            break;
          }
          case qc::VT_BOOL: item = new type::Bool(got.boolean != 0); break;
          // The signed byte is extended first, so -1 becomes 0xFFFF, while VT_UI1 stays within 0
          // to 255.
          case qc::VT_I1: item = new type::Char(static_cast<char16_t>(static_cast<int16_t>(got.i1))); break;
          case qc::VT_UI1: item = new type::Char(got.u1); break;
          default: item = new type::Enum(got.i4); break;
        }
        break;
      }
      case qc::VT_BSTR: {
        qc::BSTR text = nullptr;
        // SafeArrayGetElement returns a copy of the string, which has to be freed here.
        if (qc::Succeeded(qc::SafeArrayGetElement(safe, indices.data(), &text))) {
          item = new type::String(WideString(text ? text : L""));
          qc::SysFreeString(text);
        }
        break;
      }
      case qc::VT_DISPATCH: {
        qc::IUnknown* object = nullptr;
        if (qc::Succeeded(qc::SafeArrayGetElement(safe, indices.data(), &object)) && object) {
          item = ObjectValue(handler, object, false);
          // Reading the element added a reference. It is given back once the handler has been
          // bound.
          object->Release();
        }
        break;
      }
      case qc::VT_UNKNOWN: {
        qc::IUnknown* object = nullptr;
        if (qc::Succeeded(qc::SafeArrayGetElement(safe, indices.data(), &object))) {
          // Elements of this type go into the interface table without being asked for IDispatch,
          // unlike a single VT_UNKNOWN result.
          item = new type::Unknown(handler.KeepInterface(object));
          if (object) object->Release();
        }
        break;
      }
      case qc::VT_VARIANT:
        // The element is converted like a result of its own, including its native type, so arrays
        // and records can be nested.
        if (qc::Succeeded(qc::SafeArrayGetElement(safe, indices.data(), &got))) item = ResultValue(handler, got);
        qc::VariantClear(&got);
        break;
      default:
        break;
    }
    // An element that could not be read or converted leaves its position in the array unset.
    if (item != nullptr) array->SetItem(item, &it);
  }
  return array;
}

}  // namespace

namespace {

type::Object* NewResultValue(COMHandler& handler, const qc::VARIANT& v);

}  // namespace

type::Object* ResultValue(COMHandler& handler, const qc::VARIANT& v) {
  type::Object* value = NewResultValue(handler, v);
  if (value == nullptr) return nullptr;
  // The native type of what came back, so that the value can go back in
  // as an argument.
  TypeDesc& type = value->GetMetaItemType();
  // The flags are removed to name the bare type. An array of VT_I4 becomes "VT_I4" and gets
  // "|VT_ARRAY" added below, the form ArrayArgument expects.
  const qc::VARTYPE plain = v.vt & ~(qc::VT_BYREF | qc::VT_ARRAY);
  qc::TYPEDESC described{plain};
  std::wstring native = NativeTypeText(described);
  // A Blob shows that the bare interface did answer to IDispatch, so it is passed back as a
  // dispatch object.
  if (plain == qc::VT_UNKNOWN && dynamic_cast<type::Blob*>(value) != nullptr) native = L"VT_DISPATCH";
  if (v.vt & qc::VT_ARRAY) native += L"|VT_ARRAY";
  if (type.GetNativeType().isEmpty()) type.SetNativeType(WideString(native.c_str()));
  // The record type's GUID becomes the struct's name, which RecordArgument needs to find the type
  // again.
  if (plain == qc::VT_RECORD && v.record.info != nullptr) {
    qc::GUID guid;
    type.MakeStruct();
    if (qc::Succeeded(v.record.info->GetGuid(&guid))) {
      type.GetStructInfo()->SetName(WideString(qc::StringFromGUID(guid).c_str()));
    }
  }
  return value;
}

namespace {

type::Object* NewResultValue(COMHandler& handler, const qc::VARIANT& v) {
  // A by-reference array holds a pointer to the array pointer, one step more than by value.
  if (v.vt & qc::VT_ARRAY) return ArrayResult(handler, (v.vt & qc::VT_BYREF) ? *static_cast<qc::SAFEARRAY**>(v.byref) : v.array);
  if (v.vt & qc::VT_BYREF) {
    qc::VARIANT plain;
    qc::VariantInit(&plain);
    // Changing to the same type without the flag copies the value behind the reference:
    // VT_BYREF|VT_I4 becomes a plain VT_I4. The recursion then meets by-value content, and the
    // caller adds the native type from the original v.
    if (qc::Failed(qc::VariantChangeType(&plain, &v, 0, v.vt & ~qc::VT_BYREF))) return nullptr;
    type::Object* out = NewResultValue(handler, plain);
    qc::VariantClear(&plain);
    return out;
  }
  switch (KeyOfVariantType(v.vt)) {
    case TypeDesc::kInt:
      // The 16-bit types are read through their own members, since only those two bytes are sure
      // to be filled.
      if (v.vt == qc::VT_I2) return new type::Int(v.i2);
      if (v.vt == qc::VT_UI2) return new type::Int(v.u2);
      return new type::Int(v.i4);
    case TypeDesc::kReal:
      if (v.vt == qc::VT_R8) return new type::Real(v.r8);
      if (v.vt == qc::VT_R4) return new type::Real(v.r4);
      return new type::Real(0);
    case TypeDesc::kString:
      return new type::String(WideString(v.vt == qc::VT_BSTR && v.bstr ? v.bstr : L""));
    case TypeDesc::kChar:
      return new type::Char(v.u1);
    case TypeDesc::kBool:
      return new type::Bool(v.boolean == -1);
    case TypeDesc::kDate: {
      auto* date = new type::Date();
      date->SetDesc(WideString(DateText(v.date, qc::LOCALE_SYSTEM_DEFAULT, true).c_str()));
      return date;
    }
    case TypeDesc::kCurrency: {
      auto* currency = new type::Currency();
      currency->SetDesc(WideString(CyText(v.cy, qc::LOCALE_SYSTEM_DEFAULT).c_str()));
      return currency;
    }
    case TypeDesc::kStruct:
      return StructFromRecord(handler, v.record.data, v.record.info);
    case TypeDesc::kUnknown:
      return new type::Unknown(v.vt);
    case TypeDesc::kEnum:
      return new type::Enum(v.i4);
    case TypeDesc::kObject: {
      // VT_DISPATCH is bound directly; for VT_UNKNOWN, ObjectValue first asks for IDispatch and
      // gives null when there is none.
      type::Object* object = ObjectValue(handler, v.unknown, v.vt == qc::VT_UNKNOWN);
      // A bare interface without dispatch: an id of the table.
      if (object == nullptr && v.vt == qc::VT_UNKNOWN && v.unknown) object = new type::Unknown(handler.KeepInterface(v.unknown));
      return object;
    }
    default:
      return nullptr;
  }
}

}  // namespace

// Writes a VARIANT's content into an existing value, which keeps its class. Types that are not
// listed leave the value unchanged. References are resolved in v itself, so the caller may find v
// altered afterwards.
void FillItem(COMHandler& handler, qc::VARIANT& v, type::Object* value) {
  if (value == nullptr) return;
  if ((v.vt & qc::VT_BYREF) && qc::Failed(qc::VariantChangeType(&v, &v, 0, v.vt & ~qc::VT_BYREF))) return;
  switch (v.vt) {
    case qc::VT_I2: SetNumber(value, v.i2); break;
    case qc::VT_I4: case qc::VT_ERROR: case qc::VT_UI4: case qc::VT_INT: case qc::VT_UINT: SetNumber(value, v.i4); break;
    case qc::VT_UI2: SetNumber(value, v.u2); break;
    case qc::VT_R4: SetReal(value, v.r4); break;
    case qc::VT_R8: SetReal(value, v.r8); break;
    case qc::VT_BOOL: SetNumber(value, v.boolean == -1 ? 1 : 0); break;
    case qc::VT_BSTR: SetText(value, v.bstr ? v.bstr : L""); break;
    case qc::VT_CY:
    case qc::VT_DATE:
      // The conversion replaces the content of v by a string, which stays there for the caller to
      // clear.
      if (qc::Succeeded(qc::VariantChangeType(&v, &v, 0, qc::VT_BSTR))) SetText(value, v.bstr ? v.bstr : L"");
      break;
    case qc::VT_I1: SetNumber(value, static_cast<int16_t>(v.i1)); break;
    case qc::VT_UI1: SetNumber(value, v.u1); break;
    case qc::VT_DISPATCH:
    case qc::VT_UNKNOWN: {
      auto* blob = dynamic_cast<type::Blob*>(value);
      type::Object* made = ObjectValue(handler, v.unknown, v.vt == qc::VT_UNKNOWN);
      if (blob != nullptr && made != nullptr) {
        // The new handler is moved from the temporary Blob to the target before the temporary is
        // deleted. A target that is not a Blob stays unchanged, but the temporary is still
        // removed.
        blob->SetValue(static_cast<type::Blob*>(made)->GetValue());
        blob->SetInvoke(true);
      }
      if (made) {
        made->ReleaseItem();
        delete made;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace quorvel::meta_object::handlers::com
