// Services of the request for tags and actions, its reset, and its debug
// output.
#include <gtest/gtest.h>

#include <string>

#include "request/test_application.h"
#include "variable/variable_store.h"

namespace quorvel::test {
namespace {

// Calls the services of a request directly, without serving a page. Each test gets a new
// application and a request built on it, changes settings on the application and reads their
// effect through the request. Some values are taken over at a set moment, so the tests call Reset
// or ReadDebugSettings after changing them. Debug text can go to two places, the application's log
// and the request's own table rows, and the later tests look at both.
class RequestServicesTest : public ::testing::Test {
 protected:
  // Must stay ahead of the request, which is constructed from it and has to be destroyed before
  // it.
  TestApplication application;
  OfflineRequest request{application};
};

// Reset does not set the counter back: the name after it is __t2, not __t0, so a name handed out
// earlier is not given again by this object.
TEST_F(RequestServicesTest, TemporaryNamesGoOnAcrossRequests) {
  ZoText name;
  request.MakeTempVariableName(name);
  EXPECT_STREQ(name.GetTextEx(), "__t0");
  request.MakeTempVariableName(name);
  EXPECT_STREQ(name.GetTextEx(), "__t1");
  request.Reset();
  request.MakeTempVariableName(name);
  EXPECT_STREQ(name.GetTextEx(), "__t2");
}

TEST_F(RequestServicesTest, StartRowAndResultSetName) {
  ZoText row;
  request.Actions().SetStartRow(ZoText("21"));
  request.Actions().GetStartRow(row);
  EXPECT_STREQ(row.GetTextEx(), "21");
  // Setting an empty text brings back the default, here row "1", and further down the name
  // "resultSet".
  request.Actions().SetStartRow(ZoText());
  request.Actions().GetStartRow(row);
  EXPECT_STREQ(row.GetTextEx(), "1");
  request.Actions().SetResultSetName(ZoText());
  EXPECT_STREQ(request.Actions().GetResultSetName(), "resultSet");
  request.Actions().SetResultSetName(ZoText("rows"));
  EXPECT_STREQ(request.Actions().GetResultSetName(), "rows");
}

// A colon becomes a slash, a missing leading slash is added and one trailing slash is removed. So
// "cgi:bin/" gives "/cgi/bin", "x//" loses just one slash and gives "/x/", and "/" ends up empty.
TEST_F(RequestServicesTest, ActionPathIsNormalised) {
  const std::pair<const char*, const char*> table[] = {
      {"cgi:bin/", "/cgi/bin"}, {"/", ""}, {"", ""}, {"a", "/a"}, {"/x/y", "/x/y"}, {"x//", "/x/"},
  };
  for (const auto& [attribute, expected] : table) {
    request.SetRequestAttribute(kAttrActionPath, attribute, std::strlen(attribute));
    ZoText path;
    request.GetActionPath(path);
    EXPECT_STREQ(path.GetTextEx(), expected) << attribute;
  }
}

TEST_F(RequestServicesTest, CurrentTimeFormats) {
  ZoText out;
  ZoText format("%Y");
  ZoText extra;
  request.FormatCurrentDate(out, format, extra);
  ASSERT_EQ(out.GetSize(), 4u);

  // Quotes around the format are not part of the output: four digits, a hyphen and two digits make
  // 7.
  ZoText quoted("\"%Y-%m\"");
  request.FormatCurrentDate(out, quoted, extra);
  EXPECT_EQ(out.GetSize(), 7u);

  // A format of 255 characters gives an empty result, not a shortened one.
  ZoText tooLong(std::string(255, 'x').c_str());
  request.FormatCurrentDate(out, tooLong, extra);
  EXPECT_EQ(out.GetSize(), 0u);

  // This format has only 124 characters, but two full weekday names, of at least six letters each
  // in the C locale, bring the result to 132 or more. Here the expanded length is what counts, and
  // the output is again empty.
  ZoText expandsTooFar(std::string(120, 'y').append("%A%A").c_str());
  request.FormatCurrentTime(out, expandsTooFar, extra);
  EXPECT_EQ(out.GetSize(), 0u);

  // %Z adds nothing, so only the two digits of the hour are left.
  ZoText zone("%H%Z");
  request.FormatCurrentTime(out, zone, extra);
  EXPECT_EQ(out.GetSize(), 2u);

  // An empty format falls back on the dateFormat setting, and 2+1+2+1+4 characters make 10.
  ZoText empty;
  application.SetSystem("dateFormat", "%d.%m.%Y");
  request.FormatCurrentDate(out, empty, extra);
  EXPECT_EQ(out.GetSize(), 10u);
  EXPECT_EQ(out.GetTextEx()[2], '.');
}

TEST_F(RequestServicesTest, TimersAndRequestAttributes) {
  unsigned start = 0;
  EXPECT_FALSE(request.GetTimer("ELAPSED", &start));
  request.StartTimer("Mine");
  // The timer was started as "Mine", so names are found whatever their case.
  EXPECT_TRUE(request.GetTimer("MINE", &start));

  request.SetRequestAttribute(kAttrClientIp, "10.0.0.1", 8);
  request.SetRequestAttribute(27, "x", 1);  // ignored
  request.SetRequestAttribute(3, nullptr, 4);  // ignored
  ZoText out;
  request.GetRequestAttributeByName(ZoText("client_ip"), out);
  EXPECT_STREQ(out.GetTextEx(), "10.0.0.1");
  // The variable still holds the address from the call before, so a size of 0 shows that an index
  // out of range empties the output.
  request.GetRequestAttribute(-1, out);
  EXPECT_EQ(out.GetSize(), 0u);
}

TEST_F(RequestServicesTest, ResetClearsWhatARequestLeft) {
  // These calls leave values that differ from the defaults checked after the reset, so a member
  // that Reset forgets would show.
  request.AddError(-3, nullptr);
  request.Actions().SetStartRow(ZoText("5"));
  request.Actions().SetResultSetName(ZoText("x"));
  request.SetRequestAttribute(kAttrPathArgs, "/a.zml", 6);
  request.Actions().SetTransactionOpen(true);
  request.Actions().SetInLoop(true);
  request.StartTimer("ELAPSED");
  request.GetOutputBuffer().Replace(0, 0, "abc", 3);
  request.Reset();
  EXPECT_STREQ(request.GetHttpStatusCode().GetTextEx(), "200");
  EXPECT_STREQ(request.GetHttpReasonPhrase().GetTextEx(), "OK");
  EXPECT_EQ(request.GetErrorCount(), 0u);
  EXPECT_STREQ(request.Actions().GetResultSetName(), "resultSet");
  ZoText row;
  request.Actions().GetStartRow(row);
  EXPECT_STREQ(row.GetTextEx(), "1");
  EXPECT_FALSE(request.Actions().IsTransactionOpen());
  EXPECT_EQ(request.Actions().GetCurrentDataSource(), nullptr);
  EXPECT_FALSE(request.Actions().IsInLoop());
  EXPECT_FALSE(request.GetTimer("ELAPSED", nullptr));
  EXPECT_EQ(request.GetOutputBuffer().GetDataSize(), 0u);
  EXPECT_EQ(request.RequestAttribute(kAttrPathArgs).GetSize(), 0u);
}

// Reset frees a large buffer completely but keeps a small one for the next request. The test fixes
// only that 40000 bytes are on the large side and 5 on the small one.
TEST_F(RequestServicesTest, BigOutputGivesItsMemoryBack) {
  std::string big(40000, 'x');
  request.GetOutputBuffer().Replace(0, 0, big.data(), big.size());
  request.Reset();
  EXPECT_EQ(request.GetOutputBuffer().GetAllocatedSize(), 0u);
  request.GetOutputBuffer().Replace(0, 0, "small", 5);
  const size_t kept = request.GetOutputBuffer().GetAllocatedSize();
  request.Reset();
  EXPECT_EQ(request.GetOutputBuffer().GetAllocatedSize(), kept);
}

TEST_F(RequestServicesTest, UserKeyTemplatesAreReadForEveryRequest) {
  EXPECT_STREQ(request.GetUserKeyTemplate().GetTextEx(), "<@USERREFERENCE>");
  application.userKey = "<@VAR x>";
  // The changed template is picked up by the reset, as it would be at the start of another
  // request.
  request.Reset();
  EXPECT_STREQ(request.GetUserKeyTemplate().GetTextEx(), "<@VAR x>");
}

TEST_F(RequestServicesTest, FeatureSwitchesFollowTheSystem) {
  ZoText out;
  application.SetSystem("mailSwitch", "off");
  request.GetFeatureSwitch(ZoText("mailSwitch"), out);
  EXPECT_STREQ(out.GetTextEx(), "off");
  // There is no reset between the two settings, so the switch has to be looked up on each call and
  // not remembered.
  application.SetSystem("mailSwitch", "on");
  request.GetFeatureSwitch(ZoText("mailSwitch"), out);
  EXPECT_STREQ(out.GetTextEx(), "on");
}

TEST_F(RequestServicesTest, ScopeKeysAndTheirScopes) {
  request.SetApplicationKey(ZoText("APP@1"));
  request.SetDomainKey(ZoText("DMN@d"));
  ZoText key("unchanged");
  // A scope without a key of this kind leaves the output as it was, so callers must not count on
  // it being cleared.
  request.GetScopeKey(3, key);
  EXPECT_STREQ(key.GetTextEx(), "unchanged");
  request.GetScopeKey(5, key);
  EXPECT_STREQ(key.GetTextEx(), "APP@1");
  // Keys are compared without regard to case. An empty or unknown key gives 100.
  EXPECT_EQ(request.ScopeIdOfKey(ZoText("app@1")), 5);
  EXPECT_EQ(request.ScopeIdOfKey(ZoText("DMN@d")), 4);
  EXPECT_EQ(request.ScopeIdOfKey(ZoText()), 100);
  EXPECT_EQ(request.ScopeIdOfKey(ZoText("other")), 100);
}

TEST_F(RequestServicesTest, UniqueKeysHaveTheirFormAndDiffer) {
  ZoText a;
  ZoText b;
  GenerateUniqueKey(a, "__", "10.1.");
  GenerateUniqueKey(b, "__", "10.1.");
  EXPECT_EQ(std::string(a.GetTextEx()).rfind("__10.1.", 0), 0u);
  // The prefix "__" and "10.1." take 7 characters, and at least 24 must follow. The loop below
  // checks that all of those are hexadecimal digits.
  EXPECT_GE(a.GetSize(), 7u + 16u + 8u);
  EXPECT_STRNE(a.GetTextEx(), b.GetTextEx());
  for (size_t i = 7; i < a.GetSize(); ++i) EXPECT_TRUE(std::isxdigit(a.GetTextEx()[i]));
}

TEST_F(RequestServicesTest, NavigationFormIsBuiltSafely) {
  request.SetRequestAttribute(kAttrActionPath, "cgi:bin", 7);
  ZoText out;
  // Only %d is replaced, here by 10. The "%s%n" must come out as plain text, which it would not if
  // the caption were used as a printf format. The action path "cgi:bin" appears in its normalised
  // form.
  request.WriteNavigationForm(out, ZoText("Next %d %s%n Matches"), ZoText("start"), ZoText("a=1"),
                              ZoText(), ZoText(), true);
  EXPECT_STREQ(out.GetTextEx(),
               "<FORM METHOD=POST ACTION=\"/cgi/bin?start=11&a=1\"><INPUT TYPE=SUBMIT "
               "VALUE=\"Next 10 %s%n Matches\"></FORM>");
}

// ---- debug output ----

TEST_F(RequestServicesTest, DebugLevelFollowsModeAndLoggingLevel) {
  EXPECT_EQ(request.GetDebugLevel(), 0);
  application.loggingLevel = 2;
  EXPECT_EQ(request.GetDebugLevel(), 2);
  // Forcing debug on gives level 3 although the logging level is still 2. The setting is matched
  // without regard to case, and an unknown word, as in the last step, gives mode 0.
  application.SetSystem("debugMode", "ForceOn");
  request.ReadDebugSettings();
  EXPECT_EQ(request.GetDebugMode(), 1);
  EXPECT_EQ(request.GetDebugLevel(), 3);
  application.SetSystem("debugMode", "forceoff");
  request.ReadDebugSettings();
  EXPECT_EQ(request.GetDebugMode(), -1);
  application.SetSystem("debugMode", "whatever");
  request.ReadDebugSettings();
  EXPECT_EQ(request.GetDebugMode(), 0);
}

TEST_F(RequestServicesTest, ForcedDebugFillsTheTableNotTheLog) {
  application.loggingLevel = 0;
  request.SetDebugMode(1);
  // The bracketed word and the rest are looked for separately because the word gets a table cell
  // of its own. The rest is escaped, as it becomes part of a page.
  request.WriteDebugLog(ZoText("[Query] select <b>"), 1, false);
  request.WriteDebugLog(ZoText(), 1, false);
  EXPECT_TRUE(application.Log().empty());
  const std::string rows(request.GetDebugRows().GetData(), request.GetDebugRows().GetDataSize());
  EXPECT_NE(rows.find("[Query]"), std::string::npos);
  EXPECT_NE(rows.find("select &lt;b&gt;"), std::string::npos);
  request.AppendDebugTable();
  const std::string output = request.Output();
  EXPECT_EQ(output.rfind("<table style=\"float:left;\">", 0), 0u);
  // 8 is the length of the closing tag.
  EXPECT_EQ(output.substr(output.size() - 8), "</table>");
}

TEST_F(RequestServicesTest, DebugOutputHidesPasswords) {
  application.loggingLevel = 4;
  application.logArguments = true;
  // This password is hidden by its value, wherever it occurs in the text, as in the x= line below.
  // The passwords in the arguments are hidden by the names of their fields.
  application.SetSystem("configPasswd", "S3cretValue");
  request.SetDebugMode(1);
  const char search[] = "user=bob&password=hunter22&x=1";
  request.SetRequestAttribute(kAttrHttpSearchArgs, search, sizeof search - 1);
  const char post[] = "a=1&userPwd=topsecret";
  request.SetRequestAttribute(kAttrPostArgs, post, sizeof post - 1);
  // The post arguments are given both as raw text and as parsed pairs, so that a password leaking
  // from either form would be found.
  request.PostArguments().Add(ZoText("a"), ZoText("1"));
  request.PostArguments().Add(ZoText("userPwd"), ZoText("topsecret"));
  request.WriteApplicationFileLine(ZoText("START "), true, true);
  request.WriteDebugLog(ZoText("[Assign] x=S3cretValue"), 1, false);
  request.NoteChangedVariable(ZoText("user"), ZoText("configPasswd"), ZoText("S3cretValue"));
  request.WriteChangedVariables();

  const std::string rows(request.GetDebugRows().GetData(), request.GetDebugRows().GetDataSize());
  for (const std::string& text : {application.LogText(), rows}) {
    EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    EXPECT_EQ(text.find("S3cretValue"), std::string::npos) << text;
  }
  const std::string log = application.LogText();
  EXPECT_NE(log.find("user=bob&password=********&x=1"), std::string::npos) << log;
  EXPECT_NE(log.find("\t a=1\n"), std::string::npos) << log;
  // The length is that of the raw text before masking: 4 for "a=1&", 8 for "userPwd=" and 9 for
  // the value.
  EXPECT_NE(log.find("Total Length of Postargs: 21"), std::string::npos) << log;
}

TEST_F(RequestServicesTest, ChangedVariablesAreNotedOncePerScopedNameFromLevelThree) {
  request.MakeRequestKeys();
  // The variable exists with a value other than the 5 and 6 noted later, which shows that the list
  // prints the stored value.
  ASSERT_EQ(application.service.AssignFromText(&request, ZoText("x"), ZoText("request"), ZoText("stored")), 0);
  request.NoteChangedVariable(ZoText("request"), ZoText("x"), ZoText("5"));
  EXPECT_EQ(request.GetChangedVariables().GetCount(), 0u) << "below debug level 3";

  request.SetDebugMode(1);
  request.NoteChangedVariable(ZoText("request"), ZoText("x"), ZoText("5"));
  // REQUEST and X name the same entry as request and x, so four notes leave three entries.
  request.NoteChangedVariable(ZoText("REQUEST"), ZoText("X"), ZoText("6"));
  // A scope given by its key is listed by the part after the '@', as shop$missing. The variable
  // was never stored, so the noted 7 is printed.
  request.NoteChangedVariable(ZoText("CUS@shop"), ZoText("missing"), ZoText("7"));
  request.NoteChangedVariable(ZoText("request"), ZoText("userPwd"), ZoText("hunter22"));
  EXPECT_EQ(request.GetChangedVariables().GetCount(), 3u) << "one entry per scope$name, any case";
  request.WriteChangedVariables();
  // In key order; a variable that exists gives its description, one that
  // does not the assigned text; passwords stay hidden.
  const std::string rows(request.GetDebugRows().GetData(), request.GetDebugRows().GetDataSize());
  EXPECT_NE(rows.find("[Changed Vars]</td><td>0</td><td> request$userPwd=********; request$x=stored; shop$missing=7; <"),
            std::string::npos)
      << rows;
  request.Reset();
  EXPECT_EQ(request.GetChangedVariables().GetCount(), 0u);
}

TEST_F(RequestServicesTest, LongPostValuesAreCutInTheStartLine) {
  application.loggingLevel = 2;
  application.logArguments = true;
  const std::string value(150, 'v');
  const std::string post = "long=" + value;
  request.SetRequestAttribute(kAttrPostArgs, post.data(), post.size());
  request.PostArguments().Add(ZoText("long"), ZoText(value.c_str()));
  request.WriteApplicationFileLine(ZoText("START "), true, true);
  const std::string log = application.LogText();
  // The line break straight after the hundredth v shows that the value was cut there with nothing
  // added. The name does not count towards the hundred.
  EXPECT_NE(log.find("long=" + std::string(100, 'v') + "\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvel::test
