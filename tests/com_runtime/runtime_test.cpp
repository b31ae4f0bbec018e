// The component runtime: strings, VARIANT conversions, safe arrays with
// lower bounds, type libraries and records, registration look-ups,
// in-process activation, refused remote and moniker requests, and the
// running-object table, against the in-process test components.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "com_runtime/activation.h"
#include "com_runtime/type_library.h"
#include "components/test_components.h"
#include "support/temp_dir.h"

namespace quorvel::com {
namespace {

using namespace test_components;

// Clears its VARIANT on scope exit. The address operator yields the inner VARIANT, so a Var can be
// passed wherever a VARIANT pointer is expected, and *&v assigns to the content. It must not be
// copied, as both copies would clear the same string.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  VARIANT* operator&() { return &v; }
  VARIANT* operator->() { return &v; }
};

// Ownership of the new string goes to the caller, or to the fixture's Call when the value is
// passed as an argument.
VARIANT Text(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstr = SysAllocString(text);
  return v;
}

TEST(ComStrings, CountedStringsKeepLengthAndEmbeddedNul) {
  // The explicit length makes the NUL in the middle an ordinary character. A terminator still
  // follows at index 5, outside the counted length.
  BSTR s = SysAllocStringLen(L"ab\0cd", 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(s[5], L'\0');
  EXPECT_EQ(std::wstring(s, 5), std::wstring(L"ab\0cd", 5));
  SysFreeString(s);
  // Null gives null, has length 0 and may be freed, so callers need no checks of their own.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(ComGuids, TextRoundTripAndRefusals) {
  GUID g;
  ASSERT_EQ(CLSIDFromString("{6a3f0c10-5e2b-4d71-8f0a-11c0ffee0010}", &g), S_OK);
  EXPECT_EQ(NarrowStringFromGUID(g), "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0010}");
  // In turn: no braces, a digit short, a plus sign in place of a hyphen, a letter that is no
  // hexadecimal digit, and an empty text.
  for (const char* bad : {"6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0010", "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE001}",
                          "{6A3F0C10+5E2B-4D71-8F0A-11C0FFEE0010}", "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE001G}", ""}) {
    // A refusal also resets g to zero. On the first pass g still holds the identifier parsed
    // above, so this shows a real change.
    EXPECT_EQ(CLSIDFromString(bad, &g), CO_E_CLASSSTRING) << bad;
    EXPECT_EQ(g, IID_NULL);
  }
}

TEST(ComVariants, ChangeTypeConvertsAmongNumbersTextsCurrenciesAndDates) {
  struct Case {
    VARIANT from;
    VARTYPE to;
    const wchar_t* text;  // the result as text, or null for a failure
    uint32_t flags;
  };
  // Builds a VARIANT of one of four types from a double; for other types only the tag would be
  // set.
  auto number = [](VARTYPE vt, double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_I4) v.i4 = static_cast<int32_t>(d);
    if (vt == VT_R8) v.r8 = d;
    if (vt == VT_BOOL) v.boolean = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    if (vt == VT_I1) v.i1 = static_cast<int8_t>(d);
    return v;
  };
  // Some rows mark limits. "1.23456" becomes 1.2345, so digits past the fourth are cut, not
  // rounded. 2023 has no 29 February, "12abc" has trailing letters and 1e12 exceeds 32 bits, so
  // those three fail. VAR_DATEVALUEONLY drops the time of day.
  Case cases[] = {
      {number(VT_I4, 42), VT_BSTR, L"42", 0},
      {number(VT_R8, 2.5), VT_BSTR, L"2.5", 0},
      {number(VT_BOOL, 1), VT_BSTR, L"True", 0},
      {number(VT_I1, -1), VT_BSTR, L"-1", 0},
      {Text(L" 3.25 "), VT_R8, L"3.25", 0},
      {Text(L"12.3400"), VT_CY, L"12.34", 0},
      {Text(L"-0.5"), VT_CY, L"-0.5", 0},
      {Text(L"1.23456"), VT_CY, L"1.2345", 0},
      {Text(L"2024-02-29 13:45:10"), VT_DATE, L"2024-02-29 13:45:10", 0},
      {Text(L"2/29/2024 13:45"), VT_DATE, L"2024-02-29", VAR_DATEVALUEONLY},
      {Text(L"2023-02-29"), VT_DATE, nullptr, 0},
      {Text(L"12abc"), VT_I4, nullptr, 0},
      {Text(L"true"), VT_BOOL, L"True", 0},
      {number(VT_R8, 1e12), VT_I4, nullptr, 0},
      {number(VT_R8, 2.5), VT_I4, L"2", 0},  // half to even
      {number(VT_R8, 3.5), VT_I2, L"4", 0},
  };
  for (Case& c : cases) {
    Var out;
    const HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    if (c.text == nullptr) {
      EXPECT_TRUE(Failed(hr)) << Utf8FromWide(c.from.vt == VT_BSTR ? c.from.bstr : L"(number)");
      EXPECT_EQ(out->vt, VT_EMPTY);
    } else {
      ASSERT_EQ(hr, S_OK) << Utf8FromWide(c.text);
      EXPECT_EQ(out->vt, c.to);
      Var text;
      // The result is turned back into text with the same flags, which lets one column of expected
      // texts cover all target types.
      ASSERT_EQ(VariantChangeType(&text, &out, c.flags, VT_BSTR), S_OK);
      EXPECT_STREQ(text->bstr, c.text);
    }
    // The table holds plain VARIANTs with no destructor, so source strings are released by hand,
    // after the last message that might print them.
    VariantClear(&c.from);
  }
}

TEST(ComVariants, ByReferenceValuesAreReadThroughAndCopiesAreDeep) {
  int32_t value = 7;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.byref = &value;
  Var plain;
  // The result carries the plain type without the by-reference flag and its own copy of the
  // number.
  ASSERT_EQ(VariantChangeType(&plain, &ref, 0, VT_I4), S_OK);
  EXPECT_EQ(plain->i4, 7);
  // A by-reference VARIANT owns nothing: clearing it leaves the value.
  VariantClear(&ref);
  EXPECT_EQ(value, 7);

  Var original, copy;
  *&original = Text(L"deep");
  ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
  // Different addresses with equal text show a deep copy. A shared string would be freed twice
  // when both Vars go out of scope.
  EXPECT_NE(copy->bstr, original->bstr);
  EXPECT_STREQ(copy->bstr, L"deep");
  // In place: the source is the destination.
  ASSERT_EQ(VariantChangeType(&copy, &copy, 0, VT_BOOL), DISP_E_TYPEMISMATCH);
  // The failed conversion had the same VARIANT as source and destination, so the text must survive
  // it.
  EXPECT_STREQ(copy->bstr, L"deep");
}

TEST(ComSafeArrays, LowerBoundsIndexingAndCopies) {
  // A bound is the count followed by the lower bound: two elements from 5 give 5..6, and three
  // from -1 give -1..1.
  SAFEARRAYBOUND bounds[2] = {{2, 5}, {3, -1}};
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  int32_t lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 6);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), S_OK);
  EXPECT_EQ(lower, -1);
  EXPECT_EQ(upper, 1);
  // Dimensions are numbered from 1, so 3 is past the last one.
  EXPECT_EQ(SafeArrayGetLBound(array, 3, &lower), DISP_E_BADINDEX);

  BSTR text = SysAllocString(L"x");
  int32_t at[2] = {6, 1};
  ASSERT_EQ(SafeArrayPutElement(array, at, text), S_OK);
  SysFreeString(text);  // the array keeps its own copy
  // Each pair misses by one on a single side: 4 is below 5, 7 is above 6, -2 is below -1 and 2 is
  // above 1.
  int32_t outside[][2] = {{4, 0}, {7, 0}, {5, -2}, {5, 2}};
  for (auto& index : outside) EXPECT_EQ(SafeArrayPutElement(array, index, L"y"), DISP_E_BADINDEX);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  // The original goes before the copy is read, so a copy that shared its strings would be caught
  // here.
  SafeArrayDestroy(array);
  BSTR read = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, at, &read), S_OK);
  EXPECT_STREQ(read, L"x");
  SysFreeString(read);
  int32_t empty[2] = {5, -1};
  ASSERT_EQ(SafeArrayGetElement(copy, empty, &read), S_OK);
  // An element that was never written reads back successfully as a null string.
  EXPECT_EQ(read, nullptr);
  SafeArrayDestroy(copy);
}

// Gives each test a registry file of its own in a temporary directory and an initialised runtime
// on the test's thread. Create goes from a ProgID to an object, and Call invokes a member by name
// as a late-binding client would.
class ComActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable names the registry file, so it has to be set before the registration below
    // writes to it.
    setenv("QUORVEL_REGISTRY", dir_.file("registry.ini").c_str(), 1);
    std::string error;
    ASSERT_TRUE(RegisterTestComponents(QUORVEL_TEST_COMPONENTS, &error)) << error;
    // S_FALSE also counts as success, so the check is for Succeeded and not for S_OK.
    ASSERT_TRUE(Succeeded(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    CoUninitialize();
    unsetenv("QUORVEL_REGISTRY");
  }

  // Uses EXPECT because the fatal ASSERT macros need a function returning void. On failure the
  // pointer comes back empty, so a caller that goes on should test it.
  ComPtr<IDispatch> Create(const char* progId) {
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    ComPtr<IDispatch> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, object.PutVoid()), S_OK) << progId;
    return object;
  }

  // Resolves the name, then invokes with the arguments in calling-convention order. It clears the
  // argument values after the call, so a string passed in must not be used again, whereas
  // by-reference arguments leave the caller's variable alone.
  static HRESULT Call(IDispatch* object, const wchar_t* name, uint16_t flags, std::vector<VARIANT> args,
                      VARIANT* result, EXCEPINFO* exception = nullptr) {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (Failed(hr)) return hr;
    // The last argument first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // An assignment has to label its value with this id; other calls pass no named arguments.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), flags & DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<uint32_t>(reversed.size()), flags & DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO local{};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception ? exception : &local,
                        nullptr);
    for (VARIANT& v : reversed) VariantClear(&v);
    // Without a caller's EXCEPINFO the texts land in local and are freed here. Otherwise the
    // caller must free them.
    if (!exception) {
      SysFreeString(local.source);
      SysFreeString(local.description);
    }
    return hr;
  }

  test::TempDir dir_;
};

TEST_F(ComActivation, InitialisationIsPerThreadAndModeBound) {
  // SetUp joined in the multithreaded mode.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // S_FALSE is still a successful initialisation and needs its own matching call. The refused one
  // below does not.
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
}

TEST_F(ComActivation, ProgIdsAndClassIdsResolveThroughTheRegistry) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(L"quorvel.test.shape.1", &clsid), S_OK);  // key names ignore case
  EXPECT_EQ(clsid, Guid(kShapeClass));
  ASSERT_EQ(CLSIDFromProgID("Quorvel.Test.Shape", &clsid), S_OK);  // version-independent
  BSTR progId = nullptr;
  // The class was found by its version-independent name, yet the reverse look-up answers with the
  // versioned one.
  ASSERT_EQ(ProgIDFromCLSID(clsid, &progId), S_OK);
  EXPECT_STREQ(progId, L"Quorvel.Test.Shape.1");
  SysFreeString(progId);
  EXPECT_EQ(CLSIDFromProgID("Quorvel.Test.Nothing", &clsid), CO_E_CLASSSTRING);
  // A registration written meanwhile is seen by the next look-up.
  ASSERT_TRUE(RegisterInprocClass({Guid(kGhostClass), "Quorvel.Test.Nothing", "", "Ghost", "/x.so", "", "", ""}));
  ASSERT_EQ(CLSIDFromProgID("Quorvel.Test.Nothing", &clsid), S_OK);
  EXPECT_EQ(clsid, Guid(kGhostClass));
  // A ProgID is a single key name. Text that spells a path to another key must not resolve, even
  // though that class is registered.
  EXPECT_EQ(CLSIDFromProgID("CLSID\\{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0010}", &clsid), CO_E_CLASSSTRING);
  // A well-formed identifier that belongs to a type and not to a registered class.
  EXPECT_EQ(ProgIDFromCLSID(Guid(kMetersAlias), &progId), REGDB_E_CLASSNOTREG);
}

TEST_F(ComActivation, ClassObjectsCreateObjectsThatAnswerByName) {
  ComPtr<IDispatch> shape = Create("Quorvel.Test.Shape");
  ASSERT_TRUE(shape);
  Var result;
  // The member is set as "NAME" and read as "Name", so name look-up ignores case.
  ASSERT_EQ(Call(shape.Get(), L"NAME", DISPATCH_PROPERTYPUT, {Text(L"square")}, nullptr), S_OK);
  ASSERT_EQ(Call(shape.Get(), L"Name", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_STREQ(result->bstr, L"square");

  // By-reference out and in-out arguments are written through.
  BSTR head = nullptr;
  // Split adds the text's length to the incoming value: 100 + 11 for "hello world" gives the 111
  // expected below.
  int32_t count = 100;
  VARIANT headRef, countRef;
  VariantInit(&headRef);
  VariantInit(&countRef);
  headRef.vt = VT_BSTR | VT_BYREF;
  headRef.byref = &head;
  countRef.vt = VT_I4 | VT_BYREF;
  countRef.byref = &count;
  Var split;
  ASSERT_EQ(Call(shape.Get(), L"Split", DISPATCH_METHOD, {Text(L"hello world"), headRef, countRef}, &split), S_OK);
  EXPECT_STREQ(head, L"hello");
  EXPECT_EQ(count, 111);
  EXPECT_EQ(split->boolean, VARIANT_TRUE);
  // Clearing the by-reference argument inside Call did not free this string, so it is still the
  // test's to release.
  SysFreeString(head);

  DISPID id;
  const wchar_t* unknown = L"Nothing";
  EXPECT_EQ(shape->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  // Passing an EXCEPINFO makes Call leave its strings in place, so they can be compared and are
  // then freed here.
  EXCEPINFO exception{};
  EXPECT_EQ(Call(shape.Get(), L"Fail", DISPATCH_METHOD, {}, nullptr, &exception), DISP_E_EXCEPTION);
  EXPECT_STREQ(exception.source, L"Shape");
  EXPECT_STREQ(exception.description, L"The shape refuses");
  SysFreeString(exception.source);
  SysFreeString(exception.description);
}

TEST_F(ComActivation, RemoteMonikerAndUnsafeRequestsAreRefused) {
  const CLSID clsid = Guid(kShapeClass);
  ComPtr<IClassFactory> factory;
  COSERVERINFO remote{0, L"db.example.org", nullptr, 0};
  EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_REMOTE_SERVER, &remote, IID_IClassFactory, factory.PutVoid()),
            CO_E_REMOTE_REFUSED);
  // These credentials come with no server name, which shows that authentication data alone is
  // enough for a refusal.
  COAUTHIDENTITY identity{L"user", 4, L"domain", 6, L"secret", 6, SEC_WINNT_AUTH_IDENTITY_UNICODE};
  COAUTHINFO auth{10, 0, nullptr, 0, 3, &identity, 0};
  COSERVERINFO credentials{0, nullptr, &auth, 0};
  EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_ALL, &credentials, IID_IClassFactory, factory.PutVoid()),
            CO_E_REMOTE_REFUSED);
  // The remote context is refused even without any server description.
  EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_REMOTE_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
            CO_E_REMOTE_REFUSED);
  // Starts as a non-null pointer so that the null check after the call proves the failure cleared
  // it.
  void* object = &object;
  BIND_OPTS options{16, 0, 2, 0};
  EXPECT_EQ(CoGetObject(L"file:///etc/passwd", &options, IID_IDispatch, &object), MK_E_SYNTAX);
  EXPECT_EQ(object, nullptr);
  // A server file that is not there, and one named by a relative path.
  EXPECT_EQ(CoGetClassObject(Guid(kGhostClass), CLSCTX_ALL, nullptr, IID_IClassFactory, factory.PutVoid()),
            CO_E_DLLNOTFOUND);
  // Registers the same class again, now with a bare file name. It is refused like a missing file
  // and not searched for on the library path.
  ASSERT_TRUE(RegisterInprocClass({Guid(kGhostClass), "", "", "Ghost", "libquorvel_test_components.so", "", "", ""}));
  EXPECT_EQ(CoGetClassObject(Guid(kGhostClass), CLSCTX_ALL, nullptr, IID_IClassFactory, factory.PutVoid()),
            CO_E_DLLNOTFOUND);
  // With no registration at all the error differs from that of a registered class whose file
  // cannot be used.
  EXPECT_EQ(CoGetClassObject(Guid(kMetersAlias), CLSCTX_ALL, nullptr, IID_IClassFactory, factory.PutVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ComActivation, RunningObjectsAreFoundByClass) {
  IUnknown* object = nullptr;
  // Nothing has been published yet, and the look-up does not start a server to satisfy the
  // request.
  EXPECT_EQ(GetActiveObject(Guid(kClockClass), nullptr, &object), MK_E_UNAVAILABLE);
  // Loading the component publishes one clock through its test export.
  ComPtr<IDispatch> loaded = Create("Quorvel.Test.Shape");
  // RTLD_NOLOAD returns a handle only if the library is already loaded, which Create has just
  // ensured. The handle still counts as a reference, hence the dlclose at the end.
  void* module = dlopen(QUORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto publish = reinterpret_cast<HRESULT (*)(uint32_t*)>(dlsym(module, "QcomTestPublish"));
  ASSERT_NE(publish, nullptr);
  uint32_t cookie = 0;
  ASSERT_EQ(publish(&cookie), S_OK);
  ASSERT_EQ(GetActiveObject(Guid(kClockClass), nullptr, &object), S_OK);
  ComPtr<IDispatch> clock;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, clock.PutVoid()), S_OK);
  // The queried clock pointer holds its own reference, so the raw one can go at once.
  object->Release();
  Var name;
  ASSERT_EQ(Call(clock.Get(), L"Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
  EXPECT_STREQ(name->bstr, L"clock");
  EXPECT_EQ(RevokeActiveObject(cookie), S_OK);
  // A cookie is good for one revocation; a second attempt is an error.
  EXPECT_EQ(RevokeActiveObject(cookie), E_INVALIDARG);
  // The clock object is still held by this test, so it is the table entry that has gone and not
  // the object.
  EXPECT_EQ(GetActiveObject(Guid(kClockClass), nullptr, &object), MK_E_UNAVAILABLE);
  dlclose(module);
}

TEST_F(ComActivation, UnusedServersUnloadOnlyWhenNoObjectLives) {
  ComPtr<IDispatch> shape = Create("Quorvel.Test.Shape");
  CoFreeUnusedLibraries();
  // This probe discards its handle but still adds a reference. Together with the next line that
  // makes two, which the two dlclose calls below give back.
  EXPECT_NE(dlopen(QUORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_NOLOAD), nullptr);
  void* module = dlopen(QUORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_NOLOAD);
  auto live = reinterpret_cast<int (*)()>(dlsym(module, "QcomTestLiveObjects"));
  // One live object is the shape alone, so the factory that made it has already been released.
  EXPECT_EQ(live(), 1);
  dlclose(module);
  dlclose(module);
  // The shape's release runs code inside the library and so must come before the library can be
  // unmapped.
  shape.Reset();
  CoFreeUnusedLibraries();
  // The test's own handles are gone too, so the library is unmapped.
  EXPECT_EQ(dlopen(QUORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_NOLOAD), nullptr);

  // A library whose type library went out stays: that code may be held.
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadTypeLib(QUORVEL_TEST_COMPONENTS, library.Put()), S_OK);
  library.Reset();
  CoFreeUnusedLibraries();
  module = dlopen(QUORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(module, nullptr);
  if (module) dlclose(module);
}

TEST_F(ComActivation, TypeLibrariesDescribeClassesRecordsAndEnumerations) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadRegTypeLib(Guid(kLibraryId), 1, 0, LOCALE_USER_DEFAULT, library.Put()), S_OK);
  // The same library under major version 2 is unknown, so the requested version takes part in the
  // look-up.
  EXPECT_EQ(LoadRegTypeLib(Guid(kLibraryId), 2, 0, LOCALE_USER_DEFAULT, library.Put()), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(LoadRegTypeLib(Guid(kLibraryId), 1, 0, LOCALE_USER_DEFAULT, library.Put()), S_OK);
  // A relative path is refused outright; the absolute one that follows loads.
  EXPECT_EQ(LoadTypeLib("relative/lib.so", library.Put()), TYPE_E_CANTLOADLIBRARY);
  ASSERT_EQ(LoadTypeLib(QUORVEL_TEST_COMPONENTS, library.Put()), S_OK);

  ComPtr<ITypeInfo> coclass, shape;
  ASSERT_EQ(library->GetTypeInfoOfGuid(Guid(kShapeClass), coclass.Put()), S_OK);
  HREFTYPE reference = 0;
  // Index 0 is the class's first implemented type. It gives only a reference, which GetRefTypeInfo
  // turns into the description.
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &reference), S_OK);
  ASSERT_EQ(coclass->GetRefTypeInfo(reference, shape.Put()), S_OK);
  const TYPEATTR* attributes = nullptr;
  ASSERT_EQ(shape->GetTypeAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->kind, TKIND_DISPATCH);
  EXPECT_EQ(attributes->guid, Guid(kShapeInterface));
  shape->ReleaseTypeAttr(attributes);

  // The names of Split: the member, then its parameters.
  BSTR names[4] = {};
  uint32_t count = 0;
  // Split has three parameters, so four names come back: the member at 0, then text, head and
  // count. That puts head at index 2.
  ASSERT_EQ(shape->GetNames(kSplit, names, 4, &count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_STREQ(names[0], L"Split");
  EXPECT_STREQ(names[2], L"head");
  for (BSTR name : names) SysFreeString(name);

  // A record: created, filled with coercion to the field types, copied.
  ComPtr<ITypeInfo> point;
  ASSERT_EQ(library->GetTypeInfoOfGuid(Guid(kPointRecord), point.Put()), S_OK);
  ComPtr<IRecordInfo> record;
  ASSERT_EQ(GetRecordInfoFromTypeInfo(point.Get(), record.Put()), S_OK);
  EXPECT_EQ(GetRecordInfoFromTypeInfo(shape.Get(), record.Put()), E_INVALIDARG);
  // Fetched again because the refused call above was given the same pointer as its output.
  ASSERT_EQ(GetRecordInfoFromTypeInfo(point.Get(), record.Put()), S_OK);
  void* data = record->RecordCreate();
  Var x;
  *&x = Text(L"12");
  // The text "12" is converted to the field's 32-bit integer, and lower-case "x" still finds the
  // field X.
  ASSERT_EQ(record->PutField(0, data, L"x", &x), S_OK);
  EXPECT_EQ(record->PutField(0, data, L"Z", &x), TYPE_E_ELEMENTNOTFOUND);
  Var read;
  ASSERT_EQ(record->GetField(data, L"X", &read), S_OK);
  EXPECT_EQ(read->vt, VT_I4);
  EXPECT_EQ(read->i4, 12);
  record->RecordDestroy(data);
}

TEST_F(ComActivation, EnumeratorsFetchSkipResetAndClone) {
  ComPtr<IDispatch> bag = Create("Quorvel.Test.Bag");
  Var enumerator;
  // Enumeration takes no arguments, so the parameter block may be null.
  ASSERT_EQ(bag->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                        nullptr, &enumerator, nullptr, nullptr),
            S_OK);
  ComPtr<IEnumVARIANT> items;
  ASSERT_EQ(enumerator->unknown->QueryInterface(IID_IEnumVARIANT, items.PutVoid()), S_OK);
  VARIANT batch[4];
  uint32_t fetched = 0;
  // The bag holds five items. Taking "alpha" and "beta" leaves the position at the third.
  ASSERT_EQ(items->Next(2, batch, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_STREQ(batch[1].bstr, L"beta");
  for (uint32_t i = 0; i < fetched; ++i) VariantClear(&batch[i]);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(items->Clone(clone.Put()), S_OK);
  // Only three items remain, so a skip of five reports S_FALSE and stops at the end, where the
  // next fetch yields nothing.
  EXPECT_EQ(items->Skip(5), S_FALSE);
  EXPECT_EQ(items->Next(4, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // The clone kept the position it was made at.
  ASSERT_EQ(clone->Next(4, batch, &fetched), S_FALSE);
  // Asked for four, the clone delivers the three that are left. S_FALSE here means fewer than
  // requested, and the fetched ones still have to be cleared.
  ASSERT_EQ(fetched, 3u);
  EXPECT_STREQ(batch[0].bstr, L"gamma");
  EXPECT_EQ(batch[1].vt, VT_R8);
  EXPECT_EQ(batch[2].vt, VT_DISPATCH);
  // The last of these is the bag's shape, and clearing it releases the reference the enumerator
  // handed out.
  for (uint32_t i = 0; i < fetched; ++i) VariantClear(&batch[i]);
  ASSERT_EQ(items->Reset(), S_OK);
  ASSERT_EQ(items->Next(1, batch, &fetched), S_OK);
  EXPECT_STREQ(batch[0].bstr, L"alpha");
  VariantClear(&batch[0]);
}

// Deliberately outside the fixture, so no SetUp has initialised this thread. It also relies on the
// other tests balancing their CoInitializeEx calls. No registry is set up either, so the missing
// initialisation has to be reported ahead of a failed class look-up.
TEST(ComActivationState, NothingIsActivatedBeforeTheRuntimeIsInitialised) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(CoGetClassObject(Guid(kShapeClass), CLSCTX_ALL, nullptr, IID_IClassFactory, factory.PutVoid()),
            CO_E_NOTINITIALIZED);
}

}  // namespace
}  // namespace quorvel::com
