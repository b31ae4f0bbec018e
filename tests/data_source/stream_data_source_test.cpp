// The program-output data source: a program's tab-separated output read as
// rows, its arguments and environment, the time limit and the failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data_source/data_source_errors.h"
#include "data_source/stream/stream_data_source.h"
#include "data_source_fixture.h"
#include "request/request_error.h"
#include "support/data_source_kinds.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system/file_path.h"

namespace quorvel::test {
namespace {

using data_source::stream::StreamDataSource;
using data_source::stream::UnixStreamEvent;

// Each test gets its own instance. Program and Printing build scripts in dir, events put their
// output files in outputDir, and Run takes an event through StreamDataSource with the fixture's
// request, where the error records are then found.
class StreamDataSourceTest : public ::testing::Test {
 protected:
  // A shell script in the test's directory, executable.
  std::string Program(const std::string& name, const std::string& body) {
    // The "#!/bin/sh" line lets the script be started directly by its path, and mode 0700 gives
    // the execute permission this needs.
    const std::string path = dir.file(name);
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return path;
  }
  // A program that prints exactly these bytes.
  std::string Printing(const std::string& bytes) {
    // The counter gives each call its own pair of files, data1 and print1, then data2 and print2,
    // so several programs can live in one test. The bytes travel through a file and cat, so tabs,
    // line ends and the byte 255 need no quoting for the shell.
    const std::string data = dir.file("data" + std::to_string(++programs));
    WriteFile(data, bytes);
    return Program("print" + std::to_string(programs), "exec /bin/cat '" + data + "'\n");
  }
  // The setting has to be stored first: the refresh is what makes the request take up the new
  // value.
  void SetQueryTimeout(const char* seconds) {
    fixture.application.SetSystem("queryTimeout", seconds);
    fixture.request.RefreshQueryTimeout();
  }
  // Runs the event and fetches its rows into result.
  int Run(UnixStreamEvent& event, variable::Array& result) {
    StreamDataSource source(&fixture.request, "", "");
    const int rc = source.Execute(event);
    // A failed run returns before result is handed over, so the caller gets the code of Execute
    // and an untouched array.
    if (rc != 0) return rc;
    source.SetResultTarget(&result);
    return source.FetchAll();
  }
  // Turns the array into plain vectors so that a whole table is compared at once. Rows and columns
  // count from 1, and each row gets as many entries as the array has columns, with missing fields
  // as empty text.
  std::vector<std::vector<std::string>> Rows(const variable::Array& result) {
    std::vector<std::vector<std::string>> rows;
    for (size_t r = 1; r <= result.GetRows(); ++r) {
      rows.emplace_back();
      for (size_t c = 1; c <= result.GetColumns(); ++c) rows.back().push_back(Cell(result, r, c));
    }
    return rows;
  }

  // Members are destroyed in reverse order, so the fixture with its request goes before the
  // directories it worked in.
  TempDir dir;
  TempDir outputDir;
  int programs = 0;
  RequestFixture fixture;
};

using Table = std::vector<std::vector<std::string>>;

TEST_F(StreamDataSourceTest, OutputLinesBecomeRowsOfTabSeparatedFields) {
  const std::string longField(10000, 'x');
  // Lines shorter than the first one are filled up with empty text: "a\t\tc\n\nd\n" gives three
  // rows of three columns, the middle one all empty. The last line counts with or without its line
  // end.
  const struct {
    std::string output;
    Table rows;
  } cases[] = {
      {"a\tb\nc\td\n", {{"a", "b"}, {"c", "d"}}},
      {"a\tb\nc\n", {{"a", "b"}, {"c", ""}}},
      {"x", {{"x"}}},
      {"", {}},
      {"\n\n", {}},  // lines without fields give no columns
      {"a\t\tc\n\nd\n", {{"a", "", "c"}, {"", "", ""}, {"d", "", ""}}},
      {"one\ttwo\tthree", {{"one", "two", "three"}}},
      {longField + "\tend\n", {{longField, "end"}}},
      // A byte of value 255 is data like any other, not the end of the output.
      {"\xff\tz\nq\n", {{"\xff", "z"}, {"q", ""}}},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the 10000-character field does not flood a failure message.
    SCOPED_TRACE(c.output.substr(0, 40));
    UnixStreamEvent event(outputDir.str().c_str());
    event.SetCommand(ZoText(Printing(c.output).c_str()));
    auto result = ResultArray();
    ASSERT_EQ(Run(event, *result), 0);
    EXPECT_EQ(Rows(*result), c.rows);
  }
  EXPECT_TRUE(fixture.request.ErrorCodes().empty());
  // Nine cases must give a count of nine: a program without output is started like the others.
  EXPECT_EQ(fixture.application.Count("[External Action] Forking process"), std::size(cases));
}

TEST_F(StreamDataSourceTest, EntriesAreArgumentsAndTheWholeEnvironment) {
  // Set in the test process itself, to show whether the program inherits it. The empty last field
  // expected below means that it does not.
  setenv("QUORVEL_SERVER_ONLY", "secret", 1);
  // The doubled backslashes leave \t and \n to the shell's printf, which then prints one row of
  // five fields: the argument count, two arguments and two variables.
  const std::string program = Program(
      "env", "printf '%s\\t%s\\t%s\\t%s\\t%s\\n' \"$#\" \"$1\" \"$2\" \"$GREETING\" \"$QUORVEL_SERVER_ONLY\"\n");
  UnixStreamEvent event(outputDir.str().c_str());
  event.SetCommand(ZoText(program.c_str()));
  event.AddEnvironmentReset(ZoText("GREETING="));
  // The value given here wins over the empty one from the reset, and its semicolon and command
  // reach the program as plain text.
  event.AddEnvironmentSetting(ZoText("GREETING=hello world; rm -rf /"));
  // Names added this way arrive as arguments, in the order they were added: $# is 2, $1 is
  // GREETING and $2 is the second name, letter for letter.
  event.AddEnvironmentName(ZoText("GREETING"));
  event.AddEnvironmentName(ZoText("$(touch injected)"));
  auto result = ResultArray();
  ASSERT_EQ(Run(event, *result), 0);
  EXPECT_EQ(Rows(*result), (Table{{"2", "GREETING", "$(touch injected)", "hello world; rm -rf /", ""}}));
  EXPECT_FALSE(std::filesystem::exists("injected"));
  unsetenv("QUORVEL_SERVER_ONLY");
}

TEST_F(StreamDataSourceTest, RefusesLoaderAndMalformedEnvironmentEntries) {
  // The program would create this file on its first command, so its absence shows that the entry
  // was refused before anything ran.
  const std::string marker = dir.file("ran");
  const std::string program = Program("mark", "echo ran > '" + marker + "'\n");
  // Two variables that steer the dynamic loader, then an entry without an equals sign, one with an
  // empty name, one starting with a digit and one with a space in the name.
  for (const char* entry : {"LD_PRELOAD=/tmp/x.so", "LD_LIBRARY_PATH=/tmp", "NO_EQUALS", "=value", "1ST=x",
                            "BAD NAME=x"}) {
    SCOPED_TRACE(entry);
    // The request is shared by all rounds. Without this the second entry would find four codes
    // instead of two.
    fixture.request.ClearErrors();
    UnixStreamEvent event(outputDir.str().c_str());
    event.SetCommand(ZoText(program.c_str()));
    event.AddEnvironmentSetting(ZoText(entry));
    auto result = ResultArray();
    EXPECT_EQ(Run(event, *result), data_source::kErrGeneral);
    // The specific record comes first and the general one after it, so GetError(0) is the one that
    // explains the refusal.
    EXPECT_EQ(fixture.request.ErrorCodes(), (std::vector<int>{data_source::kErrCommandLine, data_source::kErrGeneral}));
    const std::string message = fixture.request.GetError(0)->errorMessage.GetTextEx();
    EXPECT_NE(message.find("is not allowed"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(StreamDataSourceTest, AProgramOutlivingQueryTimeoutIsStoppedWithWhatItStarted) {
  SetQueryTimeout("1");
  const std::string pidFile = dir.file("pid");
  // The program leaves a child of its own behind: it goes too.
  const std::string program =
      Program("slow", "/bin/sleep 60 &\necho $! > '" + pidFile + "'\nprintf 'partial\\n'\nwait\n");
  UnixStreamEvent event(outputDir.str().c_str());
  event.SetCommand(ZoText(program.c_str()));
  const std::string output = event.GetOutputPath();
  auto result = ResultArray();
  const auto start = std::chrono::steady_clock::now();
  // Run is not used here because it returns as soon as Execute fails, and this test must still
  // fetch afterwards.
  StreamDataSource source(&fixture.request, "", "");
  EXPECT_EQ(source.Execute(event), data_source::kErrGeneral);
  // Far above the limit of 1 second, for slow machines, but far below the 60 seconds of the sleep,
  // so the program cannot have ended by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  source.SetResultTarget(result.get());
  // Fetching after the failed run succeeds with no rows: the "partial" line is not passed off as a
  // result.
  EXPECT_EQ(source.FetchAll(), 0);
  EXPECT_EQ(result->GetRows(), 0u);
  ASSERT_EQ(fixture.request.ErrorCodes(), (std::vector<int>{0, data_source::kErrGeneral}));
  const TError* record = fixture.request.GetError(0);
  EXPECT_EQ(record->errorClass, kErrorClassExternal);
  EXPECT_STREQ(record->message1.GetTextEx(), "External action exceeded the query timeout.");
  const pid_t grandchild = static_cast<pid_t>(std::atol(ReadFile(pidFile).c_str()));
  // The number must be positive before it goes to kill, where 0 would mean the test's own process
  // group and so would always be found.
  ASSERT_GT(grandchild, 0);
  // Killed with its group; the shell that started it is gone, so it is
  // reaped by init at once or shortly after.
  bool gone = false;
  // At most 500 rounds of 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists; ESRCH says that it does
    // not.
    gone = kill(grandchild, 0) != 0 && errno == ESRCH;
    if (!gone) {
      const std::string state = ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
      // The state letter follows the command name in parentheses. Z is a dead process not yet
      // reaped, which counts as gone.
      gone = state.find(") Z") != std::string::npos;
    }
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  // The event is still in scope, so its output file must outlast the stopped program.
  EXPECT_TRUE(std::filesystem::exists(output));
  SetQueryTimeout("0");
}

TEST_F(StreamDataSourceTest, QueryTimeoutZeroLetsTheProgramFinish) {
  SetQueryTimeout("0");
  // Takes 0.3 seconds, so a zero read as a limit that has already passed would stop it before it
  // prints.
  const std::string program = Program("late", "/bin/sleep 0.3\nprintf 'done\\n'\n");
  UnixStreamEvent event(outputDir.str().c_str());
  event.SetCommand(ZoText(program.c_str()));
  auto result = ResultArray();
  ASSERT_EQ(Run(event, *result), 0);
  EXPECT_EQ(Rows(*result), (Table{{"done"}}));
}

TEST_F(StreamDataSourceTest, FailuresGiveTheirRecords) {
  const std::string notExecutable = dir.file("plain");
  WriteFile(notExecutable, "#!/bin/sh\necho hi\n");
  // first picks the field to check: with 0 the text is in message1, otherwise in errorMessage. A
  // directory or an empty name counts as a program that does not exist, while a file without
  // execute permission gives system error 13, EACCES.
  const struct {
    std::string program;
    std::string directory;
    int first;
    std::string message;  // message1, or the detail of -1033
  } cases[] = {
      {dir.file("missing"), outputDir.str(), 0, "The program \"" + dir.file("missing") + "\" does not exist, or is not readable."},
      {dir.str(), outputDir.str(), 0, "The program \"" + dir.str() + "\" does not exist, or is not readable."},
      {"", outputDir.str(), 0, "The program \"\" does not exist, or is not readable."},
      {notExecutable, outputDir.str(), data_source::kErrCommandLine,
       "Unable to execute command line external action. Command: \"" + notExecutable + "\"  ; Code: 13; Error: "
       "Permission denied"},
      {Printing("x\n"), dir.file("no/such/dir"), 0,
       "Can not generate a temporary file name for the program specified in the External Action"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    fixture.request.ClearErrors();
    UnixStreamEvent event(c.directory.c_str());
    event.SetCommand(ZoText(c.program.c_str()));
    auto result = ResultArray();
    EXPECT_EQ(Run(event, *result), data_source::kErrGeneral);
    ASSERT_EQ(fixture.request.ErrorCodes(), (std::vector<int>{c.first, data_source::kErrGeneral}));
    const TError* record = fixture.request.GetError(0);
    if (c.first == 0) {
      EXPECT_EQ(record->errorClass, kErrorClassExternal);
      EXPECT_EQ(record->message1.GetTextEx(), c.message);
    } else {
      EXPECT_EQ(record->errorMessage.GetTextEx(), c.message);
    }
  }
  // The temporary-file record names the program.
  const TError* record = fixture.request.GetError(0);
  // Reads what the last round left, since each round starts by clearing the errors. The
  // temporary-file case must therefore stay last in the table.
  EXPECT_NE(std::string(record->errorMessage.GetTextEx()).find("program specified in the external action"),
            std::string::npos);
}

TEST_F(StreamDataSourceTest, TheOutputFileIsPrivateAndGoesWithTheEvent) {
  // Declared outside the block so that the path can still be checked once the event is destroyed.
  std::string path;
  {
    UnixStreamEvent event(outputDir.str().c_str());
    path = event.GetOutputPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("zotmp", 0), 0u);
    struct stat info {};
    // The file is already there before any command is set, and the mask 0777 drops the file type
    // bits so that only the permissions are compared.
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    event.SetCommand(ZoText(Printing("a\n").c_str()));
    auto result = ResultArray();
    ASSERT_EQ(Run(event, *result), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    // Also when the run failed before the file was read.
    UnixStreamEvent event(outputDir.str().c_str());
    path = event.GetOutputPath();
    event.SetCommand(ZoText(dir.file("missing").c_str()));
    auto result = ResultArray();
    // The return code is left to FailuresGiveTheirRecords; here only the removal of the file
    // counts.
    Run(event, *result);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // By default beside the program, in its Temp directory.
  UnixStreamEvent beside;
  const std::string expected = std::string(system::ProgramDirectory().GetTextEx()) + "/Temp/zotmp";
  EXPECT_EQ(std::string(beside.GetOutputPath()).rfind(expected, 0), 0u) << beside.GetOutputPath();
}

TEST_F(StreamDataSourceTest, TheRegistryKnowsTheKind) {
  data_source::DataSourceKind* kind = test::BuiltInKinds().FindByName("command line");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->GetTypeCode(), data_source::kTypeCommandLine);
  // The created source belongs to the test and is freed by the unique_ptr, while kind stays a
  // plain pointer that the test does not delete.
  std::unique_ptr<data_source::DataSource> source(kind->Create(&fixture.request, "", ""));
  ZoText name;
  source->GetTypeName(name);
  EXPECT_STREQ(name.GetTextEx(), "Command Line");
  // Without an event there is nothing to run.
  EXPECT_EQ(source->Execute(ZoText("/bin/true")), data_source::kErrInvalidParameter);
}

}  // namespace
}  // namespace quorvel::test
