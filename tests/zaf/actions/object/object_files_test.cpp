// Application files served through a request: objects created from class
// files and the test plug-in, methods called with value and variable
// parameters, and collection loops with start and stop.
#include <string>
#include <vector>

#include "object_actions_fixture.h"
#include "zaf/actions/object/create_object_action.h"
#include "zaf/protect/protection.h"

namespace quorvel::zaf::actions::testing {
namespace {

// The variable name is wrapped in CDATA, so a test can pass a tag such as <@VAR name> that is
// evaluated when the action runs. The scope is always request, and extra lands after the
// ObjectInstance element.
std::string CreateElement(const std::string& id, const std::string& identity, const std::string& name,
                   const std::string& extra = "") {
  return "<CreateObjectAction ID=\"" + id + "\"><ObjectIdentity>" + identity +
         "</ObjectIdentity><ObjectName>object</ObjectName><ObjectInstance><Name><![CDATA[" + name +
         "]]></Name><Scope>request</Scope></ObjectInstance>" + extra + "</CreateObjectAction>";
}

// Start and Stop are always written, so an empty string gives an empty element rather than a
// missing one. Both may be tags, as they stand in CDATA. Each item is put in the request variable
// item, which the loop bodies print.
std::string Loop(const std::string& id, const std::string& start, const std::string& stop,
                 const std::string& object = "items") {
  return "<MetaObjectLoopAction ID=\"" + id + "\"><ObjectName>" + object +
         "</ObjectName><ObjectScope>request</ObjectScope><ItemName>item</ItemName><ItemScope>request</ItemScope>"
         "<Start><![CDATA[" + start + "]]></Start><Stop><![CDATA[" + stop + "]]></Stop></MetaObjectLoopAction>";
}

class ObjectFilesTest : public ObjectActionsTest {};

// Follows values through three actions. Name sets name to counter and who to Ann; Make evaluates
// its tag and stores the object as counter; Call finds it there and passes who by variable. The
// method's result lands in greeting as "Ann!" and its outbound parameter in reply as "Hello Ann".
// Name has to come first in the program, because the other two read its variables when they run.
TEST_F(ObjectFilesTest, ClassFileObjectsAreCreatedAndCalled) {
  std::string outputs;
  const std::string actions =
      CreateElement("Make", "ZCF://counter.zcf?Class=Counter", "<@VAR name>") +
      "<CallMethodAction ID=\"Call\" MethodID=\"Greet\"><ObjectInstance><Name>counter</Name><Scope>request</Scope>"
      "</ObjectInstance><MethodResult Type=\"String\"><Name>greeting</Name><Scope>request</Scope></MethodResult>"
      "<CallParameterList><CallParameterItem Type=\"String\"><Name>who</Name><CallParameterValue><VariableName>"
      "<![CDATA[<@VAR who>]]></VariableName></CallParameterValue></CallParameterItem><CallParameterItem "
      "Type=\"String\"><Name>reply</Name><Direction>OutBound</Direction><CallParameterVariable><Name>reply</Name>"
      "<Scope>request</Scope></CallParameterVariable></CallParameterItem></CallParameterList></CallMethodAction>" +
      Say("Show", "<@VAR greeting>|<@VAR reply>", outputs);
  MemoryFiles()["/zcf.zaf"] = AppFile(
      "<ActionRef Ref=\"Name\"/><ActionRef Ref=\"Make\"/><ActionRef Ref=\"Call\"/><ActionRef Ref=\"Show\"/>",
      "<AssignAction ID=\"Name\"><AssignItem><Name>name</Name><Value>counter</Value><Scope>request</Scope>"
      "</AssignItem><AssignItem><Name>who</Name><Value>Ann</Value><Scope>request</Scope></AssignItem>"
      "</AssignAction>" + actions,
      outputs);
  EXPECT_EQ(Serve("/zcf.zaf"), "Ann!|Hello Ann");
  EXPECT_EQ(request_->GetErrorCount(), 0u);
}

TEST_F(ObjectFilesTest, PlugInObjectsAreCreatedAndLoopedOver) {
  // Positions count from 1 and both ends are included: start 2 with no stop gives beta and gamma,
  // and stop 2 with no start gives alpha and beta. A stop past the end, 10 for three items, ends
  // at the last one. With start 3 and stop 2 the body still runs once, for gamma. The last case
  // takes both limits from the variable first, which is 2, and gives beta alone.
  const struct {
    const char* start;
    const char* stop;
    const char* expected;
  } cases[] = {
      {"", "", "[alpha][beta][gamma]"},  {"2", "", "[beta][gamma]"},     {"3", "", "[gamma]"},
      {"", "2", "[alpha][beta]"},        {"1", "10", "[alpha][beta][gamma]"}, {"3", "2", "[gamma]"},
      {"<@VAR first>", "<@VAR first>", "[beta]"},
  };
  for (const auto& c : cases) {
    std::string outputs;
    MemoryFiles()["/list.zaf"] = AppFile(
        "<ActionRef Ref=\"First\"/><ActionRef Ref=\"Make\"/><ActionRef Ref=\"Loop\"><ActionRef Ref=\"Body\"/>"
        "</ActionRef><ActionRef Ref=\"End\"/>",
        "<AssignAction ID=\"First\"><AssignItem><Name>first</Name><Value>2</Value><Scope>request</Scope>"
        "</AssignItem></AssignAction>" +
            CreateElement("Make", "Test://List", "items") + Loop("Loop", c.start, c.stop) +
            Say("Body", "[<@VAR item>]", outputs) + Say("End", ".", outputs),
        outputs);
    // The closing "." comes from the action after the loop, so it shows that the program went on
    // once the items were done.
    EXPECT_EQ(Serve("/list.zaf"), std::string(c.expected) + ".") << c.start << "-" << c.stop;
    EXPECT_EQ(request_->GetErrorCount(), 0u);
    // A loop left open would carry over into the next case, since the cases share one request.
    EXPECT_FALSE(request_->Actions().IsInLoop());
  }
}

// The class-file counter offers nothing to loop over. That is no error: the body is skipped, item
// stays unset and prints as nothing, and the page is "end".
TEST_F(ObjectFilesTest, AnObjectWithoutACollectionRunsNoBody) {
  std::string outputs;
  MemoryFiles()["/none.zaf"] = AppFile(
      "<ActionRef Ref=\"Make\"/><ActionRef Ref=\"Loop\"><ActionRef Ref=\"Body\"/></ActionRef><ActionRef "
      "Ref=\"End\"/>",
      CreateElement("Make", "ZCF://counter.zcf?Class=Counter", "items") + Loop("Loop", "", "") +
          Say("Body", "body", outputs) + Say("End", "end<@VAR item>", outputs),
      outputs);
  EXPECT_EQ(Serve("/none.zaf"), "end");
  EXPECT_EQ(request_->GetErrorCount(), 0u);
}

// The break comes after the body has printed beta, so gamma is never reached. Outer makes two
// passes, and in each Inner enters the loop once more; a position kept from the first pass would
// show as a second round that does not begin with alpha. Bar stands directly under Outer, so its
// two marks show that the break did not end Outer.
TEST_F(ObjectFilesTest, ALoopLeftByABreakStartsAgainWhenEnteredAgain) {
  std::string outputs;
  MemoryFiles()["/break.zaf"] = AppFile(
      "<ActionRef Ref=\"Make\"/><ActionRef Ref=\"Outer\"><ActionRef Ref=\"Inner\"><ActionRef Ref=\"Loop\">"
      "<ActionRef Ref=\"Body\"/><ActionRef Ref=\"IsBeta\"><ActionRef Ref=\"Leave\"/></ActionRef></ActionRef>"
      "</ActionRef><ActionRef Ref=\"Bar\"/></ActionRef>",
      CreateElement("Make", "Test://List", "items") +
          "<ForAction ID=\"Outer\"><LoopVariable>o</LoopVariable><Start>1</Start><Stop>2</Stop>"
          "<Increment>1</Increment></ForAction><ForAction ID=\"Inner\"><LoopVariable>i</LoopVariable><Start>1"
          "</Start><Stop>1</Stop><Increment>1</Increment></ForAction>" +
          Loop("Loop", "", "") + Say("Body", "<@VAR item>;", outputs) +
          "<IfAction ID=\"IsBeta\"><Expression><![CDATA[\"<@VAR item>\" = \"beta\"]]></Expression></IfAction>"
          "<BreakAction ID=\"Leave\"/>" +
          Say("Bar", "|", outputs),
      outputs);
  EXPECT_EQ(Serve("/break.zaf"), "alpha;beta;|alpha;beta;|");
  EXPECT_EQ(request_->GetErrorCount(), 0u);
}

TEST_F(ObjectFilesTest, CreationFailuresStopTheFile) {
  // The variable nothing is never set, so the first name evaluates to empty text and gives -10.
  // The other two have a usable name and fail on the object itself: one names a plug-in object
  // that cannot be made, the other a type the fixture neither configures nor allows.
  const struct {
    const char* identity;
    const char* name;
    int code;
  } cases[] = {
      {"Test://Counter", "<@VAR nothing>", -10},
      {"Test://Broken", "broken", -808},
      {"Nope://Counter", "nope", -808},
  };
  for (const auto& c : cases) {
    std::string outputs;
    MemoryFiles()["/fail.zaf"] = AppFile("<ActionRef Ref=\"Make\"/><ActionRef Ref=\"End\"/>",
                                         CreateElement("Make", c.identity, c.name) + Say("End", "reached", outputs),
                                         outputs);
    const std::string page = Serve("/fail.zaf");
    EXPECT_EQ(page.find("reached"), std::string::npos) << c.identity;
    // The code is looked for in the page, which Serve clears for each case, and not in the
    // request's error list, which the cases share.
    EXPECT_NE(page.find("Main Error Number: <b>" + std::to_string(c.code) + "</b>"), std::string::npos) << page;
  }
}

// Reads the element without running it. The query part of the identity is kept, and the
// generator's log line joins identity, scope and variable name as identity:scope$name.
TEST_F(ObjectFilesTest, CreationReadsItsElement) {
  int status = 0;
  auto spec = Read<CreateObjectAction::Specification>(
      "<CreateObjectAction><ObjectIdentity>Test://Counter?Start=2</ObjectIdentity><ObjectName>c</ObjectName>"
      "<ObjectInstance ConnectToExisting=\"true\"><Name>n</Name><Scope>session</Scope><Expiry>http://localhost/x"
      "</Expiry><InitString>init</InitString></ObjectInstance><UserInfo><UserName>ann</UserName><Password>pw"
      "</Password></UserInfo></CreateObjectAction>",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(spec->GetIdentity().GetIdentity().c_str(), "Test://Counter?Start=2");
  EXPECT_STREQ(spec->GetInstanceScope().GetTextEx(), "session");
  EXPECT_STREQ(spec->GetExpiryUrl().GetTextEx(), "http://localhost/x");
  EXPECT_STREQ(spec->GetInitString().GetTextEx(), "init");
  EXPECT_STREQ(spec->GetUserName().GetTextEx(), "ann");
  EXPECT_STREQ(spec->GetPassword().GetTextEx(), "pw");
  EXPECT_TRUE(spec->GetConnectToExisting());
  auto generator = spec->CreateGenerator(request_.get(), nullptr);
  ZoText line;
  generator->Describe(line);
  EXPECT_STREQ(line.GetTextEx(), "(object creation of object Test://Counter?Start=2:session$n");

  Read<CreateObjectAction::Specification>("<CreateObjectAction><ObjectIdentity>Test://Counter</ObjectIdentity>"
                                          "</CreateObjectAction>",
                                          &status);
  // Without an ObjectInstance there is no variable to store the object in, and the element is
  // refused.
  EXPECT_EQ(status, -510);
}

TEST_F(ObjectFilesTest, EncipheredUserInformationIsDeciphered) {
  // The values must be enciphered with the keys the reader uses, here the defaults.
  const auto keys = zaf::protect::ProtectionKeys::Defaults();
  int status = 0;
  auto spec = Read<CreateObjectAction::Specification>(
      "<CreateObjectAction><ObjectIdentity>Test://Counter</ObjectIdentity><ObjectInstance><Name>n</Name>"
      "</ObjectInstance><UserInfo Encrypted=\"true\"><UserName>" +
          zaf::protect::EncipherActionValue("ann", keys, true) + "</UserName><Password>" +
          zaf::protect::EncipherActionValue("pass word\n", keys, true) + "</Password></UserInfo></CreateObjectAction>",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(spec->GetUserName().GetTextEx(), "ann");
  // The space inside the password survives, while the line break at its end is gone after
  // deciphering.
  EXPECT_STREQ(spec->GetPassword().GetTextEx(), "pass word");
  // A value that is not whole cipher blocks refuses the file.
  Read<CreateObjectAction::Specification>(
      "<CreateObjectAction><ObjectIdentity>Test://Counter</ObjectIdentity><ObjectInstance><Name>n</Name>"
      "</ObjectInstance><UserInfo Encrypted=\"True\"><UserName>x%41</UserName></UserInfo></CreateObjectAction>",
      &status);
  EXPECT_EQ(status, -510);
}

TEST_F(ObjectFilesTest, PasswordLikeParametersStayOutOfTheLog) {
  // Has to be set before the file is served, as the invocation line checked below is written
  // during the run.
  application_.loggingLevel = 3;
  std::string outputs;
  MemoryFiles()["/secret.zaf"] = AppFile(
      "<ActionRef Ref=\"Make\"/><ActionRef Ref=\"Call\"/><ActionRef Ref=\"End\"/>",
      CreateElement("Make", "Test://Counter", "counter") +
          "<CallMethodAction ID=\"Call\" MethodID=\"Echo\"><ObjectInstance><Name>counter</Name><Scope>request"
          "</Scope></ObjectInstance><MethodResult Type=\"String\"><Name>echoedPassword</Name><Scope>request</Scope>"
          "</MethodResult><CallParameterList><CallParameterItem Type=\"String\"><Name>userPassword</Name>"
          "<CallParameterValue><Value>hunter2</Value></CallParameterValue></CallParameterItem></CallParameterList>"
          "</CallMethodAction>" +
          Say("End", "done", outputs),
      outputs);
  const std::string page = Serve("/secret.zaf");
  EXPECT_NE(page.find("done"), std::string::npos) << page;
  const std::string log = application_.LogText();
  // Checked first, so that the missing password below cannot be explained by an empty log. The
  // name userPassword still appears, with its value masked.
  EXPECT_NE(log.find("[Invocation of method \"Echo\""), std::string::npos) << log;
  EXPECT_NE(log.find("userPassword=********"), std::string::npos) << log;
  // Covers the whole log, so the echoed result, stored in echoedPassword, must be kept out just as
  // the parameter is.
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvel::zaf::actions::testing
