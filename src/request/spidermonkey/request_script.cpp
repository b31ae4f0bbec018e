// The request's scripts on SpiderMonkey: contexts come from the process's
// pool, a scope other than the immediate one keeps its context in the
// variable "__javaScriptContext", and the request's time limit interrupts
// a script.
#include <memory>

#include "request/request.h"
#include "request/request_error.h"
#include "request/request_error_codes.h"
#include "request/script_engine.h"
#include "request/script_heap_limit.h"
#include "request/script_text.h"
#include "request/script_watchdog.h"
#include "request/spidermonkey/js_binding.h"
#include "request/spidermonkey/js_context_variable.h"
#include "request/spidermonkey/js_host.h"
#include "request/spidermonkey/js_runtime.h"
#include "resource/error_codes.h"
#include "string/ascii_compare.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

class SpiderMonkeyScriptEngine : public ScriptEngine {
 public:
  ~SpiderMonkeyScriptEngine() override { watchdog.Stop(); }

  // Guarded by the request's lock, as MarkTimedOut calls Terminate under it.
  void Terminate() override {
    if (running != nullptr) running->RequestInterrupt();
  }

  ScriptWatchdog watchdog;
  JavaScriptRuntime* running = nullptr;
};

bool IsImmediateScope(const ZoText& scope) {
  return _stricmp(scope.GetTextEx(), "immed") == 0 ||
         _stricmp(scope.GetTextEx(), "immediate") == 0;
}

}  // namespace

ScriptEngine* Request::GetScriptEngine() {
  if (!scriptEngine_) {
    auto engine = std::make_unique<SpiderMonkeyScriptEngine>();
    MutexLock lock(requestLock_);
    scriptEngine_ = std::move(engine);
  }
  return scriptEngine_.get();
}

// Contexts belong to scopes and the pool here, not to the request.
ScriptContext* Request::GetScriptContext() { return nullptr; }

void Request::ReleaseScriptContext() { scriptContext_.reset(); }

int Request::RunJavaScript(const ZoText& script, const ZoText& scope, ZoText& output) {
  if (script.GetUsableDataSize() == 0) return 0;
  output.Clear();
  JavaScriptContextPool& pool = JavaScriptContextPool::Get();
  const bool immediate = IsImmediateScope(scope);
  JavaScriptContext* context = nullptr;
  bool fromPool = false;
  bool storeAfter = false;
  bool discardAfter = false;
  if (immediate) {
    context = pool.Take(false, &fromPool);
  } else {
    VariableStoreService* service = GetVariableService();
    if (service == nullptr) {
      AddError(kErrScriptRuntime, nullptr);
      return kErrScriptRuntime;
    }
    ZoText name(kScriptContextVariable);
    ZoText lookupScope(scope);
    variable::Variable* found = nullptr;
    unsigned scopeId = 0;
    const int status = service->LookupVariable(this, name, lookupScope, &found, nullptr, &scopeId);
    JavaScriptContext* kept =
        found != nullptr && found->GetType() == variable::kKindScriptContext
            ? static_cast<variable::JavaScriptCtxVariable*>(found)->GetContext()
            : nullptr;
    if (status == 0 && kept != nullptr && kept->runtime != nullptr) {
      HoldVariable(found);
      context = kept;
      pool.Begin(context);
    } else if (status == 0 || status == kErrNotFound) {
      ReleaseVariable(found);
      // A scope starts with globals of its own, never an idle context's.
      context = pool.Take(true, &fromPool);
      // The system scope keeps configuration settings only: its scripts
      // run on a context of their own that ends with them.
      storeAfter = scopeId != SCOPE_SYSTEM;
      discardAfter = !storeAfter;
    } else {
      ReleaseVariable(found);
      AddError(kErrScriptRuntime, nullptr);
      return status;
    }
  }
  if (context == nullptr) {
    AddError(kErrScriptRuntime, nullptr);
    return kErrScriptRuntime;
  }
  if (context->runtime->IsOwnThread()) {
    // A script started from inside a script of the same runtime would wait
    // for itself.
    pool.Finish(context);
    if (immediate) {
      pool.GiveBack(context);
    } else if (storeAfter || discardAfter) {
      pool.Discard(context);
    }
    AddError(kErrScriptRuntime, nullptr);
    return kErrScriptRuntime;
  }

  auto* engine = static_cast<SpiderMonkeyScriptEngine*>(GetScriptEngine());
  unsigned deadline = 0;
  if (GetScriptDeadline(deadline)) engine->watchdog.Arm(deadline, [this] { MarkTimedOut(); });
  {
    MutexLock lock(requestLock_);
    scriptRunning_ = true;
    engine->running = context->runtime;
  }
  int result = kErrScriptNotEvaluated;
  ScriptRun run;
  run.charset = GetPageCharset();
  run.heapLimit = ReadScriptHeapLimit(*this);
  run.collect = fromPool;
  Request* self = this;
  context->runtime->Run([&](JSContext*) {
    // The variable layer finds the request of its thread.
    Request* previous = GetCurrentRequest();
    BindCurrentRequest(self);
    result = JavaScriptEvaluate(self, context, script, output, run);
    BindCurrentRequest(previous);
  });
  {
    MutexLock lock(requestLock_);
    scriptRunning_ = false;
    engine->running = nullptr;
  }
  engine->watchdog.Disarm();
  pool.Finish(context);

  if (run.outOfMemory) {
    // Its globals hold what the script made: they go, and the memory with
    // them, so that later scripts find the runtime as before.
    pool.Retire(context, !immediate && !storeAfter && !discardAfter);
  } else if (immediate) {
    pool.GiveBack(context);
  } else if (discardAfter) {
    pool.Discard(context);
  } else if (storeAfter) {
    VariableStoreService* service = GetVariableService();
    ZoText name(kScriptContextVariable);
    ZoText storeScope(scope);
    variable::JavaScriptCtxVariable temporary(name.GetTextEx(), scope.GetTextEx(), nullptr, context);
    temporary.SetReleaseCallback(&variable::ReleaseJavaScriptContext);
    const uint32_t flags = variable::kFlagReadOnly | variable::kFlagTransient;
    temporary.SetFlags(flags);
    variable::Variable* stored = nullptr;
    const int status = service->StoreVariable(this, name, storeScope, &temporary, &stored, &flags);
    if (status == 0) {
      if (stored != nullptr) HoldVariable(stored);
    } else {
      // The scope cannot keep it (system scope, say).
      ReleaseVariable(stored);
      pool.Discard(context);
    }
  }

  if (run.stopped) {
    // -15 is recorded; the time limit ends the request as it ends any other.
    output.Clear();
    ThrowTimeout();
  }
  if (run.outOfMemory) {
    RecordScriptOutOfMemory(*this, run.heapLimit);
    return kErrScriptNotEvaluated;
  }
  if (result != 0) {
    AddError(kErrorClassJavaScript, kErrScriptNotEvaluated, 0,
             "The specified script cannot be evaluated", nullptr);
  }
  return result;
}

}  // namespace quorvel
