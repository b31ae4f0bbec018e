// Arguments, cookies, the user reference and the scope keys of a request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "request/template_engine.h"
#include "request/time_limit.h"
#include "system/tick_clock.h"
#include "test_application.h"
#include "variable/scope.h"

namespace quorvel {
namespace {

using test::OfflineRequest;
using test::TestApplication;

// Feeds raw attributes such as the query, the post body and the cookie header to an offline
// request, runs its parsers and compares what they leave. The fixture binds the request to the
// thread and makes its keys first, since cookies end as variables in a scope. Str and Values turn
// results into plain strings, so one comparison covers names, grouping and order. Later tests
// cover the user reference, scope keys, settings changed while a request runs, and the random
// numbers behind generated keys, even across a fork.
std::string Str(const ZoText& text) { return std::string(text.GetTextEx(), text.GetSize()); }

// Writes a list as "name:value,value,;" for each entry, so a:1,3,; is one name with two values.
std::string Values(const ArgumentList& list) {
  std::string out;
  for (const auto& entry : list.Entries()) {
    out += Str(entry.name) + ":";
    for (const ZoText& value : entry.values) out += Str(value) + ",";
    out += ";";
  }
  return out;
}

class RequestArgumentsTest : public ::testing::Test {
 protected:
  RequestArgumentsTest() : request_(application_) {
    BindCurrentRequest(&request_);
    request_.MakeRequestKeys();
  }
  ~RequestArgumentsTest() override { BindCurrentRequest(nullptr); }

  void Set(int attribute, const std::string& value) {
    request_.SetRequestAttribute(attribute, value.data(), value.size());
  }
  std::string Variable(const char* name, const char* scope) {
    ZoText out;
    if (application_.service.GetVariableText(&request_, ZoText(name), ZoText(scope), out) != 0) return "<none>";
    return Str(out);
  }

  TestApplication application_;
  OfflineRequest request_;
};

TEST_F(RequestArgumentsTest, SearchArgumentsAreDecodedAndGroupedByName) {
  // "a" and "A" share one entry under the first spelling. In the value of sp, "+" becomes a space,
  // %41 becomes "A" and the malformed %zz is dropped. The empty pair and "c", which has no "=",
  // leave no entry.
  Set(kAttrHttpSearchArgs, "b=2&a=1&A=3&sp=x+y%41%zz&&c");
  request_.ParseSearchArguments();
  EXPECT_EQ(Values(request_.SearchArguments()), "a:1,3,;b:2,;sp:x yA,;");
  EXPECT_EQ(Values(request_.AllArguments()), Values(request_.SearchArguments()));
  ZoText value;
  EXPECT_TRUE(request_.GetArgument(ZoText("B"), value));
  EXPECT_EQ(Str(value), "2");
  EXPECT_FALSE(request_.GetSearchArgument(ZoText("missing"), value));
  // The value still held "2" from the call before, so a failed lookup must empty it.
  EXPECT_EQ(value.GetSize(), 0u);
}

TEST_F(RequestArgumentsTest, PostArgumentsAreFilteredOrTakenFromTheParts) {
  application_.SetSystem("postArgFilter", "<>");
  Set(kAttrHttpSearchArgs, "a=search");
  // The filter works on the decoded text: po%3Cst%3E becomes "po<st>", and without the two
  // filtered characters "post".
  Set(kAttrPostArgs, "a=po%3Cst%3E&z=1");
  request_.ParseSearchArguments();
  request_.ParsePostArguments();
  EXPECT_EQ(Values(request_.PostArguments()), "a:post,;z:1,;");
  // Under a shared name, the search value comes before the post value.
  EXPECT_EQ(Values(request_.AllArguments()), "a:search,post,;z:1,;");

  // This request uses the same application, so the filter is still set when its parts are read.
  OfflineRequest multipart(application_);
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"up\"; filename=\"f.txt\"\r\n\r\n<raw>\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"n%41\"\r\n\r\nv\r\n--B--\r\n";
  multipart.SetRequestAttribute(kAttrPostArgs, body.data(), body.size());
  const std::string type = "multipart/form-data; boundary=B";
  multipart.SetRequestAttribute(kAttrContentType, type.data(), type.size());
  multipart.ParsePostArguments();
  EXPECT_EQ(Values(multipart.PostArguments()), "nA:v,;up:<raw>,;") << "values of parts are taken unchanged";
  ZoText file;
  EXPECT_TRUE(multipart.GetPostArgumentFileName(ZoText("UP"), file));
  EXPECT_EQ(Str(file), "f.txt");
  // This part came without a file name, so the lookup must fail although the argument exists.
  EXPECT_FALSE(multipart.GetPostArgumentFileName(ZoText("nA"), file));
}

// Reading arguments stops at the request's time limit with its error; a
// request within its time reads them all (the limit leaves a slow, loaded
// machine room; the late request started an hour before).
TEST_F(RequestArgumentsTest, ReadingStopsAtTheTimeLimit) {
  std::string body;
  // Each pair has a name of its own, so the number of entries equals the number of pairs read. The
  // last "&" adds none.
  for (int i = 1; i <= 5000; ++i) body += "a" + std::to_string(i) + "=" + std::to_string(i) + "&";
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late);
    OfflineRequest request(application_);
    BindCurrentRequest(&request);
    application_.SetSystem("queryTimeout", "120");
    // The late request has used 3600 s of its 120 s before it reads the first pair.
    request.SetStartTime(GetTickCountEx() - (late ? 3600u * 1000u : 0u));
    request.SetRequestAttribute(kAttrPostArgs, body.data(), body.size());
    request.SetRequestAttribute(kAttrHttpSearchArgs, body.data(), body.size());
    request.ParseSearchArguments();
    request.ParsePostArguments();
    EXPECT_EQ(request.SearchArguments().Entries().size() < 5000u, late);
    EXPECT_EQ(request.PostArguments().Entries().size() < 5000u, late);
    EXPECT_EQ(request.GetErrorCount() != 0, late);
    if (late && request.GetErrorCount() != 0) EXPECT_EQ(request.GetError(0)->number1, kErrRequestTimeout);
  }
  // The requests of the loop are destroyed by now, so the thread must be bound to the fixture's
  // request again.
  BindCurrentRequest(&request_);
  application_.SetSystem("queryTimeout", "0");
}

TEST_F(RequestArgumentsTest, CookiesBecomeCookieVariables) {
  application_.loggingLevel = 2;
  // The two quorvel_ cookies and the empty "y" make no variable, and "9a" is refused with a
  // warning in the log. The value of "z" runs from the first "=" to the end, which gives "a=b".
  Set(kAttrHttpCookie, "x=1; quorvel_CGIIP=10.0.0.1; 9a=2; y=; Quorvel_UserReference=abc; z=a=b");
  request_.ParseCookies();
  EXPECT_EQ(Variable("x", "cookie"), "1");
  EXPECT_EQ(Variable("y", "cookie"), "<none>");
  EXPECT_EQ(Variable("quorvel_CGIIP", "cookie"), "<none>");
  EXPECT_EQ(Variable("Quorvel_UserReference", "cookie"), "<none>");
  EXPECT_EQ(Variable("z", "cookie"), "a=b");
  EXPECT_NE(application_.LogText().find("[WARNING] cookie \"9a\" couldn't be set"), std::string::npos)
      << application_.LogText();
}

TEST_F(RequestArgumentsTest, IncomingUserReference) {
  // A reference that does not begin with the client's address is replaced.
  request_.SetClientAddressCookie(ZoText("C0A80001"));
  Set(kAttrHttpCookie, "Quorvel_UserReference=FFFF0000");
  request_.ReadUserReference();
  EXPECT_TRUE(request_.IsUserReferenceGenerated());
  const std::string made = Str(request_.GetIncomingUserReference());
  EXPECT_EQ(made.rfind("C0A80001", 0), 0u) << made;
  // The 8 characters of the address are followed by at least 17 more.
  EXPECT_GE(made.size(), 8u + 16u + 1u);

  // One that does is kept; from the search arguments it is decoded.
  Set(kAttrHttpCookie, "");
  // The address is compared without regard to letter case, and the reference keeps its own
  // spelling. %41 decodes to "A".
  Set(kAttrHttpSearchArgs, "_UserReference=c0a80001%41B");
  request_.ReadUserReference();
  EXPECT_FALSE(request_.IsUserReferenceGenerated());
  EXPECT_EQ(Str(request_.GetIncomingUserReference()), "c0a80001AB");

  // A long one is cut to 128 characters.
  Set(kAttrHttpSearchArgs, "_UserReference=C0A80001" + std::string(192, 'E'));
  request_.ReadUserReference();
  EXPECT_EQ(request_.GetIncomingUserReference().GetSize(), 128u);

  // Generated references never repeat.
  std::set<std::string> seen;
  request_.SetClientAddressCookie(ZoText(""));
  Set(kAttrHttpSearchArgs, "");
  for (int i = 0; i < 200; ++i) {
    request_.ReadUserReference();
    // The insertion reports false for a text already in the set, so a single repeat among the 200
    // fails.
    EXPECT_TRUE(seen.insert(Str(request_.GetIncomingUserReference())).second);
  }
}

TEST_F(RequestArgumentsTest, ScopeKeysAndScopeNames) {
  ZoText out("kept");
  // The system scope leaves the output untouched here instead of emptying it.
  request_.GetScopeKey(SCOPE_SYSTEM, out);
  EXPECT_EQ(Str(out), "kept");
  request_.SetApplicationKey(ZoText("APP@1234"));
  ZoText name;
  // A scope may be given by its key as well as by its name. The key resolves to the scope, and the
  // name handed back is the plain one.
  EXPECT_EQ(request_.ResolveScope(ZoText("APP@1234"), name), SCOPE_APPLICATION);
  EXPECT_EQ(Str(name), "application");
  EXPECT_EQ(request_.ResolveScope(ZoText("user"), name), SCOPE_USER);
  EXPECT_EQ(request_.ResolveScope(ZoText("myScope"), name), SCOPE_CUSTOM);
  EXPECT_EQ(Str(name), "myScope");

  // A domainScopeKey that evaluates to nothing gives "DMN@".
  application_.SetSystem("domainScopeKey", "<@NOTHING>");
  // Stands in for an engine whose template comes out empty; only SubstituteTemplate has an effect.
  class EmptyingEngine : public TemplateEngine {
   public:
    void SubstituteTemplate(Request&, ZoText& text, bool, bool) override { text.Clear(); }
    void SubstitutePass(Request&, ZoText&, const MetaTagPassOptions&) override {}
    void Substitute(Request&, ZoText&, bool) override {}
    void SubstituteSql(Request&, ZoText&, bool) override {}
    int Calculate(Request&, ZoText&) override { return 0; }
  } engine;
  application_.engine = &engine;
  request_.ComputeDomainKey();
  // The engine is a local object while the application lives on in the fixture, so the pointer is
  // taken back before the engine goes.
  application_.engine = nullptr;
  EXPECT_EQ(Str(request_.GetDomainKey()), "DMN@");
}

TEST_F(RequestArgumentsTest, SettingChangesDuringARequest) {
  EXPECT_TRUE(request_.ApplySettingChange(ZoText("results"), ZoText("new output")));
  EXPECT_EQ(request_.Output(), "new output");
  // An empty userKey is refused and the template stays.
  EXPECT_FALSE(request_.ApplySettingChange(ZoText("USERKEY"), ZoText("")));
  EXPECT_EQ(request_.GetErrorCount(), 1u);
  EXPECT_EQ(request_.GetError(0)->number1, -8);
  EXPECT_EQ(Str(request_.GetUserKeyTemplate()), application_.userKey);
  // A new template takes the place of the application's and is evaluated
  // at the next use.
  request_.SetUserReference(ZoText("USR@old"));
  EXPECT_TRUE(request_.ApplySettingChange(ZoText("userKey"), ZoText("fixed")));
  ZoText reference;
  request_.GetUserReference(reference);
  EXPECT_EQ(Str(reference), "USR@fixed");
  // An empty value is refused for the user key, but not for every setting.
  EXPECT_TRUE(request_.ApplySettingChange(ZoText("other"), ZoText("")));
}

TEST_F(RequestArgumentsTest, UserReferenceCookieSwitch) {
  // With the setting absent the cookie is on.
  EXPECT_TRUE(request_.IsUserReferenceCookieOn());
  for (const char* value : {"false", "0", "no"}) {
    application_.SetSystem("SendUserReferenceCookie", value);
    EXPECT_FALSE(request_.IsUserReferenceCookieOn()) << value;
  }
  application_.SetSystem("SendUserReferenceCookie", "Yes");
  EXPECT_TRUE(request_.IsUserReferenceCookieOn());
}

TEST(UniqueKeyTest, KeysOfOneSecondDiffer) {
  ZoText a, b;
  GenerateUniqueKey(a, "__", "C0A8");
  GenerateUniqueKey(b, "__", "C0A8");
  EXPECT_NE(Str(a), Str(b));
  EXPECT_EQ(Str(a).rfind("__C0A8", 0), 0u);
  // The prefix and the address take 6 characters, and at least 17 more must follow.
  EXPECT_GE(a.GetSize(), 6u + 16u + 1u);
  EXPECT_NE(NextRandom32(), NextRandom32());
}

TEST(UniqueKeyTest, ChildProcessesDrawNumbersOfTheirOwn) {
  // A fork copies the parent's memory, unused random bytes included. Without this draw there might
  // be no such bytes to copy, and the test would prove nothing.
  NextRandom32();  // the thread now holds unused random bytes
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uint32_t drawn = NextRandom32();
    // Leaves the child at once, without running the test program's exit handlers or the rest of
    // the tests a second time.
    _exit(write(pipeEnds[1], &drawn, sizeof drawn) == sizeof drawn ? 0 : 1);
  }
  uint32_t childs = 0;
  // Blocks until the child has written its number, so no other signal between the two is needed.
  ASSERT_EQ(read(pipeEnds[0], &childs, sizeof childs), static_cast<ssize_t>(sizeof childs));
  waitpid(child, nullptr, 0);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  // Two independent 32-bit numbers agree by chance about once in four billion runs.
  EXPECT_NE(childs, NextRandom32()) << "the parent's next number must not be the child's";
}

}  // namespace
}  // namespace quorvel
