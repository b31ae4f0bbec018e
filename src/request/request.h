#pragma once
// The context of the request being served: attributes, scope keys, errors,
// output, diagnostics, timers and the small services that tags and actions
// call. Each worker thread (server::Worker) holds one for its whole life and
// reuses it for every request it serves. The protocol side (server::Request)
// derives from it and supplies the operations that talk to the connection.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "request/action_run_view.h"
#include "request/action_state.h"
#include "request/argument_list.h"
#include "request/changed_variable_list.h"
#include "request/email_sessions.h"
#include "request/request_data_sources.h"
#include "request/request_error.h"
#include "request/request_thread.h"
#include "request/running_statement.h"
#include "request/service_request_impl.h"
#include "string/zo_data.h"
#include "string/zo_text.h"
#include "system/mutex.h"
#include "variable/request_context.h"
#include "variable/setting_memo.h"
#include "variable/unique_key.h"

namespace quorvel {

class ExError;
class ExOSException;
class HTMLResultsGenerator;
class RequestApplication;
class ScriptEngine;
class ScriptContext;
enum class PageCharset;
class VariableStoreService;

namespace variable {
class Array;
class Variable;
class VariableStore;
}  // namespace variable

namespace data_source {
class DataSource;
}

namespace zaf {
class ActionNode;
class ActionRun;
}

// Request attribute indexes (names: text group 12800, ordinal = index + 1).
enum RequestAttribute : int {
  kAttrHttpSearchArgs = 0,
  kAttrPathArgs = 1,
  kAttrPostArgs = 2,
  kAttrMethod = 3,
  kAttrClientAddress = 4,
  kAttrFromUser = 5,
  kAttrUserName = 6,
  kAttrPassword = 7,
  kAttrServerName = 8,
  kAttrServerPort = 9,
  kAttrScriptName = 10,
  kAttrReferer = 11,
  kAttrUserAgent = 12,
  kAttrContentType = 13,
  kAttrContentLength = 14,
  kAttrAction = 15,
  kAttrActionPath = 16,
  kAttrClientIp = 17,
  kAttrFullRequest = 18,
  kAttrHttpCookie = 19,
  kAttrPathTranslated = 20,
  kAttrServerDirectoryPath = 21,
  kAttrPluginName = 22,
  kAttrZeltoClient = 23,
  kAttrHttpAccept = 24,
  kAttrSoapAction = 25,
  kAttrFullHeader = 26,
  kRequestAttributeCount = 27,
};

// Time-out states of a request.
enum : uint8_t { kTimeoutRunning = 0, kTimeoutMarked = 1, kTimeoutActedUpon = 255 };

class Request : public variable::RequestContext {
 public:
  // Request scope ids (the variable scopes).
  static constexpr unsigned kOutputKeepLimit = 0x8000;
  static constexpr unsigned kLogKeepLimit = 0x4000;
  static constexpr unsigned kUserReferenceLimit = 128;

  explicit Request(RequestApplication& application);
  ~Request() override;

  // ---- the worker thread serving the request ----
  // Binds the facts of the worker thread that serves the request, which
  // outlive the binding; null binds the request's own (on no thread).
  void BindThread(RequestThread* thread);
  RequestThread& GetThread() { return *thread_; }
  bool IsStopRequested() const { return thread_->IsStopRequested(); }
  unsigned GetWorkerIndex() const override { return thread_->GetWorkerIndex(); }
  std::mt19937& GetRandomEngine() { return thread_->GetRandomEngine(); }
  RequestApplication& GetApplication() { return application_; }
  // The server's time-limit check: the tick at which the running request
  // started (0 when none runs), its time limit, and the mark.
  virtual unsigned GetQueryStartTime() { return static_cast<unsigned>(GetStartTime()); }
  // Marks the running request as timed out and cancels its statement; a
  // worker without a request is left alone.
  virtual void CancelQuery();
  // At a stop of the server: cancels the running database statement.
  void StopQuery();

  // ---- serving one request (the worker's steps around ProcessRequest) ----
  // Before the request is read: the user-key templates, no keys yet.
  void BeginServing();
  // Starts the request's clock: timers, the time limit the server's check
  // reads, the start tick.
  void StartClock();
  // After the request is read: the request's keys and the user reference.
  void ReadRequestKeys();
  // The failure end after an exception was handled: error, error page,
  // data sources given back.
  void FailRequest(int code);
  // After the response: held variables and the request's keys released,
  // the log flushed, the request reset.
  void EndServing();

  // ---- virtual operations of the request (in slot order) ----
  // Reads the protocol request into the attributes, cookie values and paths.
  virtual void ReadRequest() = 0;
  // Processes one request; the outcome is in the output, errors and status.
  // The application file runs in the action run bound to the request.
  virtual void ProcessRequest();
  // The output buffer, encoded first when EncodeHTTPResponse says so.
  virtual ZoData& GetOutput();
  virtual ZoData& GetOutputBuffer() { return output_; }
  // Sends the header block once, then body data; false on failure.
  virtual bool SendData(const ZoData& data) = 0;
  // Sends the output and the end message.
  virtual bool FinishResponse() = 0;
  // Clears all per-request state.
  virtual void Reset();
  virtual uint8_t GetTimeoutState();
  // Takes the next queued connection, waiting at most ms; false when none.
  virtual bool WaitForConnection(unsigned ms) = 0;
  virtual void ClearText(ZoText& text) { text.Clear(); }
  virtual void GetActionPath(ZoText& out);
  virtual void GetScriptName(ZoText& out);
  virtual void GetErrorPageTemplate(ZoText& out);
  // The connector's side: a file fetched through it, whether there is one.
  virtual bool GetNetworkFile(const ZoText& path, ZoData& contents);
  virtual bool HasConnection();

  // ---- request input ----
  // Attribute 0 to 26; any other index empties out.
  void GetRequestAttribute(int index, ZoText& out) const;
  const ZoText& RequestAttribute(int index) const;
  // Stores bytes as attribute 0 to 26; other indexes and null data do
  // nothing.
  void SetRequestAttribute(int index, const char* data, size_t length);
  // The attribute whose request variable name equals name (any case).
  void GetRequestAttributeByName(const ZoText& name, ZoText& out) const;
  bool IsHeadRequest() const { return headRequest_; }
  void SetHeadRequest(bool head) { headRequest_ = head; }
  bool IsHeadSent() const { return headSent_; }
  void SetHeadSent(bool sent) { headSent_ = sent; }
  const ZoText& GetClientAddressCookie() const { return clientAddressCookie_; }
  void SetClientAddressCookie(const ZoText& value) { clientAddressCookie_ = value; }
  const ZoText& GetClientNameCookie() const { return clientNameCookie_; }
  // Also copied into attribute 23.
  void SetClientNameCookie(const ZoText& value);
  // The five path texts of the protocol side: document root, file
  // directory below the root, file directory, URL directory, URL root.
  static constexpr int kPathTextCount = 5;
  const ZoText& GetPathText(int index) const { return pathTexts_[index]; }
  void SetPathText(int index, const ZoText& text);
  const ZoText& GetDomainName() const { return domainName_; }
  void SetDomainName(const ZoText& name) { domainName_ = name; }
  // The argument lists: search, post, all (search first) and the file names
  // of uploaded post arguments.
  ArgumentList& SearchArguments() { return searchArguments_; }
  ArgumentList& PostArguments() { return postArguments_; }
  ArgumentList& AllArguments() { return allArguments_; }
  ArgumentList& PostFileNames() { return postFileNames_; }
  const ZoText& GetAnnouncedFile() const { return announcedFile_; }
  void SetAnnouncedFile(const ZoText& file) { announcedFile_ = file; }

  // ---- scope keys and the user reference ----
  void GetScopeKey(unsigned scopeId, ZoText& key) override;
  int ScopeIdOfKey(const ZoText& key) override;
  // The user reference (the user scope's key), computed from the user-key
  // templates on first use.
  void GetUserReference(ZoText& out);
  // Reads or makes the incoming user reference.
  void ReadUserReference();
  // Fill the argument lists and the cookie scope from the attributes.
  void ParseSearchArguments();
  void ParsePostArguments();
  void ParseCookies();
  // The first value of a name (any case) in the search, all, post and
  // file-name lists; false with out empty when the name is absent.
  bool GetSearchArgument(const ZoText& name, ZoText& out);
  bool GetArgument(const ZoText& name, ZoText& out);
  bool GetPostArgument(const ZoText& name, ZoText& out);
  bool GetPostArgumentFileName(const ZoText& name, ZoText& out);
  // The scope id and canonical name of a scope name, alias or one of this
  // request's keys; 100 (the text as name) for a custom scope.
  int ResolveScope(const ZoText& text, ZoText& name);
  // The SendUserReferenceCookie switch (on unless it says otherwise).
  bool IsUserReferenceCookieOn();
  // A system setting assigned while this request runs; false keeps the
  // previous value.
  bool ApplySettingChange(const ZoText& name, const ZoText& value);
  // The domain key from the domainScopeKey template.
  void ComputeDomainKey();
  const ZoText& GetApplicationKey() const { return applicationKey_; }
  const ZoText& GetDomainKey() const { return domainKey_; }
  const ZoText& GetIncomingUserReference() const { return incomingUserReference_; }
  bool IsUserReferenceGenerated() const { return userReferenceGenerated_; }
  // Makes the request and cookie keys and opens the request key in the
  // worker store: the request and cookie scopes of this request.
  void MakeRequestKeys();
  const ZoText& GetRequestKey() const { return requestKey_; }
  const ZoText& GetCookieKey() const { return cookieKey_; }
  void SetApplicationKey(const ZoText& key) { applicationKey_ = key; }
  void SetDomainKey(const ZoText& key) { domainKey_ = key; }
  void SetInstanceKey(const ZoText& key) { instanceKey_ = key; }
  // A request key of a class-method call that runs outside a page.
  void SetRequestKey(const ZoText& key) { requestKey_ = key; }
  void SetMethodKey(const ZoText& key) { methodKey_ = key; }
  void SetUserReference(const ZoText& reference) { userReference_ = reference; }
  const ZoText& GetUserKeyTemplate() const { return userKeyTemplate_; }
  const ZoText& GetAltUserKeyTemplate() const { return altUserKeyTemplate_; }

  // ---- errors ----
  void AddError(TError& error);
  void AddError(int code, const char* detail) override;
  void AddErrorFormat(int code, ...);
  void VAddErrorFormat(int code, va_list args);
  void AddError(int errorClass, int code, int number2, const char* message1,
                const char* message2);
  size_t GetErrorCount() const { return errors_.size(); }
  const TError* GetError(size_t index) const;
  void GetErrorField(const ZoText& field, ZoText& out) const;
  bool TakeFirstError(TError& out);
  void ClearErrors();
  void SetHttpStatus(const char* code, const char* reason);
  const ZoText& GetHttpStatusCode() const { return statusCode_; }
  const ZoText& GetHttpReasonPhrase() const { return reasonPhrase_; }
  // The meta stack keeps the innermost notes up to this depth, each tag's
  // text cut to this length: a deeply nested page's error page and log stay
  // small however deep it nests.
  static constexpr size_t kMetaStackDepth = 25;
  static constexpr size_t kMetaStackTextLimit = 500;
  // Appends a note for a failing tag (its text cut and with its secrets
  // masked); a note at nesting depth 0 ends the noting (the tag-note flag is
  // cleared).
  void NoteTag(const ZoText& tagName, const ZoText& tagText, int lineNumber);
  bool FillMetaStackTrace(variable::Array* array) const;
  const std::vector<TagNote>& GetMetaStack() const { return metaStack_; }
  bool GetTagNoteFlag() const { return tagNoteFlag_; }
  void SetTagNoteFlag(bool on) { tagNoteFlag_ = on; }
  int GetTagNestingDepth() const { return tagNestingDepth_; }
  void SetTagNestingDepth(int depth) { tagNestingDepth_ = depth; }

  // ---- debug output ----
  bool IsDebugOn() const;
  int GetDebugLevel();
  void ReadDebugSettings();
  int GetDebugMode() const { return debugMode_; }
  void SetDebugMode(int mode) { debugMode_ = mode; }
  bool IsLogToResults() const { return logToResults_; }
  void SetLogToResults(bool on) { logToResults_ = on; }
  // userReference: the application-log line carries the user reference.
  void WriteDebugLog(const ZoText& line, int userReference, bool forced);
  void WriteDebugLogF(const char* format, ...) QUORVEL_PRINTF(2, 3);
  void LogMessage(const ZoText& text, int debugRow, bool toEventLog);
  void FlushLogBuffer();
  void AppendDebugTable();
  const ZoData& GetDebugRows() const { return debugRows_; }
  // Drops the debug rows collected so far; later rows are collected again.
  void PurgeDebugRows() { debugRows_.Clear(); }
  // Notes a changed variable for the changed-variables section (at debug
  // level 3 and above; one entry per scope$name).
  void NoteChangedVariable(const ZoText& scope, const ZoText& name, const ZoText& value);
  const ChangedVariableList& GetChangedVariables() const { return changedVariables_; }
  void WriteChangedVariables();
  void WriteActionResults(variable::Array* results);
  void WriteUserVariables();
  void WriteRequestVariables();
  void WriteMethodVariables();
  void WriteApplicationFileLine(const ZoText& label, bool withDetails, bool forced);
  // The action line: log label, name and detail; nothing for an empty label.
  void WriteActionLine(const ZoText& label, const ZoText& name, const ZoText& detail);
  void WriteQueryAndBoundValues(const ZoText& query, const ZoText& boundValues);
  void WriteMetaStack();
  void ReportSystemException(int severity, int category, ExOSException* exception);
  // Whether the request's own debug lines at level n are written (the
  // debug mode, the current file's Debug setting, else the logging level).
  bool DebuggingApplies(int level);

  // ---- time limit ----
  uint64_t GetStartTime();
  void SetStartTime(uint64_t start);
  void MarkTimedOut();
  bool CheckTimedOut();
  // When the request is marked: the mark is taken, "Request timeout." is
  // recorded with the request's limit and ExTimeoutError thrown.
  void ThrowIfTimedOut();
  // Records "Request timeout." and throws ExTimeoutError: for a stop whose
  // mark was taken already (a script's engine took it).
  [[noreturn]] void ThrowTimeout();
  // The queryTimeout setting in seconds as this request sees it. On another
  // thread (the server's time-limit check) the value read last by the
  // worker is given, so the request's keys are never read while they change.
  virtual unsigned GetQueryTimeout();
  // Reads the setting as the request sees it now and keeps it for the
  // server's check; on the worker's thread only.
  unsigned RefreshQueryTimeout();
  // A data source's statement runs from Begin to End on the worker's
  // thread: the time limit, or a mark made meanwhile, cancels it.
  void BeginStatement(CancellableStatement& statement);
  void EndStatement();

  // ---- processing ----
  // The action run of the request being served (its execution stack and
  // action loop); null when none is bound, and then no application file
  // runs. The layer that drives requests binds it; the run stays bound
  // while it lives (null unbinds).
  ActionRunView* GetActionRun() const { return actionRun_; }
  void BindActionRun(ActionRunView* run) { actionRun_ = run; }
  void ReadNumberFormats();
  void ReadDelimiters();
  // Filters the tag engine applies to tag results (TagResultFilter bits).
  unsigned GetTagResultFilters() const { return tagResultFilters_; }
  void SetTagResultFilters(unsigned filters) { tagResultFilters_ = filters; }

  // ---- output ----
  // The evaluated httpHeader setting.
  void GetHeaderBlock(ZoText& out);
  // The httpHeader setting as it stands (the built-in one when empty).
  void ReadHeaderTemplate(ZoText& out);
  // The charset the page is sent in, by the header's Content-Type: what
  // scripts and objects read and write page text in.
  PageCharset GetPageCharset();
  // Renders the error output into the output buffer when there are errors.
  void WriteErrorPage();

  // ---- services for tags and actions ----
  void GetDateFormat(ZoText& out);
  void GetTimeFormat(ZoText& out);
  void GetTimestampFormat(ZoText& out);
  void FormatCurrentDate(ZoText& out, ZoText& format, ZoText& extra);
  void FormatCurrentTime(ZoText& out, ZoText& format, ZoText& extra);
  void FormatCurrentTimestamp(ZoText& out, ZoText& format, ZoText& extra);
  bool GetTimer(const char* name, unsigned* start) const;
  // Starts (or restarts) a named timer at the current tick.
  void StartTimer(const char* name);
  // Sets a named timer's start tick, adding the timer when there is none.
  void SetTimer(const char* name, unsigned start);
  void MakeTempVariableName(ZoText& out);
  void GetCurrentActionName(ZoText& out) override;
  void GetCurrentFileName(ZoText& out) override;
  void GetCurrentFileDirectory(ZoText& out);
  // The form of a @NEXT or @PREV button; empty for a Next past the last
  // row of the last row window.
  void WriteNavigationForm(ZoText& out, const ZoText& label, const ZoText& argumentName,
                           const ZoText& extraArguments, const ZoText& trailer,
                           const ZoText& imagePath, bool forward);
  // Whether the page from startRow holds the last row of the last search.
  bool IsLastPage(unsigned long startRow, unsigned long pageSize);
  // Reads a variable without scope (the search of a name without scope).
  bool ReadSetting(const char* name, ZoText& out);
  // Reads a variable of the system scope (protected read).
  bool ReadSystemSetting(const char* name, ZoText& out);
  void GetFeatureSwitch(const ZoText& name, ZoText& out);
  // Evaluates a template with the tag engine (whole text, values-only off,
  // render-as-text on).
  void SubstituteTemplate(ZoText& text);

  // The request's mail context: its open e-mail sessions, which live
  // across its tags and actions.
  EmailSessions& Mail() { return mail_; }
  // An error whose catalogue message is filled from the arguments, with
  // the detail (its cause) as the second message beneath it.
  void AddErrorFormatDetail(int code, const char* detail, ...);
  void VAddErrorFormatDetail(int code, const char* detail, va_list args);
  // What is left of the request's time limit (TimeLimit::Left).
  uint32_t GetTimeLeft();

  // ---- what the server's services ask of the request ----
  // The request as the services see it.
  RequestServices& Services() { return services_; }
  long GetThreadId() { return thread_->GetThreadId(); }
  void GetClientName(ZoText& out) { out = clientNameCookie_; }
  // The translated path without the trailing components that it shares
  // with the requested path.
  void GetWebRoot(ZoText& out) { out = pathTexts_[0]; }
  void GetDomain(ZoText& out) { out = domainName_; }
  void GetCurrentDirectory(ZoText& out);
  void GetVirtualDirectoryPrefix(ZoText& out) { out = pathTexts_[4]; }
  void GetBaseDirectory(ZoText& out) { out = pathTexts_[1]; }
  // The action the results generator's error handling goes on with.
  void SetNextAction(zaf::ActionNode* action) {
    if (actionRun_ != nullptr) actionRun_->SetNextAction(action);
  }

  // The request's JavaScript, in the engine the build links (V8: one
  // isolate per worker, kept, and one context per request, disposed by the
  // reset; SpiderMonkey: contexts kept per scope, see request/spidermonkey/).
  ScriptEngine* GetScriptEngine();
  ScriptContext* GetScriptContext();
  // Runs a script and gives 0 with its value in output, or the recorded
  // error's code: -13 when no context can be had, -51 when the script fails
  // (a JavaScript-class error is recorded), or a scope look-up status. V8
  // runs every script of a request in the request's context; SpiderMonkey
  // keeps a context per scope (an immediate scope takes any idle one). The
  // request's time limit stops a script and ends the request: -28 is
  // recorded (SpiderMonkey: -15 before it) and ExTimeoutError thrown. A
  // script past scriptHeapLimit is stopped and gives -51. Page text crosses
  // in the page's charset both ways.
  int RunJavaScript(const ZoText& script, const ZoText& scope, ZoText& output);
  bool RunScript(const ZoText& source, ZoText& result) {
    return RunJavaScript(source, ZoText(), result) == 0;
  }

  // Whether an allocation failed on this thread since the request last
  // looked; the first look after one logs it and records "not enough
  // memory".
  bool AllocationFailed();
  int GetCurrentEncoding() const { return currentEncoding_; }
  void SetCurrentEncoding(int encoding) { currentEncoding_ = encoding; }
  bool IsResultEncoded() const { return resultEncoded_; }
  void SetResultEncoded(bool on) { resultEncoded_ = on; }
  uint32_t GetCookieMark() const { return cookieMark_; }
  void SetCookieMark(uint32_t mark) { cookieMark_ = mark; }
  // The action loop's state of this request.
  ActionState& Actions() { return actions_; }
  const ActionState& Actions() const { return actions_; }
  // ---- class-method calls ----
  // What a text stands for: 1 text (also a reference that cannot be
  // resolved), 2 an array, 3 an object, 4 an XML document.
  int GetValueKind(const ZoText& text);
  const ZoText& GetInstanceKey() const { return instanceKey_; }
  const ZoText& GetMethodKey() const { return methodKey_; }
  // The server's data sources; null when it has none.
  RequestDataSources* GetDataSources();
  // The number formatting characters, read before each action.
  ZoText& DecimalChar() { return numberChars_[0]; }
  ZoText& CurrencyChar() { return numberChars_[1]; }
  ZoText& ThousandsChar() { return numberChars_[2]; }
  ZoText& DbDecimalChar() { return numberChars_[3]; }
  ZoText& ColumnDelimiter() { return numberChars_[4]; }
  ZoText& RowDelimiter() { return numberChars_[5]; }

  // ---- variables handed to the request ----
  void HoldVariable(variable::Variable* variable) override;
  void ReleaseHeldVariables();
  bool HasWarnedLocalScope() const override { return localScopeWarned_; }
  void SetWarnedLocalScope() override { localScopeWarned_ = true; }
  void WriteApplicationLog(const ZoText& line) override;
  void SubstituteConfigValue(ZoText& text) override;
  VariableStoreService* GetVariableService();
  variable::VariableStore* GetWorkerStore();

 protected:
  // Gives back a data source in use that is not the transaction's, and
  // rolls back a transaction left open.
  void ReleaseDataSources(bool rollback);
  void ReleaseScriptContext();
  // Gives up the context and the engine instance (V8: after a script
  // filled its isolate's heap; a new one is made on first use).
  void ReleaseScriptEngine();
  // The tick count at which the request's time limit stops a script; false
  // for no limit the engine can arm (none, or one left to the server's check).
  bool GetScriptDeadline(unsigned& deadline);
  // A fixed page as the whole output.
  void SetOutputText(const char* text);

  RequestApplication& application_;

 private:
  // The action loop works on the request's output and errors as the
  // request's own steps do.
  friend class zaf::ActionRun;

  struct Timer {
    ZoText name;
    unsigned start;
  };

  void WriteVariablesSection(const char* scopeName, const char* heading);
  void FormatCurrent(ZoText& out, ZoText& format, const ZoText& extra, const ZoText& fallback);
  void FreeOrClear(ZoData& buffer, size_t keepLimit);
  // The generator writes the error output into the output buffer.
  void WriteErrorOutputWith(HTMLResultsGenerator& generator);

  // The serving worker thread's facts, or the request's own.
  std::unique_ptr<RequestThread> ownThread_;
  RequestThread* thread_;

  // Request input.
  ZoText attributes_[kRequestAttributeCount];
  ZoText clientAddressCookie_;
  ZoText clientNameCookie_;
  ZoText pathTexts_[kPathTextCount];
  bool headRequest_ = false;
  ZoText incomingUserReference_;
  bool userReferenceGenerated_ = false;
  ArgumentList searchArguments_;
  ArgumentList postArguments_;
  ArgumentList allArguments_;
  ArgumentList postFileNames_;
  ZoText domainName_;
  ZoText announcedFile_;

  // Settings read by this worker's requests; it checks itself against the
  // stores on every read, so it outlives a request.
  variable::SettingMemo settingMemo_;

  // Scope keys.
  ZoText userKeyTemplate_;
  ZoText altUserKeyTemplate_;
  ZoText userReference_;
  // Set while the user-key templates are evaluated: a tag among them that
  // writes a log line, or reads a user-scope variable, asks for the
  // reference again and must not start another evaluation.
  bool evaluatingUserKey_ = false;
  ZoText requestKey_;
  ZoText cookieKey_;
  ZoText applicationKey_;
  ZoText domainKey_;
  ZoText instanceKey_;
  ZoText methodKey_;

  // Execution state.
  ActionState actions_;
  RequestServices services_{*this};
  ActionRunView* actionRun_ = nullptr;
  std::vector<variable::Variable*> heldVariables_;
  // The calling thread's count of failed allocations when the actions began.
  unsigned long allocationFailuresSeen_ = 0;
  std::vector<Timer> timers_;
  uint32_t tempNameCounter_ = 0;
  std::vector<TagNote> metaStack_;
  bool tagNoteFlag_ = false;
  int tagNestingDepth_ = 0;
  int currentEncoding_ = 0;
  bool resultEncoded_ = false;
  bool localScopeWarned_ = false;
  uint32_t cookieMark_ = 0;

  EmailSessions mail_{*this};
  unsigned tagResultFilters_ = 0;

  // Output.
  ZoData output_;
  bool headSent_ = false;
  ZoText statusCode_{"200"};
  ZoText reasonPhrase_{"OK"};
  // The fixed head of a request refused by the server's state; empty for
  // one that ran.
  ZoText refusalHead_;
  ZoText numberChars_[6];

  // Errors and diagnostics.
  std::deque<TError> errors_;
  int debugMode_ = 0;
  bool logToResults_ = false;
  ZoData logLine_;
  ZoData debugRows_;
  ChangedVariableList changedVariables_;

  // Time limit: shared with the server's time-limit check.
  Mutex requestLock_{Mutex::Private};
  uint64_t startTime_ = 0;
  uint8_t timeoutState_ = kTimeoutRunning;
  std::atomic<unsigned> queryTimeoutSeen_{0};
  bool scriptRunning_ = false;
  // After the lock: its watchdog marks the request, and ends first.
  RunningStatement runningStatement_{[this] { MarkTimedOut(); }};

  // JavaScript.
  std::unique_ptr<ScriptEngine> scriptEngine_;
  std::unique_ptr<ScriptContext> scriptContext_;
};

// The request bound to the calling thread; null on threads that are no
// workers.
Request* GetCurrentRequest();
// Binds a request to the calling thread (null unbinds); the worker loop
// does it before its loop.
bool BindCurrentRequest(Request* request);

// Fills an error record from the catalogue entry of code, its detail
// format filled with args; the "Unknown error" record for a missing code.
void FillErrorFromCatalogue(Request* request, int code, TError& error, va_list args);

// The whole content of the file at path; empty for an empty path or a file
// that cannot be opened or read.
void ReadFileText(ZoText& out, const ZoText& path);

}  // namespace quorvel
