// The plug-in's exports and module-wide state.
#include "plugin/com/com_module.h"

#include <dlfcn.h>

#include <map>
#include <new>

#include "com_runtime/activation.h"
#include "plugin/com/com_handler.h"
#include "plugin/com/host.h"

// C linkage keeps the names unmangled so that a host can look them up by name, and default
// visibility exports them even if the build hides symbols.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace quorvel::meta_object::handlers::com {

namespace qc = ::quorvel::com;

namespace {

// Borrowed from the host and not freed here, so the block must outlive its use by the handlers.
Environment* g_environment = nullptr;

struct TextEntry {
  int id;
  const wchar_t* text;
};

// The module's string table.
constexpr TextEntry kTexts[] = {
    {2, L"COM/DCOM Object Handler"},
    {3, L"COM"},
    {4, L"Meta object native object handler plugin for COM/DCOM."},
    {50, L"COM Method call succeeded"},
    {100, L"get"},
    {101, L"set"},
    {102, L"is"},
    {109, L"param"},
    {500, L"Class ID"},
    {501, L"Type Library"},
    {502, L"Prog ID"},
    {503, L"Threading Model"},
    {504, L"InprocServer32"},
    {505, L"LocalServer32"},
    {506, L"RemoteServerName"},
    {507, L"Version"},
    {512, L"Server Location"},
    {1000, L"None"},
    {1001, L"Bool"},
    {1002, L"Char"},
    {1003, L"Unsigned Char"},
    {1004, L"Short"},
    {1005, L"Int"},
    {1006, L"LongInt"},
    {1007, L"Unsigned LongInt"},
    {1008, L"Unsigned Int"},
    {1009, L"Unsigned Short"},
    {1010, L"Unsigned Int"},
    {1011, L"Int"},
    {1012, L"HResult"},
    {1013, L"SCode"},
    {1014, L"Float"},
    {1015, L"Double"},
    {1016, L"FixedPoint"},
    {1017, L"Text"},
    {1018, L"Text"},
    {1019, L"Text"},
    {1020, L"Currency"},
    {1021, L"Date"},
    {1022, L"Any"},
    {1023, L"Enumeration"},
    {1024, L"Array of"},
    {1025, L"Struct"},
    {2000, L"Could not load type library"},
    {2002, L"Illegal enum value"},
    {2003, L"Parameter Validation Error"},
};

// Error texts: one map per thread, gone with the thread.
std::map<const COMHandler*, std::wstring>& ThreadTexts() {
  // The map is made at a thread's first use. A text set on one thread is therefore not visible on
  // another, even for the same handler.
  thread_local std::map<const COMHandler*, std::wstring> texts;
  return texts;
}

}  // namespace

COMHandlerInfo::~COMHandlerInfo() = default;

void COMHandlerInfo::Initialize(void* module) {
  // Must be set before the texts are loaded, since LoadText returns empty texts while the record
  // has no module.
  module_ = module;
  if (module == nullptr) {
    name = type = description = path = directory = WideString();
    return;
  }
  name = WideString(LoadText(kTextHandlerName).c_str());
  description = WideString(LoadText(kTextDescription).c_str());
  type = WideString(LoadText(kTextHandlerType).c_str());
  // This module's own file, found from one of its functions.
  Dl_info where{};
  std::string file;
  // Asking for a function of this module yields the plug-in's file and not the host's executable.
  // If the lookup fails, path and directory are empty.
  if (dladdr(reinterpret_cast<void*>(&NewRegisteredHandler), &where) != 0 && where.dli_fname != nullptr) {
    file = where.dli_fname;
  }
  path = WideString(file.c_str());
  // "/a/b.so" gives the directory "/a". Without a separator the directory is the same text as the
  // path.
  size_t cut = file.rfind('\\');
  if (cut == std::string::npos) cut = file.rfind('/');
  directory = WideString(cut == std::string::npos ? file.c_str() : file.substr(0, cut).c_str());
  // The narrow forms are made once here, before worker threads read them.
  GetHandlerName();
  GetHandlerType();
  GetDescription();
  GetServerPath();
  GetServerDirectory();
}

COMHandlerInfo& HandlerInfoRecord() {
  static COMHandlerInfo info;
  return info;
}

Environment* KeptEnvironment() { return g_environment; }

// An id that is not in the table gives an empty text, just as a missing module does.
std::wstring LoadText(int id) {
  if (HandlerInfoRecord().GetModule() == nullptr) return std::wstring();
  for (const TextEntry& entry : kTexts) {
    if (entry.id == id) return entry.text;
  }
  return std::wstring();
}

std::string LoadNarrowText(int id) { return qc::Utf8FromWide(LoadText(id)); }

COMHandler* NewRegisteredHandler() {
  auto* handler = new (std::nothrow) COMHandler();
  // Without an environment the handler is still returned, but no collector knows of it.
  if (g_environment != nullptr) host::RegisterHandlerObject(*g_environment, handler, HandlerInfoRecord().GetModule());
  return handler;
}

void SetErrorText(const COMHandler* handler, const std::wstring& text) { ThreadTexts()[handler] = text; }

void ClearErrorText(const COMHandler* handler) { ThreadTexts()[handler].clear(); }

// The lookup adds an empty entry for a handler that has none, so asking before an error was set
// gives an empty text.
std::wstring GetErrorText(const COMHandler* handler) { return ThreadTexts()[handler]; }

}  // namespace quorvel::meta_object::handlers::com

using quorvel::meta_object::Environment;
using quorvel::meta_object::Handler;
namespace plugin = quorvel::meta_object::handlers::com;

PLUGIN_EXPORT int GetHandlerVersion() { return 0x20000; }

// Has to come before GetHandlerObject if the handlers are to be registered, since registration
// happens when they are made.
PLUGIN_EXPORT void SetEnvironment(Environment* environment) { plugin::g_environment = environment; }

PLUGIN_EXPORT bool InitHandler(void* module) {
  if (module == nullptr) return false;
  // COM is started before the record is filled, so a failure here leaves the record as it was.
  if (quorvel::com::CoInitializeEx(nullptr, quorvel::com::COINIT_MULTITHREADED) != quorvel::com::S_OK) return false;
  plugin::HandlerInfoRecord().Initialize(module);
  return true;
}

PLUGIN_EXPORT const quorvel::meta_object::info::HandlerInfo* GetHandlerInfo() { return &plugin::HandlerInfoRecord(); }

PLUGIN_EXPORT Handler* GetHandlerObject() { return plugin::NewRegisteredHandler(); }

// The delete runs in the module that made the handler, which pairs it with the new in
// NewRegisteredHandler.
PLUGIN_EXPORT void FreeHandlerObject(Handler* handler) { delete handler; }

// Meant for repeated calls: it lets the runtime unload server libraries that are no longer in use.
PLUGIN_EXPORT int ProcessIdle() {
  quorvel::com::CoFreeUnusedLibraries();
  return 1;
}

// Balances the CoInitializeEx of a successful InitHandler. The handler record keeps its module, so
// texts can still be loaded afterwards.
PLUGIN_EXPORT bool CleanUpHandler() {
  quorvel::com::CoUninitialize();
  return true;
}
