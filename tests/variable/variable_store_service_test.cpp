/*
 * Drives the store service from outside: a scope and a name select a store and key, the rules for
 * settings and passwords allow or refuse the access, and a status number comes back. Scalars
 * travel as text, while arrays, documents, messages and objects travel as reference texts that are
 * resolved again on assignment. Most tests act through one fake request and then look into the
 * stores directly. Settings placed straight into the system store bypass the rules under test. A
 * second fixture adds counting fakes for native objects.
 */
#include "variable/variable_store_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "fake_native.h"
#include "fake_request.h"
#include "support/stub_handler.h"
#include "variable/array.h"
#include "variable/instance_variable.h"
#include "variable/reference_text.h"
#include "variable/scalar.h"

namespace quorvel {
namespace {

using variable::Array;
using variable::Scalar;
using variable::Variable;
using variable::testing::FakeRequest;

class ServiceTest : public ::testing::Test {
protected:
  ServiceTest() = default;
  // Lets a derived fixture supply its own native objects; they have to exist before this
  // constructor runs.
  explicit ServiceTest(const variable::NativeObjects& natives) : service(nullptr, nullptr, natives) {}
  void SetUp() override { ASSERT_TRUE(service.Initialize(2)); }
  void TearDown() override { service.Deinitialize(); }

  // As the configuration loader does: straight into the system store.
  void SetSystem(const char* name, const char* value) {
    service.GetSystemStore().StoreText(nullptr, name, kSystemKey, value, std::strlen(value), nullptr,
                                       nullptr);
  }
  // Without a request of its own, a call acts for the fixture's request and so for its user and
  // worker.
  int Assign(const char* name, const char* scope, const char* value, FakeRequest* r = nullptr) {
    return service.AssignFromText(r != nullptr ? r : &request, ZoText(name), ZoText(scope),
                                  ZoText(value));
  }
  std::string Read(const char* name, const char* scope, int* result = nullptr,
                   unsigned* id = nullptr) {
    ZoText n(name);
    ZoText s(scope);
    ZoText out;
    // The text is returned even when the call fails, so a caller that cares about the difference
    // between an empty and a missing value has to ask for the result.
    const int r = service.GetVariableText(&request, n, s, out, id);
    if (result != nullptr) *result = r;
    return out.GetTextEx();
  }
  // dateFormat and timeFormat set, replaced and rewritten in place,
  // absentOne added and removed; check(step) after each change.
  void ChangeSystemValues(const std::function<void(const char*)>& check) {
    auto& system = service.GetSystemStore();
    SetSystem("dateFormat", "%Y");
    SetSystem("timeFormat", "%H");
    check("system values");
    SetSystem("dateFormat", "%m");
    check("a system value replaced");
    SetSystem("absentOne", "now");
    check("a system value added");
    EXPECT_TRUE(system.RemoveVariable("absentOne", kSystemKey));
    check("a system value removed");
    Variable* held = nullptr;
    ASSERT_EQ(system.Lookup("timeFormat", kSystemKey, &held), variable::kStoreDone);
    // The stored variable keeps its identity and only its text changes. An answer remembered for
    // that name must still be noticed as outdated, although nothing was added or removed.
    EXPECT_TRUE(system.SetScalarValue(*held, "%M", 2));
    ReleaseVariable(held);
    check("a system value rewritten in place");
  }
  // The password counts as given when the user scope holds the same text as the system scope. Both
  // values are therefore set here.
  void GivePassword() {
    SetSystem("configPasswd", "Secret");
    ASSERT_EQ(Assign("configPasswd", "user", "Secret"), 0);
  }

  VariableStoreService service;
  FakeRequest request;
};

TEST_F(ServiceTest, ScopedNamesReachTheirStores) {
  EXPECT_EQ(Assign("usr$x", "", "u"), 0);
  EXPECT_TRUE(service.GetSharedStore().HasVariable("x", "USR@alice"));
  EXPECT_EQ(Assign("Local$y", "", "r"), 0);
  EXPECT_TRUE(service.GetWorkerStore(0)->HasVariable("y", "__req1"));
  // The part before the first dollar sign is no known scope, so it becomes a custom key with the
  // prefix CUS@. The rest, including its own dollar sign, is the name.
  EXPECT_EQ(Assign("a$b$c", "", "c"), 0);
  EXPECT_TRUE(service.GetSharedStore().HasVariable("b$c", "CUS@a"));
  // A scope text that already is a custom key is used as it stands, without a second prefix.
  EXPECT_EQ(Assign("v", "CUS@already", "1"), 0);
  EXPECT_TRUE(service.GetSharedStore().HasVariable("v", "CUS@already"));
  // This looks like a request key but is not this request's, so the value goes to the shared
  // store. The request's own key, two lines below, leads to the worker's store instead.
  EXPECT_EQ(Assign("v", "__private", "1"), 0);
  EXPECT_TRUE(service.GetSharedStore().HasVariable("v", "__private"));
  EXPECT_EQ(Assign("v", "__req1", "own"), 0);  // the request's own key
  EXPECT_TRUE(service.GetWorkerStore(0)->HasVariable("v", "__req1"));

  unsigned id = 0;
  EXPECT_EQ(Assign("i", "immediate", "now"), 0);
  EXPECT_TRUE(service.GetSharedStore().HasVariable("i", "immediate"));
  EXPECT_EQ(Read("i", "immed", nullptr, &id), "now");
  // A value in the immediate scope is reported with the custom id, although it was asked for by an
  // alias of immediate.
  EXPECT_EQ(id, static_cast<unsigned>(SCOPE_CUSTOM));
  EXPECT_EQ(Read("x", "usr"), "u");
  EXPECT_EQ(Read("SyS$nothing", ""), "");
}

TEST_F(ServiceTest, MissingKeysOfScopesAreErrors) {
  request.keys[SCOPE_DOMAIN].clear();
  // The returned number and the recorded one differ: the call gives the general failure -53, while
  // the request's error list says which scope had no key, -602 for domain and -620 for method.
  EXPECT_EQ(Assign("d", "domain", "1"), -53);
  EXPECT_TRUE(request.HasError(-602));
  // The fake sets no method key in its constructor, so the first attempt fails and the one after
  // the key is set succeeds.
  EXPECT_EQ(Assign("m", "method", "1"), -53);
  EXPECT_TRUE(request.HasError(-620));
  request.keys[SCOPE_METHOD] = "__m1";
  EXPECT_EQ(Assign("m", "method", "1"), 0);
  // Without a request nothing is recorded and no store is found.
  ZoText name("x");
  ZoText scope("user");
  ZoText out;
  // The scope key comes from the request, so without one the user scope leads to no store. The
  // result is -9, not the -2 of an absent variable.
  EXPECT_EQ(service.GetVariableText(nullptr, name, scope, out, nullptr), -9);
  // A scope text that starts with a NUL byte names no scope and holds nothing.
  ZoText odd;
  odd.SetEqualTo("\0user", 5, 0);
  EXPECT_EQ(service.GetVariableText(&request, name, odd, out, nullptr), -9);
  EXPECT_EQ(out.GetSize(), 0u);
}

TEST_F(ServiceTest, ReadingMissingAndEmptyNames) {
  int result = 0;
  Read("absent", "user", &result);
  // An absent variable is an ordinary outcome: the number is returned and no error is recorded.
  EXPECT_EQ(result, -2);
  EXPECT_TRUE(request.errors.empty());
  Read("", "user", &result);
  EXPECT_EQ(result, -10);
  EXPECT_TRUE(request.HasError(-10));
  ZoText name("n");
  ZoText scope("user");
  // A null variable is refused with -8 and, unlike an absent one, recorded as an error.
  EXPECT_EQ(service.StoreVariable(&request, name, scope, nullptr), -8);
  EXPECT_TRUE(request.HasError(-8));
}

TEST_F(ServiceTest, SystemOnlyNamesAndUnscopedSearch) {
  SetSystem("LISTENERPORT", "7000");
  SetSystem("dateFormat", "%Y");
  ZoText n("LISTENERPORT");
  ZoText s("request");
  // Built outside any store, so that the refusal comes from the service's rule for the name and
  // not from the store.
  Scalar local("LISTENERPORT", "", nullptr, "1", 1);
  // A system-only name cannot be set in the request scope at all ...
  EXPECT_EQ(service.StoreVariable(&request, n, s, &local), -609);
  // ... and even a value that got there is not what an unscoped read sees.
  service.GetWorkerStore(0)->StoreText(nullptr, "LISTENERPORT", "__req1", "1", 1, nullptr, nullptr);
  unsigned id = 0;
  EXPECT_EQ(Read("LISTENERPORT", "", nullptr, &id), "7000");
  // The id output tells where the value was found: the system scope, although the request scope
  // holds a value of the same name.
  EXPECT_EQ(id, static_cast<unsigned>(SCOPE_SYSTEM));

  // Unscoped: a system value is read, but an unscoped assignment goes to the default scope.
  EXPECT_EQ(Read("dateFormat", ""), "%Y");
  EXPECT_EQ(Assign("dateFormat", "", "%d"), 0);
  // No DefaultScope is set here, so the assignment lands in the request scope. From then on an
  // unscoped read finds that value before the system's.
  EXPECT_TRUE(service.GetWorkerStore(0)->HasVariable("dateFormat", "__req1"));
  EXPECT_EQ(Read("dateFormat", ""), "%d");
}

TEST_F(ServiceTest, RememberedSettingsAnswerAsTheSearchDoes) {
  variable::SettingMemo memo;
  FakeRequest sameUser;  // another request of the same user, on the other worker
  // The second request has its own request key and worker but the same user key. What it stores
  // for the user must become visible to the first request.
  sameUser.workerIndex = 1;
  sameUser.keys[SCOPE_REQUEST] = "__req2";
  const auto check = [&](const char* step) {
    for (const char* name : {"dateFormat", "timeFormat", "absentOne", "DefaultScope"}) {
      // The first round may have to search; the second may be answered from the memo. Both must
      // agree with a plain read, which serves as the yardstick.
      for (int twice = 0; twice < 2; ++twice) {
        ZoText out;
        const int result = service.ReadSetting(&request, name, out, memo);
        int expected = 0;
        EXPECT_EQ(out.GetTextEx(), Read(name, "", &expected)) << step << ": " << name;
        // Results are compared as well as texts, so a remembered miss has to come back as a miss
        // and not as an empty value.
        EXPECT_EQ(result, expected) << step << ": " << name;
      }
    }
  };
  ChangeSystemValues(check);
  EXPECT_EQ(Assign("dateFormat", "request", "%d"), 0);
  check("the request's own value");
  EXPECT_EQ(service.PurgeVariable(&request, ZoText("dateFormat"), ZoText("request")), 0);
  check("the request's value purged");
  // The change comes through another request and another worker, so the first request gets no
  // direct notice of it. Its memo still has to give way to the new user value.
  EXPECT_EQ(Assign("timeFormat", "user", "%S", &sameUser), 0);
  check("another request of the user set a value");
  // The first assignment created the variable and this one changes it. They are separate cases,
  // since a memo might notice a new name but not a new text.
  EXPECT_EQ(Assign("timeFormat", "user", "%I", &sameUser), 0);
  check("and changed it");
  for (int i = 0; i < 40; ++i) {  // more names than the memo keeps
    const std::string name = "many" + std::to_string(i);
    SetSystem(name.c_str(), "v");
    ZoText out;
    EXPECT_EQ(service.ReadSetting(&request, name.c_str(), out, memo), 0);
    EXPECT_STREQ(out.GetTextEx(), "v");
  }
  SetSystem("dateFormat", "%y");
  check("a change after the memo filled");
  // Looking up names that do not exist, many times over, must not fill the request's error list.
  EXPECT_TRUE(request.errors.empty());
}

// What the system store itself answers for a name: result, text and flags.
struct SystemAnswer {
  int result = 0;
  std::string text;
  uint32_t flags = 0;
  int kind = 0;
  // Flags and kind take part in the comparison, so a remembered answer with the right text but old
  // flags still fails.
  bool operator==(const SystemAnswer& other) const {
    return result == other.result && text == other.text && flags == other.flags && kind == other.kind;
  }
};

// Lets the test framework print readable values when two answers differ.
std::ostream& operator<<(std::ostream& out, const SystemAnswer& answer) {
  return out << answer.result << " \"" << answer.text << "\" flags " << answer.flags << " kind " << answer.kind;
}

SystemAnswer StoreAnswer(variable::VariableStore& system, const char* name) {
  SystemAnswer answer;
  Variable* variable = nullptr;
  if (system.Lookup(name, kSystemKey, &variable) != variable::kStoreDone) {
    // Flags and kind stay zero for a missing name. ServiceAnswer clears them too on failure, so
    // two misses compare as equal.
    answer.result = kErrNotFound;
    return answer;
  }
  ZoText text;
  // Only a text has a value that can be read directly. Other kinds are turned into a reference
  // text, which is also what the service gives for them.
  if (variable->GetType() == variable::kKindText)
    static_cast<Scalar*>(variable)->GetValue(text);
  else
    VariableStoreService::MakeReference(variable, text);
  answer.text = text.GetTextEx();
  answer.flags = variable->GetFlags();
  answer.kind = variable->GetType();
  // The answer holds copies by now, so the variable from the lookup can be given back.
  ReleaseVariable(variable);
  return answer;
}

SystemAnswer ServiceAnswer(VariableStoreService& service, FakeRequest& request, const char* name) {
  SystemAnswer answer;
  ZoText n(name);
  ZoText s("system");
  ZoText out;
  answer.result = service.GetVariableText(&request, n, s, out, nullptr, &answer.flags, &answer.kind);
  answer.text = out.GetTextEx();
  // After a failure these outputs carry no meaning, so they are set to zero to match what
  // StoreAnswer reports.
  if (answer.result != 0) answer.flags = answer.kind = 0;
  return answer;
}

TEST_F(ServiceTest, SystemScopeReadsAnswerAsTheStoreDoes) {
  auto& system = service.GetSystemStore();
  const auto check = [&](const char* step) {
    for (const char* name : {"dateFormat", "timeFormat", "absentOne", "table"}) {
      // Asking twice covers both a fresh answer and one that may be remembered from the first
      // time.
      for (int twice = 0; twice < 2; ++twice)
        EXPECT_EQ(ServiceAnswer(service, request, name), StoreAnswer(system, name)) << step << ": " << name;
    }
  };
  ChangeSystemValues(check);
  const uint32_t readOnly = variable::kFlagReadOnly;
  // Text and flags change together here, so an answer that renews just its text would be caught by
  // the comparison.
  ASSERT_EQ(system.StoreText(nullptr, "dateFormat", kSystemKey, "%d", 2, &readOnly, nullptr), variable::kStoreDone);
  check("a value with other flags");
  Array table("table", kSystemKey, nullptr, 2, 2);
  ASSERT_EQ(system.StoreVariable(nullptr, "table", kSystemKey, &table, nullptr), variable::kStoreDone);
  check("an array");
  // The array is removed before a text takes its name. The remembered kind has to change along
  // with the value, otherwise a text would be described as an array.
  ASSERT_TRUE(system.RemoveVariable("table", kSystemKey));
  SetSystem("table", "text again");
  check("a text where the array was");
  for (int i = 0; i < 40; ++i) {  // more names than a thread keeps
    const std::string name = "many" + std::to_string(i);
    SetSystem(name.c_str(), "v");
    EXPECT_EQ(ServiceAnswer(service, request, name.c_str()).text, "v");
  }
  SetSystem("dateFormat", "%y");
  check("a change after many names");
  // A service made after another one's end reads its own values, wherever
  // its stores lie.
  for (const char* value : {"first", "second"}) {
    VariableStoreService other;
    other.GetSystemStore().StoreText(nullptr, "dateFormat", kSystemKey, value, std::strlen(value), nullptr, nullptr);
    // The second read must not bring back the text of the service from the previous round, which
    // no longer exists.
    for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(ServiceAnswer(other, request, "dateFormat").text, value);
  }
  // The other services used the same name, and this one must still answer with its own value.
  EXPECT_EQ(ServiceAnswer(service, request, "dateFormat").text, "%y");
  EXPECT_TRUE(request.errors.empty());
}

TEST_F(ServiceTest, DefaultScopeDecidesWhereAnUnscopedAssignmentGoes) {
  SetSystem("DefaultScope", "user");
  EXPECT_EQ(Assign("fresh", "", "1"), 0);
  EXPECT_TRUE(service.GetSharedStore().HasVariable("fresh", "USR@alice"));
  // The setting is itself read unscoped, so a value in the request scope replaces the system's.
  // The alias app then sends the next new variable to the application key.
  EXPECT_EQ(Assign("DefaultScope", "request", "app"), 0);
  EXPECT_EQ(Assign("other", "", "2"), 0);
  EXPECT_TRUE(service.GetSharedStore().HasVariable("other", request.keys[SCOPE_APPLICATION].c_str()));
  // An existing variable in one of the request's scopes decides first.
  EXPECT_EQ(Assign("fresh", "", "3"), 0);
  EXPECT_EQ(Read("fresh", "user"), "3");
}

TEST_F(ServiceTest, CookiesNeverStandInForSettings) {
  SetSystem("httpHeader", "Content-Type: text/html");
  SetSystem("debugMode", "AppFileSetting");
  auto* cookies = service.GetWorkerStore(0);
  // The values go straight under the cookie key, as if the browser had sent them, without passing
  // the service's checks.
  cookies->StoreText(nullptr, "httpHeader", "__cook1", "X-Evil: 1", 9, nullptr, nullptr);
  cookies->StoreText(nullptr, "debugMode", "__cook1", "ForceOn", 7, nullptr, nullptr);
  cookies->StoreText(nullptr, "userValue", "__cook1", "c", 1, nullptr, nullptr);
  // The unscoped search passes over the cookie scope for names that are settings. Without that, a
  // cookie could decide a header or a debug mode. Other names still reach their cookies.
  EXPECT_EQ(Read("httpHeader", ""), "Content-Type: text/html");
  EXPECT_EQ(Read("debugMode", ""), "AppFileSetting");
  EXPECT_EQ(Read("userValue", ""), "c");  // ordinary cookies are still found
  // An unscoped assignment of a setting does not land in the cookie either.
  EXPECT_EQ(Assign("httpHeader", "", "X: 2"), 0);
  EXPECT_TRUE(service.GetWorkerStore(0)->HasVariable("httpHeader", "__req1"));
}

// Marking and unmarking a name ignores letter case. The unmarking works for the decimal character
// but has no effect on the debug mode, which stays restricted whatever is asked.
TEST_F(ServiceTest, DebugModeStaysSystemOnly) {
  service.SetSystemOnlyName(ZoText("DEBUGMODE"), true);
  service.SetSystemOnlyName(ZoText("DECIMALCHAR"), true);
  service.SetSystemOnlyName(ZoText("debugMode"), false);
  service.SetSystemOnlyName(ZoText("decimalChar"), false);
  EXPECT_TRUE(service.IsSystemOnlyName(ZoText("debugmode")));
  EXPECT_FALSE(service.IsSystemOnlyName(ZoText("DECIMALCHAR")));
  EXPECT_TRUE(service.IsSystemOnlyName(ZoText("listenerPort")));  // by its descriptor
}

TEST_F(ServiceTest, ArraysTravelAsReferenceTexts) {
  Array array("a", "", nullptr, 2, 2);
  array.SetCell(1, 1, "x");
  ZoText name("a");
  ZoText scope("user");
  ASSERT_EQ(service.StoreVariable(&request, name, scope, &array), 0);
  int result = 0;
  const std::string reference = Read("a", "user", &result);
  // The text names the variable and the key it is stored under, which is enough to find it again
  // later.
  EXPECT_EQ(reference, "<@__REF name=a userref=USR@alice>");
  EXPECT_TRUE(VariableStoreService::IsReference(ZoText(reference.c_str())));
  // The service recognises the reference and copies the array behind it, so the new variable is an
  // array and not the text of the reference.
  EXPECT_EQ(Assign("copy", "request", reference.c_str()), 0);
  Variable* copy = service.FindVariable(ZoText("copy"), ZoText("request"), &request);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetType(), variable::kKindArray);
  ZoText cell;
  static_cast<Array*>(copy)->GetCellText(1, 1, cell);
  EXPECT_STREQ(cell.GetTextEx(), "x");
  // FindVariable hands out a variable that the caller has to give back once the cell has been
  // read.
  ReleaseVariable(copy);

  ZoText keyName(reference.c_str());
  // The text is rewritten in place to key, dollar sign and name. The result is 1 if it was a
  // reference and 0 if not.
  EXPECT_EQ(VariableStoreService::ReferenceToKeyName(keyName), 1);
  EXPECT_STREQ(keyName.GetTextEx(), "USR@alice$a");
  ZoText plain("no reference");
  EXPECT_EQ(VariableStoreService::ReferenceToKeyName(plain), 0);

  ZoText purgeName("a");
  ZoText purgeScope("user");
  EXPECT_EQ(service.PurgeVariable(&request, purgeName, purgeScope), 0);
  // A reference holds no claim on its variable. After the purge nothing is left to copy, and the
  // assignment gives the same result as for any absent name.
  EXPECT_EQ(Assign("again", "request", reference.c_str()), -2);
}

TEST_F(ServiceTest, ReferencesDoNotReachOtherUsers) {
  service.GetSharedStore().StoreText(nullptr, "secret", "USR@bob", "b", 1, nullptr, nullptr);
  // The result is the one for an absent variable, so the caller cannot tell from it whether the
  // other user has such a variable.
  EXPECT_EQ(Assign("stolen", "request", "<@__REF name=secret userref=USR@bob>"), -2);
  EXPECT_EQ(service.ResolveReference(ZoText("<@__REF name=secret userref=USR@bob>"), &request),
            nullptr);
  // A reference may also give name and key by position, in single or double quotes. A null request
  // stands for the server itself, which is not tied to one user.
  Variable* internal = service.ResolveReference(ZoText("<@__REF 'secret' \"USR@bob\">"), nullptr);
  ASSERT_NE(internal, nullptr);  // the server itself may
  ReleaseVariable(internal);
}

TEST_F(ServiceTest, ConfigurationPasswordIsProtected) {
  SetSystem("configPasswd", "Secret");
  ZoText out;
  ZoText name("configPasswd");
  ZoText scope("system");
  EXPECT_EQ(service.GetProtectedVariableText(&request, name, scope, out, nullptr), -607);
  // The output stays empty on refusal, so a caller that ignores the result still has nothing to
  // show.
  EXPECT_EQ(out.GetUsableDataSize(), 0u);
  // The refusal belongs to GetProtectedVariableText. The plain read of the same name returns the
  // text.
  EXPECT_EQ(Read("configPasswd", "system"), "Secret");

  EXPECT_FALSE(service.HasConfigPassword(&request));
  Assign("configPasswd", "user", "secret");
  EXPECT_FALSE(service.HasConfigPassword(&request));  // letter case counts
  Assign("configPasswd", "user", "Secret");
  EXPECT_TRUE(service.HasConfigPassword(&request));
  // Without a request there is no user scope to compare, so the answer is false.
  EXPECT_FALSE(service.HasConfigPassword(nullptr));
}

TEST_F(ServiceTest, EmptyPasswordsNeverMatch) {
  SetSystem("configPasswd", "");
  Assign("configPasswd", "user", "");
  EXPECT_FALSE(service.HasConfigPassword(&request));
}

TEST_F(ServiceTest, ApplicationPasswordNeedsTheSystemPassword) {
  SetSystem("configPasswd", "Secret");
  ASSERT_EQ(Assign("configPasswd", "application", "appsecret"), 0);
  ZoText out;
  ZoText name("configPasswd");
  ZoText scope("application");
  // The application's password can be read once the system's has been given; until then the result
  // is -27. The system's own password is refused with a different number, -607.
  EXPECT_EQ(service.GetProtectedVariableText(&request, name, scope, out, nullptr), -27);
  Assign("configPasswd", "user", "Secret");
  ZoText name2("configPasswd");
  ZoText scope2("application");
  EXPECT_EQ(service.GetProtectedVariableText(&request, name2, scope2, out, nullptr), 0);
  EXPECT_STREQ(out.GetTextEx(), "appsecret");
}

// The checks build on each other. A name that is no setting is refused with -601 even after the
// password is given. A setting needs the right password, or the result is -606. Some scopes stay
// closed to a setting with the password given: -621 and -609 show two such refusals.
TEST_F(ServiceTest, SystemScopeRules) {
  EXPECT_EQ(Assign("myOwn", "system", "1"), -601);
  GivePassword();
  EXPECT_EQ(Assign("myOwn", "system", "1"), -601);  // whatever the password
  request.errors.clear();
  Assign("configPasswd", "user", "wrong");
  EXPECT_EQ(Assign("MAILSWITCH", "system", "on"), -606);
  Assign("configPasswd", "user", "Secret");
  EXPECT_EQ(Assign("MAILSWITCH", "system", "on"), 0);
  // The password is already given here, so this refusal comes from the scope and not from missing
  // rights.
  EXPECT_EQ(Assign("MAILSWITCH", "application", "on"), -621);
  EXPECT_EQ(Assign("ZCFSEARCHPATH", "cookie", "/z"), 0);

  request.errors.clear();
  // Clearing the list beforehand makes sure that the message read below belongs to this
  // assignment.
  EXPECT_EQ(Assign("LOGGINGLEVEL", "application", "2"), -609);
  ASSERT_FALSE(request.errors.empty());
  EXPECT_EQ(request.errors.back().second,
            "You may not set the configuration variable (LOGGINGLEVEL) in the (application) scope.");
}

TEST_F(ServiceTest, PurgeRules) {
  SetSystem("dateFormat", "%Y");
  ZoText name("dateFormat");
  ZoText scope("system");
  // A setting cannot be removed from the system scope through a request, and unlike a missing
  // variable this is recorded as an error.
  EXPECT_EQ(service.PurgeVariable(&request, name, scope), -608);
  EXPECT_TRUE(request.HasError(-608));
  Assign("a", "user", "1");
  Assign("b", "user", "2");
  // No variable name means the whole scope: both values go, and the key itself with them.
  EXPECT_EQ(service.PurgeVariable(&request, ZoText(), ZoText("user")), 0);
  EXPECT_FALSE(service.GetSharedStore().HasKey("USR@alice"));
  Assign("u", "request", "1");
  EXPECT_EQ(service.PurgeVariable(&request, ZoText("u"), ZoText()), 0);  // unscoped: where it is read
  EXPECT_FALSE(service.GetWorkerStore(0)->HasVariable("u", "__req1"));
}

TEST_F(ServiceTest, StatusesWithoutRequestAreNeverRecorded) {
  // Each store status maps to a fixed number, with or without a request. A null request just means
  // that nothing can be recorded.
  EXPECT_EQ(service.StoreStatusToError(nullptr, variable::kStoreBadSubscript, ZoText("n")), -2000);
  EXPECT_EQ(service.StoreStatusToError(nullptr, variable::kStoreAbsent, ZoText("n")), -2);
  EXPECT_EQ(service.StoreStatusToError(nullptr, variable::kStoreDone, ZoText("n")), 0);
  // Some errors concern two variables. The second one's name is added to the detail, so n and
  // other become "n and other".
  Scalar other("other", "", nullptr);
  EXPECT_EQ(service.StoreStatusToError(&request, variable::kStoreDimensions, ZoText("n"), &other),
            -610);
  EXPECT_EQ(request.errors.back().second, "n and other");
}

// The callbacks are plain functions registered with a null data pointer, so their switch and
// counter are kept in globals.
bool g_refuse = false;
int g_stored = 0;
// Runs before the value is stored and may change it in place. Returning false refuses the
// assignment.
bool UpperCaseCheck(variable::RequestContext*, ScopeID, const ZoText&, ZoText& value, void*) {
  value.UpperCase();
  return !g_refuse;
}
void CountStored(variable::RequestContext*, const ZoText&, const ZoText&, ScopeID, Variable*,
                 variable::VariableStore*, void*) {
  ++g_stored;
}

TEST_F(ServiceTest, CheckAndStoredCallbacksRunForSettingsOnly) {
  service.AddCheckCallback(&UpperCaseCheck, nullptr);
  service.AddStoredCallback(&CountStored, nullptr);
  // The counter outlives a single test, so it starts from zero here before anything is assigned.
  g_stored = 0;
  EXPECT_EQ(Assign("dateFormat", "request", "abc"), 0);
  EXPECT_EQ(Read("dateFormat", "request"), "ABC");
  // The setting passed both callbacks: the check turned abc into ABC before storing, and the
  // stored callback counted it. The ordinary name below passes neither, so its text stays lower
  // case and the count stays at 1.
  EXPECT_EQ(g_stored, 1);
  EXPECT_EQ(Assign("plain", "request", "abc"), 0);
  EXPECT_EQ(Read("plain", "request"), "abc");
  EXPECT_EQ(g_stored, 1);
  g_refuse = true;
  // The refusal gives -8 and comes before the store is touched, so the earlier text is still there
  // afterwards.
  EXPECT_EQ(Assign("dateFormat", "request", "x"), -8);
  // The switch is put back because it is global and would make later checks refuse as well.
  g_refuse = false;
  EXPECT_EQ(Read("dateFormat", "request"), "ABC");
}

TEST_F(ServiceTest, CustomScopeSwitch) {
  ZoText scope("MyScope");
  ZoText name("n");
  EXPECT_EQ(service.CheckCustomScopeAllowed(&request, scope, name), -25);
  // The scope text is turned to lower case in place, even when the scope is refused, and the
  // message quotes it in that form.
  EXPECT_STREQ(scope.GetTextEx(), "myscope");
  EXPECT_EQ(request.errors.back().second,
            "Can not assign a variable in the specified scope (myscope). Custom scopes are not allowed.");
  SetSystem("CustomScopeSwitch", "ON");
  // The setting is read at the time of the call, so switching it on takes effect without
  // restarting the service.
  EXPECT_EQ(service.CheckCustomScopeAllowed(&request, scope, name), 0);
}

TEST_F(ServiceTest, ActionResultsAndEnumeration) {
  // The array is stored under the action's name with two underscores in front.
  // GetActionResultValue adds these itself, so callers pass the bare name.
  Array result("__search", "", nullptr, 1, 2);
  result.SetCell(1, 2, "second");
  ZoText name("__search");
  ZoText scope("request");
  ASSERT_EQ(service.StoreVariable(&request, name, scope, &result), 0);
  ZoText out;
  EXPECT_TRUE(service.GetActionResultValue(&request, ZoText("search"), 2, out));
  EXPECT_STREQ(out.GetTextEx(), "second");
  // A column past the last one is no failure: the result exists, so the call gives true with an
  // empty text. False means that there is no result of that name.
  EXPECT_TRUE(service.GetActionResultValue(&request, ZoText("search"), 3, out));
  EXPECT_EQ(out.GetUsableDataSize(), 0u);
  EXPECT_FALSE(service.GetActionResultValue(&request, ZoText("none"), 1, out));

  Assign("one", "user", "1");
  Assign("two", "user", "2");
  int count = 0;
  // The lambda captures nothing so that it can be passed as a plain function pointer; the counter
  // therefore travels through the data argument. Returning true asks for the next variable.
  auto visit = [](Variable*, void* data) {
    ++*static_cast<int*>(data);
    return true;
  };
  EXPECT_EQ(service.ForEachVariable(&request, ZoText("user"), visit, &count), 0);
  EXPECT_EQ(count, 2);
  // The cookie key has no variables in this test, and that gives -9, the same result as without a
  // request.
  EXPECT_EQ(service.ForEachVariable(&request, ZoText("cookie"), visit, &count), -9);
  EXPECT_EQ(service.ForEachVariable(nullptr, ZoText("user"), visit, &count), -9);
}

// The fakes are made before the service that holds them and go after it.
struct FakeNatives {
  variable::testing::FakeDocuments documents;
  variable::testing::FakeEmail email;
};

// The fakes are a base class and not members because base classes are built in the order listed,
// before any member. Their addresses are thus ready when the ServiceTest constructor receives
// them.
class NativeServiceTest : protected FakeNatives, public ServiceTest {
protected:
  NativeServiceTest() : ServiceTest(variable::NativeObjects{&documents, &email}) {}
  void TearDown() override {
    // Held variables refer to native objects, so they are given back before the service goes down.
    request.ReleaseHeld();
    ServiceTest::TearDown();
  }
};

// The release callback that object services give their variables.
void ReleaseHeldObject(Variable* variable) {
  static_cast<variable::MetaObjectVariable*>(variable)->GetHandler()->Release();
}

TEST_F(NativeServiceTest, DocumentsAreCopiedByReferenceWithTheirPath) {
  ZoText name("doc");
  ZoText scope("user");
  Variable* stored = nullptr;
  ASSERT_EQ(service.SetDocumentVariable(&request, name, scope, variable::testing::NewDocument("<r/>"),
                                        &stored, nullptr, 0),
            0);
  // A document variable is marked as transient when it is set.
  EXPECT_NE(stored->GetFlags() & variable::kFlagTransient, 0u);
  ReleaseVariable(stored);
  // Both kinds of path are given and XPTH wins: the fake sees its text and is told that it is an
  // XPath.
  EXPECT_EQ(Assign("part", "user", "<@__REF name=doc userref=USR@alice XPTR=/a XPTH=//b>"), 0);
  EXPECT_EQ(documents.lastPath, "//b");
  EXPECT_TRUE(documents.lastIsXPath);
  // The fake rejects this path. The copy then fails with -903, and the error is recorded for the
  // request.
  EXPECT_EQ(Assign("failed", "user", "<@__REF name=doc userref=USR@alice XPTH=bad>"), -903);
  EXPECT_TRUE(request.HasError(-903));

  xml::dom3::DOMDocument* document = nullptr;
  const size_t heldBefore = request.held.size();
  ASSERT_EQ(service.GetDocument(&request, ZoText("part"), ZoText("user"), &document), 0);
  // The fake adds the path to the text of its copy, which shows that the part was made from the
  // original document by that path.
  EXPECT_EQ(variable::testing::Fake(document)->text, "<r/>|//b");
  EXPECT_EQ(request.held.size(), heldBefore + 1);  // valid until the action ends
  // The pointer stays valid because the request holds its variable. With no request to hold it,
  // the call refuses instead of handing out a pointer that nobody keeps alive.
  EXPECT_EQ(service.GetDocument(nullptr, ZoText("part"), ZoText("user"), &document), -8);
  email::EmailMessage* message = nullptr;
  // A document is not converted to a message. Asking for the wrong kind gives the same result as
  // an absent variable.
  EXPECT_EQ(service.GetEmailMessage(&request, ZoText("part"), ZoText("user"), &message), -2);

  // The held variable has to go first, since it would keep its document alive beyond the purge.
  // The two deletions are then the original and the copied part; the failed assignment left
  // nothing to delete.
  request.ReleaseHeld();
  EXPECT_EQ(service.PurgeVariable(&request, ZoText(), ZoText("user")), 0);
  EXPECT_EQ(documents.deleted, 2);
}

TEST_F(NativeServiceTest, MailIsCopiedAndObjectsShared) {
  ZoText name("mail");
  ZoText scope("request");
  Variable* stored = nullptr;
  ASSERT_EQ(service.SetEmailVariable(&request, name, scope, variable::testing::NewMessage("hi"),
                                     &stored, nullptr, nullptr, 0),
            0);
  ReleaseVariable(stored);
  EXPECT_EQ(Assign("mail2", "request", "<@__REF name=mail userref=__req1>"), 0);
  EXPECT_EQ(email.copies, 1);

  // The creator's reference is the first; the variables add theirs.
  test::StubHandler handler;
  // The handler is a local object that starts with one reference. The test must bring the count
  // back to one, so that nobody still uses it when the function ends.
  meta_object::Handler* object = &handler;
  ZoText objectName("obj");
  ZoText objectScope("request");
  ASSERT_EQ(service.SetObjectVariable(&request, objectName, objectScope, object, nullptr, &ReleaseHeldObject, 0), 0);
  EXPECT_EQ(handler.GetReferenceCount(), 2);
  EXPECT_EQ(Assign("obj2", "request", "<@__REF name=obj userref=__req1>"), 0);
  // Assigning an object by reference adds a holder instead of making a copy, unlike the message
  // above, where one copy was made.
  EXPECT_EQ(handler.GetReferenceCount(), 3);
  meta_object::Handler* got = nullptr;
  ASSERT_EQ(service.GetObject(&request, ZoText("obj2"), ZoText("request"), &got), 0);
  EXPECT_EQ(got, object);
  EXPECT_EQ(handler.GetReferenceCount(), 4);  // the caller gives this one back
  got->Release();
  request.ReleaseHeld();
  // Dropping the request's key removes both messages and both object variables. The object's count
  // falls from 3 to 1, leaving the creator's reference, and the two messages are deleted.
  service.GetWorkerStore(0)->DeleteKey("__req1", false);
  EXPECT_EQ(handler.GetReferenceCount(), 1);
  EXPECT_EQ(email.deleted, 2);
}

TEST_F(NativeServiceTest, VariableLockGuardsSharedObjects) {
  ZoText name("doc");
  ZoText scope("user");
  ASSERT_EQ(service.SetDocumentVariable(&request, name, scope, variable::testing::NewDocument("<r/>"),
                                        nullptr, nullptr, 0),
            0);
  // The lock works by way of a mutex that the service picks from the native object's address.
  // Variables that share an object therefore meet at the same mutex.
  VariableLock lock(service);
  Variable* variable = service.FindVariable(ZoText("doc"), ZoText("user"), &request);
  ASSERT_TRUE(lock.Acquire(variable));
  Mutex* stripe = service.GetStripedLock(
      static_cast<variable::InstanceVariable*>(variable)->GetObject());
  ASSERT_NE(stripe, nullptr);
  // The count is 1 after Acquire and 0 after Release, which shows that the lock uses this very
  // mutex.
  EXPECT_EQ(stripe->GetLockCount(), 1u);
  lock.Release();
  EXPECT_EQ(stripe->GetLockCount(), 0u);
  variable::DOMVariable empty("e", "k", nullptr, nullptr, variable::NativeObjects{&documents, &email});
  VariableLock other(service);
  Variable* noObject = empty.Clone(true);
  // A variable without an object has nothing to lock, so Acquire gives false. The test then gives
  // the variable back itself.
  EXPECT_FALSE(other.Acquire(noObject));
  ReleaseVariable(noObject);
}

// Text that leaves the server names a variable instead of referring to it:
// every well-formed reference gives way to its name, and what only looks
// like one stays.
TEST(ReferenceText, NamesReplaceReferencesInOutgoingText) {
  // Tag and attribute names are matched in any letter case, and a quoted key may contain a space.
  // In the fourth case the first tag is cut off by a second one: the inner reference becomes b,
  // and the broken beginning before it stays as written.
  const struct {
    const char* in;
    const char* out;
    size_t replaced;
  } cases[] = {
      {"[<@__REF name=d userref=USR@alice>]", "[d]", 1},
      {"<@__REF name=a userref=USR@x xpth=/a/b[1]><@__ref NAME=b userref=\"USR@y z\">", "ab", 2},
      {"<@VAR x> <@__REFX name=a> <@__REF name=open", "<@VAR x> <@__REFX name=a> <@__REF name=open", 0},
      {"<@__REF <@__REF name=b userref=USR@q>", "<@__REF b", 1},
      {"no tags", "no tags", 0},
  };
  for (const auto& c : cases) {
    ZoText text(c.in);
    // The text is changed in place, and the result is the number of references replaced, 0 where
    // nothing was well formed.
    EXPECT_EQ(variable::NameReferences(text), c.replaced) << c.in;
    EXPECT_STREQ(text.GetTextEx(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quorvel
