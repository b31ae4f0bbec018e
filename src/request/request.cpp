/*
 * Keeps the state of a request so that one object can serve many in turn: a thread binds the
 * object, Reset empties it between uses, and the methods here read or fill it. Scope keys are
 * stored by setters and matched back to their scope by value, while the user key is worked out on
 * demand by running templates that may call into the same object. Template work goes through the
 * application's template engine, and settings and stores through its variable store service.
 * Either can be absent, in which case text stays as it was and reads report failure.
 */
#include "request/request.h"

#include <ctime>

#include "email/email_session.h"
#include "request/request_application.h"
#include "request/script_engine.h"
#include "request/template_engine.h"
#include "resource/error_codes.h"
#include "resource/string_catalogue.h"
#include "system/event_log.h"
#include "system/tls_slot.h"
#include "variable/scope.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

// Allocated when the program starts, freed at exit.
TlsValue<Request*>& CurrentRequestSlot() {
  static TlsValue<Request*> slot;
  return slot;
}

// Sets a flag for one scope and clears it however the scope ends.
class FlagHold {
 public:
  explicit FlagHold(bool& flag) : flag_(flag) { flag_ = true; }
  // Clears to false rather than restoring the earlier value, so two nested holds on one flag would
  // drop it when the inner one ends. The flag must outlive the hold, which keeps only a reference.
  ~FlagHold() { flag_ = false; }
  FlagHold(const FlagHold&) = delete;
  FlagHold& operator=(const FlagHold&) = delete;

 private:
  bool& flag_;
};

}  // namespace

Request* GetCurrentRequest() { return CurrentRequestSlot().GetTlsValue(); }

bool BindCurrentRequest(Request* request) {
  // Variables reach the request of their thread through their own binding.
  variable::BindCurrentRequestContext(request);
  // Only this slot's outcome is returned; the binding made above for variables is not part of the
  // result.
  return CurrentRequestSlot().SetTlsValue(request);
}

Request::Request(RequestApplication& application)
    : application_(application), ownThread_(std::make_unique<RequestThread>()), thread_(ownThread_.get()) {
  // During construction this virtual call runs the Reset of this class, not an override in a
  // derived one. The application must already be able to hand out its user-key templates.
  Reset();
}

Request::~Request() {
  mail_.Release();
  actions_.Reset();
  // Reset does not release held variables, so those still on the list are given back here.
  ReleaseHeldVariables();
  errors_.clear();
  requestLock_.Destroy();
  // The context belongs to the engine's isolate: it goes first.
  scriptContext_.reset();
  scriptEngine_.reset();
}

long RequestThread::GetThreadId() const {
  unsigned threadId = thread_ != nullptr ? thread_->GetThreadId() : 0;
  // An id of 0 counts as none, so an object without a thread reports the calling thread instead.
  if (threadId == 0) GetCurrentThread(threadId);
  return static_cast<long>(threadId);
}

void RequestThread::SeedRandomEngine() {
  // The id separates threads seeded within the same second: ids 5 and 9 give seeds 4 apart. The
  // unsigned sum may wrap without harm.
  randomEngine_.seed(static_cast<uint32_t>(std::time(nullptr)) +
                     static_cast<uint32_t>(GetThreadId()));
}

void Request::BindThread(RequestThread* thread) {
  if (thread == nullptr) {
    // An earlier binding to a worker freed the request's own object, so unbinding may have to make
    // a new one; thread_ is thus not left null.
    if (!ownThread_) ownThread_ = std::make_unique<RequestThread>();
    thread_ = ownThread_.get();
    return;
  }
  // Borrowed, not owned. It must not be the request's own object, which the next line frees.
  thread_ = thread;
  ownThread_.reset();
}

void Request::FreeOrClear(ZoData& buffer, size_t keepLimit) {
  // With the output limit of 0x8000, a buffer of 32768 bytes is cleared and one of 32769 is
  // released, so one huge page does not pin its memory for later requests.
  if (buffer.GetAllocatedSize() > keepLimit) {
    buffer.ReleaseData();
  } else {
    buffer.Clear();
  }
}

void Request::Reset() {
  logToResults_ = false;
  mail_.Release();
  if (actionRun_ != nullptr) actionRun_->Reset();
  FreeOrClear(output_, kOutputKeepLimit);
  for (int i = 0; i < 4; ++i) pathTexts_[i].Clear();
  announcedFile_.Clear();
  headSent_ = false;
  actions_.Reset();
  timers_.clear();
  searchArguments_.Clear();
  postArguments_.Clear();
  allArguments_.Clear();
  postFileNames_.Clear();
  domainKey_.Clear();
  for (ZoText& attribute : attributes_) attribute.Clear();
  services_.ClearOutputFlags();
  application_.GetUserKey(userKeyTemplate_);
  application_.GetAltUserKey(altUserKeyTemplate_);
  incomingUserReference_.Clear();
  userReferenceGenerated_ = false;
  requestKey_.Clear();
  cookieKey_.Clear();
  // Empty means not yet computed, so the next GetUserReference evaluates the templates fetched
  // above.
  userReference_.Clear();
  applicationKey_.Clear();
  methodKey_.Clear();
  instanceKey_.Clear();
  FreeOrClear(logLine_, kLogKeepLimit);
  FreeOrClear(debugRows_, kLogKeepLimit);
  errors_.clear();
  changedVariables_.Clear();
  headRequest_ = false;
  localScopeWarned_ = false;
  debugMode_ = 0;
  statusCode_ = "200";
  reasonPhrase_ = "OK";
  refusalHead_.Clear();
  metaStack_.clear();
  tagNestingDepth_ = 0;
  tagNoteFlag_ = false;
  tagResultFilters_ = 0;
  {
    // Both values change under one hold of the lock, so another thread that takes it cannot see
    // the old start time beside the new state.
    MutexLock lock(requestLock_);
    startTime_ = 0;
    timeoutState_ = kTimeoutRunning;
  }
  runningStatement_.Clear();
  ReleaseScriptContext();
}

// ---- request input ----

void Request::GetRequestAttribute(int index, ZoText& out) const {
  if (index < 0 || index >= kRequestAttributeCount) {
    out.Clear();
    return;
  }
  out = attributes_[index];
}

const ZoText& Request::RequestAttribute(int index) const {
  // Static, so the reference returned for a bad index stays valid after the call.
  static const ZoText empty;
  if (index < 0 || index >= kRequestAttributeCount) return empty;
  return attributes_[index];
}

void Request::SetRequestAttribute(int index, const char* data, size_t length) {
  if (index < 0 || index >= kRequestAttributeCount || data == nullptr) return;
  attributes_[index].Clear();
  attributes_[index].Append(data, length);
}

void Request::GetRequestAttributeByName(const ZoText& name, ZoText& out) const {
  // Emptied before the comparison, so name and out must be different objects. An unknown name
  // leaves out empty.
  out.Clear();
  for (int i = 0; i < kRequestAttributeCount; ++i) {
    // Ordinals start at 1: attribute 0 has name 1 and attribute 26 has name 27.
    const char* attributeName = GetStringResource(12800u, i + 1);
    if (attributeName != nullptr && name == attributeName) {
      out = attributes_[i];
      return;
    }
  }
}

void Request::SetClientNameCookie(const ZoText& value) {
  clientNameCookie_ = value;
  attributes_[kAttrZeltoClient] = value;
}

void Request::SetPathText(int index, const ZoText& text) {
  if (index >= 0 && index < kPathTextCount) pathTexts_[index] = text;
}

// ---- scope keys ----

void Request::GetScopeKey(unsigned scopeId, ZoText& key) {
  switch (scopeId) {
    case SCOPE_NONE: key.Clear(); break;
    // Unlike the plain copies below, this may run templates and so re-enter the request.
    case SCOPE_USER: GetUserReference(key); break;
    case SCOPE_REQUEST: key = requestKey_; break;
    case SCOPE_DOMAIN: key = domainKey_; break;
    case SCOPE_APPLICATION: key = applicationKey_; break;
    case SCOPE_COOKIE: key = cookieKey_; break;
    case SCOPE_INSTANCE: key = instanceKey_; break;
    case SCOPE_METHOD: key = methodKey_; break;
    default: break;  // system, immediate and custom scopes have no key here
  }
}

int Request::ScopeIdOfKey(const ZoText& key) {
  // Unset keys are empty too; without this test an empty text would match the first unset one and
  // be taken for its scope.
  if (key.GetSize() == 0) return SCOPE_CUSTOM;
  if (key == requestKey_) return SCOPE_REQUEST;
  if (key == methodKey_) return SCOPE_METHOD;
  if (key == instanceKey_) return SCOPE_INSTANCE;
  if (key == applicationKey_) return SCOPE_APPLICATION;
  if (key == cookieKey_) return SCOPE_COOKIE;
  if (key == domainKey_) return SCOPE_DOMAIN;
  // Compared last because it may have to evaluate templates, which a match above avoids.
  ZoText user;
  GetUserReference(user);
  if (user.GetSize() != 0 && key == user) return SCOPE_USER;
  return SCOPE_CUSTOM;
}

void Request::GetUserReference(ZoText& out) {
  if (userReference_.GetSize() != 0) {
    out = userReference_;
    return;
  }
  out.Clear();
  // Asked again from inside the templates (a log line's user column, a
  // user-scope variable): no reference yet, rather than endless recursion.
  if (evaluatingUserKey_) return;
  const FlagHold evaluating(evaluatingUserKey_);
  const ZoText* templates[] = {&userKeyTemplate_, &altUserKeyTemplate_};
  for (const ZoText* keyTemplate : templates) {
    // Substitution rewrites its text in place, so it works on a copy and the template stays
    // usable.
    ZoText value(*keyTemplate);
    SubstituteTemplate(value);
    if (value.GetSize() != 0) {
      // The first template with a non-empty result wins: "anna" becomes "USR@anna", and the
      // alternative is not evaluated.
      out = "USR@";
      out += value;
      break;
    }
  }
  // If both templates came out empty, this stores an empty text and the next call evaluates them
  // again.
  userReference_ = out;
}

// ---- variables handed to the request ----

void Request::HoldVariable(variable::Variable* variable) {
  // Duplicates are kept: a variable held twice is released twice.
  if (variable != nullptr) heldVariables_.push_back(variable);
}

void Request::ReleaseHeldVariables() {
  std::vector<variable::Variable*> held;
  // The list is emptied before any release, so a variable held meanwhile joins the fresh list
  // instead of disturbing the loop, and waits for the next call.
  held.swap(heldVariables_);
  for (variable::Variable* variable : held) ReleaseVariable(variable);
}

void Request::WriteApplicationLog(const ZoText& line) {
  if (application_.GetLoggingLevel() == 0) return;
  logLine_.Clear();
  application_.FormatLogLine(*this, logLine_, line, true);
  application_.WriteLog(logLine_, false);
  logLine_.Clear();
}

void Request::SubstituteConfigValue(ZoText& text) { SubstituteTemplate(text); }

void Request::GetCurrentDirectory(ZoText& out) {
  out.Clear();
  if (actionRun_ != nullptr && actionRun_->HasCurrentFile()) {
    actionRun_->GetCurrentFileDirectory(out);
  }
  // Used both when no file is running and when the running file yields an empty directory.
  if (out.GetSize() == 0) out = pathTexts_[3];
}

void Request::SubstituteTemplate(ZoText& text) {
  if (TemplateEngine* engine = application_.GetTemplateEngine()) engine->SubstituteTemplate(*this, text, false, true);
}

VariableStoreService* Request::GetVariableService() {
  return application_.GetVariableStoreService();
}

variable::VariableStore* Request::GetWorkerStore() {
  VariableStoreService* service = GetVariableService();
  return service != nullptr ? service->GetWorkerStore(GetWorkerIndex()) : nullptr;
}

bool Request::ReadSetting(const char* name, ZoText& out) {
  out.Clear();
  VariableStoreService* service = GetVariableService();
  if (service == nullptr) return false;
  // The service's status 0 means success. The memo is passed along so that it can serve repeated
  // reads.
  return service->ReadSetting(this, name, out, settingMemo_) == 0;
}

bool Request::ReadSystemSetting(const char* name, ZoText& out) {
  out.Clear();
  VariableStoreService* service = GetVariableService();
  if (service == nullptr) return false;
  return service->GetProtectedVariableText(this, ZoText(name), ZoText("system"), out) == 0;
}

void Request::ReadNumberFormats() {
  // Results are ignored on purpose of keeping going: each text is emptied before its look-up, so
  // without a service no character from an earlier read lingers.
  ReadSetting("decimalChar", DecimalChar());
  ReadSetting("currencyChar", CurrencyChar());
  ReadSetting("thousandsChar", ThousandsChar());
  ReadSetting("DBdecimalChar", DbDecimalChar());
}

void Request::ReadDelimiters() {
  ReadSystemSetting("CDelim", ColumnDelimiter());
  ReadSystemSetting("RDelim", RowDelimiter());
}

bool Request::AllocationFailed() {
  const ZoData::AllocationFailures failures = ZoData::ThreadAllocationFailures();
  if (failures.count == allocationFailuresSeen_) return false;
  // Stored before the report is built: if the count went from 2 to 5, one report covers all three
  // failures and the next call gives false. A failure while reporting raises the count past 5 and
  // shows at the next look.
  allocationFailuresSeen_ = failures.count;
  // A text that could not grow was left short: the request stops with the
  // error instead of answering with it.
  ZoText file, action;
  GetCurrentFileName(file);
  GetCurrentActionName(action);
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                    "The \"%s\" application file, action \"%s\": not enough memory (an allocation of %zu bytes "
                    "failed)",
                    file.GetTextEx(), action.GetTextEx(), failures.lastSize);
  AddError(kErrOutOfMemory, nullptr);
  return true;
}

}  // namespace quorvel
