// A worker request of the server's application: it registers with the
// application while it runs, answers over ZOSP and reports its times.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include "request/request.h"
#include "resource/string_tables.h"
#include "server/application.h"
#include "server/application_bridge.h"
#include "server/raw_zosp_client.h"
#include "server/server_socket_thread.h"
#include "server/server_test_environment.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

// Has the pool build its workers on a listener chosen by the test. CreateWorkerRequest passes
// source on as it stands when called, so source must be set before StartWorkers.
class BridgeApplication : public Application {
 public:
  using Application::Application;
  server::Worker* CreateWorkerRequest() override { return CreateServerWorker(*this, source); }
  server::ConnectionSource* source = nullptr;
};

class ApplicationBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadStringResources(); }
  void TearDown() override { UnloadStringResources(); }
  ServerTestEnvironment env_;
  std::string name_ = ServerTestEnvironment::UniqueName("Bridge Test");
};

TEST_F(ApplicationBridgeTest, PoolWorkersServeRequestsAndReportThem) {
  BridgeApplication app("server.ini", name_.c_str());
  server::ServerSocketThread listener;
  // Port "0" lets the system pick a free port, which the client then asks for with GetPort.
  ASSERT_EQ(listener.StartListener(AF_INET, "127.0.0.1", "0"), 0);
  listener.SetValidHosts("127.0.0.1");
  ASSERT_EQ(listener.StartNewThread(), 0);
  app.source = &listener;
  app.SetWorkerCount(2);
  app.StartWorkers();
  ASSERT_EQ(app.GetWorkerThreadCount(), 2u);

  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(listener.GetPort()));
  ASSERT_TRUE(client.Send(rawzosp::Request({{"REQUEST_METHOD", "GET"}})));
  std::vector<rawzosp::Message> messages;
  ASSERT_TRUE(client.Converse(messages));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[1].text.find("Illegal Request"), std::string::npos);
  // Unregistered once the answer is out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The client can hold the whole answer while the worker is still finishing, so the count is
  // polled every 10 ms for at most 5 seconds. The check after the loop fails if it never reached
  // zero.
  while (app.GetRunningRequestCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(app.GetRunningRequestCount(), 0u);

  // The workers stop first because they take connections from listener, which is declared after
  // app and so is destroyed before it.
  app.StopWorkers();
  EXPECT_EQ(app.GetWorkerThreadCount(), 0u);
  listener.SetStopRequested(true);
  listener.WaitForThread(5000);
  listener.StopListener(0);
}

// Pages and actions open their mail sessions through the application's own
// e-mail service.
TEST_F(ApplicationBridgeTest, RequestsReachTheApplicationsMailService) {
  BridgeApplication app("server.ini", name_.c_str());
  ApplicationBridge bridge(app);
  // Without this check the comparison below would also pass with two null pointers.
  ASSERT_NE(app.GetEmailService(), nullptr);
  EXPECT_EQ(bridge.GetEmailService(), app.GetEmailService());
}

}  // namespace
}  // namespace quorvel
