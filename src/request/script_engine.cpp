/*
 * Runs JavaScript source in V8 and hands back its value or error as text. V8 starts once for the
 * process; an engine then owns one isolate, the allocator of its array buffers and a watchdog
 * thread, and a context is a persistent handle into that isolate. RunScriptInContext locks the
 * isolate, enters the context, compiles, runs and sorts the end into done, terminated or failed.
 * If V8 or the isolate cannot be made, the isolate stays null and a run fails. A context must go
 * before its engine, because its destructor still locks the engine's isolate.
 */
#include "request/script_engine.h"

#include <libplatform/libplatform.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "system/event_log.h"
#include "system/tick_clock.h"

namespace quorvel {

namespace {

// V8 keeps only the raw pointer it is given, so the platform is held here for the rest of the
// process.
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
  // V8 requires the platform to be set before Initialize.
  v8::V8::InitializePlatform(Platform().get());
  if (!v8::V8::Initialize()) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "JavaScript: V8 cannot be initialised");
    return false;
  }
  return true;
}

// An empty handle, or a value whose conversion to a string throws, leaves out empty.
void ToText(v8::Isolate* isolate, v8::Local<v8::Value> value, ZoText& out) {
  out.Clear();
  if (value.IsEmpty()) return;
  v8::String::Utf8Value text(isolate, value);
  if (*text != nullptr) out.Append(*text, static_cast<size_t>(text.length()));
}

}  // namespace

bool ScriptEngine::InitializeProcess() {
  // The first caller starts V8 while concurrent callers wait. A failure is remembered too, so no
  // later engine tries the start again.
  static const bool started = StartV8();
  return started;
}

ScriptEngine::ScriptEngine() {
  if (!InitializeProcess()) return;
  allocator_ = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator_;
  isolate_ = v8::Isolate::New(params);
  if (isolate_ == nullptr) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "JavaScript: an isolate cannot be made");
  }
}

ScriptEngine::~ScriptEngine() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    stopWatching_ = true;
    armed_ = false;
  }
  // The watchdog is joined before the isolate is disposed, so a callback that terminates the
  // script still finds the isolate alive. The allocator goes last because disposing the isolate
  // can still free array buffers through it.
  watchWake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  if (isolate_ != nullptr) isolate_->Dispose();
  delete allocator_;
}

void ScriptEngine::Arm(unsigned deadline, std::function<void()> onDeadline) {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    deadline_ = deadline;
    onDeadline_ = std::move(onDeadline);
    armed_ = true;
    if (!watchdog_.joinable()) watchdog_ = std::thread([this] { Watch(); });
  }
  watchWake_.notify_all();
}

void ScriptEngine::Disarm() {
  std::lock_guard<std::mutex> lock(watchMutex_);
  armed_ = false;
  onDeadline_ = nullptr;
}

void ScriptEngine::Terminate() {
  // V8 allows this call from another thread without holding the isolate's Locker, which the
  // running script has.
  if (isolate_ != nullptr) isolate_->TerminateExecution();
}

void ScriptEngine::Watch() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  while (!stopWatching_) {
    if (!armed_) {
      watchWake_.wait(lock);
      continue;
    }
    // Tick differences wrap; a deadline already behind is due now.
    const int remaining = static_cast<int>(deadline_ - GetTickCountEx());
    // Deadline 5 at tick 4294967291 leaves 10 ms across the wrap; at tick 8 it gives -3 and is
    // due. After a wait the loop computes this again, since Arm may have moved the deadline or
    // Disarm dropped it.
    if (remaining > 0) {
      watchWake_.wait_for(lock, std::chrono::milliseconds(remaining));
      continue;
    }
    armed_ = false;
    std::function<void()> onDeadline = std::move(onDeadline_);
    onDeadline_ = nullptr;
    // The callback runs without the lock, so it may itself call Arm or Disarm; a deadline set
    // meanwhile is seen in the next round.
    lock.unlock();
    if (onDeadline) onDeadline();
    lock.lock();
  }
}

ScriptContext::ScriptContext(ScriptEngine& engine) : engine_(engine) {
  v8::Isolate* isolate = engine.GetIsolate();
  if (isolate == nullptr) return;
  v8::Locker locker(isolate);
  v8::Isolate::Scope isolateScope(isolate);
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = v8::Context::New(isolate);
  if (!context.IsEmpty()) context_.Reset(isolate, context);
}

ScriptContext::~ScriptContext() {
  v8::Isolate* isolate = engine_.GetIsolate();
  if (isolate == nullptr || context_.IsEmpty()) return;
  // Resetting the persistent handle touches the isolate's heap, so this thread must hold the
  // isolate.
  v8::Locker locker(isolate);
  v8::Isolate::Scope isolateScope(isolate);
  context_.Reset();
}

// The caller must hold the isolate's lock and have a HandleScope open, as the returned handle
// lives in that scope.
v8::Local<v8::Context> ScriptContext::Get() const {
  return context_.Get(engine_.GetIsolate());
}

ScriptOutcome RunScriptInContext(ScriptContext& scriptContext, const ZoText& source,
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
  // Compile and Run both give an empty handle on an exception, so a syntax error and a runtime
  // error reach the same code below.
  if (v8::Script::Compile(context, code).ToLocal(&script) && script->Run(context).ToLocal(&value)) {
    ToText(isolate, value, result);
    return ScriptOutcome::kDone;
  }
  // Tested before the exception is read, because a termination carries no error text; result stays
  // empty.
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

}  // namespace quorvel
