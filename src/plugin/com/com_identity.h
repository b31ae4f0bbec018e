#pragma once
// The identity of a COM object ("COM://" a CLSID without braces or a ProgID,
// attributes "?Name=value") and what the class registration says about it.
#include <string>

#include "com_runtime/automation.h"
#include "meta_object/identity.h"

namespace quorvel::meta_object::handlers::com {

enum ServerKind : int {
  kServerNone = 0,
  kServerInproc = 1,
  kServerLocal = 2,
  kServerLocalService = 3,
  kServerRemote = 4,
  kServerInprocHandler = 5,
};

class COMIdentity : public Identity {
 public:
  COMIdentity() = default;
  // The class's identity; empty when the CLSID has no text.
  explicit COMIdentity(const ::quorvel::com::CLSID& clsid);
  // whole: the text is a whole identity text; otherwise it is the handler
  // data under the handler "COM".
  COMIdentity(const char* text, bool whole);
  ~COMIdentity() override = default;

  // A handler data of exactly 36 characters without "." names a CLSID.
  bool IsBareClsid() const;
  bool GetClsidText(std::string& text, bool braces) const;
  bool GetClsid(::quorvel::com::CLSID& clsid) const;
  bool IsRegistered() const;
  bool GetProgId(std::string& text) const;
  bool GetVersionIndependentProgId(std::string& text) const;
  bool GetVersion(std::string& text) const;
  bool GetServer(std::string& path, int& kind) const;
  bool IsInproc() const;
  bool IsLocal() const;
  bool IsRemote() const;
  bool GetThreadingModel(std::string& text) const;
  bool GetUserTypeName(std::wstring& text) const;
  static bool GetInterfaceUserTypeName(const ::quorvel::com::IID& iid, std::wstring& text);
  bool GetTypeLibraryText(std::string& text, bool braces, bool fileFallback) const;
  bool GetTypeLibrary(::quorvel::com::GUID& guid) const;
  // version: major in the high 16 bits, minor in the low; 0 tries 1.0 to 9.0.
  bool GetTypeLibraryNameAndPath(unsigned version, std::string& name, std::string& path) const;
};

}  // namespace quorvel::meta_object::handlers::com
