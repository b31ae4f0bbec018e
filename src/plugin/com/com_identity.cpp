/*
 * Answers questions about a COM class by turning the identity's handler data into a CLSID and
 * reading what is registered under it. GetClsidText is the step that the registry queries of an
 * identity pass through: it takes a bare CLSID as it stands and looks anything else up as a
 * ProgID. The methods cache nothing, so every query resolves the CLSID again and sees the registry
 * as it is at that moment. Results come back through out parameters, and the bool tells whether
 * they hold an answer.
 */
#include "plugin/com/com_identity.h"

#include <cstdio>
#include <cstring>

#include "com_runtime/activation.h"
#include "plugin/com/com_module.h"

namespace quorvel::meta_object::handlers::com {

namespace qc = ::quorvel::com;

namespace {

std::string Braced(const std::string& text, bool braces) { return braces ? "{" + text + "}" : text; }

// Drops at most one brace at either end, so "{A}" and "A" both give "A". The second empty check
// matters for the text "{", which has nothing left after the first step.
std::string Unbraced(std::string text) {
  if (!text.empty() && text.front() == '{') text.erase(0, 1);
  if (!text.empty() && text.back() == '}') text.pop_back();
  return text;
}

// The CLSID must carry its braces here, because they are part of the key's name.
std::string ClassKey(const std::string& bracedClsid) { return "CLSID\\" + bracedClsid; }

}  // namespace

// The scheme comes from the string table, which gives empty texts until a module is set, so
// InitHandler has to run before identities are built this way.
COMIdentity::COMIdentity(const qc::CLSID& clsid) {
  const std::string text = Unbraced(qc::NarrowStringFromGUID(clsid));
  const std::string handler = LoadNarrowText(kTextHandlerType);
  SetIdentity(handler + "://" + text);
}

COMIdentity::COMIdentity(const char* text, bool whole) {
  if (text == nullptr) return;
  if (whole) {
    SetIdentity(text);
  } else {
    SetIdentity(LoadNarrowText(kTextHandlerType) + "://" + text);
  }
}

// 36 is the length of a GUID text without braces: 32 hexadecimal digits and 4 hyphens. The digits
// themselves are not checked, so a true result does not mean that the text parses.
bool COMIdentity::IsBareClsid() const {
  const std::string& data = GetHandlerData();
  return data.size() == 36 && data.find('.') == std::string::npos;
}

// A bare CLSID succeeds without a registry lookup, so true does not mean that the class is
// registered. A ProgID succeeds if the runtime can resolve it. On failure the text is left empty.
bool COMIdentity::GetClsidText(std::string& text, bool braces) const {
  text.clear();
  if (GetHandlerData().empty()) return false;
  if (IsBareClsid()) {
    text = Braced(GetHandlerData(), braces);
    return true;
  }
  qc::CLSID clsid;
  if (qc::Failed(qc::CLSIDFromProgID(GetHandlerData().c_str(), &clsid))) return false;
  const std::string found = qc::NarrowStringFromGUID(clsid);
  text = braces ? found : Unbraced(found);
  return true;
}

// Braces are requested because CLSIDFromString expects the braced form.
bool COMIdentity::GetClsid(qc::CLSID& clsid) const {
  std::string text;
  return GetClsidText(text, true) && qc::Succeeded(qc::CLSIDFromString(text.c_str(), &clsid));
}

bool COMIdentity::IsRegistered() const {
  std::string clsid;
  if (!GetClsidText(clsid, true)) return false;
  // The key has to be looked for, since GetClsidText accepts a bare CLSID that was never
  // registered.
  return qc::ClassesRegistry().KeyExists(ClassKey(clsid));
}

// Handler data with a dot is returned as the ProgID without checking that it exists; a CLSID has
// to be looked up.
bool COMIdentity::GetProgId(std::string& text) const {
  text.clear();
  if (GetHandlerData().find('.') != std::string::npos) {
    text = GetHandlerData();
    return true;
  }
  qc::CLSID clsid;
  if (!GetClsid(clsid)) return false;
  qc::BSTR progId = nullptr;
  if (qc::Failed(qc::ProgIDFromCLSID(clsid, &progId))) return false;
  text = qc::Utf8FromWide(progId);
  qc::SysFreeString(progId);
  return true;
}

namespace {

// With an empty subkey no backslash is added and the value is read from the class key itself.
bool ReadClassValue(const COMIdentity& identity, const std::string& subkey, std::string& text) {
  text.clear();
  std::string clsid;
  if (!identity.GetClsidText(clsid, true)) return false;
  return qc::ClassesRegistry().GetValue(ClassKey(clsid) + (subkey.empty() ? "" : "\\" + subkey), "", text);
}

}  // namespace

bool COMIdentity::GetVersionIndependentProgId(std::string& text) const {
  return ReadClassValue(*this, "VersionIndependentProgID", text);
}

bool COMIdentity::GetVersion(std::string& text) const { return ReadClassValue(*this, "Version", text); }

// Finds the server's location and kind. On failure the path is empty and the kind is kServerNone.
bool COMIdentity::GetServer(std::string& path, int& kind) const {
  path.clear();
  kind = kServerNone;
  std::string clsid;
  if (!GetClsidText(clsid, true)) return false;
  qc::ClassesRegistry registry;
  const std::string key = ClassKey(clsid);
  if (!registry.KeyExists(key)) return false;
  // The order of the rows is the precedence: a class with both InprocServer32 and LocalServer32 is
  // reported as in-process, and IsLocal is then false for it.
  const struct {
    const char* subkey;
    int kind;
  } servers[] = {{"InprocServer32", kServerInproc},
                 {"InprocHandler32", kServerInprocHandler},
                 {"LocalService", kServerLocalService},
                 {"LocalServer32", kServerLocal}};
  for (const auto& server : servers) {
    if (registry.GetValue(key + "\\" + server.subkey, "", path)) {
      kind = server.kind;
      return true;
    }
  }
  std::string appId;
  // A remote server is considered after the four local kinds have failed. The path then holds a
  // server name and not a file, which is why the type library code refuses this kind.
  if (registry.GetValue(key + "\\AppID", "", appId) && !appId.empty() &&
      registry.GetValue("AppID\\" + appId, "RemoteServerName", path)) {
    kind = kServerRemote;
    return true;
  }
  path.clear();
  return false;
}

bool COMIdentity::IsInproc() const {
  std::string path;
  int kind = 0;
  return GetServer(path, kind) && kind == kServerInproc;
}

bool COMIdentity::IsLocal() const {
  std::string path;
  int kind = 0;
  return GetServer(path, kind) && kind == kServerLocal;
}

bool COMIdentity::IsRemote() const {
  std::string path;
  int kind = 0;
  return GetServer(path, kind) && kind == kServerRemote;
}

bool COMIdentity::GetThreadingModel(std::string& text) const {
  std::string path;
  int kind = 0;
  text.clear();
  if (!GetServer(path, kind)) return false;
  std::string clsid;
  // The result can be ignored: GetServer succeeded, and it resolves the same CLSID first.
  GetClsidText(clsid, true);
  qc::ClassesRegistry registry;
  if (kind == kServerInproc) return registry.GetValue(ClassKey(clsid) + "\\InprocServer32", "ThreadingModel", text);
  if (kind == kServerLocal) return registry.GetValue(ClassKey(clsid) + "\\LocalServer32", "ThreadingModel", text);
  return false;
}

bool COMIdentity::GetUserTypeName(std::wstring& text) const {
  text.clear();
  // An empty value counts as missing here and below, so a class key without a text falls through
  // to the version-independent ProgID.
  std::string value;
  // The runtime keeps no separate OLE user types: the class key's own value.
  if (ReadClassValue(*this, "", value) && !value.empty()) {
    text = qc::WideFromUtf8(value);
    return true;
  }
  if (GetVersionIndependentProgId(value) && !value.empty()) {
    text = qc::WideFromUtf8(value);
    return true;
  }
  return false;
}

bool COMIdentity::GetInterfaceUserTypeName(const qc::IID& iid, std::wstring& text) {
  std::string value;
  text.clear();
  if (!qc::ClassesRegistry().GetValue("Interface\\" + qc::NarrowStringFromGUID(iid), "", value)) return false;
  text = qc::WideFromUtf8(value);
  return true;
}

bool COMIdentity::GetTypeLibraryText(std::string& text, bool braces, bool fileFallback) const {
  text.clear();
  const std::string attribute = GetAttributeAsString(std::string("TypeLib"));
  std::string clsid;
  qc::ClassesRegistry registry;
  // For an unregistered class the identity's own TypeLib attribute is the one source left. For a
  // registered class the registry value comes first, then the attribute, then the server file if
  // fileFallback allows it.
  if (!GetClsidText(clsid, true) || !registry.KeyExists(ClassKey(clsid))) {
    if (attribute.empty()) return false;
    text = Braced(Unbraced(attribute), braces);
    return true;
  }
  std::string found;
  if (!registry.GetValue(ClassKey(clsid) + "\\TypeLib", "", found)) {
    if (!attribute.empty()) {
      found = attribute;
    } else {
      std::string path;
      int kind = 0;
      if (!fileFallback || !GetServer(path, kind) || kind == kServerRemote) return false;
      qc::ComPtr<qc::ITypeLib> library;
      if (qc::Failed(qc::LoadTypeLib(path.c_str(), library.Put()))) return false;
      const qc::TLIBATTR* attributes = nullptr;
      if (qc::Failed(library->GetLibAttr(&attributes))) return false;
      // The GUID is turned into text before the release, as the attributes belong to the library.
      found = qc::NarrowStringFromGUID(attributes->guid);
      library->ReleaseTLibAttr(attributes);
    }
  }
  text = Braced(Unbraced(found), braces);
  // Tests the text without braces, because an empty GUID text with braces added would be "{}" and
  // look filled.
  return !Unbraced(found).empty();
}

bool COMIdentity::GetTypeLibrary(qc::GUID& guid) const {
  std::string text;
  return GetTypeLibraryText(text, true, true) && qc::Succeeded(qc::CLSIDFromString(text.c_str(), &guid));
}

bool COMIdentity::GetTypeLibraryNameAndPath(unsigned version, std::string& name, std::string& path) const {
  name.clear();
  path.clear();
  // Tries 1.0, 2.0 and so on, and the lowest version found wins. The versions passed down are not
  // zero, so the recursion goes one level deep.
  if (version == 0) {
    for (unsigned major = 1; major <= 9; ++major) {
      if (GetTypeLibraryNameAndPath(major << 16, name, path)) return true;
    }
    return false;
  }
  // For example 0x00020001 splits into major 2 and minor 1.
  const unsigned major = version >> 16, minor = version & 0xFFFF;
  std::string guid;
  if (!GetTypeLibraryText(guid, true, false)) return false;
  qc::ClassesRegistry registry;
  const std::string libraryKey = "TypeLib\\" + guid;
  if (!registry.KeyExists(libraryKey)) {
    // The server file's own library, when it has that version.
    std::string server;
    int kind = 0;
    if (!GetServer(server, kind) || kind == kServerRemote) return false;
    qc::ComPtr<qc::ITypeLib> library;
    if (qc::Failed(qc::LoadTypeLib(server.c_str(), library.Put()))) return false;
    const qc::TLIBATTR* attributes = nullptr;
    if (qc::Failed(library->GetLibAttr(&attributes))) return false;
    // The comparison is made before the release, after which the attributes may no longer be read.
    const bool same = attributes->majorVersion == major && attributes->minorVersion == minor;
    library->ReleaseTLibAttr(attributes);
    if (!same) return false;
    qc::BSTR libraryName = nullptr;
    library->GetDocumentation(-1, &libraryName, nullptr, nullptr, nullptr);
    name = qc::Utf8FromWide(libraryName);
    qc::SysFreeString(libraryName);
    path = server;
    return true;
  }
  char versionText[32];
  // The registry writes library versions in hexadecimal, so major 10 and minor 0 give "a.0".
  std::snprintf(versionText, sizeof versionText, "%x.%x", major, minor);
  const std::string versionKey = libraryKey + "\\" + versionText;
  if (!registry.GetValue(versionKey, "", name)) return false;
  // These are the locale ids for US English, English and language-neutral; they take precedence
  // over other languages.
  for (const char* locale : {"409", "9", "0"}) {
    if (registry.GetValue(versionKey + "\\" + locale + "\\win32", "", path)) return true;
  }
  int looked = 0;
  for (const std::string& sub : registry.GetSubKeyNames(versionKey)) {
    if (++looked > 40) break;
    if (sub.size() > 10) continue;
    char* end = nullptr;
    const long number = std::strtol(sub.c_str(), &end, 10);
    // The whole subkey name must be a nonzero number, so "407" is tried while names such as
    // "FLAGS" are passed over.
    if (number != 0 && end != nullptr && *end == 0 && registry.GetValue(versionKey + "\\" + sub + "\\win32", "", path)) {
      return true;
    }
  }
  // The name found above stays filled although the result is false.
  path.clear();
  return false;
}

}  // namespace quorvel::meta_object::handlers::com
