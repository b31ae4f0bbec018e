// Safe arrays: element storage, bounds and element copies.
#include <cstdlib>
#include <cstring>
#include <new>

#include "com_runtime/automation.h"

namespace quorvel::com {

namespace {

// Gives the bytes one slot takes, or 0 for a type that can't be stored, which SafeArrayCreateEx
// turns into a null result. Strings, objects and records are held as one pointer per slot, while a
// VARIANT lies in the slot itself.
uint32_t ElementSize(VARTYPE type) {
  switch (type) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_DISPATCH: case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_RECORD: return sizeof(void*);
    default: return 0;
  }
}

// Position of the element in storage; false out of bounds.
bool Offset(const SAFEARRAY* array, const int32_t* indices, size_t& position) {
  if (array == nullptr || indices == nullptr) return false;
  position = 0;
  // The last index moves fastest. With counts 2 and 3, lower bounds 0 and indices {1, 2}, position
  // goes 0 * 2 + 1 = 1, then 1 * 3 + 2 = 5, the last of the six slots.
  for (size_t d = 0; d < array->bounds.size(); ++d) {
    const SAFEARRAYBOUND& bound = array->bounds[d];
    // Widened before the subtraction, since the difference may not fit in 32 bits: index
    // 2147483647 with lower bound -1 gives 2147483648.
    const int64_t relative = static_cast<int64_t>(indices[d]) - bound.lower;
    if (relative < 0 || relative >= bound.count) return false;
    position = position * bound.count + static_cast<size_t>(relative);
  }
  return true;
}

// The product needs no overflow check here because SafeArrayCreateEx refused bounds that would
// overflow. One dimension with count 0 makes the whole array empty. The array must not be null.
size_t ElementCount(const SAFEARRAY* array) {
  size_t count = 1;
  for (const SAFEARRAYBOUND& bound : array->bounds) count *= bound.count;
  return array->bounds.empty() ? 0 : count;
}

// Gives up what the slot owns and leaves pointer slots null, so clearing the same slot twice frees
// nothing twice. Plain values own nothing and keep their bytes.
void ClearElement(VARTYPE type, IRecordInfo* recordInfo, void* element) {
  switch (type) {
    case VT_BSTR:
      SysFreeString(*static_cast<BSTR*>(element));
      *static_cast<BSTR*>(element) = nullptr;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      auto** object = static_cast<IUnknown**>(element);
      if (*object) (*object)->Release();
      *object = nullptr;
      break;
    }
    case VT_VARIANT:
      VariantClear(static_cast<VARIANT*>(element));
      break;
    case VT_RECORD: {
      void** record = static_cast<void**>(element);
      // The record info is needed because it knows how many fields the block has to clear.
      if (*record && recordInfo) recordInfo->RecordDestroy(*record);
      *record = nullptr;
      break;
    }
    default:
      break;
  }
}

// Copies value into element (which holds nothing of its own yet).
HRESULT CopyIn(VARTYPE type, IRecordInfo* recordInfo, uint32_t size, void* element, const void* value) {
  // For strings, objects and records, value is the pointer itself, not the address of a slot that
  // holds it. For the other types it is the address of the data. Callers that read from a slot
  // must dereference it first.
  switch (type) {
    case VT_BSTR: {
      auto source = static_cast<BSTR>(const_cast<void*>(value));
      // Passing the length keeps null characters inside the string, which a copy up to the first
      // terminator would lose. A null string stays null and is not an error.
      BSTR copy = source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr;
      if (source && !copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(element) = copy;
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      auto* object = static_cast<IUnknown*>(const_cast<void*>(value));
      if (object) object->AddRef();
      *static_cast<IUnknown**>(element) = object;
      return S_OK;
    }
    case VT_VARIANT:
      // VariantCopy clears its destination first, so the raw memory must be a valid empty VARIANT
      // before the call.
      VariantInit(static_cast<VARIANT*>(element));
      return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
    case VT_RECORD: {
      if (recordInfo == nullptr) return E_INVALIDARG;
      // The slot gets a block of its own, so later changes to the source record don't reach the
      // array.
      void* record = recordInfo->RecordCreate();
      if (record == nullptr) return E_OUTOFMEMORY;
      recordInfo->RecordCopy(value, record);
      *static_cast<void**>(element) = record;
      return S_OK;
    }
    default:
      std::memcpy(element, value, size);
      return S_OK;
  }
}

}  // namespace

// For VT_RECORD, extra must be the IRecordInfo pointer; for other types it is ignored. Bad
// arguments, too large a size and lack of memory all give null.
SAFEARRAY* SafeArrayCreateEx(VARTYPE type, uint32_t dimensions, const SAFEARRAYBOUND* bounds, void* extra) {
  const uint32_t size = ElementSize(type);
  if (size == 0 || dimensions == 0 || bounds == nullptr) return nullptr;
  if (type == VT_RECORD && extra == nullptr) return nullptr;
  auto* array = new (std::nothrow) SAFEARRAY();
  if (array == nullptr) return nullptr;
  array->vt = type;
  array->elementSize = size;
  array->locks = 0;
  array->data = nullptr;
  array->recordInfo = nullptr;
  array->bounds.assign(bounds, bounds + dimensions);
  size_t count = 1;
  for (const SAFEARRAYBOUND& bound : array->bounds) {
    // Dividing tests the total size without overflowing. With 64-bit sizes, 8-byte elements, count
    // 2^30 so far and a bound of 2^31, the limit is 2^30 - 1, so the array is refused. The zero
    // test keeps the division from dividing by 0.
    if (bound.count != 0 && count > SIZE_MAX / size / bound.count) {
      delete array;
      return nullptr;
    }
    count *= bound.count;
  }
  // Zeroed memory makes each slot a null pointer, a zero or an empty VARIANT, so ClearElement
  // works on slots never written. At least one element is requested because calloc may return null
  // for size 0, which would look like a failure.
  array->data = std::calloc(count == 0 ? 1 : count, size);
  if (array->data == nullptr) {
    delete array;
    return nullptr;
  }
  // The reference is taken last, so the failure paths above can delete the array without releasing
  // anything.
  if (type == VT_RECORD) {
    array->recordInfo = static_cast<IRecordInfo*>(extra);
    array->recordInfo->AddRef();
  }
  return array;
}

// VT_RECORD yields null here, as no record info is passed on.
SAFEARRAY* SafeArrayCreate(VARTYPE type, uint32_t dimensions, const SAFEARRAYBOUND* bounds) {
  return SafeArrayCreateEx(type, dimensions, bounds, nullptr);
}

// A locked array is left whole and the caller still owns it. Null counts as already destroyed.
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->locks > 0) return DISP_E_ARRAYISLOCKED;
  const size_t count = ElementCount(array);
  auto* bytes = static_cast<unsigned char*>(array->data);
  // Elements go before the record info is released, since records are destroyed through it.
  for (size_t i = 0; i < count; ++i) ClearElement(array->vt, array->recordInfo, bytes + i * array->elementSize);
  std::free(array->data);
  if (array->recordInfo) array->recordInfo->Release();
  delete array;
  return S_OK;
}

uint32_t SafeArrayGetDim(const SAFEARRAY* array) {
  return array ? static_cast<uint32_t>(array->bounds.size()) : 0;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* type) {
  if (array == nullptr || type == nullptr) return E_INVALIDARG;
  *type = array->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, uint32_t dimension, int32_t* lower) {
  if (array == nullptr || lower == nullptr) return E_INVALIDARG;
  // Dimensions count from 1 here, while the bounds vector counts from 0.
  if (dimension < 1 || dimension > array->bounds.size()) return DISP_E_BADINDEX;
  *lower = array->bounds[dimension - 1].lower;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* array, uint32_t dimension, int32_t* upper) {
  if (array == nullptr || upper == nullptr) return E_INVALIDARG;
  if (dimension < 1 || dimension > array->bounds.size()) return DISP_E_BADINDEX;
  // The upper bound is inclusive: lower 1 and count 5 give 5. An empty dimension gives one less
  // than its lower bound, so lower 0 and count 0 give -1.
  const SAFEARRAYBOUND& bound = array->bounds[dimension - 1];
  *upper = static_cast<int32_t>(static_cast<int64_t>(bound.lower) + bound.count - 1);
  return S_OK;
}

// Strings and objects are passed as the pointer itself, where null is a valid value to store. The
// array keeps its own copy or reference, and the caller still owns what it passed.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, const void* value) {
  size_t position = 0;
  if (array == nullptr ||
      (value == nullptr && array->vt != VT_BSTR && array->vt != VT_DISPATCH && array->vt != VT_UNKNOWN)) {
    return E_INVALIDARG;
  }
  if (!Offset(array, indices, position)) return DISP_E_BADINDEX;
  void* element = static_cast<unsigned char*>(array->data) + position * array->elementSize;
  // Copy first, so a failed copy leaves the old element as it was.
  alignas(VARIANT) unsigned char copy[sizeof(VARIANT)] = {};
  const HRESULT hr = CopyIn(array->vt, array->recordInfo, array->elementSize, copy, value);
  if (Failed(hr)) return hr;
  // The new reference is already held at this point, so storing the object the slot already holds
  // can't destroy it in between.
  ClearElement(array->vt, array->recordInfo, element);
  // Ownership moves with the bytes, so the temporary must not be cleared afterwards; that would
  // free what the slot now holds.
  std::memcpy(element, copy, array->elementSize);
  return S_OK;
}

// Hands out a copy or a new reference that the caller must free, release or clear. Except for
// records, whatever value held before is overwritten without being freed.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indices, void* value) {
  size_t position = 0;
  if (array == nullptr || value == nullptr) return E_INVALIDARG;
  if (!Offset(array, indices, position)) return DISP_E_BADINDEX;
  const void* element = static_cast<unsigned char*>(array->data) + position * array->elementSize;
  switch (array->vt) {
    case VT_BSTR:
      return CopyIn(VT_BSTR, nullptr, array->elementSize, value, *static_cast<BSTR const*>(element));
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return CopyIn(array->vt, nullptr, array->elementSize, value, *static_cast<IUnknown* const*>(element));
    case VT_RECORD: {
      // The value is a record block the caller made with the record info.
      void* const* record = static_cast<void* const*>(element);
      // A record slot never written is null. The caller's block then stays unchanged and the call
      // still succeeds.
      if (*record == nullptr) return S_OK;
      return array->recordInfo->RecordCopy(*record, value);
    }
    default:
      return CopyIn(array->vt, array->recordInfo, array->elementSize, value, element);
  }
}

// Makes a deep copy with the same bounds and no locks, whatever the lock count of the source. A
// null source succeeds and gives a null copy.
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  SAFEARRAY* out = SafeArrayCreateEx(array->vt, static_cast<uint32_t>(array->bounds.size()), array->bounds.data(),
                                     array->recordInfo);
  if (out == nullptr) return E_OUTOFMEMORY;
  const size_t count = ElementCount(array);
  const auto* from = static_cast<const unsigned char*>(array->data);
  auto* to = static_cast<unsigned char*>(out->data);
  for (size_t i = 0; i < count; ++i) {
    const void* element = from + i * array->elementSize;
    const void* value = element;
    if (array->vt == VT_BSTR) value = *static_cast<BSTR const*>(element);
    if (array->vt == VT_DISPATCH || array->vt == VT_UNKNOWN) value = *static_cast<IUnknown* const*>(element);
    if (array->vt == VT_RECORD) {
      value = *static_cast<void* const*>(element);
      // The new slot is already null from creation, so an unset record stays unset.
      if (value == nullptr) continue;
    }
    const HRESULT hr = CopyIn(array->vt, array->recordInfo, array->elementSize, to + i * array->elementSize, value);
    if (Failed(hr)) {
      // Slots not reached yet are still zero, so destroying the half-filled array frees just the
      // elements copied so far.
      SafeArrayDestroy(out);
      return hr;
    }
  }
  *copy = out;
  return S_OK;
}

}  // namespace quorvel::com
