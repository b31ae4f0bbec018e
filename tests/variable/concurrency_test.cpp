// Many workers at once on shared keys: run once under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fake_native.h"
#include "fake_request.h"
#include "variable/array.h"
#include "variable/instance_variable.h"
#include "variable/variable_store_service.h"

namespace quorvel {
namespace {

using variable::Variable;
using variable::testing::FakeRequest;

TEST(VariableConcurrency, WorkersShareUserKeysDocumentsAndTheSystemScope) {
  constexpr int kWorkers = 8;
  constexpr int kRounds = 400;
  variable::testing::FakeDocuments documents;
  {
    VariableStoreService service(nullptr, nullptr, variable::NativeObjects{&documents, nullptr});
    ASSERT_TRUE(service.Initialize(kWorkers));
    service.GetSystemStore().StoreText(nullptr, "dateFormat", kSystemKey, "%Y", 2, nullptr, nullptr);
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};

    // An idle worker's maintenance and a purging main thread run alongside.
    std::thread maintenance([&] {
      while (!stop.load()) {
        service.Maintenance();
        service.GetSharedStore().CountAllVariables();
        service.GetSharedStore().GetMemorySize();
        std::this_thread::yield();
      }
    });

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        FakeRequest request;
        request.workerIndex = static_cast<unsigned>(w);
        request.keys[SCOPE_REQUEST] = "__req" + std::to_string(w);
        request.keys[SCOPE_COOKIE] = "__cookie" + std::to_string(w);
        for (int i = 0; i < kRounds; ++i) {
          // Two users shared by all workers.
          request.keys[SCOPE_USER] = (i % 2 == 0) ? "USR@shared0" : "USR@shared1";
          const std::string value = std::to_string(w * 100000 + i);
          if (service.AssignFromText(&request, ZoText("counter"), ZoText("user"),
                                     ZoText(value.c_str())) != 0)
            ++failures;
          ZoText out;
          ZoText name("counter");
          ZoText scope("user");
          // Another worker may have purged the user's key in between.
          const int read = service.GetVariableText(&request, name, scope, out, nullptr);
          if (read != 0 && read != -2) ++failures;
          ZoText format;
          ZoText formatName("dateFormat");
          ZoText none;
          service.GetVariableText(&request, formatName, none, format, nullptr);
          if (format != "%Y") ++failures;

          // An array in the shared application scope, cells written through the store.
          ZoText arrayName("table");
          ZoText appScope("application");
          if (i % 50 == 0) {
            variable::Array array("table", "", nullptr, 4, 4);
            service.StoreVariable(&request, arrayName, appScope, &array);
          }
          if (Variable* table = service.FindVariable(ZoText("table"), ZoText("application"), &request)) {
            if (table->GetType() == variable::kKindArray) {
              auto* array = static_cast<variable::Array*>(table);
              service.GetSharedStore().SetCell(*array, 1 + i % 4, 1, "x", 1);
            }
            ReleaseVariable(table);
          }

          // A document shared by copies: readers lock its stripe while they use it.
          ZoText docName("doc");
          ZoText docScope("user");
          if (i % 25 == 0) {
            Variable* stored = nullptr;
            service.SetDocumentVariable(&request, docName, docScope,
                                        variable::testing::NewDocument("<d/>"), &stored, nullptr, 0);
            ReleaseVariable(stored);
          }
          VariableLock lock(service);
          if (lock.Acquire(service.FindVariable(ZoText("doc"), ZoText("user"), &request))) {
            auto* doc = static_cast<variable::DOMVariable*>(lock.variable);
            if (doc->GetDocument() == nullptr ||
                variable::testing::Fake(doc->GetDocument())->text != "<d/>")
              ++failures;
          }
          lock.Release();

          // Request-scope work, then the end of the request.
          service.AssignFromText(&request, ZoText("local"), ZoText("request"), ZoText("v"));
          if (i % 100 == 99) {
            service.PurgeVariable(&request, ZoText(), ZoText("user"));
            service.PurgeWorkerKey(ZoText(request.keys[SCOPE_REQUEST].c_str()), request.workerIndex);
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    stop.store(true);
    maintenance.join();
    EXPECT_EQ(failures.load(), 0);
    service.Deinitialize();
  }
}

}  // namespace
}  // namespace quorvel
