#pragma once
// SpiderMonkey (mozjs-102) runtimes, contexts and their pool.
//
// A mozjs context belongs to the thread that made it, for its whole life.
// So each JavaScriptRuntime is a thread of its own with one mozjs context,
// and a request's thread hands it a script and waits. Scripts on different
// runtimes run at once; a JavaScriptContext (one global object, its realm)
// lives on one runtime, so that the globals a scope keeps can be used by
// whichever worker runs the scope's next script, one script at a time.
#include <jsapi.h>
#include <js/Promise.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvel {

// The promise jobs of the script that runs on a runtime (one at a time).
// Without a queue the engine cannot make a promise reaction at all. The
// evaluation runs the jobs after its script, so they end within the
// request, and drops what a stopped script left.
class ScriptJobQueue : public JS::JobQueue {
 public:
  JSObject* getIncumbentGlobal(JSContext* cx) override;
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job,
                         JS::HandleObject allocationSite, JS::HandleObject incumbentGlobal) override;
  // Only the engine's debugger calls it; the evaluation runs its own loop.
  void runJobs(JSContext* cx) override;
  bool empty() const override { return jobs_.empty(); }

  // The queue of the calling runtime thread's context.
  static ScriptJobQueue* Of(JSContext* cx);
  // Takes the next job; false when there is none.
  bool TakeNext(JS::MutableHandleObject job);
  void Clear() { jobs_.clear(); }

 private:
  class Saved;
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override;

  std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
};

class JavaScriptRuntime {
 public:
  using Job = std::function<void(JSContext*)>;

  // Starts the thread and makes its mozjs context; null (reported to the
  // event log) when that fails.
  static std::unique_ptr<JavaScriptRuntime> Start();
  // Runs the jobs still queued, destroys the mozjs context and joins.
  ~JavaScriptRuntime();
  JavaScriptRuntime(const JavaScriptRuntime&) = delete;
  JavaScriptRuntime& operator=(const JavaScriptRuntime&) = delete;

  // Runs job on the runtime's thread and waits for it. Not from the
  // runtime's own thread.
  void Run(const Job& job);
  // Queues job without waiting for it.
  void Post(Job job);
  // Makes the running script call the interrupt callback soon; any thread.
  void RequestInterrupt();
  bool IsOwnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Scripts lent to this runtime and not yet finished (the pool's measure
  // of an idle runtime); guarded by the pool's mutex.
  int busy = 0;

 private:
  JavaScriptRuntime() = default;
  void Main(std::promise<bool>* started);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  JSContext* context_ = nullptr;
  std::thread thread_;
};

// One global object on a runtime: what an evaluation, the pool or a scope's
// context variable holds. The global is made and dropped on the runtime's
// thread only.
struct JavaScriptContext {
  JavaScriptRuntime* runtime = nullptr;
  JSContext* context = nullptr;
  std::unique_ptr<JS::PersistentRootedObject> global;
};

// The process's runtimes and idle contexts. Idle contexts are kept last in,
// first out, at most 51 of them.
class JavaScriptContextPool {
 public:
  // The process's pool, made on first use (mozjs is initialised then);
  // shut down at exit.
  static JavaScriptContextPool& Get();

  // An idle context, preferring one whose runtime runs nothing, else a new
  // one on an idle (or new) runtime; its runtime counts it as busy until
  // Finish. fresh always makes a new one (no globals of earlier scripts).
  // Null when no context can be made. fromPool tells whether an idle
  // context was reused.
  JavaScriptContext* Take(bool fresh, bool* fromPool);
  // A scope's own context is about to run a script / has run it.
  void Begin(JavaScriptContext* context);
  void Finish(JavaScriptContext* context);
  // Keeps context as idle, or destroys it when 51 are idle already.
  void GiveBack(JavaScriptContext* context);
  // Destroys a context whose globals must reach no other scope.
  void Discard(JavaScriptContext* context);
  // Ends the globals of a context whose script ran out of memory at once,
  // and collects all the runtime holds. A record a scope's variable holds
  // stays, empty (no runtime), until the variable gives it back; any
  // other is deleted.
  void Retire(JavaScriptContext* context, bool heldByVariable);
  // Forced or conditional garbage collection on the context's runtime.
  void CollectGarbage(JavaScriptContext* context, bool force);

  size_t GetIdleCount();
  size_t GetRuntimeCount();

 private:
  JavaScriptContextPool();
  void Shutdown();
  JavaScriptRuntime* PickRuntime();
  JavaScriptContext* MakeContext(JavaScriptRuntime* runtime);
  void Destroy(JavaScriptContext* context);

  // Interrupts the runtimes that run a script now and then, so that a
  // script's memory is looked at even when nothing collects.
  void Tick();

  std::mutex mutex_;
  bool started_ = false;
  bool closed_ = false;
  std::condition_variable tickerWake_;
  std::thread ticker_;
  std::list<JavaScriptContext*> idle_;
  std::set<JavaScriptContext*> live_;
  std::vector<std::unique_ptr<JavaScriptRuntime>> runtimes_;
};

// True for a global object that NewUserRoot made.
bool IsUserRoot(JSObject* object);

// The global object classes' private data: the request that runs a script.
void SetScriptRequest(JSObject* object, void* request);
void* GetScriptRequest(JSObject* object);

// Makes a global object of class "UserRoot" with the standard classes, on
// the calling runtime thread; null when that fails.
JSObject* NewUserRoot(JSContext* cx);

}  // namespace quorvel
