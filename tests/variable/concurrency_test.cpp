// Many workers at once on shared keys, and other threads in a worker's own
// store while its worker works there: run once under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_native.h"
#include "fake_request.h"
#include "variable/array.h"
#include "variable/dump_stream.h"
#include "variable/instance_variable.h"
#include "variable/scalar.h"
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

// A value that shows when it was torn: its round at both ends, and between
// them a run of one letter whose length and letter follow from the round
// (from 1 to 211 bytes, so that short and long texts alternate).
std::string RoundValue(int round) {
  return std::to_string(round) + "|" + std::string(static_cast<size_t>(round % 211 + 1), static_cast<char>('a' + round % 26)) +
         "|" + std::to_string(round);
}

// The round of a whole value; -1 for anything else.
int RoundOf(const std::string& text) {
  const size_t first = text.find('|');
  const size_t last = text.rfind('|');
  if (first == std::string::npos || first == last || first == 0) return -1;
  const std::string head = text.substr(0, first);
  if (head != text.substr(last + 1) || head.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int round = std::stoi(head);
  return text == RoundValue(round) ? round : -1;
}

std::string TextOf(const ZoText& text) { return std::string(text.GetTextEx(), text.GetUsableDataSize()); }

std::string TextOf(Variable* variable) {
  if (variable == nullptr || variable->GetType() != variable::kKindText) return std::string();
  ZoText text;
  static_cast<variable::Scalar*>(variable)->GetValue(text);
  return TextOf(text);
}

TEST(VariableConcurrency, OtherThreadsSeeAWorkersValuesWholeWhileItWritesThem) {
  constexpr int kRounds = 3000;
  constexpr int kOtherReads = 20000;
  constexpr char kKey[] = "WRK@owner";    // saved by a dump, unlike "__" keys
  constexpr char kOtherKey[] = "WRK@other";
  VariableStoreService service;
  ASSERT_TRUE(service.Initialize(1));
  auto& store = static_cast<variable::VariableHeapStore&>(*service.GetWorkerStore(0));
  std::atomic<int> failures{0};
  std::atomic<int> wholeReads{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  int lastRound = 0;  // the owner's, read after it has ended
  const auto fail = [&](const char* what, const std::string& seen) {
    if (failures.fetch_add(1) < 10) ADD_FAILURE() << what << ": \"" << seen << "\"";
  };
  // Read by another thread: absent, or a whole value of some round.
  const auto check = [&](const char* what, const std::string& seen, bool present) {
    if (!present) return;
    if (RoundOf(seen) < 0)
      fail(what, seen);
    else
      ++wholeReads;
  };

  // The worker: writes a text and an array cell of its request, reads them
  // back (its last write, never another), and makes keys that others remove.
  std::thread owner([&] {
    FakeRequest request;
    request.workerIndex = 0;
    request.keys[SCOPE_REQUEST] = "__req0";
    variable::Array grid("grid", "", nullptr, 3, 3);
    service.StoreVariable(&request, ZoText("grid"), ZoText("request"), &grid);
    store.StoreText(nullptr, "v", kKey, "0|a|0", 5, nullptr, nullptr);
    ready.store(true);
    // Until the others have read a good many values too.
    for (int round = 1; (round <= kRounds || wholeReads.load() < kOtherReads) && failures.load() == 0; ++round) {
      const std::string value = RoundValue(round);
      if (store.StoreText(nullptr, "v", kKey, value.data(), value.size(), nullptr, nullptr) != variable::kStoreDone)
        fail("owner's write", value);
      if (service.AssignFromText(&request, ZoText("grid[2,3]"), ZoText("request"), ZoText(value.c_str())) != 0)
        fail("owner's cell write", value);
      ZoText out;
      ZoText name("v");
      ZoText scope(kKey);
      if (service.GetVariableText(&request, name, scope, out, nullptr) != 0 || TextOf(out) != value)
        fail("owner's read", TextOf(out));
      ZoText cell;
      ZoText cellName("grid[2,3]");
      ZoText cellScope("request");
      if (service.GetVariableText(&request, cellName, cellScope, cell, nullptr) != 0 || TextOf(cell) != value)
        fail("owner's cell read", TextOf(cell));
      // Another thread's writes reach the owner whole too.
      Variable* other = nullptr;
      const bool present = store.Lookup("f", kOtherKey, &other) == variable::kStoreDone;
      check("owner's read of another thread's write", TextOf(other), present);
      ReleaseVariable(other);
      if (round % 16 == 0) {
        const std::string temporary = "__tmp" + std::to_string(round % 64);
        store.StoreText(nullptr, "t", temporary.c_str(), value.data(), value.size(), nullptr, nullptr);
        store.SetKeyTimeout(temporary.c_str(), 1);
      }
      lastRound = round;
    }
  });
  while (!ready.load()) std::this_thread::yield();

  // Requests of the same worker index on other threads: by reference, by
  // name with the key as scope, and straight from the store.
  std::vector<std::thread> others;
  for (int r = 0; r < 2; ++r) {
    others.emplace_back([&] {
      FakeRequest request;
      request.workerIndex = 0;
      const ZoText reference("<@__REF name=v userref=WRK@owner>");
      while (!stop.load()) {
        Variable* resolved = service.ResolveReference(reference, &request);
        check("read by reference", TextOf(resolved), resolved != nullptr);
        ReleaseVariable(resolved);
        ZoText cell;
        ZoText cellName("grid[2,3]");
        ZoText cellScope("__req0");
        const bool present = service.GetVariableText(&request, cellName, cellScope, cell, nullptr) == 0 &&
                             cell.GetUsableDataSize() > 0;
        check("cell read by key", TextOf(cell), present);
        Variable* direct = nullptr;
        const bool found = store.Lookup("v", kKey, &direct) == variable::kStoreDone;
        check("read from the store", TextOf(direct), found);
        ReleaseVariable(direct);
        std::this_thread::yield();
      }
    });
  }
  // Expiry, removal and the state page's figures.
  others.emplace_back([&] {
    while (!stop.load()) {
      store.ExpireKeys(false);
      store.DeleteKey("__tmp0", true);
      store.CountKeys();
      store.CountAllVariables();
      store.GetMemorySize();
      std::this_thread::yield();
    }
  });
  // Dumps, read back whole, and writes of its own that it reads back.
  others.emplace_back([&] {
    for (int round = 1; !stop.load(); ++round) {
      const std::string value = RoundValue(round);
      store.StoreText(nullptr, "f", kOtherKey, value.data(), value.size(), nullptr, nullptr);
      Variable* mine = nullptr;
      if (store.Lookup("f", kOtherKey, &mine) != variable::kStoreDone || TextOf(mine) != value)
        fail("another thread's read of its write", TextOf(mine));
      ReleaseVariable(mine);
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
      ASSERT_NE(file, nullptr);
      {
        variable::DumpStream stream(file.get(), false);
        if (!store.WriteDump(stream) || !stream.Flush()) fail("dump", stream.GetError());
      }
      std::rewind(file.get());
      variable::VariableHeapStore copy(-1);
      variable::DumpStream stream(file.get(), false);
      if (!copy.ReadDump(stream)) fail("dump read back", stream.GetError());
      Variable* dumped = nullptr;
      const bool present = copy.Lookup("v", kKey, &dumped) == variable::kStoreDone;
      check("dumped value", TextOf(dumped), present);
      ReleaseVariable(dumped);
      copy.ExpireKeys(true);
      std::this_thread::yield();
    }
  });

  owner.join();
  stop.store(true);
  for (std::thread& thread : others) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(wholeReads.load(), 0);
  // The last write is what the next thread reads.
  Variable* last = nullptr;
  ASSERT_EQ(store.Lookup("v", kKey, &last), variable::kStoreDone);
  EXPECT_EQ(TextOf(last), RoundValue(lastRound));
  ReleaseVariable(last);
  service.Deinitialize();
}

TEST(VariableConcurrency, AnotherThreadWaitsUntilTheOwnerHasLeftItsOperation) {
  variable::VariableHeapStore store(-1, variable::VariableStore::kDefaultKeyBuckets,
                                    variable::NativeObjects::BuiltIn(),
                                    variable::VariableHeapStore::Use::kOwnerThread);
  ASSERT_EQ(store.StoreText(nullptr, "v", "k", "old", 3, nullptr, nullptr), variable::kStoreDone);
  ASSERT_EQ(store.StoreText(nullptr, "w", "k", "beside", 6, nullptr, nullptr), variable::kStoreDone);
  variable::Scalar target("v", "k", nullptr, "old", 3);
  std::atomic<bool> read{false};
  std::string seen;
  std::thread other;
  const bool written = store.UpdateScalarValue(target, [&](const ZoText& current, ZoText& next) {
    // The owner reaches its own store from inside its operation.
    Variable* beside = nullptr;
    EXPECT_EQ(store.Lookup("w", "k", &beside), variable::kStoreDone);
    EXPECT_EQ(TextOf(beside), "beside");
    ReleaseVariable(beside);
    other = std::thread([&] {
      Variable* variable = nullptr;
      if (store.Lookup("v", "k", &variable) == variable::kStoreDone) seen = TextOf(variable);
      ReleaseVariable(variable);
      read.store(true);
    });
    // Long enough for a read that did not wait to be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(read.load());
    next = current;
    next += " then new";
    return true;
  });
  other.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(seen, "old then new");
}

}  // namespace
}  // namespace quorvel
