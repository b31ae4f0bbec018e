// The V8 engine of the request's scripts: one isolate per request object,
// created on first use and kept; one context per request, created on first
// use and disposed by the request's reset. A watchdog stops a script that
// runs past its deadline with TerminateExecution.
#include <libplatform/libplatform.h>
#include <v8.h>

#include <memory>

#include "request/request.h"
#include "request/request_error_codes.h"
#include "request/script_engine.h"
#include "request/script_watchdog.h"
#include "system/event_log.h"

namespace quorvel {

namespace {

std::unique_ptr<v8::Platform>& Platform() {
  static std::unique_ptr<v8::Platform> platform;
  return platform;
}

bool StartV8() {
  Platform() = v8::platform::NewDefaultPlatform();
  if (!Platform()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "JavaScript: the V8 platform cannot be made");
    return false;
  }
  v8::V8::InitializePlatform(Platform().get());
  if (!v8::V8::Initialize()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "JavaScript: V8 cannot be initialised");
    return false;
  }
  return true;
}

// Starts V8 for the process (once; later calls only answer).
bool InitializeV8() {
  static const bool started = StartV8();
  return started;
}

void ToText(v8::Isolate* isolate, v8::Local<v8::Value> value, ZoText& out) {
  out.Clear();
  if (value.IsEmpty()) return;
  v8::String::Utf8Value text(isolate, value);
  if (*text != nullptr) out.Append(*text, static_cast<size_t>(text.length()));
}

class V8ScriptEngine : public ScriptEngine {
 public:
  V8ScriptEngine() {
    if (!InitializeV8()) return;
    allocator_.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = allocator_.get();
    isolate_ = v8::Isolate::New(params);
    if (isolate_ == nullptr) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "JavaScript: an isolate cannot be made");
    }
  }
  // Contexts made on the isolate must be gone already.
  ~V8ScriptEngine() override {
    watchdog.Stop();
    if (isolate_ != nullptr) isolate_->Dispose();
  }

  void Terminate() override {
    if (isolate_ != nullptr) isolate_->TerminateExecution();
  }
  // Null when the isolate could not be made.
  v8::Isolate* GetIsolate() const { return isolate_; }

  ScriptWatchdog watchdog;

 private:
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
  v8::Isolate* isolate_ = nullptr;
};

// A persistent handle to a context made with default settings (no
// extensions, the default global template).
class V8ScriptContext : public ScriptContext {
 public:
  explicit V8ScriptContext(V8ScriptEngine& engine) : engine_(engine) {
    v8::Isolate* isolate = engine.GetIsolate();
    if (isolate == nullptr) return;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    if (!context.IsEmpty()) context_.Reset(isolate, context);
  }
  // Enters the isolate to dispose the context.
  ~V8ScriptContext() override {
    v8::Isolate* isolate = engine_.GetIsolate();
    if (isolate == nullptr || context_.IsEmpty()) return;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    context_.Reset();
  }

  bool IsValid() const { return !context_.IsEmpty(); }
  v8::Local<v8::Context> Get() const { return context_.Get(engine_.GetIsolate()); }
  V8ScriptEngine& GetEngine() const { return engine_; }

 private:
  V8ScriptEngine& engine_;
  v8::Global<v8::Context> context_;
};

// How one script run ended.
enum class ScriptOutcome { kDone, kFailed, kTerminated };

// Compiles and runs source in the context; result gets the value as text, or
// the exception's message (with its line) when the script failed.
ScriptOutcome RunScriptInContext(V8ScriptContext& scriptContext, const ZoText& source,
                                 ZoText& result) {
  result.Clear();
  v8::Isolate* isolate = scriptContext.GetEngine().GetIsolate();
  if (isolate == nullptr || !scriptContext.IsValid()) return ScriptOutcome::kFailed;
  v8::Locker locker(isolate);
  v8::Isolate::Scope isolateScope(isolate);
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = scriptContext.Get();
  v8::Context::Scope contextScope(context);
  v8::TryCatch tryCatch(isolate);

  v8::Local<v8::String> code;
  if (!v8::String::NewFromUtf8(isolate, source.GetTextEx(), v8::NewStringType::kNormal,
                               static_cast<int>(source.GetSize()))
           .ToLocal(&code)) {
    result = "The script text is too long.";
    return ScriptOutcome::kFailed;
  }
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> value;
  if (v8::Script::Compile(context, code).ToLocal(&script) && script->Run(context).ToLocal(&value)) {
    ToText(isolate, value, result);
    return ScriptOutcome::kDone;
  }
  if (tryCatch.HasTerminated() || isolate->IsExecutionTerminating()) {
    // The next script of this worker must run again.
    isolate->CancelTerminateExecution();
    return ScriptOutcome::kTerminated;
  }
  ToText(isolate, tryCatch.Exception(), result);
  v8::Local<v8::Message> message = tryCatch.Message();
  if (!message.IsEmpty()) {
    const int line = message->GetLineNumber(context).FromMaybe(0);
    if (line > 0) result.AppendFormat(" (line %d)", line);
  }
  return ScriptOutcome::kFailed;
}

}  // namespace

ScriptEngine* Request::GetScriptEngine() {
  if (!scriptEngine_) {
    auto engine = std::make_unique<V8ScriptEngine>();
    if (engine->GetIsolate() == nullptr) return nullptr;
    MutexLock lock(requestLock_);
    scriptEngine_ = std::move(engine);
  }
  return scriptEngine_.get();
}

ScriptContext* Request::GetScriptContext() {
  if (!scriptContext_) {
    ScriptEngine* engine = GetScriptEngine();
    if (engine == nullptr) return nullptr;
    auto context = std::make_unique<V8ScriptContext>(*static_cast<V8ScriptEngine*>(engine));
    if (!context->IsValid()) return nullptr;
    scriptContext_ = std::move(context);
  }
  return scriptContext_.get();
}

void Request::ReleaseScriptContext() { scriptContext_.reset(); }

// All scripts of one request share its context: the scope is not used.
int Request::RunJavaScript(const ZoText& source, const ZoText& /*scope*/, ZoText& result) {
  result.Clear();
  auto* context = static_cast<V8ScriptContext*>(GetScriptContext());
  if (context == nullptr) {
    AddError(kErrScriptRuntime, nullptr);
    return kErrScriptRuntime;
  }
  ThrowIfTimedOut();
  V8ScriptEngine& engine = context->GetEngine();
  unsigned deadline = 0;
  if (GetScriptDeadline(deadline)) engine.watchdog.Arm(deadline, [this] { MarkTimedOut(); });
  {
    MutexLock lock(requestLock_);
    scriptRunning_ = true;
    if (timeoutState_ == kTimeoutRunning) {
      // A stop that came too late for the previous script must not hit this one.
      engine.GetIsolate()->CancelTerminateExecution();
    } else {
      // Marked between the check above and now: the mark found no script
      // to stop, so this one stops at once.
      engine.Terminate();
    }
  }
  const ScriptOutcome outcome = RunScriptInContext(*context, source, result);
  {
    MutexLock lock(requestLock_);
    scriptRunning_ = false;
  }
  engine.watchdog.Disarm();
  switch (outcome) {
    case ScriptOutcome::kDone:
      return 0;
    case ScriptOutcome::kTerminated:
      result.Clear();
      ThrowIfTimedOut();
      // Stopped for no time-out of ours (cannot happen in normal work).
      AddError(kErrScriptTimeout, nullptr);
      return kErrScriptTimeout;
    case ScriptOutcome::kFailed:
      break;
  }
  AddError(kErrorClassJavaScript, kErrScriptNotEvaluated, 0,
           "The specified script cannot be evaluated", result.GetTextEx());
  return kErrScriptNotEvaluated;
}

}  // namespace quorvel
