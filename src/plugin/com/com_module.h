#pragma once
// Module-wide state of the COM handler plug-in: the handler description,
// the host's environment block, the module's string table and the
// per-thread error texts of its handler objects.
#include <string>

#include "meta_object/environment.h"
#include "meta_object/info.h"
#include "string/wide_string.h"

namespace quorvel::meta_object::handlers::com {

class COMHandler;

class COMHandlerInfo : public info::HandlerInfo {
 public:
  ~COMHandlerInfo() override;
  // Fills the texts from the module's string table and file name; a null
  // module empties them.
  void Initialize(void* module);
  void* GetModule() const { return module_; }

  void* smallIcon = nullptr;
  void* largeIcon = nullptr;

 private:
  void* module_ = nullptr;
};

COMHandlerInfo& HandlerInfoRecord();
// The host's block (null until SetEnvironment).
Environment* KeptEnvironment();

// A text of the module's string table; empty before InitHandler.
std::wstring LoadText(int id);
std::string LoadNarrowText(int id);

// A new handler object registered with the host's collector (as
// GetHandlerObject makes them); null when it cannot be allocated.
COMHandler* NewRegisteredHandler();

// This thread's error text of a handler.
void SetErrorText(const COMHandler* handler, const std::wstring& text);
void ClearErrorText(const COMHandler* handler);
std::wstring GetErrorText(const COMHandler* handler);

// String-table ids.
enum TextId : int {
  kTextHandlerName = 2,
  kTextHandlerType = 3,
  kTextDescription = 4,
  kTextCallSucceeded = 50,
  kTextGet = 100,
  kTextSet = 101,
  kTextIs = 102,
  kTextParam = 109,
  kTextClassId = 500,
  kTextTypeLibrary = 501,
  kTextProgId = 502,
  kTextThreadingModel = 503,
  kTextInprocServer = 504,
  kTextLocalServer = 505,
  kTextRemoteServer = 506,
  kTextVersion = 507,
  kTextServerLocation = 512,
  kTextNone = 1000,
  kTextEnumeration = 1023,
  kTextArrayOf = 1024,
  kTextStruct = 1025,
  kTextNoTypeLibrary = 2000,
  kTextIllegalEnum = 2002,
  kTextValidation = 2003,
};

}  // namespace quorvel::meta_object::handlers::com
