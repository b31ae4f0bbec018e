/*
 * Runs JavaScript work on dedicated threads, one mozjs context per thread, and lends out global
 * objects from a pool. Work travels as jobs: Run or Post queues a function under the runtime's
 * mutex, the loop in Main takes it out and calls it unlocked, and Run blocks until it has ended.
 * The pool's mutex guards the idle list, the live set, the runtimes and their busy counts. A
 * borrower pairs Take or Begin with Finish, and only then gives the context back, discards or
 * retires it. Shutdown closes the pool, empties the live globals on their threads, and ends the
 * engine last.
 */
#include "request/spidermonkey/js_runtime.h"

#include "request/spidermonkey/js_binding.h"

#include <js/CallAndConstruct.h>
#include <js/GlobalObject.h>
#include <js/MemoryCallbacks.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Realm.h>
#include <js/Object.h>
#include <js/Stack.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "system/event_log.h"

namespace quorvel {

namespace {

// More idle contexts than this are destroyed when given back (the test is
// made before the insertion, so 51 stay).
constexpr size_t kMaxIdleBeforeInsert = 50;
// How often a running script's memory is looked at.
constexpr auto kTickInterval = std::chrono::milliseconds(50);
// Runtimes are added only while every one of them runs a script, so their
// number follows the scripts running at once; this bounds it.
constexpr size_t kMaxRuntimes = 64;
// The native stack a script may use on a runtime thread (whose stack is the
// process's default of 8 MB or more).
constexpr size_t kNativeStackQuota = 1024 * 1024;

// The one reserved slot, index 0, holds the request pointer. The address of this object is the
// class's identity for IsUserRoot, so there must be a single instance.
const JSClass kUserRootClass = {"UserRoot", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1),
                                &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

}  // namespace

bool IsUserRoot(JSObject* object) { return JS::GetClass(object) == &kUserRootClass; }

// Null is stored as undefined, which is also what a new global's slot holds, so GetScriptRequest
// returns null both before the first call and after a reset.
void SetScriptRequest(JSObject* object, void* request) {
  JS::SetReservedSlot(object, 0,
                      request != nullptr ? JS::PrivateValue(request) : JS::UndefinedValue());
}

void* GetScriptRequest(JSObject* object) {
  const JS::Value value = JS::GetReservedSlot(object, 0);
  return value.isUndefined() ? nullptr : value.toPrivate();
}

JSObject* NewUserRoot(JSContext* cx) {
  JS::RealmOptions options;
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kUserRootClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (global == nullptr) return nullptr;
  // InitRealmStandardClasses works on the current realm, so the new global's realm has to be
  // entered first.
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) return nullptr;
  return global;
}

// ---- ScriptJobQueue ----

// What saveJobQueue took aside, put back when it goes.
class ScriptJobQueue::Saved : public JS::JobQueue::SavedJobQueue {
 public:
  // The explicit clear matters: a moved-from deque is valid but not guaranteed to be empty.
  explicit Saved(ScriptJobQueue& queue) : queue_(queue), jobs_(std::move(queue.jobs_)) { queue.jobs_.clear(); }
  // The assignment replaces the queue's content, so a job still queued at this moment is dropped.
  ~Saved() override { queue_.jobs_ = std::move(jobs_); }

 private:
  ScriptJobQueue& queue_;
  std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
};

JSObject* ScriptJobQueue::getIncumbentGlobal(JSContext* cx) { return JS::CurrentGlobalOrNull(cx); }

// The queue lives on the heap, where the collector does not look, so each job is held by a
// persistent root. bad_alloc is turned into a reported error and false, as a C++ exception must
// not unwind through the engine.
bool ScriptJobQueue::enqueuePromiseJob(JSContext* cx, JS::HandleObject /*promise*/, JS::HandleObject job,
                                       JS::HandleObject /*allocationSite*/, JS::HandleObject /*incumbentGlobal*/) {
  try {
    jobs_.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
  } catch (const std::bad_alloc&) {
    JS_ReportOutOfMemory(cx);
    return false;
  }
  return true;
}

void ScriptJobQueue::runJobs(JSContext* cx) {
  JS::RootedObject job(cx);
  JS::RootedValue ignored(cx);
  while (TakeNext(&job)) {
    // A job may come from a different global than the previous one, so its own realm is entered
    // for each call.
    JSAutoRealm realm(cx, job);
    // A failed call without a pending exception means the script was terminated, not that it
    // threw; the remaining jobs are then dropped instead of run.
    if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) {
      if (!JS_IsExceptionPending(cx)) {
        Clear();  // stopped
        return;
      }
      // The debugger's own jobs: nobody is there to be told.
      JS_ClearPendingException(cx);
    }
  }
}

// The cast relies on Main having stored a ScriptJobQueue pointer as the context's private data;
// nothing else may be put there.
ScriptJobQueue* ScriptJobQueue::Of(JSContext* cx) { return static_cast<ScriptJobQueue*>(JS_GetContextPrivate(cx)); }

// The job is copied into the caller's rooted handle before pop_front destroys its persistent root,
// so it is never left unrooted in between.
bool ScriptJobQueue::TakeNext(JS::MutableHandleObject job) {
  if (jobs_.empty()) return false;
  job.set(*jobs_.front());
  jobs_.pop_front();
  return true;
}

js::UniquePtr<JS::JobQueue::SavedJobQueue> ScriptJobQueue::saveJobQueue(JSContext* cx) {
  auto saved = js::MakeUnique<Saved>(*this);
  if (!saved) JS_ReportOutOfMemory(cx);
  return saved;
}

// ---- JavaScriptRuntime ----

std::unique_ptr<JavaScriptRuntime> JavaScriptRuntime::Start() {
  std::unique_ptr<JavaScriptRuntime> runtime(new JavaScriptRuntime());
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  try {
    // The thread borrows the local promise by reference, so Start has to wait for the answer
    // before it returns.
    runtime->thread_ = std::thread([r = runtime.get(), &started] { r->Main(&started); });
  } catch (const std::system_error& error) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "JavaScript: no thread can be started for a runtime (%s)", error.what());
    return nullptr;
  }
  if (!result.get()) {
    runtime->thread_.join();
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "JavaScript: a SpiderMonkey context cannot be made (out of memory?)");
    return nullptr;
  }
  return runtime;
}

JavaScriptRuntime::~JavaScriptRuntime() {
  {
    // stop_ changes under the mutex so that the loop in Main cannot test its condition, miss the
    // change and then sleep through the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void JavaScriptRuntime::Main(std::promise<bool>* started) {
  // Outlives the context, which only borrows it.
  ScriptJobQueue jobs;
  JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
  if (cx == nullptr) {
    started->set_value(false);
    return;
  }
  JS_SetNativeStackQuota(cx, kNativeStackQuota);
  // The self-hosted code must be in place before the first global is made on this context.
  if (!JS::InitSelfHostedCode(cx) || !JS_AddInterruptCallback(cx, &JavaScriptInterruptCallback)) {
    JS_DestroyContext(cx);
    started->set_value(false);
    return;
  }
  JS::SetJobQueue(cx, &jobs);
  JS_SetContextPrivate(cx, &jobs);
  JS_SetGCCallback(cx, &JavaScriptCollectionCallback, nullptr);
  JS::SetOutOfMemoryCallback(cx, &JavaScriptOutOfMemoryCallback, nullptr);
  {
    // Published before the start is announced, so RequestInterrupt finds the context as soon as
    // Start has returned.
    std::lock_guard<std::mutex> lock(mutex_);
    context_ = cx;
  }
  started->set_value(true);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Stopping does not skip queued work: with stop_ set and two jobs waiting, both run, and the
    // third pass finds the queue empty and leaves.
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) break;  // stopping, nothing left to run
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs unlocked; otherwise Post and RequestInterrupt would block until the script had
    // ended, and no interrupt could reach it.
    lock.unlock();
    try {
      job(cx);
    } catch (const std::exception& error) {
      // A job that could not finish (out of memory): its waiter goes on.
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "JavaScript: a runtime job failed (%s)",
                        error.what());
    }
    lock.lock();
  }
  // Cleared under the mutex before the context is destroyed, so a late RequestInterrupt sees null
  // instead of a dead context.
  context_ = nullptr;
  lock.unlock();
  // The queued jobs are persistent roots of this context and must be gone before it is destroyed.
  jobs.Clear();
  JS_DestroyContext(cx);
}

// The job and the signalling objects stay on the caller's stack and are used by reference, which
// holds because Run does not return before done is set. If the job throws, Main logs it and the
// caller is not told.
void JavaScriptRuntime::Run(const Job& job) {
  std::mutex doneMutex;
  std::condition_variable doneWake;
  bool done = false;
  Post([&](JSContext* cx) {
    // The waiter is woken however the job ends.
    struct Signal {
      std::mutex& mutex;
      std::condition_variable& wake;
      bool& done;
      // Notifying while the lock is held keeps the waiter from returning, and so destroying the
      // mutex and condition variable, before notify_all is through.
      ~Signal() {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        wake.notify_all();
      }
    } signal{doneMutex, doneWake, done};
    job(cx);
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneWake.wait(lock, [&] { return done; });
}

void JavaScriptRuntime::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

// Before the context exists and after it has ended this does nothing. Tick calls it with the
// pool's mutex held, so code holding a runtime's mutex must not take the pool's.
void JavaScriptRuntime::RequestInterrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (context_ != nullptr) JS_RequestInterruptCallback(context_);
}

// ---- JavaScriptContextPool ----

JavaScriptContextPool& JavaScriptContextPool::Get() {
  // Never deleted: contexts kept in variables may be given back during the
  // exit, after the shutdown below; they then find the pool closed.
  static JavaScriptContextPool* pool = [] {
    auto* made = new JavaScriptContextPool();
    std::atexit([] { Get().Shutdown(); });
    return made;
  }();
  return *pool;
}

// If the engine cannot be initialised the pool still exists, but started_ stays false and Take
// returns null each time.
JavaScriptContextPool::JavaScriptContextPool() {
  started_ = JS_Init();
  if (!started_) ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "JavaScript: SpiderMonkey cannot be initialised");
}

void JavaScriptContextPool::Shutdown() {
  std::vector<std::unique_ptr<JavaScriptRuntime>> runtimes;
  std::set<JavaScriptContext*> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Both collections are moved to locals so that the slow work below runs without the pool's
    // mutex.
    runtimes.swap(runtimes_);
    live.swap(live_);
  }
  tickerWake_.notify_all();
  // Joined with the mutex released, because Tick needs it to wake up and see closed_.
  if (ticker_.joinable()) ticker_.join();
  // Every global goes on its own thread; records still held by variables
  // stay, empty, until those give them back.
  for (auto& runtime : runtimes) {
    runtime->Run([&live, r = runtime.get()](JSContext*) {
      for (JavaScriptContext* context : live) {
        if (context->runtime != r) continue;
        context->global.reset();
        context->context = nullptr;
        context->runtime = nullptr;
      }
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // These records were emptied above, so deleting them here unroots nothing and may happen on
    // this thread.
    for (JavaScriptContext* context : idle_) delete context;
    idle_.clear();
  }
  // Joins the runtime threads, each destroying its mozjs context; JS_ShutDown requires that none
  // is left.
  runtimes.clear();
  if (started_) JS_ShutDown();
}

// The caller holds the pool's mutex. An idle runtime wins, then a new one, then the least loaded:
// at the limit, busy counts 2, 1, 3 give the second. If a start fails the least loaded is used
// too, so null means that there is no runtime at all.
JavaScriptRuntime* JavaScriptContextPool::PickRuntime() {
  JavaScriptRuntime* least = nullptr;
  for (auto& runtime : runtimes_) {
    if (runtime->busy == 0) return runtime.get();
    if (least == nullptr || runtime->busy < least->busy) least = runtime.get();
  }
  if (runtimes_.size() < kMaxRuntimes) {
    if (std::unique_ptr<JavaScriptRuntime> made = JavaScriptRuntime::Start()) {
      runtimes_.push_back(std::move(made));
      // Started with the first runtime; if that fails, the next runtime added tries again.
      if (!ticker_.joinable()) {
        try {
          ticker_ = std::thread([this] { Tick(); });
        } catch (const std::system_error& error) {
          // Memory is still looked at after each collection.
          ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                            "JavaScript: no thread can be started to watch the scripts' memory (%s)", error.what());
        }
      }
      return runtimes_.back().get();
    }
  }
  return least;
}

void JavaScriptContextPool::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closed_) {
    // The wait releases the pool's mutex. After Shutdown has closed the pool runtimes_ is empty,
    // so the pass below does nothing and the loop ends.
    tickerWake_.wait_for(lock, kTickInterval);
    for (auto& runtime : runtimes_) {
      if (runtime->busy != 0) runtime->RequestInterrupt();
    }
  }
}

// Called without the pool's mutex, since it waits for the runtime's thread, which may first have
// to finish another script.
JavaScriptContext* JavaScriptContextPool::MakeContext(JavaScriptRuntime* runtime) {
  auto context = std::make_unique<JavaScriptContext>();
  context->runtime = runtime;
  runtime->Run([&context](JSContext* cx) {
    JSObject* global = NewUserRoot(cx);
    if (global == nullptr) {
      // The mozjs context is shared by later jobs, so a pending exception must not be left behind
      // for them.
      JS_ClearPendingException(cx);
      return;
    }
    context->context = cx;
    context->global = std::make_unique<JS::PersistentRootedObject>(cx, global);
  });
  if (!context->global) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "JavaScript: a global object cannot be made (out of memory?)");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Shutdown reaches globals through this set, so each context must be in it while it has one.
  live_.insert(context.get());
  return context.release();
}

JavaScriptContext* JavaScriptContextPool::Take(bool fresh, bool* fromPool) {
  *fromPool = false;
  JavaScriptRuntime* runtime = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !started_) return nullptr;
    // The search starts at the front, where GiveBack inserts, so the most recently used context on
    // an idle runtime is taken.
    for (auto it = idle_.begin(); !fresh && it != idle_.end(); ++it) {
      if ((*it)->runtime->busy != 0) continue;
      JavaScriptContext* context = *it;
      idle_.erase(it);
      ++context->runtime->busy;
      *fromPool = true;
      return context;
    }
    runtime = PickRuntime();
    if (!fresh && (runtime == nullptr || runtime->busy != 0) && !idle_.empty()) {
      // Every runtime is busy and no more may start: the most recent idle
      // context waits for its runtime rather than a new one being made.
      JavaScriptContext* context = idle_.front();
      idle_.pop_front();
      ++context->runtime->busy;
      *fromPool = true;
      return context;
    }
    if (runtime == nullptr) return nullptr;
    // Counted before the mutex is released, so that another Take does not see this runtime as idle
    // while the global is being made; undone below if that fails.
    ++runtime->busy;
  }
  JavaScriptContext* context = MakeContext(runtime);
  if (context == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    --runtime->busy;
  }
  return context;
}

void JavaScriptContextPool::Begin(JavaScriptContext* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (context->runtime != nullptr) ++context->runtime->busy;
}

// Must come before Retire, which clears the record's runtime: the count would then stay raised and
// the runtime would look busy for good.
void JavaScriptContextPool::Finish(JavaScriptContext* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (context->runtime != nullptr) --context->runtime->busy;
}

void JavaScriptContextPool::GiveBack(JavaScriptContext* context) {
  if (context == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || context->runtime == nullptr) {
      // Its global went with the shutdown.
      live_.erase(context);
      delete context;
      return;
    }
    if (idle_.size() <= kMaxIdleBeforeInsert) {
      // The context stays in live_ while idle, so that Shutdown can still empty it.
      idle_.push_front(context);
      return;
    }
    live_.erase(context);
  }
  Destroy(context);
}

void JavaScriptContextPool::Discard(JavaScriptContext* context) {
  if (context == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(context);
    if (closed_ || context->runtime == nullptr) {
      delete context;
      return;
    }
  }
  Destroy(context);
}

void JavaScriptContextPool::Retire(JavaScriptContext* context, bool heldByVariable) {
  if (context == nullptr) return;
  JavaScriptRuntime* runtime = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(context);
    runtime = closed_ ? nullptr : context->runtime;
    // From here on the record counts as empty: a later GiveBack or Discard just deletes it, and
    // RunJavaScript makes a new context for the scope.
    context->runtime = nullptr;
  }
  if (runtime != nullptr) {
    // Run, not Post: the memory is back when Retire returns, and the record can be deleted below
    // without the job still using it.
    runtime->Run([context](JSContext* cx) {
      context->global.reset();
      context->context = nullptr;
      JavaScriptCollectAll(cx);
    });
  }
  if (!heldByVariable) delete context;
}

void JavaScriptContextPool::Destroy(JavaScriptContext* context) {
  // The global is unrooted on its own thread; nobody waits for it.
  context->runtime->Post([context](JSContext*) { delete context; });
}

// Waits behind jobs already queued on the runtime. Unforced, the engine decides by its own
// heuristics whether to collect.
void JavaScriptContextPool::CollectGarbage(JavaScriptContext* context, bool force) {
  if (context == nullptr || context->runtime == nullptr) return;
  context->runtime->Run([force](JSContext* cx) {
    if (force) {
      JS_GC(cx);
    } else {
      JS_MaybeGC(cx);
    }
  });
}

size_t JavaScriptContextPool::GetIdleCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

// Runtimes are not removed one by one: the number grows up to kMaxRuntimes and drops to 0 at the
// shutdown.
size_t JavaScriptContextPool::GetRuntimeCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return runtimes_.size();
}

}  // namespace quorvel
