#pragma once
// Class registration, activation of in-process servers and the running-
// object table.
//
// Registrations live in the registry stand-in (system/registry.h) below
// kClassesRoot, laid out as class registrations usually are:
//
//   [SOFTWARE\Classes\Quorvel.Test.Shape]            @= "Shape"
//   [SOFTWARE\Classes\Quorvel.Test.Shape\CLSID]      @= {clsid}
//   [SOFTWARE\Classes\CLSID\{clsid}]                 @= user type name
//   [SOFTWARE\Classes\CLSID\{clsid}\InprocServer32]  @= /abs/path/libserver.so
//                                                    ThreadingModel=Both
//   [SOFTWARE\Classes\CLSID\{clsid}\ProgID]          @= Quorvel.Test.Shape.1
//   [SOFTWARE\Classes\CLSID\{clsid}\TypeLib]         @= {libid}
//   [SOFTWARE\Classes\TypeLib\{libid}\1.0]           @= library name
//   [SOFTWARE\Classes\TypeLib\{libid}\1.0\0\win32]   @= /abs/path/libserver.so
//
// An in-process server is a shared library that exports
//   HRESULT QcomGetClassObject(const CLSID&, const IID&, void**)
//   HRESULT QcomCanUnloadNow()           (optional; S_OK when unused)
//   HRESULT QcomGetTypeLibrary(ITypeLib**)  (optional; its type library)
// Only absolute library paths are loaded: never a search of the loader's
// path. Only in-process activation exists: a request for a remote server,
// or one that carries credentials, fails with CO_E_REMOTE_REFUSED and never
// reaches the network.
#include <cstdint>
#include <string>
#include <vector>

#include "com_runtime/automation.h"
#include "com_runtime/com_base.h"

namespace quorvel::com {

// The registry key that stands for the classes root.
inline constexpr const char* kClassesRoot = "SOFTWARE\\Classes";

// Exported names of an in-process server.
inline constexpr const char* kGetClassObjectExport = "QcomGetClassObject";
inline constexpr const char* kCanUnloadNowExport = "QcomCanUnloadNow";
inline constexpr const char* kGetTypeLibraryExport = "QcomGetTypeLibrary";
using GetClassObjectFunction = HRESULT (*)(const CLSID&, const IID&, void**);
using CanUnloadNowFunction = HRESULT (*)();
using GetTypeLibraryFunction = HRESULT (*)(ITypeLib**);

// A read-only view of the classes root, loaded once from the registry file.
class ClassesRegistry {
 public:
  ClassesRegistry();
  ~ClassesRegistry();
  ClassesRegistry(const ClassesRegistry&) = delete;
  ClassesRegistry& operator=(const ClassesRegistry&) = delete;
  // False when the registry file cannot be read (an absent file is empty).
  bool IsLoaded() const;
  // Paths are relative to the classes root, "\"-separated; name "" (or
  // null) is the key's default value.
  bool KeyExists(const std::string& key) const;
  bool GetValue(const std::string& key, const char* name, std::string& value) const;
  std::vector<std::string> GetSubKeyNames(const std::string& key) const;

 private:
  struct Data;
  Data* data_;
};

enum CLSCTX : uint32_t {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_ALL = 0x17,
};

enum COINIT : uint32_t { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };

struct COAUTHIDENTITY {
  const wchar_t* user;
  uint32_t userLength;
  const wchar_t* domain;
  uint32_t domainLength;
  const wchar_t* password;
  uint32_t passwordLength;
  uint32_t flags;
};
inline constexpr uint32_t SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;

struct COAUTHINFO {
  uint32_t authenticationService;
  uint32_t authorisationService;
  const wchar_t* serverPrincipalName;
  uint32_t authenticationLevel;
  uint32_t impersonationLevel;
  COAUTHIDENTITY* identity;
  uint32_t capabilities;
};

struct COSERVERINFO {
  uint32_t reserved1;
  const wchar_t* name;
  COAUTHINFO* authInfo;
  uint32_t reserved2;
};

struct BIND_OPTS {
  uint32_t size;
  uint32_t flags;
  uint32_t mode;
  uint32_t deadline;
};

// Per thread: S_OK the first time, S_FALSE when the thread already joined
// in the same mode, RPC_E_CHANGED_MODE for the other mode. Each success
// wants one CoUninitialize.
HRESULT CoInitializeEx(void* reserved, uint32_t mode);
void CoUninitialize();

HRESULT CLSIDFromProgID(const wchar_t* progId, CLSID* clsid);
HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid);
// A new string the caller frees with SysFreeString.
HRESULT ProgIDFromCLSID(const CLSID& clsid, BSTR* progId);

// Needs a thread of the process to have initialised the runtime.
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, COSERVERINFO* server, const IID& iid,
                         void** object);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object);
// Unloads the in-process servers that report they are no longer in use;
// one that gave out its type library (code of its own) stays loaded.
void CoFreeUnusedLibraries();
// Binding to a display name: this runtime has no monikers; MK_E_SYNTAX.
HRESULT CoGetObject(const wchar_t* name, BIND_OPTS* options, const IID& iid, void** object);

// The running-object table: one active object per class.
inline constexpr uint32_t ACTIVEOBJECT_STRONG = 0;
HRESULT RegisterActiveObject(IUnknown* object, const CLSID& clsid, uint32_t flags, uint32_t* cookie);
HRESULT RevokeActiveObject(uint32_t cookie);
HRESULT GetActiveObject(const CLSID& clsid, void* reserved, IUnknown** object);

// Writes the registration of an in-process class (keys above) with the
// registry stand-in's locked read-modify-write; error receives the reason
// of a failure. An empty progId, threadingModel or typeLibrary skips that
// part.
struct ClassRegistration {
  CLSID clsid;
  std::string progId;
  std::string versionIndependentProgId;
  std::string userTypeName;
  std::string libraryPath;
  std::string threadingModel;
  std::string version;
  std::string typeLibrary;  // braced GUID text
};
bool RegisterInprocClass(const ClassRegistration& registration, std::string* error = nullptr);
bool RegisterTypeLibrary(const GUID& library, uint16_t major, uint16_t minor, const std::string& name,
                         const std::string& path, std::string* error = nullptr);

}  // namespace quorvel::com
