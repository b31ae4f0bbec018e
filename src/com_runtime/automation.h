#pragma once
// Automation: counted strings, VARIANTs, safe arrays, records, IDispatch,
// enumerators and the type descriptions that type libraries hold.
#include <cstdint>
#include <string>
#include <vector>

#include "com_runtime/com_base.h"

namespace quorvel::com {

// A counted wide string: the pointer addresses the characters, the byte
// length sits just before them, a NUL follows them. Null is the empty
// string.
using BSTR = wchar_t*;
BSTR SysAllocString(const wchar_t* text);
BSTR SysAllocStringLen(const wchar_t* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

using VARTYPE = uint16_t;
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a fixed-point number, the value times 10000.
struct CY {
  int64_t scaled;
};
// Days since 30 December 1899; the fraction is the time of day.
using DATE = double;

class IDispatch;
class IRecordInfo;
struct SAFEARRAY;

struct VARIANT {
  VARTYPE vt;
  uint16_t reserved[3];
  union {
    int8_t i1;
    uint8_t u1;
    int16_t i2;
    uint16_t u2;
    int32_t i4;
    uint32_t u4;
    int64_t i8;
    uint64_t u8;
    float r4;
    double r8;
    VARIANT_BOOL boolean;
    HRESULT scode;
    CY cy;
    DATE date;
    BSTR bstr;
    IUnknown* unknown;
    IDispatch* dispatch;
    SAFEARRAY* array;
    // With VT_BYREF: the address of a value of the type without VT_BYREF.
    void* byref;
    struct {
      void* data;
      IRecordInfo* info;
    } record;
  };
};

// Conversion flags.
inline constexpr uint32_t VARIANT_NOVALUEPROP = 0x1;
inline constexpr uint32_t VAR_DATEVALUEONLY = 0x2;
inline constexpr uint32_t LOCALE_NOUSEROVERRIDE = 0x80000000;

void VariantInit(VARIANT* v);
// Frees what the VARIANT owns (strings, arrays, records, references) and
// leaves it empty; a by-reference VARIANT owns nothing.
HRESULT VariantClear(VARIANT* v);
// A deep copy into an initialised destination, which is cleared first.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
// Converts to the type: reads through VT_BYREF, converts numbers, texts,
// currencies, dates and booleans among each other. Source and destination
// may be the same VARIANT.
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, uint32_t flags, VARTYPE type);
HRESULT VariantChangeTypeEx(VARIANT* destination, const VARIANT* source, LCID locale, uint32_t flags,
                            VARTYPE type);

// Texts of currencies and dates. Currency: optional sign, digits, up to four
// decimals after "."; dates: "YYYY-MM-DD" or "M/D/YYYY", optionally followed
// by "HH:MM[:SS]"; written as "YYYY-MM-DD" (and " HH:MM:SS" when the value
// has a time of day and VAR_DATEVALUEONLY is not set).
HRESULT VarCyFromStr(const wchar_t* text, LCID locale, uint32_t flags, CY* out);
HRESULT VarBstrFromCy(CY value, LCID locale, uint32_t flags, BSTR* out);
HRESULT VarDateFromStr(const wchar_t* text, LCID locale, uint32_t flags, DATE* out);
HRESULT VarBstrFromDate(DATE value, LCID locale, uint32_t flags, BSTR* out);
// The date of a calendar day and time (no range check beyond the calendar).
bool DateFromParts(int year, int month, int day, int hour, int minute, int second, DATE* out);

// ---- safe arrays ----

struct SAFEARRAYBOUND {
  uint32_t count;
  int32_t lower;
};

// A rectangular array of one element type with a lower bound per
// dimension. Elements are stored with the last dimension's index running
// fastest; index lists name dimension 1 first.
struct SAFEARRAY {
  VARTYPE vt;
  uint32_t elementSize;
  uint32_t locks;
  std::vector<SAFEARRAYBOUND> bounds;
  void* data;
  // For VT_RECORD elements.
  IRecordInfo* recordInfo;
};

SAFEARRAY* SafeArrayCreate(VARTYPE type, uint32_t dimensions, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateEx(VARTYPE type, uint32_t dimensions, const SAFEARRAYBOUND* bounds, void* extra);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
uint32_t SafeArrayGetDim(const SAFEARRAY* array);
HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* type);
// Dimensions count from 1.
HRESULT SafeArrayGetLBound(const SAFEARRAY* array, uint32_t dimension, int32_t* lower);
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, uint32_t dimension, int32_t* upper);
// Copies the value in: strings and VARIANTs are duplicated, interfaces get a
// reference of their own. For VT_BSTR the value is the string itself, for
// interfaces the interface pointer, otherwise the address of the value.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, const void* value);
// Copies the element out; the caller owns the copy.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indices, void* value);
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy);

// ---- calls by name ----

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

// Arguments of a call, the last argument first.
struct DISPPARAMS {
  VARIANT* args;
  DISPID* namedArgs;
  uint32_t argCount;
  uint32_t namedArgCount;
};

struct EXCEPINFO {
  uint16_t code;
  uint16_t reserved;
  BSTR source;
  BSTR description;
  BSTR helpFile;
  uint32_t helpContext;
  void* reservedPointer;
  // When set, fills in the texts on demand.
  HRESULT (*deferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

class ITypeInfo;
class ITypeLib;

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(const IID& iid, const wchar_t* const* names, uint32_t count, LCID locale,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, const IID& iid, LCID locale, uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

class IEnumVARIANT : public IUnknown {
 public:
  // S_FALSE when fewer than count items were left.
  virtual HRESULT Next(uint32_t count, VARIANT* items, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// ---- type descriptions ----

enum TYPEKIND : int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum INVOKEKIND : int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

inline constexpr uint16_t FUNCFLAG_FRESTRICTED = 0x1;
inline constexpr uint16_t FUNCFLAG_FHIDDEN = 0x40;

inline constexpr uint16_t PARAMFLAG_NONE = 0;
inline constexpr uint16_t PARAMFLAG_FIN = 0x1;
inline constexpr uint16_t PARAMFLAG_FOUT = 0x2;
inline constexpr uint16_t PARAMFLAG_FLCID = 0x4;
inline constexpr uint16_t PARAMFLAG_FRETVAL = 0x8;
inline constexpr uint16_t PARAMFLAG_FOPT = 0x10;

using HREFTYPE = uint32_t;
using MEMBERID = DISPID;
inline constexpr MEMBERID MEMBERID_NIL = -1;

struct ARRAYDESC;

// One type: a VARIANT type, for VT_PTR and VT_SAFEARRAY the type pointed
// to or held, for VT_CARRAY the array, for VT_USERDEFINED a reference to
// another type of the same library.
struct TYPEDESC {
  VARTYPE vt = VT_EMPTY;
  const TYPEDESC* target = nullptr;
  const ARRAYDESC* array = nullptr;
  HREFTYPE reference = 0;
};

struct ARRAYDESC {
  TYPEDESC element;
  std::vector<SAFEARRAYBOUND> bounds;
};

struct ELEMDESC {
  TYPEDESC type;
  uint16_t flags = PARAMFLAG_NONE;
};

struct FUNCDESC {
  MEMBERID memberId = MEMBERID_NIL;
  INVOKEKIND invokeKind = INVOKE_FUNC;
  uint16_t flags = 0;
  ELEMDESC result;
  std::vector<ELEMDESC> params;
  int16_t optionalCount = 0;
};

enum VARKIND : int32_t { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };

struct VARDESC {
  MEMBERID memberId = MEMBERID_NIL;
  VARKIND kind = VAR_DISPATCH;
  ELEMDESC element;
  uint16_t flags = 0;
  // For VAR_CONST: the value (null when the constant has none).
  const VARIANT* constantValue = nullptr;
};

struct TYPEATTR {
  GUID guid;
  LCID locale = 0;
  TYPEKIND kind = TKIND_DISPATCH;
  uint16_t functionCount = 0;
  uint16_t variableCount = 0;
  uint16_t implementedTypeCount = 0;
  uint16_t flags = 0;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  // For TKIND_ALIAS: the type it stands for.
  TYPEDESC aliasType;
};

struct TLIBATTR {
  GUID guid;
  LCID locale = 0;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
};

class ITypeInfo : public IUnknown {
 public:
  // The descriptions stay valid while the type information lives; the
  // Release calls end their use.
  virtual HRESULT GetTypeAttr(const TYPEATTR** attributes) = 0;
  virtual void ReleaseTypeAttr(const TYPEATTR* attributes) = 0;
  virtual HRESULT GetFuncDesc(uint32_t index, const FUNCDESC** description) = 0;
  virtual void ReleaseFuncDesc(const FUNCDESC* description) = 0;
  virtual HRESULT GetVarDesc(uint32_t index, const VARDESC** description) = 0;
  virtual void ReleaseVarDesc(const VARDESC* description) = 0;
  // The member's name, then its parameters' names.
  virtual HRESULT GetNames(MEMBERID member, BSTR* names, uint32_t capacity, uint32_t* count) = 0;
  // MEMBERID_NIL documents the type itself. Each out pointer may be null.
  virtual HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* documentation, uint32_t* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* reference) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** library, uint32_t* index) = 0;
  virtual HRESULT GetIDsOfNames(const wchar_t* const* names, uint32_t count, MEMBERID* ids) = 0;

 protected:
  ~ITypeInfo() = default;
};

class ITypeLib : public IUnknown {
 public:
  virtual uint32_t GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(uint32_t index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(const TLIBATTR** attributes) = 0;
  virtual void ReleaseTLibAttr(const TLIBATTR* attributes) = 0;
  // Index -1 documents the library itself.
  virtual HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* documentation, uint32_t* helpContext,
                                   BSTR* helpFile) = 0;

 protected:
  ~ITypeLib() = default;
};

// A record type: its data is a block this runtime lays out as one VARIANT
// per field, in field order.
class IRecordInfo : public IUnknown {
 public:
  virtual void* RecordCreate() = 0;
  virtual HRESULT RecordDestroy(void* record) = 0;
  virtual HRESULT RecordClear(void* record) = 0;
  virtual HRESULT RecordCopy(const void* source, void* destination) = 0;
  virtual HRESULT GetField(const void* record, const wchar_t* name, VARIANT* value) = 0;
  virtual HRESULT PutField(uint32_t flags, void* record, const wchar_t* name, VARIANT* value) = 0;
  virtual HRESULT GetTypeInfo(ITypeInfo** info) = 0;
  virtual HRESULT GetGuid(GUID* guid) = 0;
  virtual HRESULT GetName(BSTR* name) = 0;
  virtual HRESULT GetFieldNames(uint32_t* count, BSTR* names) = 0;

 protected:
  ~IRecordInfo() = default;
};

HRESULT GetRecordInfoFromTypeInfo(ITypeInfo* info, IRecordInfo** record);

// Loads the type library that a component library carries (its export
// "QcomGetTypeLibrary"); the path must be absolute.
HRESULT LoadTypeLib(const wchar_t* path, ITypeLib** library);
HRESULT LoadTypeLib(const char* path, ITypeLib** library);
// The registered library of that GUID and version (registry key
// TypeLib\{guid}\major.minor\0\win32 names its file).
HRESULT LoadRegTypeLib(const GUID& guid, uint16_t major, uint16_t minor, LCID locale, ITypeLib** library);

// ---- wide text helpers shared by the runtime and its users ----
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
std::string Utf8FromWide(const wchar_t* text);

}  // namespace quorvel::com
