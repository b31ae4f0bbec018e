// The server program run as a process of its own, the way an administrator
// or a supervisor runs it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/raw_zosp_client.h"
#include "server/server_test_environment.h"
#include "system/registry.h"
#include "system/server_statistics.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;
using Clock = std::chrono::steady_clock;

using test::WaitFor;

// One run of the program, its output in files of its own.
class ServerProcess : public test::ServerProgram {
 public:
  // The run number is drawn once here and handed on, so both output files of a run carry the same
  // number: the first run writes stdout.1 and stderr.1, the next stdout.2 and stderr.2.
  ServerProcess(const ServerTestEnvironment& env, const std::vector<std::string>& arguments)
      : ServerProcess(env, arguments, ++count_) {}

 private:
  // Takes the number as a parameter because it goes into two file names; counting up inside each
  // name would give them different numbers.
  ServerProcess(const ServerTestEnvironment& env, const std::vector<std::string>& arguments, int run)
      : ServerProgram(QUORVEL_PROGRAM, arguments, env.dir().file("stdout." + std::to_string(run)),
                      env.dir().file("stderr." + std::to_string(run))) {}
  // Counts across all tests of this process, not per environment, so two runs that share one
  // directory never truncate each other's output.
  static inline int count_ = 0;
};

// Checks that the lines appear in this order.
void ExpectInOrder(const std::string& log, std::initializer_list<const char*> lines) {
  // Where the next search begins; it moves forward only, and that is what makes the check one of
  // order.
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = log.find(line, at);
    // An ASSERT in a helper leaves only the helper: the calling test is marked as failed but goes
    // on with its next statement.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    // Stepping past the start of the match means a text listed twice must occur twice. After a
    // match at 40 the next search starts at 41; other lines may lie between.
    at = found + 1;
  }
}

// A configuration of this test only, on a port nobody else uses (0: any).
void WriteServerIni(const ServerTestEnvironment& env, const std::string& name, const std::string& extra = "",
                    int port = 0) {
  // The name has to stand both in the definitions list and as the stanza's heading. The extra text
  // comes last, so its lines become keys of that stanza. The pool size of 3 is what tests look for
  // later as "Worker Threads: 3".
  test::WriteFile(env.ConfigFile("server.ini"), "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                                                    "]\nLISTENERPORT=" + std::to_string(port) +
                                                    "\nTHREADPOOLSIZE=3\nHTTPSWITCH=off\n" + extra);
}

TEST(Process, UsageText) {
  ServerTestEnvironment env(false);
  for (const char* option : {"-h", "/?", "-H"}) {
    ServerProcess run(env, {"-u", option});
    EXPECT_EQ(run.Wait(30), 2) << option;
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test:
    // anything printed before the usage text fails it.
    EXPECT_EQ(run.Err().rfind(std::string("Format: ") + QUORVEL_PROGRAM + " [ -u? ] [-c config_name]\n", 0), 0u)
        << run.Err();
    EXPECT_NE(run.Err().find("\tIf no arguments are present, a daemon process will attempt to start.\n"),
              std::string::npos);
  }
}

TEST(Process, EmptyConfigurationDirectoryGetsACompleteServerIni) {
  ServerTestEnvironment env(false);
  const std::string name = ServerTestEnvironment::UniqueName("Process Empty");
  ServerProcess run(env, {"-console", "-c", name});
  // A positive pid proves only that the fork worked. If the program could not be executed, the
  // child ends with 127 and the wait below fails instead.
  ASSERT_GT(run.pid(), 0);
  // The file is complete before the listener opens.
  ASSERT_TRUE(WaitFor([&] { return run.Out().find("Listener Port: 18170") != std::string::npos; }, 30)) << run.Out();
  const std::string ini = test::ReadFile(env.ConfigFile("server.ini"));
  EXPECT_NE(ini.find("[Quorvel Definitions]\n" + name + "="), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nLISTENERPORT=18170\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nHTTPSSWITCH=off\n"), std::string::npos);
  EXPECT_NE(ini.find("\nLOCKCONFIG=false\n"), std::string::npos);
  EXPECT_NE(ini.find("\nCONFIGPASSWD="), std::string::npos);
  EXPECT_NE(ini.find("\nSHUTDOWNTIMEOUT=60\n"), std::string::npos);
  EXPECT_NE(ini.find("\nZOSPMAXFIELDSIZE=67108864\n"), std::string::npos);
  EXPECT_NE(ini.find("\nZOSPMAXMESSAGESIZE=134217728\n"), std::string::npos);
  // The optional files a new installation lacks are no fault of it (up to
  // the listener, whose compiled-in port another run may hold).
  std::string out = run.Out();
  // The line was seen by the wait above and the output only grows, so the search finds it and the
  // cut keeps just the start-up part.
  out = out.substr(0, out.find("Listener Port: 18170"));
  for (const char* file : {"domains.ini", "objects.ini", "applications.ini", "handlers.ini"}) {
    EXPECT_NE(out.find(std::string(file) + " does not exist"), std::string::npos) << file << "\n" << out;
  }
  // The padding around the word matches the level column of a log line, not the same word inside a
  // message.
  EXPECT_EQ(out.find(" ERROR    "), std::string::npos) << out;
  EXPECT_EQ(out.find(" WARNING  "), std::string::npos) << out;
  struct stat info {};
  ASSERT_EQ(stat(env.ConfigFile("server.ini").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. Only the owner may read or write the file,
  // which holds the CONFIGPASSWD key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The result is not checked because the program may have ended by itself. Nothing has waited for
  // it yet, so its pid cannot have passed to another process.
  kill(run.pid(), SIGTERM);
  // The compiled-in port may be taken by another run on this machine: then
  // the start fails, which is just as fine here.
  const int code = run.Wait(60);
  // A timeout (-1000) or a death by signal still fails here: a program that did not handle SIGTERM
  // would give 1000 + 15 = 1015.
  EXPECT_TRUE(code == 0 || code == 1) << code << "\n" << run.Out();
}

TEST(Process, ConsoleRunStartsInOrderAndStopsOnSigterm) {
  ServerTestEnvironment env(false);
  const std::string name = ServerTestEnvironment::UniqueName("Process Console");
  int port = 0;
  const auto started = test::StartOnFreePorts(
      1,
      [&](const std::vector<int>& ports) {
        // The callback runs again on new ports when one was taken, so the variable ends up with
        // the port of the last attempt, the one the log check below needs.
        port = ports[0];
        // Written without THREADPOOLSIZE, unlike WriteServerIni, so this run shows the default of
        // 20 workers in both the statistics and the log.
        test::WriteFile(env.ConfigFile("server.ini"), "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                                                          "]\nLISTENERPORT=" + std::to_string(port) +
                                                          "\nHTTPSWITCH=off\n");
        return std::make_unique<ServerProcess>(env, std::vector<std::string>{"-console", "-c", name});
      },
      30);
  test::ServerProgram& run = *started;
  ASSERT_GT(run.pid(), 0);
  // Checked again because StartOnFreePorts also hands back a program that failed or ran out of
  // time.
  ASSERT_TRUE(WaitFor([&] { return run.Out().find("User Requests: Starting processing") != std::string::npos; }, 30))
      << run.Out();

  // Another process sees the statistics block.
  StatisticsBlockReader reader;
  ASSERT_TRUE(reader.Open(name.c_str())) << reader.GetLastError();
  EXPECT_EQ(reader.Read(stats::Version), 70u);
  // The pid ties the block to this very run rather than to another server's block.
  EXPECT_EQ(reader.Read(stats::ProcessID), static_cast<std::uint64_t>(run.pid()));
  EXPECT_EQ(reader.Read(stats::ExitCode), 2u);
  EXPECT_EQ(reader.Read(stats::QryThrCount), 20u);
  // The reset comes before the wait, so the 1 awaited is a tick made after it and not a figure
  // left from start-up.
  ASSERT_TRUE(reader.ResetHeartbeat());
  EXPECT_TRUE(WaitFor([&] { return reader.Read(stats::Heartbeat) == 1; }, 5)) << "the main loop ticks";
  reader.Close();

  // Taken before the signal is sent, so the time measured covers the whole shutdown.
  const auto stopAsked = Clock::now();
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.Wait(60), 0) << run.Out();
  // Tighter than the wait of 60 seconds, so a slow stop and a hanging one fail at different lines.
  EXPECT_LT(Clock::now() - stopAsked, std::chrono::seconds(10));
  // The port's text is a temporary that lives until the end of this whole statement, so its
  // c_str() stays valid during the call.
  ExpectInOrder(run.Out(), {"Configuration: Loading configuration stanza '", "Java Virtual Machine: Disabled",
                            "Listener Address: Any", ("Listener Port: " + std::to_string(port)).c_str(),
                            "Worker Threads: 20", "Startup URL: Skipped empty URL",
                            "User Requests: Starting processing", "Received shutdown signal",
                            "User Requests: Stopped processing", "Shutdown URL: Skipped empty URL",
                            "Shutdown: Quorvel Server Process stopped"});
  EXPECT_FALSE(StatisticsBlockReader().Open(name.c_str())) << "the block went with the server";
}

TEST(Process, UserModeLogsToEventsLogAndStopsOnSigint) {
  ServerTestEnvironment env(false);
  const std::string name = ServerTestEnvironment::UniqueName("Process User");
  WriteServerIni(env, name);
  ServerProcess run(env, {"-u", "-c", name});
  const std::string log = env.ConfigFile("events.log");
  ASSERT_TRUE(
      WaitFor([&] { return test::ReadFile(log).find("User Requests: Starting processing") != std::string::npos; }, 30))
      << test::ReadFile(log);
  ASSERT_EQ(kill(run.pid(), SIGINT), 0);
  EXPECT_EQ(run.Wait(60), 0);
  ExpectInOrder(test::ReadFile(log), {"Starting Quorvel Server Process", "Worker Threads: 3",
                                      "Received shutdown signal", "Shutdown: Quorvel Server Process stopped"});
  // In this mode the log goes to events.log alone; standard output is read after the exit, when
  // nothing more can arrive.
  EXPECT_EQ(run.Out(), "");
}

TEST(Process, AnswersOverZospAndASecondInstanceFails) {
  ServerTestEnvironment env(false);
  const std::string name = ServerTestEnvironment::UniqueName("Process Zosp");
  int port = 0;
  const auto started = test::StartOnFreePorts(
      1,
      [&](const std::vector<int>& ports) {
        port = ports[0];
        // The port is fixed rather than 0 because the client must know it and the second instance
        // must ask for the same one.
        WriteServerIni(env, name, "", port);
        return std::make_unique<ServerProcess>(env, std::vector<std::string>{"-console", "-c", name});
      },
      30);
  test::ServerProgram& first = *started;
  ASSERT_NE(port, 0);
  ASSERT_TRUE(WaitFor([&] { return first.Out().find("User Requests: Starting processing") != std::string::npos; }, 30))
      << first.Out();

  // A connector's request for a page that does not exist gets the error
  // page with 404: file request, head, body, end.
  rawzosp::Client client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send(rawzosp::Request({{"PATH_INFO", "/app/page.zml"}, {"REQUEST_METHOD", "GET"},
                                            {"REMOTE_ADDR", "127.0.0.1"}})));
  std::vector<rawzosp::Message> messages;
  ASSERT_TRUE(client.Converse(messages));
  // An ASSERT, since the lines below index four messages. Their types are 2 for the file request,
  // 6 for the head, 4 for the body and 7 for the end.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].type, 2u);
  EXPECT_EQ(messages[1].type, 6u);
  EXPECT_EQ(messages[1].text.rfind("HTTP/1.1 404 ", 0), 0u) << messages[1].text;
  EXPECT_EQ(messages[2].type, 4u);
  EXPECT_NE(messages[2].text.find("<b>-3</b>"), std::string::npos) << messages[2].text;
  EXPECT_EQ(messages[3].type, 7u);
  StatisticsBlockReader reader;
  ASSERT_TRUE(reader.Open(name.c_str()));
  // Polled, because the client can hold the last message before the server has counted the
  // request.
  EXPECT_TRUE(WaitFor([&] { return reader.Read(stats::NumQryServed) == 1; }, 5));
  EXPECT_EQ(reader.Read(stats::ActiveQryThr), 0u);

  // The same configuration again: the port is taken.
  ServerProcess second(env, {"-console", "-c", name});
  EXPECT_EQ(second.Wait(60), 1) << second.Out();
  ExpectInOrder(second.Out(), {("Configuration: Cannot use port " + std::to_string(port) +
                                ", another server is running").c_str(),
                               "Startup: Can't initialize Quorvel Server. See the previous error for details."});
  // The first server's figures are untouched, and it still serves.
  EXPECT_EQ(reader.Read(stats::ProcessID), static_cast<std::uint64_t>(first.pid()));
  // Read before the next request is sent, which would raise the count. Both runs use the same
  // block name, so an unchanged pid and count show that the second run did not take the block
  // over.
  EXPECT_EQ(reader.Read(stats::NumQryServed), 1u);
  rawzosp::Client again;
  ASSERT_TRUE(again.Connect(port));
  ASSERT_TRUE(again.Send(rawzosp::Request({{"PATH_INFO", "/x.zml"}})));
  messages.clear();
  EXPECT_TRUE(again.Converse(messages));

  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.Wait(60), 0);
}

TEST(Process, FailedStartIsAFailure) {
  ServerTestEnvironment env(false);
  const std::string name = ServerTestEnvironment::UniqueName("Process Failed");
  // The empty VALIDHOSTS is the only fault in this configuration, so the failure can be traced to
  // it.
  WriteServerIni(env, name, "VALIDHOSTS=\n");
  ServerProcess run(env, {"-console", "-c", name});
  EXPECT_EQ(run.Wait(60), 1) << run.Out();
  ExpectInOrder(run.Out(), {"Configuration: VALIDHOSTS must be configured",
                            "Startup: Can't initialize Quorvel Server. See the previous error for details."});
  EXPECT_EQ(run.Out().find("User Requests: Starting processing"), std::string::npos);
  EXPECT_FALSE(StatisticsBlockReader().Open(name.c_str()));
}

TEST(Process, InstallationChecks) {
  ServerTestEnvironment env(false);
  // Not installed: no Services key.
  test::WriteFile(env.RegistryPath(),
                  "[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Configuration]\nPath=" + env.ConfigDir() + "\n");
  {
    // Each run lives in a block of its own, so it is gone, killed if need be, before the registry
    // file is rewritten for the next case.
    ServerProcess run(env, {"-u"});
    // An exit status is one byte, so -2 arrives as 256 - 2 = 254; likewise -3 as 253 and -1 as 255
    // below.
    EXPECT_EQ(run.Wait(30), 254) << "exit code -2";
    EXPECT_NE(test::ReadFile(env.ConfigFile("events.log")).find("Quorvel is not installed on this machine"),
              std::string::npos);
  }
  // No configuration directory recorded, none beside the program.
  test::WriteFile(env.RegistryPath(), "[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Services]\n@=x\n");
  {
    ServerProcess run(env, {"-u"});
    EXPECT_EQ(run.Wait(30), 253) << "exit code -3";
    // With no configuration directory there is no place for events.log, so the message is looked
    // for on standard error.
    EXPECT_NE(run.Err().find("No configuration directory: set QUORVEL_PATH to the installation directory"),
              std::string::npos)
        << run.Err();
  }
  // -install without a default name.
  {
    test::WriteFile(env.RegistryPath(), "");
    ServerProcess run(env, {"-install"});
    EXPECT_EQ(run.Wait(30), 255) << "exit code -1";
    EXPECT_NE(run.Err().find("The default name for Quorvel Server hasn't been set. Terminating..."),
              std::string::npos);
  }
}

// An installation whose configuration nothing names uses the directory
// "configuration" beside the program, and the directories beside that one.
TEST(Process, WithNothingRecordedTheConfigurationBesideTheProgramIsUsed) {
  ServerTestEnvironment env(false);
  test::WriteFile(env.RegistryPath(), "[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Services]\n@=x\n");
  const std::string installation = env.dir().file("installation");
  std::filesystem::create_directories(installation + "/configuration");
  const std::string program = installation + "/quorvel";
  std::error_code linked;
  // A hard link gives the program a real path inside this directory, whereas a symbolic link could
  // be resolved back to the original place.
  std::filesystem::create_hard_link(QUORVEL_PROGRAM, program, linked);
  // Hard links cannot cross file systems; then a copy serves as well.
  if (linked) std::filesystem::copy_file(QUORVEL_PROGRAM, program);
  const std::string name = ServerTestEnvironment::UniqueName("Process Beside");
  test::WriteFile(installation + "/configuration/server.ini",
                  "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                      "]\nLISTENERPORT=0\nTHREADPOOLSIZE=2\nHTTPSWITCH=off\n");
  // Uses the base class because ServerProcess always runs QUORVEL_PROGRAM, not the one placed
  // here. Standard error has no file name and so is discarded.
  test::ServerProgram run(program, {"-u", "-c", name}, env.dir().file("stdout.beside"));
  ASSERT_TRUE(WaitFor([&] {
    return test::ReadFile(installation + "/configuration/events.log").find("User Requests: Starting processing") !=
           std::string::npos;
  }, 60)) << test::ReadFile(installation + "/configuration/events.log");
  const std::string ini = test::ReadFile(installation + "/configuration/server.ini");
  // The stanza above has no such key, so the server added it itself, with a path beside the
  // configuration directory and not inside it.
  EXPECT_NE(ini.find("\nVARCACHEPATH=" + installation + "/variables_"), std::string::npos) << ini;
  EXPECT_EQ(run.Stop(), 0);
}

TEST(Process, UnknownOptionInServiceMode) {
  ServerTestEnvironment env(false);
  ServerProcess run(env, {"-v"});
  // The exit code does not tell that the option was refused; only the log line below does.
  EXPECT_EQ(run.Wait(30), 0);
  EXPECT_NE(test::ReadFile(env.ConfigFile("events.log")).find("This is not an available command line option"),
            std::string::npos);
}

TEST(Process, InstallRunAndRemoveAService) {
  ServerTestEnvironment env(false);
  const std::string name = ServerTestEnvironment::UniqueName("Process Service");
  WriteServerIni(env, name);
  const std::string serviceKey = "SYSTEM\\CurrentControlSet\\Services\\" + name;
  const std::string entryKey = std::string(system::kServicesKey) + "\\" + name;
  const std::string sourceKey = std::string(system::kEventLogKey) + "\\" + name;
  {
    ServerProcess install(env, {"-install", "-c", name});
    EXPECT_EQ(install.Wait(90), 0);
  }
  system::Registry registry;
  ASSERT_TRUE(registry.Load());
  std::string value;
  ASSERT_TRUE(registry.GetValue(serviceKey.c_str(), "ImagePath", value)) << test::ReadFile(env.RegistryPath());
  // Both parts are quoted so that a path or a name with spaces stays one argument.
  EXPECT_EQ(value, std::string("\"") + QUORVEL_PROGRAM + "\" -c \"" + name + "\"");
  EXPECT_TRUE(registry.KeyExists(entryKey.c_str()));
  ASSERT_TRUE(registry.GetValue(sourceKey.c_str(), system::kEventMessageFileValue, value));
  EXPECT_EQ(value, QUORVEL_PROGRAM);
  const std::string log = env.ConfigFile("events.log");
  // The installer's run leaves a complete start and stop in the log, which is why it gets 90
  // seconds and why later checks must skip these lines.
  ExpectInOrder(test::ReadFile(log), {(name + " service installed").c_str(), "Worker Threads: 3",
                                      "Shutdown: Quorvel Server Process stopped"});

  // The service runs in the foreground as its command line says.
  ServerProcess service(env, {"-c", name});
  const std::string status = env.ConfigFile("pid." + name);
  // The first line must be this run's own pid, so a status file left by the installer's run cannot
  // satisfy the wait.
  ASSERT_TRUE(
      WaitFor([&] { return test::ReadFile(status).rfind(std::to_string(service.pid()) + "\n4\n", 0) == 0; }, 30))
      << test::ReadFile(status) << test::ReadFile(log);
  {
    ServerProcess second(env, {"-c", name});
    // The refused second start still exits with 0, so the log is what proves the refusal.
    EXPECT_EQ(second.Wait(30), 0);
    EXPECT_NE(test::ReadFile(log).find("There was a problem starting the '" + name +
                                       "' Service, attempt #1. Error code: 1056."),
              std::string::npos);
  }
  {
    ServerProcess remove(env, {"-remove", "-c", name});
    EXPECT_EQ(remove.Wait(120), 0);
    EXPECT_EQ(remove.Out(), name + " stopped");
  }
  // The remover has already reported the service as stopped, so a short wait is enough; it also
  // collects the child's exit status.
  EXPECT_EQ(service.Wait(10), 0);
  EXPECT_EQ(access(status.c_str(), F_OK), -1) << "the status went with the service";
  // Loaded again because the keys held in memory date from before the removal.
  ASSERT_TRUE(registry.Load());
  EXPECT_FALSE(registry.KeyExists(serviceKey.c_str()));
  EXPECT_FALSE(registry.KeyExists(entryKey.c_str()));
  EXPECT_FALSE(registry.KeyExists(sourceKey.c_str()));
  // The service's lines and the remover's interleave.
  const std::string after = test::ReadFile(log).substr(test::ReadFile(log).find("Error code: 1056"));
  ExpectInOrder(after, {"Received shutdown signal", "Shutdown: Quorvel Server Process stopped"});
  ExpectInOrder(after, {("Stopping " + name).c_str(), (name + " service removed").c_str()});
}

}  // namespace
}  // namespace quorvel
