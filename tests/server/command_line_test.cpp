#include "server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::server {
namespace {

TEST(CommandLine, Splitting) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"-u -c name", {"-u", "-c", "name"}},
      {"-c \"My Server\" -o", {"-c", "My Server", "-o"}},
      // A quote inside an unquoted argument ends it and starts a quoted one.
      {"ab\"cd ef\"", {"ab", "cd ef"}},
      {"\"\"", {""}},
      {"\"open to the end", {"open to the end"}},
      {"a\tb", {"a", "b"}},
      {"x\"y\"z", {"x", "y", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.expected) << c.line;
}

ProcessOptions Parse(const std::vector<std::string>& arguments, OptionOutcome* outcome = nullptr,
                     const char* defaultName = nullptr) {
  ProcessOptions options;
  options.arguments.push_back("/usr/bin/quorvel");
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  // The callback has three behaviours: a null defaultName reports failure, an empty string reports
  // success with an empty name, and other text is handed over as the name.
  const OptionOutcome result = ParseOptions(options, [&](std::string& name) {
    if (!defaultName) return false;
    name = defaultName;
    return true;
  });
  if (outcome) *outcome = result;
  return options;
}

TEST(CommandLine, Options) {
  EXPECT_EQ(Parse({"-c", "My Server"}).configurationName, "My Server");
  // An argument that is itself an option is not taken as the name: the name stays empty and -u
  // still takes effect.
  ProcessOptions o = Parse({"-c", "-u"});
  EXPECT_EQ(o.configurationName, "");
  EXPECT_TRUE(o.userMode);
  EXPECT_EQ(Parse({"-c"}).configurationName, "");

  o = Parse({"-t", "60", "-u"});
  EXPECT_EQ(o.watchdogTimeout, 60u);
  EXPECT_TRUE(o.userMode);
  // A -t with no value after it keeps the default, whereas the unreadable value in the next check
  // gives 0.
  EXPECT_EQ(Parse({"-u", "-t"}).watchdogTimeout, kDefaultWatchdogTimeout);
  EXPECT_EQ(Parse({"-t", "x"}).watchdogTimeout, 0u);

  for (const char* u : {"/U", "-U", "-u"}) {
    o = Parse({u});
    EXPECT_TRUE(o.userMode) << u;
    EXPECT_FALSE(o.consoleOutput) << u;
  }
  // Console output also turns on user mode, so neither spelling needs a separate -u.
  for (const char* console : {"-o", "/console", "-CONSOLE"}) {
    o = Parse({console});
    EXPECT_TRUE(o.userMode && o.consoleOutput) << console;
  }
  o = Parse({"-r"});
  EXPECT_TRUE(o.userMode && o.restart);
  EXPECT_FALSE(Parse({"-v"}).installConsole);
  EXPECT_TRUE(Parse({}).installConsole);
  o = Parse({});
  EXPECT_FALSE(o.userMode) << "no arguments: service mode";

  // Names are cut to 255 characters, not refused.
  o = Parse({"-c", std::string(300, 'n')});
  EXPECT_EQ(o.configurationName, std::string(255, 'n'));
  // The whole word has to match: -consolex does not count as -console, and a bare u without a dash
  // or slash is no option.
  o = Parse({"-x", "-consolex", "u"});
  EXPECT_FALSE(o.userMode) << "options that match nothing are ignored";
}

TEST(CommandLine, HelpStopsTheLoop) {
  OptionOutcome outcome;
  ProcessOptions o = Parse({"-u", "-h", "-o"}, &outcome);
  EXPECT_EQ(outcome, OptionOutcome::Usage);
  EXPECT_TRUE(o.userMode) << "options before it took effect";
  EXPECT_FALSE(o.consoleOutput) << "options after it are never examined";
  Parse({"/?"}, &outcome);
  EXPECT_EQ(outcome, OptionOutcome::Usage);
}

TEST(CommandLine, InstallTakesTheDefaultName) {
  OptionOutcome outcome;
  ProcessOptions o = Parse({"-install"}, &outcome, "Default Name");
  EXPECT_EQ(outcome, OptionOutcome::Continue);
  EXPECT_EQ(o.configurationName, "Default Name");
  // An explicit -c after -install replaces the default name already taken.
  o = Parse({"-install", "-c", "Other"}, &outcome, "Default Name");
  EXPECT_EQ(o.configurationName, "Other");
  Parse({"-install"}, &outcome, nullptr);
  EXPECT_EQ(outcome, OptionOutcome::NoDefaultName);
  // Here the callback succeeds but yields an empty name, which counts as having none.
  Parse({"-install"}, &outcome, "");
  EXPECT_EQ(outcome, OptionOutcome::NoDefaultName);
}

TEST(CommandLine, UsageText) {
  EXPECT_EQ(UsageText("/opt/q"),
            "Format: /opt/q [ -u? ] [-c config_name]\n"
            "\t-u: Runs as the user, and not as a daemon\n"
            "\t-o: Output to standard out window\n"
            "\t-r: Restart the daemon.\n"
            "\t-c: Start the daemon with 'config_name'.\n"
            "\t-t  N: Execute N seconds before Vigilo timesout.\n"
            "\t-? | -h:  This help message.\n\n"
            "\tIf no arguments are present, a daemon process will attempt to start.\n");
}

}  // namespace
}  // namespace quorvel::server
