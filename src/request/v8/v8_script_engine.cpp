// The V8 engine of the request's scripts: one isolate per request object,
// created on first use and kept; one context per request, created on first
// use and disposed by the request's reset. A watchdog stops a script that
// runs past its deadline with TerminateExecution; the isolate's heap limit
// (scriptHeapLimit, its heap and its array buffers) stops one that takes
// too much memory, and that isolate is then given up.
#include <libplatform/libplatform.h>
#include <v8.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "request/request.h"
#include "request/request_error_codes.h"
#include "request/script_engine.h"
#include "request/script_heap_limit.h"
#include "request/script_text.h"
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

// A value as page text in the page's charset.
void ToText(v8::Isolate* isolate, v8::Local<v8::Value> value, PageCharset charset, ZoText& out) {
  out.Clear();
  if (value.IsEmpty()) return;
  v8::Local<v8::String> text;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return;
  std::u16string units(static_cast<size_t>(text->Length()), u'\0');
  text->Write(isolate, reinterpret_cast<uint16_t*>(units.data()), 0, -1, v8::String::NO_NULL_TERMINATION);
  Utf16ToPageText(units.data(), units.size(), charset, out);
}

class V8ScriptEngine : public ScriptEngine {
 public:
  explicit V8ScriptEngine(size_t heapLimit)
      : heapLimit_(heapLimit), allocator_(v8::ArrayBuffer::Allocator::NewDefaultAllocator()) {
    if (!InitializeV8()) return;
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = allocator_.get();
    // V8 collects ever more often as its heap nears its own limit: that
    // lies well past ours, which is checked after each collection.
    params.constraints.ConfigureDefaultsFromHeapSize(0, 2 * heapLimit);
    isolate_ = v8::Isolate::New(params);
    if (isolate_ == nullptr) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "JavaScript: an isolate cannot be made");
      return;
    }
    isolate_->AddGCEpilogueCallback(&V8ScriptEngine::AfterCollection, this);
    isolate_->AddNearHeapLimitCallback(&V8ScriptEngine::NearHeapLimit, this);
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
  size_t GetHeapLimit() const { return heapLimit_; }
  // Whether the heap reached its limit since the last call.
  bool TakeOutOfMemory() { return outOfMemory_.exchange(false); }

  ScriptWatchdog watchdog;

 private:
  void StopForMemory() {
    outOfMemory_ = true;
    isolate_->TerminateExecution();
  }
  // After each full collection, on the script's thread: what it kept is
  // what the scripts hold (a young-generation one leaves the old one's
  // garbage counted), with the array buffers' memory, which makes V8
  // collect as it grows.
  static void AfterCollection(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags /*flags*/, void* data) {
    if ((type & v8::kGCTypeMarkSweepCompact) == 0) return;
    auto* engine = static_cast<V8ScriptEngine*>(data);
    v8::HeapStatistics statistics;
    isolate->GetHeapStatistics(&statistics);
    if (statistics.used_heap_size() + statistics.external_memory() > engine->heapLimit_) engine->StopForMemory();
  }
  // Called by V8 when its heap cannot grow within V8's own limit (one
  // allocation too large for the check above): the script is stopped, and
  // V8 is given room to unwind it (past that room it would end the process).
  static size_t NearHeapLimit(void* data, size_t currentLimit, size_t /*initialLimit*/) {
    auto* engine = static_cast<V8ScriptEngine*>(data);
    engine->StopForMemory();
    return currentLimit + std::max(engine->heapLimit_, size_t{64} << 20);
  }

  const size_t heapLimit_;
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
  v8::Isolate* isolate_ = nullptr;
  std::atomic<bool> outOfMemory_{false};
};

// A persistent handle to a context made with default settings (no
// extensions, the default global template), with a microtask queue of its
// own: promise jobs are run after each script, and those a stopped script
// left end with the context.
class V8ScriptContext : public ScriptContext {
 public:
  explicit V8ScriptContext(V8ScriptEngine& engine) : engine_(engine) {
    v8::Isolate* isolate = engine.GetIsolate();
    if (isolate == nullptr) return;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope handles(isolate);
    microtasks_ = v8::MicrotaskQueue::New(isolate, v8::MicrotasksPolicy::kExplicit);
    v8::Local<v8::Context> context =
        v8::Context::New(isolate, nullptr, {}, {}, v8::DeserializeInternalFieldsCallback(), microtasks_.get());
    if (!context.IsEmpty()) context_.Reset(isolate, context);
  }
  // Enters the isolate to dispose the context, before its queue.
  ~V8ScriptContext() override {
    v8::Isolate* isolate = engine_.GetIsolate();
    if (isolate == nullptr || context_.IsEmpty()) return;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    context_.Reset();
    microtasks_.reset();
  }

  bool IsValid() const { return !context_.IsEmpty(); }
  v8::Local<v8::Context> Get() const { return context_.Get(engine_.GetIsolate()); }
  V8ScriptEngine& GetEngine() const { return engine_; }
  v8::MicrotaskQueue& Microtasks() const { return *microtasks_; }

 private:
  V8ScriptEngine& engine_;
  std::unique_ptr<v8::MicrotaskQueue> microtasks_;
  v8::Global<v8::Context> context_;
};

// How one script run ended.
enum class ScriptOutcome { kDone, kFailed, kTerminated, kOutOfMemory };

// Compiles and runs source in the context, then its promise jobs; result
// gets the value as text, or the exception's message (with its line) when
// the script failed.
ScriptOutcome RunScriptInContext(V8ScriptContext& scriptContext, const ZoText& source, PageCharset charset,
                                 ZoText& result) {
  result.Clear();
  V8ScriptEngine& engine = scriptContext.GetEngine();
  v8::Isolate* isolate = engine.GetIsolate();
  if (isolate == nullptr || !scriptContext.IsValid()) return ScriptOutcome::kFailed;
  v8::Locker locker(isolate);
  v8::Isolate::Scope isolateScope(isolate);
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = scriptContext.Get();
  v8::Context::Scope contextScope(context);
  v8::TryCatch tryCatch(isolate);
  engine.TakeOutOfMemory();

  const std::u16string text = PageTextToUtf16(source.GetTextEx(), source.GetUsableDataSize(), charset);
  v8::Local<v8::String> code;
  if (text.size() > static_cast<size_t>(v8::String::kMaxLength) ||
      !v8::String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(text.data()),
                                  v8::NewStringType::kNormal, static_cast<int>(text.size()))
           .ToLocal(&code)) {
    result = "The script text is too long.";
    return ScriptOutcome::kFailed;
  }
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> value;
  const bool ran = v8::Script::Compile(context, code).ToLocal(&script) && script->Run(context).ToLocal(&value);
  // The jobs of the promises the script made run now, within the request
  // and its time limit.
  if (!isolate->IsExecutionTerminating()) scriptContext.Microtasks().PerformCheckpoint(isolate);
  if (engine.TakeOutOfMemory()) {
    isolate->CancelTerminateExecution();
    return ScriptOutcome::kOutOfMemory;
  }
  if (tryCatch.HasTerminated() || isolate->IsExecutionTerminating()) {
    // The next script of this worker must run again.
    isolate->CancelTerminateExecution();
    return ScriptOutcome::kTerminated;
  }
  if (ran) {
    ToText(isolate, value, charset, result);
    return ScriptOutcome::kDone;
  }
  ToText(isolate, tryCatch.Exception(), charset, result);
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
    auto engine = std::make_unique<V8ScriptEngine>(ReadScriptHeapLimit(*this));
    if (engine->GetIsolate() == nullptr) return nullptr;
    MutexLock lock(requestLock_);
    scriptEngine_ = std::move(engine);
  }
  return scriptEngine_.get();
}

ScriptContext* Request::GetScriptContext() {
  if (!scriptContext_) {
    // The heap limit is the isolate's: a changed setting takes a new one.
    if (scriptEngine_ && static_cast<V8ScriptEngine*>(scriptEngine_.get())->GetHeapLimit() != ReadScriptHeapLimit(*this))
      ReleaseScriptEngine();
    ScriptEngine* engine = GetScriptEngine();
    if (engine == nullptr) return nullptr;
    auto context = std::make_unique<V8ScriptContext>(*static_cast<V8ScriptEngine*>(engine));
    if (!context->IsValid()) return nullptr;
    scriptContext_ = std::move(context);
  }
  return scriptContext_.get();
}

void Request::ReleaseScriptContext() { scriptContext_.reset(); }

void Request::ReleaseScriptEngine() {
  scriptContext_.reset();
  std::unique_ptr<ScriptEngine> engine;
  {
    MutexLock lock(requestLock_);
    engine = std::move(scriptEngine_);
  }
  // Outside the lock: the engine's watchdog may be waiting for it.
}

// All scripts of one request share its context: the scope is not used.
int Request::RunJavaScript(const ZoText& source, const ZoText& /*scope*/, ZoText& result) {
  result.Clear();
  auto* context = static_cast<V8ScriptContext*>(GetScriptContext());
  if (context == nullptr) {
    AddError(kErrScriptRuntime, nullptr);
    return kErrScriptRuntime;
  }
  ThrowIfTimedOut();
  const PageCharset charset = GetPageCharset();
  V8ScriptEngine& engine = context->GetEngine();
  ScriptOutcome outcome;
  {
    // The isolate stays locked from before the stop is looked at until the
    // script has ended: taking the lock afresh clears a stop asked while no
    // thread held it, and the script would then run on unstopped. The lock
    // ends before an isolate that ran out of memory is released below.
    v8::Locker locker(engine.GetIsolate());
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
    outcome = RunScriptInContext(*context, source, charset, result);
    {
      MutexLock lock(requestLock_);
      scriptRunning_ = false;
    }
  }
  engine.watchdog.Disarm();
  switch (outcome) {
    case ScriptOutcome::kDone:
      return 0;
    case ScriptOutcome::kOutOfMemory: {
      result.Clear();
      const size_t limit = engine.GetHeapLimit();
      // Its heap is full of what the script left: later scripts get a
      // new isolate and context.
      ReleaseScriptEngine();
      RecordScriptOutOfMemory(*this, limit);
      return kErrScriptNotEvaluated;
    }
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
