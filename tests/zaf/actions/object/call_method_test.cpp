// The method-call action and the metatags' method call: value and variable
// parameters, values written back, results, the handler's failures, the
// log line, and parameters built from the handler's description.
#include <string>
#include <vector>

#include "object_actions_fixture.h"
#include "zaf/actions/object/call_method_action.h"

namespace quorvel::zaf::actions::testing {
namespace {

using meta_object::Handler;
namespace type = meta_object::type;

// A CallMethodAction element on the object in the request variable "obj".
std::string CallElement(const std::string& method, const std::string& items, const std::string& result = "") {
  // The instance name is fixed, so a test creates its object in the request variable "obj" before
  // it runs the action. The items and the result are pasted in unescaped and must be complete
  // elements.
  return "<CallMethodAction ID=\"C\" MethodID=\"" + method +
         "\"><ObjectIdentity>Test://Counter</ObjectIdentity><ObjectName>counter</ObjectName>"
         "<ObjectInstance><Name>obj</Name><Scope>request</Scope></ObjectInstance>" +
         result + "<CallParameterList>" + items + "</CallParameterList></CallMethodAction>";
}

std::string ValueItem(const std::string& name, const std::string& tag, const std::string& attributes = "") {
  // The CDATA section lets the tag be written with plain angle brackets. It is stored as the
  // expression to evaluate on each run, and the empty Value element holds no literal.
  return "<CallParameterItem Type=\"String\"" + attributes + "><Name>" + name +
         "</Name><Direction>InBound</Direction><CallParameterValue><VariableName><![CDATA[" + tag +
         "]]></VariableName><Value/></CallParameterValue></CallParameterItem>";
}

std::string VariableItem(const std::string& name, const std::string& direction, const std::string& variable) {
  // The direction is passed through exactly as spelled, which lets a test try a spelling that the
  // reader does not take for an out parameter.
  return "<CallParameterItem Type=\"String\"><Name>" + name + "</Name><Direction>" + direction +
         "</Direction><CallParameterVariable><Name>" + variable +
         "</Name><Scope>request</Scope></CallParameterVariable></CallParameterItem>";
}

std::string Result(const std::string& name, const std::string& type = "String") {
  // The name is in a CDATA section because it may itself be a tag, which then decides at run time
  // where the result goes.
  return "<MethodResult Type=\"" + type + "\"><Name><![CDATA[" + name + "]]></Name><Scope>request</Scope></MethodResult>";
}

class CallMethodTest : public ObjectActionsTest {
 protected:
  // Runs the action as the request does; Execute's code.
  int Run(const CallMethodAction::Specification& spec, std::string* described = nullptr) {
    // A null connection will do, because a method call on an object needs no data source.
    auto generator = spec.CreateGenerator(request_.get(), nullptr);
    generator->Prepare();
    if (described != nullptr) {
      ZoText text;
      // The description is taken between Prepare and Execute, so it shows the parameter values as
      // they go into the call.
      generator->Describe(text);
      *described = text.GetTextEx();
    }
    return generator->Execute();
  }
  // The metatags' call; the result's text ("(none)" without one).
  std::string Invoke(Handler* object, const char* method, std::vector<ZoText> arguments,
                     std::vector<ZoText> types = {}, bool* attempted = nullptr) {
    // The metatag entry has no action element behind it: this generator is made without a
    // specification, and the object, method and arguments are all passed in directly.
    CallMethodAction::Generator call(request_.get(), nullptr);
    type::Object* result = nullptr;
    const bool tried = call.InvokeMethod(object, WideString(method), meta_object::kMethodCall, arguments, types,
                                         &result, ZoText("counter"));
    // Reported apart from the result, since a null result alone does not tell whether the call was
    // tried.
    if (attempted != nullptr) *attempted = tried;
    if (result == nullptr) return "(none)";
    ZoText text;
    // The text has to be copied out first: the two calls that follow give up the result item,
    // which must not be used after them.
    result->GetValueAsText(text);
    result->ReleaseItem();
    object->Release(result);
    return text.GetTextEx();
  }
};

TEST_F(CallMethodTest, ValueParametersAndTheResult) {
  ASSERT_NE(Create("Test://Counter?Start=5", "obj"), nullptr);
  Set("n", "3");
  // The result's name is a tag, and its variable is set only after the element has been read. The
  // value still arrives in "sum", so the name is evaluated when the action runs. The counter
  // starts at 5 and 3 is added, which gives 8.
  auto spec = Read<CallMethodAction::Specification>(
      CallElement("Add", ValueItem("amount", "<@VAR n>"), Result("<@VAR target>", "Int")));
  Set("target", "sum");
  EXPECT_EQ(Run(*spec), 0);
  EXPECT_EQ(Get("sum"), "8");
  // Each run substitutes anew.
  Set("n", "10");
  // The object keeps its total between runs: 8 from the first run plus 10 gives 18. The same
  // specification serves both runs.
  EXPECT_EQ(Run(*spec), 0);
  EXPECT_EQ(Get("sum"), "18");
  EXPECT_TRUE(Codes().empty());

  // A literal value is set when the file is read.
  auto literal = Read<CallMethodAction::Specification>(CallElement(
      "Echo",
      "<CallParameterItem Type=\"String\"><Name>p</Name><CallParameterValue><VariableName/><Value>plain "
      "text</Value></CallParameterValue></CallParameterItem>",
      Result("echoed")));
  EXPECT_EQ(Run(*literal), 0);
  EXPECT_EQ(Get("echoed"), "plain text");
}

TEST_F(CallMethodTest, VariableParametersGetTheirValuesBack) {
  ASSERT_NE(Create("Test://Counter", "obj"), nullptr);
  Set("whole", "left:right");
  // Split cuts the text at the colon: the first half is the method's result, stored in "head", and
  // the second comes back through the out parameter. The variable "tail" does not have to exist
  // beforehand.
  auto spec = Read<CallMethodAction::Specification>(CallElement(
      "Split", VariableItem("text", "InBound", "whole") + VariableItem("tail", "OutBound", "tail"), Result("head")));
  EXPECT_EQ(Run(*spec), 0);
  EXPECT_EQ(Get("head"), "left");
  EXPECT_EQ(Get("tail"), "right");
  // An in parameter is not written back, so the source text stays whole.
  EXPECT_EQ(Get("whole"), "left:right");

  // Only the exact spelling makes an out parameter: "outbound" is in.
  Set("tail", "unchanged");
  auto lower = Read<CallMethodAction::Specification>(CallElement(
      "Split", VariableItem("text", "InBound", "whole") + VariableItem("tail", "outbound", "tail"), Result("head")));
  EXPECT_EQ(Run(*lower), 0);
  // The call still succeeds and the method still splits the text; only the copy back to the
  // variable is left out.
  EXPECT_EQ(Get("tail"), "unchanged");
}

TEST_F(CallMethodTest, AnInVariableThatDoesNotExistIsCreatedEmpty) {
  ASSERT_NE(Create("Test://Counter", "obj"), nullptr);
  ASSERT_FALSE(Exists("missing"));
  auto spec = Read<CallMethodAction::Specification>(
      CallElement("Echo", VariableItem("text", "InBound", "missing"), Result("echoed")));
  // An old value is put here so that the empty result checked below can come only from the call
  // having stored it.
  Set("echoed", "old");
  EXPECT_EQ(Run(*spec), 0);
  EXPECT_TRUE(Exists("missing"));
  EXPECT_EQ(Get("echoed"), "");
}

TEST_F(CallMethodTest, ResultsWithoutANameOrOfTypeVoidAreNotStored) {
  ASSERT_NE(Create("Test://Counter", "obj"), nullptr);
  auto unnamed = Read<CallMethodAction::Specification>(CallElement("Echo", ValueItem("p", "x")));
  EXPECT_EQ(Run(*unnamed), 0);
  // This result has a name, so it is the type Void that keeps it from being stored. The element
  // also leaves out the identity and the object's name, as the instance variable is enough to find
  // the object.
  auto voided = Read<CallMethodAction::Specification>(
      "<CallMethodAction MethodID=\"Get\"><ObjectInstance><Name>obj</Name><Scope>request</Scope></ObjectInstance>"
      "<MethodResult Type=\"Void\"><Name>nothing</Name></MethodResult><CallParameterList/></CallMethodAction>");
  EXPECT_EQ(Run(*voided), 0);
  EXPECT_TRUE(Codes().empty());
}

TEST_F(CallMethodTest, FailuresAreRecordedWithTheInstanceName) {
  ASSERT_NE(Create("Test://Counter", "obj"), nullptr);
  auto failing = Read<CallMethodAction::Specification>(CallElement("Fail", ""));
  // The code returned is that of the middle entry below. The list also holds -806, which names the
  // instance variable, and -801, which carries the handler's title and its own message.
  EXPECT_EQ(Run(*failing), -804);
  const auto errors = Errors();
  // A fatal check, because the lines below index the list and would read past its end if it were
  // shorter.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].code, -806);
  EXPECT_EQ(errors[0].message2, "obj");
  EXPECT_EQ(errors[1].code, -804);
  EXPECT_EQ(errors[2].code, -801);
  EXPECT_EQ(errors[2].message1, "Test Counter");
  EXPECT_EQ(errors[2].message2, "the counter broke");

  request_->ClearErrors();
  auto nowhere = Read<CallMethodAction::Specification>(
      "<CallMethodAction MethodID=\"Get\"><ObjectInstance><Name><![CDATA[<@VAR which>]]></Name><Scope>request"
      "</Scope></ObjectInstance><CallParameterList/></CallMethodAction>");
  // The instance name is evaluated on the run, to "ghost", which no object bears. The recorded
  // error nevertheless quotes the name as written in the element, tag included.
  Set("which", "ghost");
  EXPECT_EQ(Run(*nowhere), -2);
  EXPECT_EQ(Codes(), (std::vector<int>{-803, -2}));
  EXPECT_EQ(Errors()[0].message2, "<@VAR which>");

  // A parameter the handler refuses to take: too few for its method.
  request_->ClearErrors();
  // Split takes two parameters and is given one. The result is -800, not the -804 of a method that
  // was called and failed.
  auto short_list = Read<CallMethodAction::Specification>(CallElement("Split", ValueItem("p", "a:b")));
  EXPECT_EQ(Run(*short_list), -800);
}

TEST_F(CallMethodTest, StructuralFaultsRejectTheElement) {
  const struct {
    const char* element;
    int status;
  } cases[] = {
      {"<CallMethodAction MethodID=\"Get\"><CallParameterList/></CallMethodAction>", -510},
      {"<CallMethodAction MethodID=\"Get\"><ObjectInstance/></CallMethodAction>", -510},
      {"<CallMethodAction MethodID=\"Get\"><ObjectInstance/><CallParameterList><CallParameterItem><Name>p</Name>"
       "</CallParameterItem></CallParameterList></CallMethodAction>",
       -510},
      {"<CallMethodAction MethodID=\"Get\"><ObjectInstance/><CallParameterList><CallParameterItem><Name>p</Name>"
       "<CallParameterValue><VariableName/></CallParameterValue></CallParameterItem></CallParameterList>"
       "</CallMethodAction>",
       -510},
      {"<CallMethodAction MethodID=\"Get\"><ObjectInstance/><CallParameterList/></CallMethodAction>", 0},
  };
  for (const auto& c : cases) {
    // Starts at a number that no row expects, so a reader that left the status untouched would
    // fail the comparison.
    int status = 1;
    Read<CallMethodAction::Specification>(c.element, &status);
    EXPECT_EQ(status, c.status) << c.element;
  }
}

TEST_F(CallMethodTest, TheLogLineShowsValuesButNoPasswords) {
  ASSERT_NE(Create("Test://Counter", "obj"), nullptr);
  Set("secret", "hunter2");
  // The first parameter's name contains "Password", which is what gets its value masked. The
  // second has no name and is shown by its position, as param2.
  auto spec = Read<CallMethodAction::Specification>(
      CallElement("Split", ValueItem("userPassword", "<@VAR secret>") + ValueItem("", "plain")));
  std::string line;
  // Only the description matters here, so the code that Execute returns is not looked at.
  Run(*spec, &line);
  EXPECT_EQ(line,
            "[Invocation of method \"Split\" of object \"Test://Counter:request$obj\" with parameters "
            "[userPassword=********, param2=plain]");
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

TEST_F(CallMethodTest, ClonesCarryEveryParameter) {
  auto spec = Read<CallMethodAction::Specification>(
      CallElement("Split", VariableItem("text", "InBound", "whole") + VariableItem("tail", "InOutBound", "tail"),
                  Result("head")));
  auto copy = spec->Clone();
  // Clone returns a pointer to a more general type, so a cast is needed to reach the parameters
  // and the result name.
  auto* clone = dynamic_cast<CallMethodAction::Specification*>(copy.get());
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(clone->GetParameters(), nullptr);
  ASSERT_EQ(clone->GetParameters()->Size(), 2u);
  // The last parameter is the one read from "InOutBound", so this checks that both the order and
  // the direction survive the copy.
  EXPECT_EQ(clone->GetParameters()->Values().back()->GetDirection(), meta_object::kParamInOut);
  EXPECT_STREQ(clone->GetResultName().GetTextEx(), "head");
  EXPECT_STREQ(clone->GetIdentity().GetIdentity().c_str(), "Test://Counter");
  EXPECT_TRUE(clone->Equals(*spec));
  // Object actions run without a data source.
  EXPECT_TRUE(spec->MatchesDataSource(nullptr, nullptr));
}

TEST_F(CallMethodTest, MetatagCallsPassMissingArgumentsAsNotGiven) {
  Handler* object = Create("Test://Counter", "obj");
  ASSERT_NE(object, nullptr);
  Set("v", "x");
  // Mark shows a parameter it was not given as "-". The first argument is a tag and is evaluated
  // before the call, so the method receives x.
  EXPECT_EQ(Invoke(object, "Mark", {ZoText("<@VAR v>")}), "x,-");
  // An argument beyond the method's two parameters is dropped without an error.
  EXPECT_EQ(Invoke(object, "Mark", {ZoText("a"), ZoText("b"), ZoText("ignored")}), "a,b");
  EXPECT_TRUE(Codes().empty());
}

TEST_F(CallMethodTest, MetatagCallsStoreResultsInFreshRequestVariables) {
  Handler* object = Create("Test://Counter?Start=1", "obj");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Invoke(object, "Add", {ZoText("2")}), "3");
  EXPECT_EQ(Invoke(object, "Add", {ZoText("4")}), "7");
  // Results are kept under generated names that count upward from __t0, so the second call does
  // not overwrite the first one's value.
  EXPECT_EQ(Get("__t0"), "3");
  EXPECT_EQ(Get("__t1"), "7");
}

TEST_F(CallMethodTest, AVariantArgumentTakesTheTypeItsTagNames) {
  Handler* object = Create("Test://Counter", "obj");
  ASSERT_NE(object, nullptr);
  Set("n", "21");
  // Twice answers with the type and value it received and doubles its argument in place. It gets
  // the integer 21, reports "int:21", and 42 is written back to the variable, which the next call
  // starts from.
  EXPECT_EQ(Invoke(object, "Twice", {ZoText("<@VARPARAM NAME=\"n\" SCOPE=\"request\" DATATYPE=\"INT\">")}), "int:21");
  EXPECT_EQ(Get("n"), "42");
  // No DATATYPE: the type text given beside the argument.
  EXPECT_EQ(Invoke(object, "Twice", {ZoText("<@VARPARAM NAME=\"n\" SCOPE=\"request\">")}, {ZoText("int")}),
            "int:42");
  EXPECT_EQ(Get("n"), "84");
  // Neither: the declared type.
  EXPECT_EQ(Invoke(object, "Twice", {ZoText("<@VARPARAM NAME=\"n\" SCOPE=\"request\">")}), "other:84");
  EXPECT_TRUE(Codes().empty());
}

TEST_F(CallMethodTest, AnUnknownMethodIsNotCalled) {
  Handler* object = Create("Test://Counter", "obj");
  ASSERT_NE(object, nullptr);
  // Starts as true so that the false checked below must have been set by the call itself.
  bool attempted = true;
  EXPECT_EQ(Invoke(object, "Nope", {}, {}, &attempted), "(none)");
  EXPECT_FALSE(attempted);
  ASSERT_EQ(Codes(), std::vector<int>{-810});
  // The lookup fails before anything is invoked, so one error is recorded, and it names the
  // method.
  EXPECT_EQ(Errors()[0].message2, "Couldn't find info for method Nope");
}

TEST_F(CallMethodTest, ClassFileMethodsThroughBothEntries) {
  Handler* object = Create("ZCF://counter.zcf?Class=Counter", "obj");
  ASSERT_NE(object, nullptr);
  // The out parameter has no argument: passed as not given.
  EXPECT_EQ(Invoke(object, "Greet", {ZoText("World")}), "World!");

  auto spec = Read<CallMethodAction::Specification>(
      "<CallMethodAction MethodID=\"Greet\"><ObjectIdentity>ZCF://counter.zcf?Class=Counter</ObjectIdentity>"
      "<ObjectInstance><Name>obj</Name><Scope>request</Scope></ObjectInstance>" +
      Result("greeting") + "<CallParameterList>" + ValueItem("who", "Ann") +
      VariableItem("reply", "OutBound", "reply") + "</CallParameterList></CallMethodAction>");
  // The same method as above, called through the action this time. Its out parameter now has a
  // variable, so the greeting text arrives there while the result is stored separately.
  EXPECT_EQ(Run(*spec), 0);
  EXPECT_EQ(Get("greeting"), "Ann!");
  EXPECT_EQ(Get("reply"), "Hello Ann");

  Set("step", "5");
  auto bump = Read<CallMethodAction::Specification>(
      "<CallMethodAction MethodID=\"Bump\"><ObjectInstance><Name>obj</Name><Scope>request</Scope></ObjectInstance>" +
      Result("count") + "<CallParameterList>" + VariableItem("step", "InOutBound", "step") +
      "</CallParameterList></CallMethodAction>");
  // The variable serves both ways: the method reads 5 from it, and the 10 it leaves in the
  // parameter replaces that value, while the result 15 goes to "count".
  EXPECT_EQ(Run(*bump), 0);
  EXPECT_EQ(Get("count"), "15");
  EXPECT_EQ(Get("step"), "10");
  EXPECT_TRUE(Codes().empty());
}

}  // namespace
}  // namespace quorvel::zaf::actions::testing
