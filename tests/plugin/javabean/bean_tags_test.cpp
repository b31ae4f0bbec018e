// Beans through the object tags and application files: creation by class
// name, properties, overloads chosen by argument types, scalar results,
// 1-D and 2-D arrays in and out, Java lists walked with start and size,
// returned objects, refused classes, Java exceptions, and the plug-in's
// unload at stop.
#include "javabean_fixture.h"

namespace quorvel::meta_object::testing {
namespace {

// Expected results are compared as rendered text, with brackets in the pages so that an empty
// result still shows. The tag cases start from the variable s, which SetUp fills with a
// beans.Shape, and variables set by one Page call are read by later ones, so the order of calls
// within a case matters. Errors also stay in the request until cleared, which is why checks for no
// errors come before calls meant to fail. The last two cases use the plain JavaBeanTest instead:
// Create, Call and Value build action XML, which goes into MemoryFiles and runs through Serve.
class BeanTagsTest : public JavaBeanTest {
 protected:
  void SetUp() override {
    Page("<@ASSIGN s '<@CREATEOBJECT JavaBean beans.Shape>'>");
    // A fatal failure in SetUp makes the test framework skip the test body, so no case runs
    // against a missing s.
    ASSERT_EQ(Errors(), std::vector<int>{});
  }
};

TEST_F(BeanTagsTest, PropertiesAreReadAndWritten) {
  EXPECT_EQ(Page("[<@CALLMETHOD s getWidth>][<@CALLMETHOD s 'setWidth(7)'>][<@CALLMETHOD s getWidth>]"), "[4][][7]");
  // The 7 was written by the page before, so these two lines can't be swapped. With METHODTYPE the
  // tag names the property, Width or Name, instead of its getter or setter.
  EXPECT_EQ(Page("[<@CALLMETHOD s Width METHODTYPE=get>][<@CALLMETHOD s 'Name(cone)' METHODTYPE=set>]"
                 "[<@CALLMETHOD s getName>]"),
            "[7][][cone]");
  EXPECT_EQ(Page("[<@CALLMETHOD s isVisible>][<@CALLMETHOD s 'setVisible(no)'>][<@CALLMETHOD s isVisible>]"),
            "[true][][false]");
  // The indexed property, element by element.
  EXPECT_EQ(Page("[<@CALLMETHOD s 'getLabels(1)'>][<@CALLMETHOD s 'setLabels(1, x)'>][<@CALLMETHOD s 'getLabels(1)'>]"),
            "[b][][x]");
  EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(BeanTagsTest, OverloadsAreChosenByArgumentTypes) {
  // The argument is the same 5 in the first two calls, so PARAMTYPES alone decides between int:5
  // and text:5:1. The last part of the text form is the length, 1 here.
  EXPECT_EQ(Page("[<@CALLMETHOD s 'describe(5)' PARAMTYPES=INT>][<@CALLMETHOD s 'describe(5)' PARAMTYPES=TEXT>]"
                 "[<@CALLMETHOD s 'describe(5, x)' PARAMTYPES='INT, TEXT'>]"),
            "[int:5][text:5:1][both:5x]");
  EXPECT_EQ(Errors(), std::vector<int>{});
  // Two numbers fit no overload.
  Page("<@CALLMETHOD s 'describe(5, 6)' PARAMTYPES='INT, INT'>");
  EXPECT_FALSE(Errors().empty());
}

TEST_F(BeanTagsTest, ScalarResultsAndArguments) {
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"twice(4000000000)", "8000000000"},  // a Java long keeps 64 bits
      {"half(3)", "1.500000"},
      {"minusOne", "255"},
      {"small", "-3"},
      {"oneAndHalf", "1.500000"},
      {"next(A)", "B"},
      {"next(\xE9)", "\xEA"},  // e acute to e circumflex, in the page's ISO-8859-1
      {"boxed(42)", "42"},
      {"boxed(0)", ""},  // null: no value
      {"nothing", ""},
      {"describe('') PARAMTYPES=TEXT", "text::0"},  // an empty text is an empty Java string
  };
  // A java.util.Date result is a date, in the text Java gives it.
  EXPECT_NE(Page("<@CALLMETHOD s aYearIn>").find("1971"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string call = c.call;
    // A blank in a row ends the method call and starts further tag attributes: "describe('')
    // PARAMTYPES=TEXT" puts only describe('') between the double quotes. A row therefore can't
    // have a blank inside its argument list.
    const size_t blank = call.find(' ');
    const std::string page = blank == std::string::npos
                                 ? "<@CALLMETHOD s \"" + call + "\">"
                                 : "<@CALLMETHOD s \"" + call.substr(0, blank) + "\"" + call.substr(blank) + ">";
    EXPECT_EQ(Page(page), c.expected);
    EXPECT_EQ(Errors(), std::vector<int>{});
    // The expectations don't stop the loop, so without this an error from one row would fail the
    // rows after it too.
    request_->ClearErrors();
  }
}

TEST_F(BeanTagsTest, ArraysGoInAndComeBackChanged) {
  Page("<@ASSIGN nums '<@CALLMETHOD s numbers>'>");
  EXPECT_EQ(Page("<@ROWS ARRAY=nums><@COL 1>,</@ROWS>"), "3,1,2,");
  EXPECT_EQ(Page("<@CALLMETHOD s 'sum(<@VARPARAM NAME=nums>)'>"), "6");
  // The page's own output is ignored. What counts is that Java's changes to its array are copied
  // back into nums, turning 3,1,2 into 6,2,4.
  Page("<@CALLMETHOD s 'doubleAll(<@VARPARAM NAME=nums>)'>");
  EXPECT_EQ(Page("<@ROWS ARRAY=nums><@COL 1>,</@ROWS>"), "6,2,4,");

  Page("<@ASSIGN g '<@CALLMETHOD s grid>'>");
  EXPECT_EQ(Page("<@NUMROWS ARRAY=g>x<@NUMCOLS ARRAY=g>"), "2x3");
  EXPECT_EQ(Page("<@ROWS ARRAY=g><@COL 1>/<@COL 3>;</@ROWS>"), "1.500000/3.000000;4.000000/6.250000;");
  // The columns printed above add up to 14.75 (1.5 + 3 + 4 + 6.25), so the middle column, not
  // printed, has to bring the other 7 to reach 21.75.
  EXPECT_EQ(Page("<@CALLMETHOD s 'total(<@VARPARAM NAME=g>)'>"), "21.750000");
  EXPECT_EQ(Errors(), std::vector<int>{});
  // An empty Java array gives no value.
  EXPECT_EQ(Page("[<@CALLMETHOD s none>]"), "[]");
}

TEST_F(BeanTagsTest, JavaListsAreWalkedAndCounted) {
  Page("<@ASSIGN l '<@CALLMETHOD s list>'><@ASSIGN n '<@CREATEOBJECT JavaBean beans.Names>'>");
  ASSERT_EQ(Errors(), std::vector<int>{});
  EXPECT_EQ(Page("[<@NUMOBJECTS l>][<@NUMOBJECTS n>]"), "[3][3]");
  EXPECT_EQ(Page("<@OBJECTS OBJECT=l ITEMVAR=it>(<@VAR it>)</@OBJECTS>"), "(10)(20)(30)");
  // START counts from 1, so 2 skips only the first of the three names. STOP is inclusive: START=2
  // STOP=2 below gives exactly one item.
  EXPECT_EQ(Page("<@OBJECTS OBJECT=n ITEMVAR=it START=2>(<@VAR it>)</@OBJECTS>"), "(beta)(gamma)");
  EXPECT_EQ(Page("<@OBJECTS OBJECT=n ITEMVAR=it START=2 STOP=2>(<@VAR it>)</@OBJECTS>"), "(beta)");
  EXPECT_EQ(Page("[<@OBJECTAT n NUM=3>]"), "[gamma]");
  EXPECT_EQ(Errors(), std::vector<int>{});
  // A bean without iterator() is no collection.
  Page("<@NUMOBJECTS s>");
  EXPECT_FALSE(Errors().empty());
}

TEST_F(BeanTagsTest, ReturnedObjectsAreNewObjects) {
  Page("<@ASSIGN p '<@CALLMETHOD s \"point(9)\">'>");
  // The 0 says p holds a live object. Reading 11 after setX shows that separate tags reach the
  // same Java object and not a fresh copy.
  EXPECT_EQ(Page("[<@ISNULLOBJECT p>][<@CALLMETHOD p getX>][<@CALLMETHOD p 'setX(11)'>][<@CALLMETHOD p getX>]"),
            "[0][9][][11]");
  EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(BeanTagsTest, ClassesOutsideTheAllowListAreRefused) {
  Page("<@ASSIGN ok '<@CREATEOBJECT JavaBean java.util.ArrayList>'>");
  EXPECT_EQ(Errors(), std::vector<int>{});
  EXPECT_EQ(Page("[<@CALLMETHOD ok size>]"), "[0]");
  Page("<@ASSIGN h '<@CREATEOBJECT JavaBean java.util.HashMap>'>");
  EXPECT_FALSE(Errors().empty());
  // A refused creation leaves h without an object, so the tag gives nothing at all, where a live
  // object gives 0.
  EXPECT_EQ(Page("[<@ISNULLOBJECT h>]"), "[]");
  // Otherwise the errors left by HashMap would satisfy the last check even if beans.Point were
  // created.
  request_->ClearErrors();
  // The host's own check is asked as well.
  allow_ = false;
  Page("<@ASSIGN t '<@CREATEOBJECT JavaBean beans.Point>'>");
  EXPECT_FALSE(Errors().empty());
}

TEST_F(BeanTagsTest, JavaExceptionsBecomeRequestErrors) {
  EXPECT_EQ(Page("[<@CALLMETHOD s fail>]"), "[]");
  bool described = false;
  // The exception text may be in any of the request's errors, so all are searched, and the "or"
  // keeps a match from being lost to a later entry.
  for (size_t i = 0; i < request_->GetErrorCount(); ++i) {
    const std::string text = request_->GetError(i)->message1.GetTextEx();
    described = described || text.find("Java Exception: java.lang.IllegalStateException: no luck") != std::string::npos;
  }
  EXPECT_TRUE(described);
}

// ---- application files ----

std::string Create(const std::string& id, const std::string& identity, const std::string& name) {
  // This only defines the action; it runs when an ActionRef names the same ID. The bean is kept in
  // request scope under the given name, where Call looks it up.
  return "<CreateObjectAction ID=\"" + id + "\"><ObjectIdentity>" + identity +
         "</ObjectIdentity><ObjectName>object</ObjectName><ObjectInstance><Name>" + name +
         "</Name><Scope>request</Scope></ObjectInstance></CreateObjectAction>";
}

// The result is always declared as a String, so a method returning an object needs its own XML, as
// the List action in the last test has.
std::string Call(const std::string& id, const std::string& method, const std::string& object,
                 const std::string& result, const std::string& parameters) {
  return "<CallMethodAction ID=\"" + id + "\" MethodID=\"" + method + "\"><ObjectInstance><Name>" + object +
         "</Name><Scope>request</Scope></ObjectInstance><MethodResult Type=\"String\" NativeType=\"java.lang.String\">"
         "<Name>" + result + "</Name><Scope>request</Scope></MethodResult><CallParameterList>" + parameters +
         "</CallParameterList></CallMethodAction>";
}

// The native type is what separates overloads that share a method ID: "int" and "java.lang.String"
// lead Invoke:describe:0 to different Java methods.
std::string Value(const std::string& type, const std::string& native, const std::string& value) {
  return "<CallParameterItem Type=\"" + type + "\" NativeType=\"" + native + "\"><Name>p</Name><CallParameterValue>"
         "<Value>" + value + "</Value></CallParameterValue></CallParameterItem>";
}

TEST_F(JavaBeanTest, ApplicationFilesCreateCallAndLoop) {
  std::string outputs;
  const std::string actions =
      Create("Make", "JavaBean://beans.Shape", "shape") + Create("Names", "JavaBean://beans.Names", "names") +
      Call("Int", "Invoke:describe:0", "shape", "a", Value("Int", "int", "5")) +
      Call("Text", "Invoke:describe:0", "shape", "b", Value("String", "java.lang.String", "hi")) +
      Call("Both", "Invoke:describe:0", "shape", "c",
           Value("Int", "int", "2") + Value("String", "java.lang.String", "z")) +
      "<MetaObjectLoopAction ID=\"Loop\"><ObjectName>names</ObjectName><ObjectScope>request</ObjectScope><ItemName>"
      "item</ItemName><ItemScope>request</ItemScope><Start>2</Start><Stop></Stop></MetaObjectLoopAction>" +
      Say("Item", "(<@VAR item>)", outputs) + Say("Show", "<@VAR a>|<@VAR b>|<@VAR c>|", outputs) +
      Create("Refused", "JavaBean://java.util.HashMap", "map");
  // The ActionRef order decides what runs, not the order of definitions: Show prints a, b and c
  // before the loop prints its items. Refused is defined but not referenced here, so the error
  // count stays 0.
  MemoryFiles()["/beans.zaf"] =
      AppFile("<ActionRef Ref=\"Make\"/><ActionRef Ref=\"Names\"/><ActionRef Ref=\"Int\"/><ActionRef Ref=\"Text\"/>"
              "<ActionRef Ref=\"Both\"/><ActionRef Ref=\"Show\"/><ActionRef Ref=\"Loop\"><ActionRef Ref=\"Item\"/>"
              "</ActionRef>",
              actions, outputs);
  EXPECT_EQ(Serve("/beans.zaf"), "int:5|text:hi:2|both:2z|(beta)(gamma)");
  EXPECT_EQ(request_->GetErrorCount(), 0u);

  // The same definitions serve again, with only the refused creation referenced.
  MemoryFiles()["/refused.zaf"] = AppFile("<ActionRef Ref=\"Refused\"/>", actions, outputs);
  // The refusal ends the request with the error page.
  EXPECT_NE(Serve("/refused.zaf").find("An error occurred while processing your request"), std::string::npos);
}

TEST_F(JavaBeanTest, ThePlugInUnloadsAtStopOnceItsObjectsAreGone) {
  std::string outputs;
  const std::string actions =
      Create("Make", "JavaBean://beans.Shape", "shape") +
      "<CallMethodAction ID=\"List\" MethodID=\"Invoke:list:0\"><ObjectInstance><Name>shape</Name><Scope>request"
      "</Scope></ObjectInstance><MethodResult Type=\"Object\" NativeType=\"java.util.List\"><Name>list</Name>"
      "<Scope>request</Scope></MethodResult><CallParameterList></CallParameterList></CallMethodAction>"
      "<MetaObjectLoopAction ID=\"Loop\"><ObjectName>list</ObjectName><ObjectScope>request</ObjectScope><ItemName>"
      "item</ItemName><ItemScope>request</ItemScope><Start></Start><Stop></Stop></MetaObjectLoopAction>" +
      Say("Item", "(<@VAR item>)", outputs);
  MemoryFiles()["/list.zaf"] = AppFile(
      "<ActionRef Ref=\"Make\"/><ActionRef Ref=\"List\"/><ActionRef Ref=\"Loop\"><ActionRef Ref=\"Item\"/>"
      "</ActionRef>",
      actions, outputs);
  EXPECT_EQ(Serve("/list.zaf"), "(10)(20)(30)");
  // Without this check, the one after Stop would also pass if the plug-in had never been loaded.
  ASSERT_TRUE(Mapped());
  Stop();
  EXPECT_FALSE(Mapped());
  // Objects still held at stop would keep the plug-in loaded; here the bean, its list and the
  // loop's items must all have been given back with the request.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("still in use"), std::string::npos) << line;
}

}  // namespace
}  // namespace quorvel::meta_object::testing
