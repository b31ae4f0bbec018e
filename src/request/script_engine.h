#pragma once
// The JavaScript engine of a worker: one V8 isolate per request object,
// created on first use and kept; one context per request, created on first
// use and disposed by the request's reset. A watchdog stops a script that
// runs past its deadline with TerminateExecution.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <v8.h>

#include "string/zo_text.h"

namespace quorvel {

class ScriptEngine {
 public:
  // Starts V8 for the process (once; later calls only answer); false when
  // it cannot be started.
  static bool InitializeProcess();

  ScriptEngine();
  // Stops the watchdog and disposes the isolate; contexts made on it must be
  // gone already.
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Null when the isolate could not be made.
  v8::Isolate* GetIsolate() const { return isolate_; }

  // Calls onDeadline (on the watchdog's thread) once the tick count passes
  // deadline, unless Disarm comes first. One deadline at a time.
  void Arm(unsigned deadline, std::function<void()> onDeadline);
  void Disarm();
  // Stops the script running in the isolate; any thread may call it.
  void Terminate();

 private:
  void Watch();

  v8::ArrayBuffer::Allocator* allocator_ = nullptr;
  v8::Isolate* isolate_ = nullptr;

  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  std::thread watchdog_;
  bool armed_ = false;
  bool stopWatching_ = false;
  unsigned deadline_ = 0;
  std::function<void()> onDeadline_;
};

// The holder of a request's context: a persistent handle to a context made
// with default settings (no extensions, the default global template).
class ScriptContext {
 public:
  explicit ScriptContext(ScriptEngine& engine);
  // Enters the isolate to dispose the context.
  ~ScriptContext();
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  bool IsValid() const { return !context_.IsEmpty(); }
  // The context as a local handle of the current handle scope.
  v8::Local<v8::Context> Get() const;
  ScriptEngine& GetEngine() const { return engine_; }

 private:
  ScriptEngine& engine_;
  v8::Global<v8::Context> context_;
};

// How one script run ended.
enum class ScriptOutcome { kDone, kFailed, kTerminated };

// Compiles and runs source in the context; result gets the value as text, or
// the exception's message (with its line) when the script failed.
ScriptOutcome RunScriptInContext(ScriptContext& context, const ZoText& source, ZoText& result);

}  // namespace quorvel
