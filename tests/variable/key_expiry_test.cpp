// Key time-outs from the settings, expiry, and the expiry trigger called
// against a small HTTP server of the test's own.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake_request.h"
#include "support/loopback.h"
#include "variable/scalar.h"
#include "variable/scope.h"
#include "variable/variable_store_service.h"

namespace quorvel {
namespace {

using variable::VariableStore;
using variable::testing::FakeRequest;

// Takes HTTP requests one at a time, records each request head and answers
// 200, holding the answer back while held.
class TriggerServer {
public:
  TriggerServer() : thread_([this] { Run(); }) {}
  // The order matters: the stop flag is set first, then Release wakes a thread that is holding
  // back an answer, and the join comes last. Without the wake-up, the join could wait for an
  // answer nobody frees.
  ~TriggerServer() {
    stop_ = true;
    Release();
    thread_.join();
  }

  std::string Url(const std::string& path) const { return socket_.Url(path); }
  void Hold() { held_ = true; }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Runs on the server's thread as each request arrives.
  void OnRequest(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }
  // Returns false if the time runs out. A request counts once its head is recorded, which is
  // before its answer goes out, so this also works while answers are held.
  bool WaitForRequests(size_t count, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return requests_.size() >= count; });
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Whether a connection waits that nobody took: polled once, at once.
  bool HasWaitingConnection() const {
    pollfd one{socket_.fd(), POLLIN, 0};
    return poll(&one, 1, 0) > 0;
  }
  // While paused, the server accepts nothing. A call made in that time stays in the socket's
  // queue, where HasWaitingConnection can see it.
  void Pause(bool paused) { paused_ = paused; }

private:
  void Run() {
    while (!stop_) {
      pollfd one{socket_.fd(), POLLIN, 0};
      // The wait is limited to 50 ms so that the loop notices the stop flag soon. When paused,
      // poll is not reached at all, and the short sleep below keeps the loop from spinning.
      if (paused_ || poll(&one, 1, 50) <= 0) {
        if (paused_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      const int connection = accept(socket_.fd(), nullptr, nullptr);
      if (connection < 0) continue;
      std::string head;
      char buffer[1024];
      // A head can arrive in several pieces, so reading goes on until the blank line that ends it.
      // A client that closes, or stays silent for five seconds, ends the loop early, and whatever
      // came so far is recorded.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd in{connection, POLLIN, 0};
        if (poll(&in, 1, 5000) <= 0) break;
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The hook is copied under the lock and called without it, so a hook may take its time or
        // call Requests without a deadlock.
        hook = hook_;
      }
      // The hook has finished before the request is recorded. A test that returns from
      // WaitForRequests can therefore rely on what the hook wrote.
      if (hook) hook(head);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back(head);
        changed_.notify_all();
        // The request is already visible to the test at this point; only the answer waits. The
        // stop flag is part of the condition so that the destructor can end the wait.
        changed_.wait(lock, [&] { return !held_ || stop_; });
      }
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // One is taken off the size to leave out the closing NUL. MSG_NOSIGNAL turns a connection
      // closed by the client into an error return instead of a signal that would end the test
      // program.
      send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
      close(connection);
    }
  }

  test::LoopbackSocket socket_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::function<void(const std::string&)> hook_;
  bool held_ = false;
  std::atomic<bool> paused_{false};
  std::atomic<bool> stop_{false};
  // Declared last because members are built in declaration order: the thread starts at once and
  // needs the socket, the mutex and the flags to exist.
  std::thread thread_;
};

std::string CookieOf(const std::string& head) {
  std::smatch match;
  // The pattern asks for a line break on both sides, so the cookie must be a header line of its
  // own. The value ends at the first carriage return.
  static const std::regex cookie("\r\nCookie: Quorvel_UserReference=([^\r]*)\r\n");
  return std::regex_search(head, match, cookie) ? match[1].str() : "<none>";
}

class KeyExpiryTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(service.Initialize(2)); }
  void TearDown() override { service.Deinitialize(); }

  void SetSystem(const char* name, const std::string& value) {
    service.GetSystemStore().StoreText(nullptr, name, kSystemKey, value.data(), value.size(), nullptr, nullptr);
  }
  void Put(VariableStore& store, const char* key, const char* name, const char* value) {
    ASSERT_EQ(store.StoreText(nullptr, name, key, value, std::strlen(value), nullptr, nullptr),
              variable::kStoreDone);
  }
  // Works for text variables alone, since the result is cast to Scalar without a check. Lookup
  // hands out a variable that has to be released, which is done after its text has been copied.
  std::string Text(VariableStore& store, const char* name, const std::string& key) {
    variable::Variable* variable = nullptr;
    if (store.Lookup(name, key.c_str(), &variable) != variable::kStoreDone) return "<absent>";
    ZoText text;
    static_cast<variable::Scalar*>(variable)->GetValue(text);
    ReleaseVariable(variable);
    return text.GetTextEx();
  }
  // Runs the expiry until the key has gone. (IsCopiedKey looks without
  // counting a use, and is true once the key is absent.)
  bool ExpireUntilGone(const char* key) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!service.GetSharedStore().IsCopiedKey(key)) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Time-outs count whole seconds, so one pass may come too early. Passes repeat every 50 ms,
      // and ten seconds without success count as failure.
      service.DoMaintenance();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  VariableStoreService service;
  TriggerServer trigger;
};

// The setting is in minutes and the store counts in seconds, so 30 becomes 30 * 60 = 1800. User
// and custom keys take both the time-out and the trigger. Domain and application keys take neither
// and report 0. The immediate key and the worker's request key take the time-out but no trigger.
TEST_F(KeyExpiryTest, NewKeysTakeTheirTimeOutsAndCopiesFromTheSettings) {
  SetSystem("variableTimeout", "30");
  SetSystem("variableTimeoutTrigger", trigger.Url("/gone"));
  VariableStore& shared = service.GetSharedStore();
  VariableStore& worker = *service.GetWorkerStore(0);
  struct Case {
    VariableStore* store;
    const char* key;
    int timeout;
    const char* minutes;
    bool trigger;
  } cases[] = {
      {&shared, "USR@u", 1800, "30", true},    {&shared, "CUS@c", 1800, "30", true},
      {&shared, "DMN@d", 0, "<absent>", false}, {&shared, "APP@a", 0, "<absent>", false},
      {&shared, "immediate", 1800, "30", false}, {&worker, "__req9", 1800, "30", false},
  };
  for (const Case& c : cases) {
    // Storing the first variable creates the key, and that is when the settings are copied to it.
    // They must therefore be in the system store before this line.
    Put(*c.store, c.key, "x", "1");
    EXPECT_EQ(c.store->GetKeyTimeout(c.key), c.timeout) << c.key;
    EXPECT_EQ(Text(*c.store, "variableTimeout", c.key), c.minutes) << c.key;
    EXPECT_EQ(c.store->HasVariable("variableTimeoutTrigger", c.key), c.trigger) << c.key;
  }

  // An empty setting leaves the store's time-out; one that is no number
  // never expires.
  SetSystem("variableTimeout", "");
  Put(shared, "USR@plain", "x", "1");
  EXPECT_EQ(shared.GetKeyTimeout("USR@plain"), -1);
  EXPECT_FALSE(shared.HasVariable("variableTimeout", "USR@plain"));
  SetSystem("variableTimeout", "soon");
  Put(shared, "USR@word", "x", "1");
  EXPECT_EQ(shared.GetKeyTimeout("USR@word"), 0);
}

TEST_F(KeyExpiryTest, AnExpiredUserCallsItsTriggerOnceAsACopyOfItself) {
  SetSystem("variableTimeoutTrigger", trigger.Url("/expired?from=test"));
  FakeRequest request;
  ASSERT_EQ(service.AssignFromText(&request, ZoText("cart"), ZoText("user"), ZoText("3 items")), 0);
  VariableStore& shared = service.GetSharedStore();
  std::atomic<bool> copyReadable{false};
  trigger.OnRequest([&](const std::string& head) {
    // The cookie carries the reference without its four-character prefix, so the prefix is put
    // back to form the key of the copy.
    const std::string key = "USR@" + CookieOf(head);
    copyReadable = Text(shared, "cart", key) == "3 items" && shared.IsCopiedKey(key.c_str());
  });
  // One second overrides the time-out that the key took when it was created, so the test need not
  // wait for minutes.
  ASSERT_TRUE(shared.SetKeyTimeout("USR@alice", 1));
  ASSERT_TRUE(ExpireUntilGone("USR@alice"));
  ASSERT_TRUE(trigger.WaitForRequests(1, 10));

  const std::string head = trigger.Requests()[0];
  // rfind with start position 0 tests whether the text begins with this line; the query part of
  // the address must arrive unchanged.
  EXPECT_EQ(head.rfind("GET /expired?from=test HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_TRUE(std::regex_match(CookieOf(head), std::regex("[0-9A-F]{17,}"))) << head;
  EXPECT_TRUE(copyReadable) << "the page reads the expired user's variables under its new reference";

  // The copy is no user of its own: no second call, and it is not saved.
  service.DoMaintenance();
  service.Deinitialize();
  EXPECT_EQ(trigger.Requests().size(), 1u);
  // The fixture's TearDown ends the service once more, so it is started again after the early
  // shutdown.
  ASSERT_TRUE(service.Initialize(2));
}

TEST_F(KeyExpiryTest, PurgingAUserCallsTheTriggerAndTheShutdownDoesNot) {
  SetSystem("variableTimeoutTrigger", trigger.Url("/purged"));
  FakeRequest request;
  ASSERT_EQ(service.AssignFromText(&request, ZoText("v"), ZoText("user"), ZoText("1")), 0);
  // A purge without a variable name removes the whole key, which is the event that calls the
  // trigger here.
  ASSERT_EQ(service.PurgeVariable(&request, ZoText(""), ZoText("user")), 0);
  EXPECT_FALSE(service.GetSharedStore().HasKey("USR@alice"));
  ASSERT_TRUE(trigger.WaitForRequests(1, 10));
  EXPECT_EQ(trigger.Requests()[0].rfind("GET /purged HTTP/1.1\r\n", 0), 0u);

  // At shutdown every key goes, without its trigger: it was saved and
  // comes back.
  trigger.Pause(true);
  request.keys[SCOPE_USER] = "USR@bob";
  ASSERT_EQ(service.AssignFromText(&request, ZoText("v"), ZoText("user"), ZoText("1")), 0);
  ASSERT_EQ(service.AssignFromText(&request, ZoText("v"), ZoText("CUS@shop"), ZoText("1")), 0);
  service.Deinitialize();
  // With the server paused, a trigger call would sit in the queue unrecorded. The queue is checked
  // here and the recorded list below, so a call is noticed in either place.
  EXPECT_FALSE(trigger.HasWaitingConnection());
  EXPECT_EQ(trigger.Requests().size(), 1u);
  ASSERT_TRUE(service.Initialize(2));
}

TEST_F(KeyExpiryTest, ASlowTriggerHoldsNoStoreLock) {
  SetSystem("variableTimeoutTrigger", trigger.Url("/slow"));
  trigger.Hold();
  FakeRequest request;
  ASSERT_EQ(service.AssignFromText(&request, ZoText("v"), ZoText("user"), ZoText("1")), 0);
  ASSERT_TRUE(service.GetSharedStore().SetKeyTimeout("USR@alice", 1));
  ASSERT_TRUE(ExpireUntilGone("USR@alice"));
  ASSERT_TRUE(trigger.WaitForRequests(1, 10));

  // The trigger's page has not answered: other users go on all the same.
  auto work = std::async(std::launch::async, [&] {
    // This runs on a second thread so that a lock held during the trigger call shows up as a
    // missed five-second limit. Both an assignment and a maintenance pass are tried.
    FakeRequest other;
    other.keys[SCOPE_USER] = "USR@other";
    ZoText name("w");
    ZoText scope("user");
    const int assigned = service.AssignFromText(&other, name, scope, ZoText("2"));
    service.DoMaintenance();
    return assigned;
  });
  ASSERT_EQ(work.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(work.get(), 0);
  trigger.Release();
}

TEST_F(KeyExpiryTest, TheTriggerKeyAlwaysTravelsAsACookie) {
  SetSystem("variableTimeoutTrigger", trigger.Url("/odd"));
  VariableStore& shared = service.GetSharedStore();
  // A semicolon ends a cookie's value and a line break ends a header line. This reference contains
  // both, so sending it as it stands would change the request's structure.
  const std::string odd = "USR@a;b\r\nX-Injected: yes" + std::string(40, 'k');
  const std::string plain = "USR@prefix-" + std::string(40, 'k');
  Put(shared, odd.c_str(), "v", "1");
  Put(shared, plain.c_str(), "v", "1");
  // Deleting with true calls the trigger. The two deletions are checked in the same order below,
  // as the server takes one request at a time.
  ASSERT_TRUE(shared.DeleteKey(odd.c_str(), true));
  ASSERT_TRUE(shared.DeleteKey(plain.c_str(), true));
  ASSERT_TRUE(trigger.WaitForRequests(2, 10));
  const std::vector<std::string> heads = trigger.Requests();
  EXPECT_TRUE(std::regex_match(CookieOf(heads[0]), std::regex("[0-9A-F]{17,}"))) << heads[0];
  EXPECT_EQ(heads[0].find("X-Injected"), std::string::npos);
  // A plain reference keeps its beginning, with a fresh end.
  EXPECT_TRUE(std::regex_match(CookieOf(heads[1]), std::regex("prefix-k+[0-9A-F]{17,}"))) << heads[1];
  // The prefix is dropped and the length kept: "prefix-" and 40 letters make 47 characters. At
  // least 17 of those are now fresh digits, so at most 23 of the letters remain.
  EXPECT_EQ(CookieOf(heads[1]).size(), plain.size() - 4);
}

TEST_F(KeyExpiryTest, RefusedTriggerUrlsSendNothing) {
  for (const char* url : {"ftp://127.0.0.1/x", "not a url", "http:///nohost"})
    EXPECT_FALSE(service.RequestExpiryTrigger(ZoText(url), nullptr)) << url;
  // A direct call sends the given reference as it is, with no fresh ending. The trigger key of an
  // expired user is made before this step.
  EXPECT_TRUE(service.RequestExpiryTrigger(ZoText(trigger.Url("/direct").c_str()), "ref1"));
  ASSERT_TRUE(trigger.WaitForRequests(1, 10));
  EXPECT_EQ(CookieOf(trigger.Requests()[0]), "ref1");
}

}  // namespace
}  // namespace quorvel
