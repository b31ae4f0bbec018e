/*
 * Exercises the service table of a configuration directory: entries come and go with CreateService
 * and DeleteService, while ReportStatus writes a status file that QueryServiceStatus reads back.
 * Where a call fails, it answers false and leaves the reason in GetLastError, so each error check
 * directly follows the call it belongs to. The two tests share nothing, as each builds its own
 * environment and table.
 */
#include "server/service_table.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "server/server_test_environment.h"
#include "system/registry.h"

namespace quorvel::server {
namespace {

using test::ServerTestEnvironment;

TEST(ServiceTable, CreateAndDelete) {
  ServerTestEnvironment env(false);
  ServiceTable table(env.ConfigDir());
  ASSERT_TRUE(table.Open());
  EXPECT_FALSE(table.ServiceExists("Shop"));
  EXPECT_EQ(table.GetLastError(), kErrorServiceDoesNotExist);
  ASSERT_TRUE(table.CreateService("Shop", "\"/opt/q\" -c \"Shop\"", false)) << table.GetLastErrorText();
  EXPECT_TRUE(table.ServiceExists("shop")) << "names compare without case";
  EXPECT_EQ(table.GetCommandLine("Shop"), "\"/opt/q\" -c \"Shop\"");
  std::string type;
  // The value comes back as text. Base 0 lets stoul read hexadecimal with a 0x prefix as well as
  // decimal, so "0x10" and "16" both pass.
  ASSERT_TRUE(system::ReadRegistryValue("SYSTEM\\CurrentControlSet\\Services\\Shop", "Type", type));
  EXPECT_EQ(std::stoul(type, nullptr, 0), 0x10u);

  EXPECT_FALSE(table.CreateService("Shop", "x", true));
  EXPECT_EQ(table.GetLastError(), kErrorServiceExists);
  EXPECT_EQ(table.GetLastErrorText(), "The specified service already exists. (0x431)");
  EXPECT_FALSE(table.CreateService("a\\b", "x", false));
  EXPECT_EQ(table.GetLastError(), kErrorInvalidName);

  ASSERT_TRUE(table.DeleteService("Shop"));
  EXPECT_FALSE(table.ServiceExists("Shop"));
  EXPECT_FALSE(table.DeleteService("Shop"));
  EXPECT_EQ(table.GetLastError(), kErrorServiceDoesNotExist);
}

TEST(ServiceTable, StatusOfTheRunningService) {
  ServerTestEnvironment env(false);
  ServiceTable table(env.ConfigDir());
  // Starts as running, so the stopped answer below can only come from the query.
  ServiceState state = kServiceRunning;
  ASSERT_TRUE(table.QueryServiceStatus("Shop", state));
  EXPECT_EQ(state, kServiceStopped) << "no status file";
  EXPECT_FALSE(table.ControlStop("Shop"));
  EXPECT_EQ(table.GetLastError(), kErrorServiceNotActive);

  ASSERT_TRUE(table.ReportStatus("Shop", kServiceStartPending));
  ASSERT_TRUE(table.QueryServiceStatus("Shop", state));
  EXPECT_EQ(state, kServiceStartPending);
  ASSERT_TRUE(table.ReportStatus("Shop", kServiceRunning));
  ASSERT_TRUE(table.QueryServiceStatus("Shop", state));
  EXPECT_EQ(state, kServiceRunning);

  // A status file naming a process that is gone (or a reused process id)
  // reads as stopped.
  std::ofstream(table.StatusPath("Shop")) << getpid() << "\n" << kServiceRunning << "\n" << 1 << "\n";
  // The process id is the test's own and alive, so looking for a living process would not be
  // enough to answer stopped. ControlStop must refuse too, or its signal would go to this test.
  ASSERT_TRUE(table.QueryServiceStatus("Shop", state));
  EXPECT_EQ(state, kServiceStopped);
  EXPECT_FALSE(table.ControlStop("Shop")) << "no signal goes to a process that is not the service";

  ASSERT_TRUE(table.RemoveStatus("Shop"));
  ASSERT_TRUE(table.RemoveStatus("Shop")) << "already gone is fine";
}

}  // namespace
}  // namespace quorvel::server
