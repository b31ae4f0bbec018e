// The in-process test components (see test_components.h), described by a
// type library built in memory and served through the runtime's dispatch
// helper.
#include "components/test_components.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "com_runtime/activation.h"
#include "com_runtime/type_library.h"

// C linkage keeps the exported names unmangled so that dlsym finds them by plain text, and default
// visibility keeps them exported even when the build hides symbols.
#define COMPONENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace quorvel::com;
using namespace quorvel::test_components;

// Counts shapes, collections and factories alike. A bag adds two, itself and the shape among its
// items. QcomCanUnloadNow refuses while this is above zero, so a new object class must take part
// in the count as well.
std::atomic<int> g_liveObjects{0};
// Raised by LockServer(true) and lowered by LockServer(false). The calls must balance, since a
// count other than zero keeps the library loaded.
std::atomic<int> g_locks{0};

// Holds the built library together with the type descriptions that objects need, so constructing a
// Shape or Collection does not search the library again.
struct Library {
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> shape, bag, numbers, point;
};

// Built once per load of the library; gone with it.
Library& Types() {
  // A function-local static is initialised once, even when several threads arrive together. The
  // first object or the first QcomGetTypeLibrary call triggers the build.
  static Library types = [] {
    Library built;
    Library* out = &built;
    // The version pair 1, 0 is the same one that RegisterTestComponents writes and that the
    // runtime test asks LoadRegTypeLib for.
    TypeLibraryBuilder b(Guid(kLibraryId), L"QuorvelTestComponents", 1, 0);
    using P = TypeBuilder::Param;
    const TYPEDESC i4 = b.Base(VT_I4), r8 = b.Base(VT_R8), bstr = b.Base(VT_BSTR), boolean = b.Base(VT_BOOL),
                   none = b.Base(VT_VOID), variant = b.Base(VT_VARIANT), dispatch = b.Base(VT_DISPATCH);
    // Red is 1, which is also the colour a new Shape starts with. Unset is declared without a
    // value.
    TypeBuilder& color = b.AddType(TKIND_ENUM, Guid(kColorEnum), L"ShapeColor");
    color.Constant(L"Red", 1).Constant(L"Green", 2).Constant(L"Blue", 4).ValuelessConstant(L"Unset");
    // An enumeration without a name of its own.
    TypeBuilder& size = b.AddType(TKIND_ENUM, Guid(kSizeEnum), L"");
    // These two values are the ones Shape's kSize member returns.
    size.Constant(L"Small", 10).Constant(L"Large", 20);
    TypeBuilder& point = b.AddType(TKIND_RECORD, Guid(kPointRecord), L"Point");
    point.Variable(0, L"X", i4).Variable(1, L"Y", i4).Variable(2, L"Label", bstr);
    TypeBuilder& meters = b.AddType(TKIND_ALIAS, Guid(kMetersAlias), L"Meters");
    // Width is declared through this alias, so a caller has to follow it to reach the double that
    // InvokeMember works with.
    meters.AliasOf(r8);
    TypeBuilder& shape = b.AddType(TKIND_DISPATCH, Guid(kShapeInterface), L"IShape");
    // References are taken before the shape has any members. That is what lets Child name the
    // shape's own interface as its result type.
    const TYPEDESC colorType = b.UserDefined(color.Reference()), pointType = b.UserDefined(point.Reference()),
                   shapeType = b.UserDefined(shape.Reference());
    // The member ids given here are the ones Shape::InvokeMember switches on, so a member added to
    // one place needs its counterpart in the other. Properties with a getter and a setter appear
    // twice under one id and are told apart by the invoke flags, while Width is one variable entry
    // serving both directions.
    shape.Documentation(L"A shape for the tests")
        .Function(kName, INVOKE_PROPERTYGET, L"Name", bstr, {}, 0, L"The shape's name")
        .Function(kName, INVOKE_PROPERTYPUT, L"Name", none, {P{L"", bstr, PARAMFLAG_FIN}})
        .Function(kVisible, INVOKE_PROPERTYGET, L"Visible", boolean)
        .Function(kVisible, INVOKE_PROPERTYPUT, L"Visible", none, {P{L"", boolean, PARAMFLAG_FIN}})
        .Variable(kWidth, L"Width", b.UserDefined(meters.Reference()), L"Width in metres")
        .Function(kColor, INVOKE_PROPERTYGET, L"Color", colorType)
        .Function(kColor, INVOKE_PROPERTYPUT, L"Color", none, {P{L"", colorType, PARAMFLAG_FIN}})
        .Function(kArea, INVOKE_FUNC, L"Area", r8)
        .Function(kScale, INVOKE_FUNC, L"Scale", none, {P{L"factor", r8, PARAMFLAG_FIN}})
        .Function(kSplit, INVOKE_FUNC, L"Split", boolean,
                  {P{L"text", bstr, PARAMFLAG_FIN}, P{L"head", b.Pointer(bstr), PARAMFLAG_FOUT},
                   P{L"count", b.Pointer(i4), PARAMFLAG_FIN | PARAMFLAG_FOUT}})
        .Function(kMeasure, INVOKE_FUNC, L"Measure", bstr, {P{L"values", b.SafeArrayOf(i4), PARAMFLAG_FIN}})
        .Function(kRange, INVOKE_FUNC, L"Range", b.SafeArrayOf(i4),
                  {P{L"first", i4, PARAMFLAG_FIN}, P{L"count", i4, PARAMFLAG_FIN}})
        .Function(kDescribe, INVOKE_FUNC, L"Describe", bstr, {P{L"point", pointType, PARAMFLAG_FIN}})
        .Function(kCorner, INVOKE_FUNC, L"Corner", pointType)
        .Function(kChild, INVOKE_FUNC, L"Child", shapeType)
        .Function(kFail, INVOKE_FUNC, L"Fail", none)
        .Function(kNotImplemented, INVOKE_FUNC, L"Later", none)
        .Function(kGrid, INVOKE_FUNC, L"Grid", b.SafeArrayOf(bstr))
        .Function(kOptional, INVOKE_FUNC, L"Optional", bstr,
                  {P{L"first", i4, PARAMFLAG_FIN}, P{L"second", variant, PARAMFLAG_FIN | PARAMFLAG_FOPT}})
        .Function(kOneByte, INVOKE_FUNC, L"OneByte", b.Base(VT_I1))
        .Function(kSecret, INVOKE_FUNC, L"Secret", none, {}, FUNCFLAG_FHIDDEN)
        .Function(kMix, INVOKE_FUNC, L"Mix", i4, {P{L"", i4, PARAMFLAG_FIN}, P{L"", i4, PARAMFLAG_FIN}})
        .Function(kToday, INVOKE_FUNC, L"Today", b.Base(VT_DATE))
        .Function(kPrice, INVOKE_FUNC, L"Price", b.Base(VT_CY), {P{L"amount", b.Base(VT_CY), PARAMFLAG_FIN}})
        .Function(kHandle, INVOKE_FUNC, L"Handle", b.Base(VT_UNKNOWN))
        .Function(kSame, INVOKE_FUNC, L"Same", boolean, {P{L"handle", b.Base(VT_UNKNOWN), PARAMFLAG_FIN}})
        .Function(kEcho, INVOKE_FUNC, L"Echo", variant, {P{L"value", variant, PARAMFLAG_FIN}})
        .Function(kPicture, INVOKE_PROPERTYPUTREF, L"Picture", none, {P{L"", dispatch, PARAMFLAG_FIN}})
        .Function(kSize, INVOKE_FUNC, L"Size", b.UserDefined(size.Reference()))
        .Function(kHandles, INVOKE_FUNC, L"Handles", b.SafeArrayOf(b.Base(VT_UNKNOWN)))
        .Function(0x60000000, INVOKE_FUNC, L"QueryInterface", none);
    // The class itself carries no members. A client gets from it to IShape through the first
    // implemented type.
    TypeBuilder& shapeClass = b.AddType(TKIND_COCLASS, Guid(kShapeClass), L"Shape");
    shapeClass.Implements(shape.Reference());
    TypeBuilder& bag = b.AddType(TKIND_DISPATCH, Guid(kBagInterface), L"IBag");
    // Id 1 for Count is matched by a literal 1 in Collection::InvokeMember, so the two must change
    // together.
    bag.Function(1, INVOKE_PROPERTYGET, L"Count", i4)
        .Function(DISPID_VALUE, INVOKE_FUNC, L"Item", variant, {P{L"index", i4, PARAMFLAG_FIN}})
        .Function(DISPID_NEWENUM, INVOKE_PROPERTYGET, L"_NewEnum", b.Base(VT_UNKNOWN), {}, FUNCFLAG_FRESTRICTED);
    b.AddType(TKIND_COCLASS, Guid(kBagClass), L"Bag").Implements(bag.Reference());
    // There is no Count or Item here, which corresponds to the false that MakeNumbers passes for
    // counted.
    TypeBuilder& numbers = b.AddType(TKIND_DISPATCH, Guid(kNumbersInterface), L"INumbers");
    numbers.Function(DISPID_NEWENUM, INVOKE_FUNC, L"_NewEnum", b.Base(VT_UNKNOWN));
    b.AddType(TKIND_COCLASS, Guid(kClockClass), L"Clock").Implements(shape.Reference());
    // Build comes after the last type and member has been added, and the look-ups below read from
    // its result by identifier, so the order of the AddType calls does not matter to them.
    out->library = ComPtr<ITypeLib>(b.Build());
    out->library->GetTypeInfoOfGuid(Guid(kShapeInterface), out->shape.Put());
    out->library->GetTypeInfoOfGuid(Guid(kBagInterface), out->bag.Put());
    out->library->GetTypeInfoOfGuid(Guid(kNumbersInterface), out->numbers.Put());
    out->library->GetTypeInfoOfGuid(Guid(kPointRecord), out->point.Put());
    return built;
  }();
  return types;
}

// Reads argument i converted to the type; false when absent or unconvertible.
bool Arg(std::vector<VARIANT*>& args, size_t i, VARTYPE type, VARIANT& out) {
  // Initialised before the range check so that the caller may clear out even after a false return,
  // as the kOptional case does. On success with VT_BSTR the caller owns the new string and has to
  // clear it.
  VariantInit(&out);
  return i < args.size() && Succeeded(VariantChangeType(&out, args[i], 0, type));
}

// Ties the live-object count to construction and destruction, so derived classes need no counting
// of their own. The destructor is protected because lifetime is governed by reference counts, not
// by a direct delete.
class Counted : public DispatchObject {
 public:
  explicit Counted(ITypeInfo* info) : DispatchObject(info) { ++g_liveObjects; }

 protected:
  ~Counted() override { --g_liveObjects; }
};

// A stateful object whose members are answered by id. Arguments arrive in declared order, args[0]
// being the first, and are mostly converted to the needed type rather than required to have it.
class Shape : public Counted {
 public:
  Shape() : Counted(Types().shape.Get()) {}

 protected:
  HRESULT InvokeMember(DISPID member, uint16_t flags, std::vector<VARIANT*>& args, VARIANT* result,
                       EXCEPINFO* exception) override {
    // Both kinds of property assignment count as a put; only kPicture looks at which of them was
    // used.
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    VARIANT a, b2;
    // Passes ownership of value to the caller. Without a result slot the value is cleared instead,
    // as its string, array or object would otherwise leak. The slot is overwritten, not cleared,
    // so it must hold nothing of its own on entry.
    auto give = [&](VARIANT value) {
      if (result) {
        *result = value;
      } else {
        VariantClear(&value);
      }
      return S_OK;
    };
    switch (member) {
      case kName:
        if (put) {
          if (!Arg(args, 0, VT_BSTR, a)) return DISP_E_TYPEMISMATCH;
          // A null BSTR stands for the empty string, and a std::wstring must not be assigned from
          // a null pointer.
          name_ = a.bstr ? a.bstr : L"";
          // The conversion made a new string, and name_ has its own copy by now.
          VariantClear(&a);
          return S_OK;
        }
        return give(Text(name_));
      case kVisible:
        if (put) {
          if (!Arg(args, 0, VT_BOOL, a)) return DISP_E_TYPEMISMATCH;
          visible_ = a.boolean != 0;
          return S_OK;
        }
        return give(Bool(visible_));
      case kWidth:
        if (put) {
          if (!Arg(args, 0, VT_R8, a)) return DISP_E_TYPEMISMATCH;
          width_ = a.r8;
          return S_OK;
        }
        return give(Double(width_));
      case kColor:
        if (put) {
          // The enumeration travels as a 32-bit number. It is stored without comparison to the
          // declared constants, so 3 would be kept as it is.
          if (!Arg(args, 0, VT_I4, a)) return DISP_E_TYPEMISMATCH;
          color_ = a.i4;
          return S_OK;
        }
        return give(Long(color_));
      case kArea:
        // The shape is a square: the initial width 2 gives an area of 4.
        return give(Double(width_ * width_));
      case kScale:
        if (!Arg(args, 0, VT_R8, a)) return DISP_E_BADPARAMCOUNT;
        width_ *= a.r8;
        return S_OK;
      case kSplit: {
        // Split(text, out head, in-out count): head = text before the first
        // blank; count += length of text.
        if (args.size() != 3 || args[1]->vt != (VT_BSTR | VT_BYREF) || args[2]->vt != (VT_I4 | VT_BYREF)) {
          return DISP_E_TYPEMISMATCH;
        }
        // The two by-reference slots are checked before this conversion, and nothing is written
        // until it succeeds, so a refused call leaves the caller's variables as they were.
        if (!Arg(args, 0, VT_BSTR, a)) return DISP_E_TYPEMISMATCH;
        std::wstring text = a.bstr ? a.bstr : L"";
        VariantClear(&a);
        BSTR* head = static_cast<BSTR*>(args[1]->byref);
        // The slot may already hold a string of the caller's, which is released before being
        // replaced. For "hello world" with count 100, head becomes "hello", count becomes 100 + 11
        // = 111 and the result is true. Without a blank, find yields npos, so head receives the
        // whole text and the result is false.
        SysFreeString(*head);
        *head = SysAllocString(text.substr(0, text.find(L' ')).c_str());
        *static_cast<int32_t*>(args[2]->byref) += static_cast<int32_t>(text.size());
        return give(Bool(text.find(L' ') != std::wstring::npos));
      }
      case kMeasure:
        return Measure(args, result);
      case kRange: {
        // A negative count is refused because the cast below would turn it into a huge unsigned
        // size.
        if (!Arg(args, 0, VT_I4, a) || !Arg(args, 1, VT_I4, b2) || b2.i4 < 0) return DISP_E_TYPEMISMATCH;
        // A bound is the element count followed by the lower bound. Range(5, 3) gives {3, 5}, so
        // indices 5, 6 and 7 hold 50, 60 and 70.
        SAFEARRAYBOUND bound{static_cast<uint32_t>(b2.i4), a.i4};
        SAFEARRAY* array = SafeArrayCreate(VT_I4, 1, &bound);
        for (int32_t i = 0; i < b2.i4; ++i) {
          int32_t index = a.i4 + i, value = (a.i4 + i) * 10;
          SafeArrayPutElement(array, &index, &value);
        }
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_ARRAY | VT_I4;
        out.array = array;
        return give(out);
      }
      case kDescribe: {
        if (args.empty()) return DISP_E_BADPARAMCOUNT;
        VARIANT* record = args[0];
        if ((record->vt & ~VT_BYREF) != VT_RECORD || record->record.info == nullptr) return DISP_E_TYPEMISMATCH;
        // A record may come by value or by reference. Only the address of its data differs, as the
        // description is read from record.info either way.
        void* data = (record->vt & VT_BYREF) ? record->byref : record->record.data;
        VARIANT x, y, label;
        record->record.info->GetField(data, L"X", &x);
        record->record.info->GetField(data, L"Y", &y);
        record->record.info->GetField(data, L"Label", &label);
        wchar_t text[200];
        // A missing label prints as "?". The record that kCorner builds would give "corner at
        // 3,4".
        std::swprintf(text, 200, L"%ls at %d,%d", label.vt == VT_BSTR && label.bstr ? label.bstr : L"?", x.i4, y.i4);
        VariantClear(&label);
        return give(Text(text));
      }
      case kCorner: {
        ComPtr<IRecordInfo> info;
        GetRecordInfoFromTypeInfo(Types().point.Get(), info.Put());
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_RECORD;
        // RecordCreate allocates the storage, and the result VARIANT carries it out to the caller.
        out.record.data = info->RecordCreate();
        VARIANT field = Long(3);
        info->PutField(0, out.record.data, L"X", &field);
        field = Long(4);
        info->PutField(0, out.record.data, L"Y", &field);
        field = Text(L"corner");
        info->PutField(0, out.record.data, L"Label", &field);
        // The temporary string belongs to this function and is released once PutField has stored
        // the label in the record.
        VariantClear(&field);
        // Detach moves the reference into the VARIANT. It comes last because info is still needed
        // for the PutField calls above.
        out.record.info = info.Detach();
        return give(out);
      }
      case kChild: {
        // The child takes only its name from the parent; width, colour and visibility start at
        // their defaults. The reference from creation passes to the result, so none is added.
        auto* child = new Shape();
        child->name_ = name_ + L" child";
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_DISPATCH;
        out.dispatch = child;
        return give(out);
      }
      case kFail:
        return Raise(exception, L"Shape", L"The shape refuses");
      case kNotImplemented:
        // Only the code and a callback are set here. The source and description stay unset until
        // the caller runs deferredFillIn, so a caller that skips it sees no text.
        if (exception) {
          exception->scode = E_NOTIMPL;
          exception->deferredFillIn = [](EXCEPINFO* e) {
            e->source = SysAllocString(L"Shape");
            e->description = SysAllocString(L"Not yet");
            return S_OK;
          };
        }
        return DISP_E_EXCEPTION;
      case kGrid: {
        // Two dimensions with lower bounds 1 and 0: "r,c" texts.
        SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 0}};
        // The bounds mean rows 1 to 2 and columns 0 to 2, six texts running from "1,0" to "2,2".
        SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
        for (int32_t r = 1; r <= 2; ++r) {
          for (int32_t c = 0; c <= 2; ++c) {
            wchar_t text[16];
            std::swprintf(text, 16, L"%d,%d", r, c);
            BSTR s = SysAllocString(text);
            int32_t indices[2] = {r, c};
            SafeArrayPutElement(array, indices, s);
            // The array keeps its own copy of a string element, so the temporary is freed on each
            // pass.
            SysFreeString(s);
          }
        }
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_ARRAY | VT_BSTR;
        out.array = array;
        return give(out);
      }
      case kOptional: {
        if (!Arg(args, 0, VT_I4, a)) return DISP_E_BADPARAMCOUNT;
        std::wstring text = std::to_wstring(a.i4);
        // An omitted optional argument shows up either as a shorter list or as a VT_ERROR
        // placeholder with DISP_E_PARAMNOTFOUND. With 7 as the first argument both give "7 alone",
        // while a second argument "x" gives "7+x". A second argument that cannot become text
        // leaves just "7".
        if (args.size() > 1 && !(args[1]->vt == VT_ERROR && args[1]->scode == DISP_E_PARAMNOTFOUND)) {
          if (Arg(args, 1, VT_BSTR, b2)) text += L"+" + std::wstring(b2.bstr ? b2.bstr : L"");
          VariantClear(&b2);
        } else {
          text += L" alone";
        }
        return give(Text(text.c_str()));
      }
      case kOneByte: {
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_I1;
        // A signed byte: a reader that took it as unsigned would see 255.
        out.i1 = -1;
        return give(out);
      }
      case kMix:
        if (!Arg(args, 0, VT_I4, a) || !Arg(args, 1, VT_I4, b2)) return DISP_E_BADPARAMCOUNT;
        // Shows the order in which arguments arrive: Mix(3, 4) is 304, and swapped arguments would
        // give 403.
        return give(Long(a.i4 * 100 + b2.i4));
      case kToday: {
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_DATE;
        // A leap day with a time of day, so both the calendar and the fraction of the day are put
        // to use.
        DateFromParts(2024, 2, 29, 13, 45, 0, &out.date);
        return give(out);
      }
      case kPrice: {
        if (!Arg(args, 0, VT_CY, a)) return DISP_E_TYPEMISMATCH;
        // Currency is an integer count of ten-thousandths, so doubling it is exact: 12.34 is held
        // as 123400 and becomes 246800, or 24.68.
        a.cy.scaled *= 2;
        return give(a);
      }
      case kHandle: {
        // A bare object: the handle of this shape.
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_UNKNOWN;
        // The cast goes through IDispatch to pick one definite IUnknown address. kSame casts the
        // same way, since it recognises the object by comparing pointers.
        out.unknown = static_cast<IUnknown*>(static_cast<IDispatch*>(this));
        // The receiver releases this reference when it clears the result.
        AddRef();
        return give(out);
      }
      case kHandles: {
        // Bare interfaces in an array: this shape's, twice.
        SAFEARRAYBOUND bound{2, 0};
        SAFEARRAY* array = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
        // Interface elements are passed as the pointer itself, not its address. There is no AddRef
        // as in kHandle, because storing an interface in a safe array takes a reference of its
        // own.
        for (int32_t i = 0; i < 2; ++i) SafeArrayPutElement(array, &i, static_cast<IDispatch*>(this));
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_ARRAY | VT_UNKNOWN;
        out.array = array;
        return give(out);
      }
      case kSame: {
        if (args.empty()) return DISP_E_BADPARAMCOUNT;
        const VARIANT* v = args[0];
        // Any other argument type counts as null and so compares unequal, giving false rather than
        // an error.
        IUnknown* given = v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH ? v->unknown : nullptr;
        return give(Bool(given == static_cast<IUnknown*>(static_cast<IDispatch*>(this))));
      }
      case kEcho: {
        if (args.empty()) return DISP_E_BADPARAMCOUNT;
        VARIANT out;
        VariantInit(&out);
        // One level of VARIANT reference is followed, and the value is copied so that the result
        // stays valid after the caller clears the argument.
        VariantCopy(&out, args[0]->vt == (VT_VARIANT | VT_BYREF) ? static_cast<VARIANT*>(args[0]->byref) : args[0]);
        return give(out);
      }
      case kPicture:
        // Only assignment by reference with an object is accepted; a plain put is a type mismatch.
        // The object is not kept, just the fact that one was set, which kSize then reports as 20
        // (Large) instead of 10 (Small).
        if (!(flags & DISPATCH_PROPERTYPUTREF) || args.empty() || args[0]->vt != VT_DISPATCH) {
          return DISP_E_TYPEMISMATCH;
        }
        pictureSet_ = true;
        return S_OK;
      case kSize:
        return give(Long(pictureSet_ ? 20 : 10));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // Returns a string the caller owns. Text after an embedded NUL is dropped, because only a
  // terminated pointer is passed on.
  static VARIANT Text(const std::wstring& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstr = SysAllocString(text.c_str());
    return v;
  }
  static VARIANT Bool(bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    // VARIANT_TRUE has all bits set, that is -1 and not 1, so a plain bool must not be stored
    // directly.
    v.boolean = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
  }
  static VARIANT Double(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.r8 = value;
    return v;
  }
  static VARIANT Long(int32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.i4 = value;
    return v;
  }

  // "lower..upper[,lower..upper]:sum=N" of an array of numbers.
  HRESULT Measure(std::vector<VARIANT*>& args, VARIANT* result) {
    if (args.empty()) return DISP_E_BADPARAMCOUNT;
    VARIANT* v = args[0];
    SAFEARRAY* array = nullptr;
    // By reference, the VARIANT holds the address of the caller's array pointer, hence the extra
    // dereference. The array stays the caller's in both forms and is not destroyed here.
    if (v->vt & VT_ARRAY) array = (v->vt & VT_BYREF) ? *static_cast<SAFEARRAY**>(v->byref) : v->array;
    if (array == nullptr) return DISP_E_TYPEMISMATCH;
    std::wstring text;
    const uint32_t dims = SafeArrayGetDim(array);
    std::vector<int32_t> lower(dims), upper(dims), index(dims);
    // Safe array dimensions are numbered from 1, the vectors from 0.
    for (uint32_t d = 1; d <= dims; ++d) {
      SafeArrayGetLBound(array, d, &lower[d - 1]);
      SafeArrayGetUBound(array, d, &upper[d - 1]);
      if (d > 1) text += L",";
      text += std::to_wstring(lower[d - 1]) + L".." + std::to_wstring(upper[d - 1]);
    }
    double sum = 0;
    index = lower;
    // An upper bound below the lower one marks an empty dimension; the walk is then skipped and
    // the sum is 0.
    bool more = dims > 0 && upper[0] >= lower[0];
    while (more) {
      VARIANT element;
      VariantInit(&element);
      VARTYPE type = VT_EMPTY;
      SafeArrayGetVartype(array, &type);
      // Variant elements are fetched as whole VARIANTs. Plain numbers are fetched straight into
      // the value union, which works because its members share one address, and the type tag is
      // set by hand.
      if (type == VT_VARIANT) {
        SafeArrayGetElement(array, index.data(), &element);
      } else if (type == VT_I4 || type == VT_I2 || type == VT_R8) {
        element.vt = type;
        SafeArrayGetElement(array, index.data(), &element.i8);
      }
      VARIANT number;
      VariantInit(&number);
      // Elements that do not convert to a number are left out of the sum instead of failing the
      // call.
      if (Succeeded(VariantChangeType(&number, &element, 0, VT_R8))) sum += number.r8;
      VariantClear(&element);
      int d = static_cast<int>(dims) - 1;
      // Steps the indices like an odometer, the last dimension fastest. An index past its bound
      // returns to its lower bound and carries to the left. With bounds 1..2 and 0..1 the order is
      // (1,0), (1,1), (2,0), (2,1); the next carry takes d to -1 and ends the walk. Values 1 to 4
      // there give "1..2,0..1:sum=10".
      while (d >= 0 && ++index[d] > upper[d]) {
        index[d] = lower[d];
        --d;
      }
      more = d >= 0;
    }
    wchar_t tail[64];
    std::swprintf(tail, 64, L":sum=%g", sum);
    text += tail;
    if (result) *result = Text(text);
    return S_OK;
  }

  std::wstring name_ = L"shape";
  bool visible_ = false;
  double width_ = 2.0;
  int32_t color_ = 1;
  bool pictureSet_ = false;
};

// Serves both the bag and the numbers from one vector. The counted flag decides whether Count and
// Item exist besides enumeration.
class Collection : public Counted {
 public:
  // Takes over the strings and objects inside items. A VARIANT copies shallowly, so the vector is
  // moved and a caller must not clear its entries afterwards.
  Collection(ITypeInfo* info, std::vector<VARIANT> items, bool counted)
      : Counted(info), items_(std::move(items)), counted_(counted) {}

 protected:
  ~Collection() override {
    for (VARIANT& item : items_) VariantClear(&item);
  }
  HRESULT InvokeMember(DISPID member, uint16_t, std::vector<VARIANT*>& args, VARIANT* result,
                       EXCEPINFO*) override {
    if (member == DISPID_NEWENUM) {
      // The enumerator is created only when there is a slot to receive it, as nothing else would
      // release it.
      if (result) {
        result->vt = VT_UNKNOWN;
        result->unknown = CreateVariantEnumerator(items_);
      }
      return S_OK;
    }
    if (counted_ && member == 1) {
      if (result) {
        result->vt = VT_I4;
        result->i4 = static_cast<int32_t>(items_.size());
      }
      return S_OK;
    }
    if (counted_ && member == DISPID_VALUE) {
      VARIANT index;
      if (!Arg(args, 0, VT_I4, index)) return DISP_E_BADPARAMCOUNT;
      // Indices start at 0: Item(0) of the bag is "alpha", Item(4) is the shape and 5 is refused.
      // The negative test comes first because the cast would wrap such an index.
      if (index.i4 < 0 || static_cast<size_t>(index.i4) >= items_.size()) return DISP_E_BADINDEX;
      // The caller gets a copy it can clear without touching the collection's item.
      if (result) VariantCopy(result, &items_[index.i4]);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::vector<VARIANT> items_;
  bool counted_;
};

// The enumerator test relies on this order of items: three texts, the number, then the shape.
IDispatch* MakeBag() {
  std::vector<VARIANT> items;
  for (const wchar_t* text : {L"alpha", L"beta", L"gamma"}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstr = SysAllocString(text);
    items.push_back(v);
  }
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_R8;
  number.r8 = 2.5;
  items.push_back(number);
  VARIANT shape;
  VariantInit(&shape);
  shape.vt = VT_DISPATCH;
  shape.dispatch = new Shape();
  items.push_back(shape);
  return new Collection(Types().bag.Get(), std::move(items), true);
}

IDispatch* MakeNumbers() {
  std::vector<VARIANT> items;
  for (int32_t i = 1; i <= 300; ++i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.i4 = i;
    items.push_back(v);
  }
  return new Collection(Types().numbers.Get(), std::move(items), false);
}

// One factory class serves every creatable class, told apart by the function it calls. It counts
// as a live object, so holding a factory also keeps the library loaded.
class Factory : public RefCounted<IClassFactory> {
 public:
  explicit Factory(IDispatch* (*make)()) : make_(make) { ++g_liveObjects; }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // The smart pointer owns the creation reference and QueryInterface adds the caller's. If the
    // interface is refused, leaving the function destroys the object.
    ComPtr<IDispatch> made(make_());
    return made->QueryInterface(iid, object);
  }
  HRESULT LockServer(bool lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }

 protected:
  ~Factory() override { --g_liveObjects; }
  const IID& InterfaceId() const override { return IID_IClassFactory; }

 private:
  IDispatch* (*make_)();
};

IDispatch* MakeShape() { return new Shape(); }

}  // namespace

COMPONENT_EXPORT HRESULT QcomGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Stays null for an unknown class, which is then reported as unavailable.
  IDispatch* (*make)() = nullptr;
  if (clsid == Guid(kShapeClass)) make = MakeShape;
  if (clsid == Guid(kBagClass)) make = MakeBag;
  if (clsid == Guid(kNumbersClass)) make = MakeNumbers;
  // The clock is only ever running: it has no class object.
  if (make == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<Factory> factory(new Factory(make));
  return factory->QueryInterface(iid, object);
}

// S_FALSE means that the library must stay. A published clock blocks unloading too, since the
// running-object table holds it strongly.
COMPONENT_EXPORT HRESULT QcomCanUnloadNow() { return g_liveObjects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

// The caller receives a reference of its own to release; the static Library keeps the one it had.
COMPONENT_EXPORT HRESULT QcomGetTypeLibrary(ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = ComPtr<ITypeLib>::Borrow(Types().library.Get()).Detach();
  return S_OK;
}

// Registers a running clock (a shape named "clock") in the running-object
// table; the cookie revokes it.
COMPONENT_EXPORT HRESULT QcomTestPublish(uint32_t* cookie) {
  ComPtr<IDispatch> clock(new Shape());
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstr = SysAllocString(L"clock");
  // A property assignment names its value argument DISPID_PROPERTYPUT, and that is the single
  // named argument counted in params.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&name, &put, 1, 1};
  clock->Invoke(kName, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  VariantClear(&name);
  // The strong registration keeps the clock alive after the local pointer goes, until the cookie
  // is revoked.
  return RegisterActiveObject(clock.Get(), Guid(kClockClass), ACTIVEOBJECT_STRONG, cookie);
}

COMPONENT_EXPORT int QcomTestLiveObjects() { return g_liveObjects; }
