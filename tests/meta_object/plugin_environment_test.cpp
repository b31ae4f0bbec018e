// The environment block as plug-ins see it: forwarders that call the host
// only when the block is filled, the exact attribute look-up, and
// identities built from their two parts.
#include <gtest/gtest.h>

#include "meta_object/environment.h"
#include "meta_object/identity.h"

namespace quorvel::meta_object {
namespace {

// Host callbacks that count their calls and answer true or a fixed record.
struct Calls {
  // Each callback raises its own counter, so a counter still at 0 shows that the forwarder never
  // reached the host.
  int open = 0, done = 0, close = 0, add = 0, get = 0, object = 0, registered = 0;
  const void* key = nullptr;
};
// The callbacks are plain function pointers with no room for state of their own, so they share
// this global; SetUp clears it before every test.
Calls g_calls;
info::cache::CachedMethodInfo g_method;
// Tests compare the addresses of these two records, not their contents, so a forwarder has to hand
// back the host's pointer unchanged.
IntrospectionCache::Entry g_entry("X://y");

// Writing true through the reference lets a test see that the caller's own flag, not a temporary,
// reached the host.
bool Open(Server*, const Identity&, bool& mustFill) {
  ++g_calls.open;
  mustFill = true;
  return true;
}
// Counting and answering happen in one expression: after the increment the counter is at least 1,
// so the result is true.
bool Done(Server*, const Identity&, bool) { return ++g_calls.done > 0; }
bool Close(Server*, const Identity&) { return ++g_calls.close > 0; }
bool Add(Server*, const Identity&, const info::cache::CachedMethodInfo&) { return ++g_calls.add > 0; }
const info::cache::CachedMethodInfo* Get(Server*, const Identity&, const char*) {
  ++g_calls.get;
  return &g_method;
}
const IntrospectionCache::Entry* Object(Server*, const Identity&) {
  ++g_calls.object;
  return &g_entry;
}
void Register(Server*, Handler*, const void* key) {
  ++g_calls.registered;
  g_calls.key = key;
}

class PluginEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counters start at zero for each test, and again for each pass of the loop that calls SetUp
    // by hand.
    g_calls = Calls();
    // The context only has to be non-null. The callbacks ignore their Server argument, so the
    // address of the counters will do, but nothing may use it as a real Server.
    environment_.hostContext = reinterpret_cast<Server*>(&g_calls);
    environment_.cacheOpenIntrospect = &Open;
    environment_.cacheIntrospectDone = &Done;
    environment_.cacheCloseIntrospect = &Close;
    environment_.cacheAddMethodInfo = &Add;
    environment_.cacheGetMethodInfo = &Get;
    environment_.cacheGetObjectInfo = &Object;
    environment_.registerHandlerObject = &Register;
  }

  // Every cache operation once; true when each answered false or null.
  bool AllCacheOperationsRefuse(bool& mustFill) {
    const Identity identity("X://y");
    // The chain stops at the first operation that succeeds, so true means that all six were tried
    // and all six refused. The flag belongs to the caller, who can then check whether the refused
    // open touched it.
    const bool refused = !environment_.CacheOpenIntrospect(identity, mustFill) &&
                         !environment_.CacheIntrospectDone(identity, true) &&
                         !environment_.CacheCloseIntrospect(identity) &&
                         !environment_.CacheAddMethodInfo(identity, g_method) &&
                         environment_.CacheGetMethodInfo(identity, "m") == nullptr &&
                         environment_.CacheGetObjectInfo(identity) == nullptr;
    return refused;
  }

  Environment environment_;
};

TEST_F(PluginEnvironmentTest, FilledBlockForwardsEveryOperation) {
  ASSERT_TRUE(environment_.IsMethodCacheSupported());
  const Identity identity("X://y");
  // Starts as false, so the true checked below can only have come from the Open callback.
  bool mustFill = false;
  EXPECT_TRUE(environment_.CacheOpenIntrospect(identity, mustFill));
  EXPECT_TRUE(mustFill);
  EXPECT_TRUE(environment_.CacheAddMethodInfo(identity, g_method));
  EXPECT_EQ(environment_.CacheGetMethodInfo(identity, "m"), &g_method);
  EXPECT_EQ(environment_.CacheGetObjectInfo(identity), &g_entry);
  EXPECT_TRUE(environment_.CacheIntrospectDone(identity, true));
  EXPECT_TRUE(environment_.CacheCloseIntrospect(identity));
  // Only the address of this local counts: it is a key that no other part of the test could supply
  // by chance.
  int key = 0;
  environment_.GCRegHandlerObject(nullptr, &key);
  EXPECT_EQ(g_calls.registered, 1);
  EXPECT_EQ(g_calls.key, &key);
  // Six operations were called once each, so the sum is 6. A forwarder that called the host twice,
  // or a support check that called it at all, would raise it.
  EXPECT_EQ(g_calls.open + g_calls.done + g_calls.close + g_calls.add + g_calls.get + g_calls.object, 6);
}

TEST_F(PluginEnvironmentTest, AnyMissingCallbackOrContextDisablesTheWholeCache) {
  // One case per cache callback left out, and one without the host context.
  for (int missing = 0; missing < 7; ++missing) {
    // Puts back the callback that the previous pass removed. Without this, pass 1 would run with
    // two callbacks missing and would no longer show that one is enough to turn the cache off.
    SetUp();
    switch (missing) {
      case 0: environment_.cacheOpenIntrospect = nullptr; break;
      case 1: environment_.cacheIntrospectDone = nullptr; break;
      case 2: environment_.cacheCloseIntrospect = nullptr; break;
      case 3: environment_.cacheAddMethodInfo = nullptr; break;
      case 4: environment_.cacheGetMethodInfo = nullptr; break;
      case 5: environment_.cacheGetObjectInfo = nullptr; break;
      // Reached only with missing equal to 6, the pass without a context.
      default: environment_.hostContext = nullptr; break;
    }
    SCOPED_TRACE(missing);
    EXPECT_FALSE(environment_.IsMethodCacheSupported());
    bool mustFill = false;
    EXPECT_TRUE(AllCacheOperationsRefuse(mustFill));
    EXPECT_FALSE(mustFill) << "the caller's flag stays as it was";
    // Callbacks that are still set must stay silent too: with missing at 2 only the close callback
    // is gone, yet the open counter also has to remain 0.
    EXPECT_EQ(g_calls.open + g_calls.done + g_calls.close + g_calls.add + g_calls.get + g_calls.object, 0);
  }
}

TEST_F(PluginEnvironmentTest, RegistrationNeedsOnlyContextAndItsCallback) {
  // This turns the method cache off, as the test above shows, but registration does not depend on
  // it and still gets through.
  environment_.cacheGetObjectInfo = nullptr;
  environment_.GCRegHandlerObject(nullptr, nullptr);
  EXPECT_EQ(g_calls.registered, 1);
  environment_.registerHandlerObject = nullptr;
  environment_.GCRegHandlerObject(nullptr, nullptr);
  // The callback returns before the context goes, so each of the two conditions is tried alone.
  // The count staying at 1 covers both calls.
  environment_.registerHandlerObject = &Register;
  environment_.hostContext = nullptr;
  environment_.GCRegHandlerObject(nullptr, nullptr);
  EXPECT_EQ(g_calls.registered, 1);
  // An empty block is safe to call.
  Environment empty;
  // Starts as true, the opposite of the other refusal test: together they show that a refused open
  // neither sets nor clears the flag.
  bool mustFill = true;
  EXPECT_FALSE(empty.CacheOpenIntrospect(Identity("X://y"), mustFill));
  EXPECT_TRUE(mustFill);
  empty.GCRegHandlerObject(nullptr, nullptr);
}

TEST(PluginEnvironmentAttributeTest, ExactKeyAndOptionalHandlerType) {
  Environment environment;
  environment.AddAttribute("COM", "Allow", "com-value");
  environment.attributes.push_back(nullptr);  // skipped
  environment.AddAttribute("JavaBean", "Allow", "java.util.");
  environment.AddAttribute("JavaBean", "Paths", "beans.jar");
  // With no type the first match in order of adding wins, so Allow gives com-value although
  // JavaBean has one too. Key and type both compare by case and in full: allow, javabean and Allo
  // find nothing. Paths exists, but not under COM, so that pair is null as well.
  const struct {
    const char* key;
    const char* type;
    const char* expected;
  } cases[] = {
      {"Allow", nullptr, "com-value"},   {"Allow", "JavaBean", "java.util."}, {"Allow", "COM", "com-value"},
      {"allow", nullptr, nullptr},       {"Allow", "javabean", nullptr},      {"Paths", "COM", nullptr},
      {"Allo", nullptr, nullptr},        {nullptr, "JavaBean", nullptr},      {"Paths", nullptr, "beans.jar"},
  };
  for (const auto& c : cases) {
    // Null keys and types are replaced by a word, because building a std::string from a null
    // pointer is undefined.
    SCOPED_TRACE(std::string(c.key ? c.key : "(null)") + " / " + (c.type ? c.type : "(null)"));
    const char* value = environment.GetAttribute(c.key, c.type);
    if (c.expected == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      // A missing value ends the whole test here, while a wrong text is only reported and the
      // remaining cases still run.
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.expected);
    }
  }
  // Takes out the null added by hand, so the environment is destroyed holding only what
  // AddAttribute made.
  environment.attributes.remove(nullptr);
}

TEST(PluginIdentityTest, BuiltFromHandlerAndDataAsGiven) {
  const Identity plain("JavaBean", "java.util.ArrayList");
  EXPECT_EQ(plain.GetIdentity(), "JavaBean://java.util.ArrayList");
  // With no question mark there is nothing to cut off, so the core equals the full identity.
  EXPECT_EQ(plain.GetCore(), plain.GetIdentity());
  EXPECT_EQ(plain.GetHandlerData(), "java.util.ArrayList");
  EXPECT_EQ(plain.GetAttributeCount(), 0u);
  EXPECT_TRUE(plain.IsValid());

  // The blanks at both ends survive, as the parts are joined without trimming. The core ends
  // before the question mark, but x=1 stays in the handler data and is not split into attributes.
  const Identity withQuestion("COM", " Word.Application?x=1 ");
  EXPECT_EQ(withQuestion.GetIdentity(), "COM:// Word.Application?x=1 ");
  EXPECT_EQ(withQuestion.GetCore(), "COM:// Word.Application");
  EXPECT_EQ(withQuestion.GetHandlerData(), " Word.Application?x=1 ");
  EXPECT_EQ(withQuestion.GetAttributeCount(), 0u);

  const Identity::Attribute attribute(std::string("Class"), std::string("Cart"));
  EXPECT_EQ(attribute.name, "Class");
  EXPECT_EQ(attribute.value, "Cart");
}

}  // namespace
}  // namespace quorvel::meta_object
