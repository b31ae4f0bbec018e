// The external actions: a program run from the configured directory with
// its environment, its output read as rows; a user library driven through
// its entry points; and everything they refuse.
#include "support/action_kinds.h"
#include "zaf/actions/service/external_action.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "service_harness.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "xml/dom1/document.h"
#include "xml/dom1/parser.h"
#include "zaf/actions/service/service_errors.h"
#include "zaf/name_mangler.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::servicetest {
namespace {

namespace fs = std::filesystem;
using actions::ExternalAction;

// The result is null for any other kind of action, so callers assert before using it. The
// specification still belongs to the file.
const ExternalAction::Specification* External(const Action::Specification* spec) {
  return dynamic_cast<const ExternalAction::Specification*>(spec);
}

TEST(ExternalActionReader, ElementsAndEquality) {
  ActionFile file{test::ActionKinds()};
  const std::string variables = "<VariableList><VariableItem><Name>A</Name><Value>1</Value></VariableItem>"
                                "<VariableItem><Name>B</Name><Value>2</Value></VariableItem></VariableList>";
  // Action 1 is the reference. Action 4 adds a comment to it and action 5 changes the value of B
  // from 2 to 3, so each fails equality for a single reason.
  ASSERT_EQ(LoadFile(file, MakeFile({
                               {"CommandLineAction", "<Command>tool</Command>" + variables, ""},
                               {"AppleEventAction", "<Target>tool</Target><EventClass>7</EventClass>" + variables, ""},
                               {"ExternalDLLAction",
                                "<Target>lib.so</Target><ParameterList><ParameterItem>x</ParameterItem>"
                                "<ParameterItem>y</ParameterItem></ParameterList>",
                                ""},
                               {"CommandLineAction", "<Command>tool</Command>" + variables + "<Comments>c</Comments>",
                                ""},
                               {"CommandLineAction",
                                "<Command>tool</Command><VariableList><VariableItem><Name>A</Name><Value>1</Value>"
                                "</VariableItem><VariableItem><Name>B</Name><Value>3</Value></VariableItem>"
                                "</VariableList>",
                                ""},
                           })),
            0);
  const auto* command = External(ActionOf(file, 1));
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->elementKind, actions::kElementCommandLine);
  EXPECT_STREQ(command->command.GetTextEx(), "tool");
  ASSERT_EQ(command->parameters.size(), 2u);
  EXPECT_STREQ(command->parameters[1].first.GetTextEx(), "B");
  // A command line reports the Apple event type code, so elementKind is needed to tell which
  // element was read.
  EXPECT_EQ(command->GetTypeCode(), kTypeAppleEvent);

  const auto* event = External(ActionOf(file, 2));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->elementKind, actions::kElementAppleEvent);
  EXPECT_EQ(event->eventClass, 7u);
  EXPECT_EQ(event->eventId, 0u) << "an empty code reads as 0";

  const auto* library = External(ActionOf(file, 3));
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->elementKind, actions::kElementLibrary);
  EXPECT_EQ(library->GetTypeCode(), kTypeExternalDll);
  ASSERT_EQ(library->parameters.size(), 2u);
  // Library parameters share the name and value pairs of the variables: the name stays empty and
  // the text is in second.
  EXPECT_EQ(library->parameters[0].first.GetSize(), 0u);
  EXPECT_STREQ(library->parameters[1].second.GetTextEx(), "y");

  EXPECT_FALSE(command->Equals(*ActionOf(file, 4))) << "the base compares the comments";
  EXPECT_FALSE(command->Equals(*ActionOf(file, 5))) << "a variable value differs";
  std::unique_ptr<Action::Specification> copy = command->Clone();
  EXPECT_TRUE(copy->Equals(*command));

  // The Command child alone is not enough: an element name the reader does not know is refused as
  // corrupt.
  const std::string other = "<OtherAction><Command>x</Command></OtherAction>";
  std::unique_ptr<xml::dom1::Document> document(
      xml::dom1::ParseDocument(other.c_str(), static_cast<int>(other.size()), false));
  ASSERT_NE(document, nullptr);
  actions::UnixExternalAction::Specification reader;
  EXPECT_EQ(reader.ReadElement(document.get(), document->getDocumentElement(), nullptr, nullptr,
                               ApplicationMangler()),
            kErrCorrupt);
}

// Gives the tests a program directory and a second directory outside it. Both scripts are
// executable by their owner, so a refusal of other.sh comes from where it lies and not from its
// permissions.
class ExternalActionTest : public ServiceTest {
 protected:
  ExternalActionTest() {
    // Symbolic links in the temporary path are resolved because later checks compare this string
    // with the path in the request log and use it to build an absolute command.
    programs = fs::canonical(programDir.path()).string();
    // The script prints two tab-separated rows: its first argument with $A, then its second with
    // $B. Since the names arrive as arguments and the values through the environment, A=1 gives
    // the row "A", "1".
    test::WriteFile(programs + "/tool.sh", "#!/bin/sh\nprintf '%s\\t%s\\n%s\\t%s\\n' \"$1\" \"$A\" \"$2\" \"$B\"\n");
    fs::permissions(programs + "/tool.sh", fs::perms::owner_all);
    test::WriteFile(outside.file("other.sh"), "#!/bin/sh\necho outside\n");
    fs::permissions(outside.file("other.sh"), fs::perms::owner_all);
    application_.SetSystem("externalProgramPath", programs.c_str());
    application_.SetSystem("externalLibraryPath", fs::path(QUORVEL_TEST_EXTSRC).parent_path().c_str());
    // Set before any request runs; CallsALibrary expects a connection to stay idle after one
    // request and be found by the next.
    application_.sources.SetDataSourceLife(30);
  }

  // The variables are inserted as ready XML, normally built with Variable(), and the output goes
  // to the result set "rows" that Rows() reads.
  FileAction Command(const std::string& command, const std::string& variables) {
    return {"CommandLineAction",
            "<Command>" + command + "</Command><VariableList>" + variables + "</VariableList>"
            "<ResultSet Name=\"rows\"/>",
            ""};
  }
  static std::string Variable(const std::string& name, const std::string& value) {
    return "<VariableItem><Name>" + name + "</Name><Value>" + value + "</Value></VariableItem>";
  }
  // Values are not escaped, so they must be valid XML text. Their order is the order in which the
  // library receives them.
  FileAction Library(const std::string& target, const std::vector<std::string>& values) {
    std::string items;
    for (const std::string& value : values) items += "<ParameterItem>" + value + "</ParameterItem>";
    return {"ExternalDLLAction",
            "<Target>" + target + "</Target><ParameterList>" + items + "</ParameterList><ResultSet Name=\"rows\"/>",
            ""};
  }
  // Runs one action and copies its result while the request is at hand in the callback. A refused
  // action leaves the vector empty, and the test then looks at the request's errors.
  std::vector<std::vector<std::string>> Rows(const FileAction& action) {
    std::vector<std::vector<std::string>> rows;
    Run({action}, [&rows](ServiceRequest& r) { rows = ArrayCells(r, "rows"); });
    if (!rows.empty()) rows.erase(rows.begin());  // the names row
    return rows;
  }

  test::TempDir programDir;
  test::TempDir outside;
  std::string programs;
};

TEST_F(ExternalActionTest, RunsAProgramWithItsEnvironment) {
  // Read back by the <@VAR second> tag in the value of B. The tag is no well-formed XML, hence the
  // CDATA section around it.
  application_.SetSystem("second", "two words");
  // The item with neither name nor value is skipped and takes no argument position: B is still the
  // second argument, or the second row would start with an empty cell.
  EXPECT_EQ(Rows(Command("tool.sh", Variable("A", "1") + Variable("", "") +
                                         Variable("B", "<![CDATA[<@VAR second>]]>"))),
            (std::vector<std::vector<std::string>>{{"A", "1"}, {"B", "two words"}}));
  EXPECT_TRUE(ErrorCodes().empty()) << testing::PrintToString(request_->errors);
  // With A as the sole variable, $2 and $B are empty, yet the script prints its second line, which
  // is kept as a row of two empty cells.
  EXPECT_EQ(Rows(Command(programs + "/tool.sh", Variable("A", "x"))),
            (std::vector<std::vector<std::string>>{{"A", "x"}, {"", ""}}))
      << "a command naming the program directory is taken inside it";

  // The request log names secret-looking variables without their values.
  application_.loggingLevel = 3;
  EXPECT_EQ(Rows(Command("tool.sh", Variable("A", "visible") + Variable("DB_PASSWORD", "hunter2"))).size(), 2u);
  const std::string log = application_.LogText();
  EXPECT_NE(log.find(programs + "/tool.sh; Parameters: A=visible; DB_PASSWORD=********; "), std::string::npos)
      << log;
  // Searches the whole log, so the value may not turn up in another entry either.
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  application_.loggingLevel = 0;

  application_.SetSystem("externalSwitch", "on");
  EXPECT_EQ(Rows(Command("tool.sh", Variable("A", "1"))).size(), 2u);
  // Both spellings block programs, in upper or lower case, and the refusal is the single error
  // recorded.
  for (const char* blocked : {"OFF", "no"}) {
    application_.SetSystem("externalSwitch", blocked);
    Rows(Command("tool.sh", Variable("A", "1")));
    EXPECT_EQ(ErrorCodes(), std::vector<int>{kErrFeatureDisabled}) << blocked;
    EXPECT_EQ(Detail(kErrFeatureDisabled), "External action not available");
  }
}

TEST_F(ExternalActionTest, ProgramRefusals) {
  struct Case {
    std::string command;
    std::string variables;
    std::vector<int> codes;
    const char* detail;
    const char* code;  // the cause's system error number, or null
  };
  // The first four rows fail on the path and carry a system error number: on Linux 13 is EACCES, 2
  // is ENOENT and 21 is EISDIR. The last three have a good path and fail on a variable, so no
  // number is expected.
  const Case cases[] = {
      {"../" + fs::path(outside.str()).filename().string() + "/other.sh", "", {kErrCommandLine},
       "leaves the application's directory", "Code: 13;"},
      {outside.file("other.sh"), "", {kErrCommandLine}, "is absolute", "Code: 13;"},
      {"missing.sh", "", {kErrCommandLine}, "cannot be found", "Code: 2;"},
      {".", "", {kErrCommandLine}, "is not a regular file", "Code: 21;"},
      {"tool.sh", Variable("", "x"), {actions::kErrEnvironmentName}, "has value but no name", nullptr},
      {"tool.sh", Variable("LD_PRELOAD", "/tmp/x.so"), {kErrCommandLine, kErrGeneral},
       "\"LD_PRELOAD\" is not allowed", nullptr},
      {"tool.sh", Variable("BAD-NAME", "1"), {kErrCommandLine, kErrGeneral},
       "\"BAD-NAME\" is not allowed", nullptr},
  };
  for (const Case& c : cases) {
    Rows(Command(c.command, c.variables));
    // The codes are compared in order: a forbidden variable name gives kErrCommandLine first and
    // kErrGeneral after it, while a value without a name has a code of its own.
    EXPECT_EQ(ErrorCodes(), c.codes) << c.command << " " << c.variables;
    EXPECT_TRUE(Mentions(c.detail)) << c.command << ": " << testing::PrintToString(request_->messages)
                                    << testing::PrintToString(request_->errors);
    if (c.code != nullptr) {
      EXPECT_TRUE(Mentions(c.code)) << c.command << ": " << testing::PrintToString(request_->messages)
                                    << testing::PrintToString(request_->errors);
    }
  }
  // Without a configured directory even the valid tool.sh is refused; there is no fallback to
  // another place.
  application_.SetSystem("externalProgramPath", "");
  Rows(Command("tool.sh", ""));
  EXPECT_EQ(ErrorCodes(), std::vector<int>{kErrCommandLine});
}

TEST_F(ExternalActionTest, CallsALibrary) {
  // The target is a bare file name, looked up in the externalLibraryPath directory that the
  // fixture set.
  const std::string name = fs::path(QUORVEL_TEST_EXTSRC).filename().string();
  // The columns are row number, value, thread and connect count. "this thread" proves that the
  // block names the thread making the call, and the 1 at the end that the library was connected
  // once.
  EXPECT_EQ(Rows(Library(name, {"alpha", "beta"})),
            (std::vector<std::vector<std::string>>{{"1", "alpha", "this thread", "1"},
                                                   {"2", "beta", "this thread", "1"}}));
  EXPECT_TRUE(ErrorCodes().empty()) << testing::PrintToString(request_->errors);
  // A later request finds the idle connection of the same library.
  EXPECT_EQ(Rows(Library(name, {"gamma"})),
            (std::vector<std::vector<std::string>>{{"1", "gamma", "this thread", "1"}}));

  // The library returns -1 from its execute function when the first value is "fail". This build
  // exports no ExtSrcErrorCode, so the message shows the returned -1.
  Rows(Library(name, {"fail"}));
  EXPECT_EQ(ErrorCodes(), (std::vector<int>{0, kErrGeneral}));
  EXPECT_TRUE(Mentions("External Action Error in ExtSrcExecute. Error Code: -1"))
      << testing::PrintToString(request_->messages);

  // Even "yes" blocks a library, so a value that sounds like consent does not switch libraries on.
  // The detail text also differs from the one for programs by the word "is".
  for (const char* blocked : {"no", "OFF", "yes"}) {
    application_.SetSystem("externalSwitch", blocked);
    Rows(Library(name, {"x"}));
    EXPECT_EQ(ErrorCodes(), std::vector<int>{kErrFeatureDisabled}) << blocked;
    EXPECT_EQ(Detail(kErrFeatureDisabled), "External action is not available");
  }
}

TEST_F(ExternalActionTest, LibrariesThatCannotServe) {
  struct Case {
    std::string target;
    const char* message;
  };
  // The failing build exports ExtSrcErrorCode, so its 42 is reported and not the -1 returned by
  // connect. The partial build lacks ExtSrcFetchNextRow. A missing file and a path with ".." both
  // end as a load failure that repeats the target as given.
  const Case cases[] = {
      {fs::path(QUORVEL_TEST_EXTSRC_FAILING).filename().string(), "External Action Error in ExtSrcConnect. Error Code: 42"},
      {fs::path(QUORVEL_TEST_EXTSRC_PARTIAL).filename().string(),
       "One or more of the target DLL functions is not exported properly."},
      {"missing.so", "Unable to load target DLL (missing.so)"},
      {"../outside.so", "Unable to load target DLL (../outside.so)"},
  };
  for (const Case& c : cases) {
    Rows(Library(c.target, {"x"}));
    // Asserted because back() on an empty list is undefined. The cause comes before the final
    // kErrCannotConnect, hence at least two errors.
    ASSERT_GE(request_->errors.size(), 2u) << c.target;
    EXPECT_EQ(request_->errors.back().first, kErrCannotConnect) << c.target;
    EXPECT_TRUE(Mentions(c.message)) << c.target << ": " << testing::PrintToString(request_->messages);
  }
}

}  // namespace
}  // namespace quorvel::zaf::servicetest
