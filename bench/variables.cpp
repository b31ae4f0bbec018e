// Variable look-up and assignment per second with 10,000 keys: through the
// variable store service (users' keys in the shared store) and straight on a
// store (10,000 names under one key).

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "variable/request_context.h"
#include "variable/variable_heap_store.h"
#include "variable/variable_store_service.h"

namespace {

using quorvel::ZoText;
// Measures assigning and reading variables across 10,000 keys or names, and saving and restoring a
// service's dump. The service runs share one service filled on first use, and a BenchRequest tells
// it which user's key applies, so userKey must be set before each call. The store runs skip the
// request and use a store of their own. Because the shared service lives on, values written by the
// assignment run are still there for later look-ups and for the dump of many users.
constexpr int kKeys = 10000;

// The least a request must answer for user-scope work.
class BenchRequest : public quorvel::variable::RequestContext {
public:
  unsigned GetWorkerIndex() const override { return 0; }
  void AddError(int, const char*) override {}
  // Answers for two scopes only; for other ids the caller's key stays as it was.
  void GetScopeKey(unsigned id, ZoText& key) override {
    if (id == quorvel::SCOPE_USER) key = userKey;
    if (id == quorvel::SCOPE_REQUEST) key = "__bench";
  }
  int ScopeIdOfKey(const ZoText&) override { return quorvel::SCOPE_CUSTOM; }
  // Lets go of the variable at once instead of keeping it for the request's lifetime, so nothing
  // piles up over a long run.
  void HoldVariable(quorvel::variable::Variable* v) override { quorvel::ReleaseVariable(v); }
  bool HasWarnedLocalScope() const override { return true; }
  void SetWarnedLocalScope() override {}
  void GetCurrentActionName(ZoText&) override {}
  void GetCurrentFileName(ZoText&) override {}
  void WriteApplicationLog(const ZoText&) override {}
  void SubstituteConfigValue(ZoText&) override {}
  ZoText userKey;
};

std::vector<ZoText> UserKeys() {
  std::vector<ZoText> keys;
  // The multiplier spreads the numbers while keeping them distinct: USR@0, USR@7919, USR@15838.
  // The largest, 79,182,081, still fits an int.
  for (int i = 0; i < kKeys; ++i) keys.emplace_back(("USR@" + std::to_string(i * 7919)).c_str());
  return keys;
}

quorvel::VariableStoreService& FilledService() {
  // A local static is initialised once even when several benchmark threads arrive together; the
  // others wait until it is filled. The service is not deleted and lasts until the process ends.
  static quorvel::VariableStoreService* service = [] {
    auto* made = new quorvel::VariableStoreService();
    made->Initialize(1);
    BenchRequest request;
    for (const ZoText& key : UserKeys()) {
      // Switching the key makes each assignment of "name" belong to another user; without it all
      // 10,000 would go to the same one.
      request.userKey = key;
      made->AssignFromText(&request, ZoText("name"), ZoText("user"), ZoText("value"));
    }
    return made;
  }();
  return *service;
}

void BM_ServiceAssignUserScope(benchmark::State& state) {
  quorvel::VariableStoreService& service = FilledService();
  const std::vector<ZoText> keys = UserKeys();
  BenchRequest request;
  const ZoText name("name");
  const ZoText scope("user");
  const ZoText value("another value");
  size_t i = 0;
  for (auto _ : state) {
    // Walks through the keys in order and starts over after 10,000 passes. Copying the key is part
    // of the measured time.
    request.userKey = keys[i++ % keys.size()];
    benchmark::DoNotOptimize(service.AssignFromText(&request, name, scope, value));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceAssignUserScope);

void BM_ServiceLookupUserScope(benchmark::State& state) {
  quorvel::VariableStoreService& service = FilledService();
  const std::vector<ZoText> keys = UserKeys();
  BenchRequest request;
  ZoText out;
  // Threads start 997 keys apart, so thread 3 begins at key 2991 and they don't all ask for the
  // same user in step.
  size_t i = static_cast<size_t>(state.thread_index()) * 997;
  for (auto _ : state) {
    request.userKey = keys[i++ % keys.size()];
    benchmark::DoNotOptimize(service.GetVariableText(&request, ZoText("name"), ZoText("user"), out));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceLookupUserScope)->Threads(1)->Threads(4)->UseRealTime();

void BM_ServiceLookupUnscoped(benchmark::State& state) {
  quorvel::VariableStoreService& service = FilledService();
  const std::vector<ZoText> keys = UserKeys();
  BenchRequest request;
  ZoText out;
  size_t i = 0;
  for (auto _ : state) {
    request.userKey = keys[i++ % keys.size()];
    // Differs from the user-scope look-up only in the scope argument, so comparing the two rates
    // shows what leaving the scope out costs.
    benchmark::DoNotOptimize(service.GetVariableText(&request, ZoText("name"), ZoText(), out));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceLookupUnscoped);

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int i = 0; i < kKeys; ++i) names.push_back("var" + std::to_string(i));
  return names;
}

void BM_StoreAssignOneKey(benchmark::State& state) {
  // The store starts empty, so the first 10,000 passes create variables and later ones assign to
  // existing names. A run of 25,000 passes has 15,000 of the second kind.
  quorvel::variable::VariableHeapStore store(-1);
  const std::vector<std::string> names = Names();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& name = names[i++ % names.size()];
    benchmark::DoNotOptimize(store.StoreText(nullptr, name.c_str(), "USR@one", "value", 5, nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreAssignOneKey);

void BM_StoreLookupOneKey(benchmark::State& state) {
  quorvel::variable::VariableHeapStore store(-1);
  const std::vector<std::string> names = Names();
  // Fills the store before timing, so every look-up below asks for a name that was stored.
  for (const std::string& name : names)
    store.StoreText(nullptr, name.c_str(), "USR@one", "value", 5, nullptr, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    quorvel::variable::Variable* variable = nullptr;
    store.Lookup(names[i++ % names.size()].c_str(), "USR@one", &variable);
    // Gives back what Lookup handed out in the same pass, so holds don't build up.
    quorvel::ReleaseVariable(variable);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreLookupOneKey);

// The dump file of 10,000 users with one short variable each, and of one
// user with a 16 MiB value: saving (enciphering, writing, flushing to disk)
// and restoring, in bytes of dump per second.
void DumpRoundTrip(benchmark::State& state, quorvel::VariableStoreService& service) {
  quorvel::test::TempDir dir;
  struct stat info {};
  for (auto _ : state) {
    service.SaveDump(dir.str().c_str(), "bench");
    // A new service on each pass makes the restore start from nothing and leaves the saved service
    // alone. Its set-up and shutdown are timed as well.
    quorvel::VariableStoreService restored;
    restored.Initialize(1);
    benchmark::DoNotOptimize(restored.RestoreDump(dir.str().c_str(), "bench"));
    restored.Deinitialize();
  }
  // Each pass saves under the same name, so the size is read once, after the loop. If stat fails,
  // the zeroed info gives a rate of 0.
  stat(dir.file("bench.dump").c_str(), &info);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(info.st_size));
}

void BM_DumpManyUsers(benchmark::State& state) { DumpRoundTrip(state, FilledService()); }
BENCHMARK(BM_DumpManyUsers)->Unit(benchmark::kMillisecond);

void BM_DumpOneLargeValue(benchmark::State& state) {
  // A service of its own keeps the large value out of the many-user dump.
  static quorvel::VariableStoreService* service = [] {
    auto* made = new quorvel::VariableStoreService();
    made->Initialize(1);
    const std::string value(16 << 20, 'v');
    made->GetSharedStore().StoreText(nullptr, "big", "USR@large", value.data(), value.size(), nullptr, nullptr);
    return made;
  }();
  DumpRoundTrip(state, *service);
}
BENCHMARK(BM_DumpOneLargeValue)->Unit(benchmark::kMillisecond);

}  // namespace
