// handlers.ini and the plug-in host: loading, refusing, look-ups, the
// collector, idle work and unloading, with the test plug-in.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "meta_object/handler.h"
#include "meta_object/server.h"
#include "support/event_log_file.h"
#include "support/temp_dir.h"

namespace quorvel::meta_object {
namespace {

// The check is a plain function pointer and can capture nothing, so tests steer it through this
// global. The fixture's constructor sets it back to true, since one test leaves it false.
bool g_allow = true;
// A null question is refused before its type is read, and the type has to be exactly Test.
bool Security(info::SecurityInfo* question) { return g_allow && question != nullptr && question->type == "Test"; }

// The test plug-in's own counters, read through its export.
int PluginCount(const char* path, const char* what) {
  // RTLD_NOLOAD gives a handle only when the library is already mapped, so asking for a count
  // never loads the plug-in. Both failure answers, -100 for not mapped and -200 for no export, are
  // negative and cannot pass for a count.
  void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return -100;
  auto count = reinterpret_cast<int (*)(const char*)>(dlsym(module, "TestPluginCount"));
  // The call comes before dlclose, because the function's code is only sure to be there while the
  // handle is held.
  const int value = count ? count(what) : -200;
  dlclose(module);
  return value;
}

bool IsMapped(const char* path) {
  // A successful dlopen adds a reference even with RTLD_NOLOAD; closing it at once keeps the
  // question itself from holding the library in memory.
  void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (module) dlclose(module);
  return module != nullptr;
}

class PluginHostTest : public ::testing::Test {
 protected:
  // The path is built from dir_, which therefore has to be declared before config_: members are
  // initialised in order of declaration.
  PluginHostTest() : config_(dir_.file("Configuration")) {
    std::filesystem::create_directory(config_);
    // The variable belongs to the whole process, so it must be set before a test creates its
    // Server or Enum, and the destructor takes it away again.
    setenv("QUORVEL_PATH", dir_.str().c_str(), 1);
    g_allow = true;
    environment_.securityCheck = &Security;
  }
  ~PluginHostTest() override { unsetenv("QUORVEL_PATH"); }

  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before anything reads it. A second call replaces the file.
  void WriteHandlers(const std::string& text) { std::ofstream(config_ + "/handlers.ini") << text; }
  // The extra lines replace the default, they do not follow it: a caller that adds a setting must
  // repeat LoadHandler=1 or the plug-in is not enabled.
  static std::string Stanza(const std::string& type, const std::string& path, const std::string& extra = "LoadHandler=1\n") {
    return "\n[" + type + "]\nServerPath=" + path + "\n" + extra;
  }
  // Fetches the log lines anew on each call and matches any part of a line.
  bool Logged(const std::string& text) const {
    const auto lines = log_.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  // For tests where the number matters, such as exactly one line or none at all.
  size_t CountLogged(const std::string& text) const {
    const auto lines = log_.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  test::TempDir dir_;
  std::string config_;
  test::EventLogFile log_;
  Environment environment_;
};

TEST_F(PluginHostTest, HandlersIniStanzasAndFlags) {
  // Missing is named in the list but has no stanza, so six names give five records. The others
  // differ in how LoadHandler is written.
  WriteHandlers(
      "[Handlers]\nA=\nB=\nC=\nD=\nE=\nMissing=\n"
      "\n[A]\nServerPath=/a.so\nShortName=a\nDescription=first\nLoadHandler=yes\nSupportsScanning=1\nColour=blue\n"
      "\n[B]\nServerPath=/b.so\nLoadHandler=True\n"
      "\n[C]\nServerPath=/c.so\nLoadHandler=0\n"
      "\n[D]\nServerPath=/d.so\nloadhandler=1\n"
      "\n[E]\nServerPath=/e.so\nLoadHandler=\n");
  Handler::Enum records;
  std::vector<const Handler::EnumInfo*> all;
  // With false the walk also returns records that are not to be loaded, which is how C, D and E
  // come to be among the five.
  for (const Handler::EnumInfo* record = records.GetFirst(false); record; record = records.GetNext()) all.push_back(record);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_STREQ(all[0]->type.GetTextEx(), "A");
  EXPECT_STREQ(all[0]->serverPath.GetTextEx(), "/a.so");
  EXPECT_STREQ(all[0]->shortName.GetTextEx(), "a");
  EXPECT_TRUE(all[0]->supportsScanning);
  // The other five keys of the stanza are known settings; only Colour is left over and kept as an
  // attribute, typed with the stanza's name.
  ASSERT_EQ(all[0]->attributes.size(), 1u);
  EXPECT_STREQ(all[0]->attributes[0]->key.GetTextEx(), "Colour");
  EXPECT_STREQ(all[0]->attributes[0]->type.GetTextEx(), "A");
  // yes and True count as on. Off are 0, the lower-case key, which is not recognised as the
  // setting, and the empty value.
  const bool loads[] = {true, true, false, false, false};
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->loadHandler, loads[i]) << i;
  // The key in lower case only is a plug-in attribute.
  ASSERT_EQ(all[3]->attributes.size(), 1u);
  EXPECT_STREQ(all[3]->attributes[0]->key.GetTextEx(), "loadhandler");
  EXPECT_TRUE(Logged("C Handler: LoadHandler in handlers.ini is set to 0"));
  EXPECT_TRUE(Logged("C Handler: Administratively Disabled"));
  EXPECT_TRUE(Logged("E Handler: Administratively Disabled"));
  // A stanza without the recognised key is passed over silently, while E, which has the key but no
  // value, is reported as disabled.
  EXPECT_FALSE(Logged("D Handler"));
  EXPECT_TRUE(records.IsRegistryAvailable());
  // The same object notices the removal, so neither call may rely on what was read earlier.
  std::filesystem::remove(config_ + "/handlers.ini");
  EXPECT_FALSE(records.IsRegistryAvailable());
  EXPECT_EQ(records.GetFirst(true), nullptr);
}

TEST_F(PluginHostTest, PluginServesObjectsAndIsCollectedOnIdlePasses) {
  WriteHandlers("[Handlers]\nTest=\n" + Stanza("Test", QUORVEL_TEST_PLUGIN, "LoadHandler=1\nGreeting=hello\n"));
  Server server;
  ASSERT_TRUE(server.Initialize(environment_));
  EXPECT_TRUE(Logged("Test Interface: Enabled"));
  // Equals the number of letters in hello, the Greeting of the stanza, which shows that the extra
  // attribute reached the plug-in.
  EXPECT_EQ(PluginCount(QUORVEL_TEST_PLUGIN, "greeting"), 5);

  // The type is registered as Test, so this look-up ignores case.
  Handler* object = server.GetHandler("test");
  ASSERT_NE(object, nullptr);
  context::CreateObjectContext context;
  ASSERT_EQ(object->CreateObject("Test://Counter?Start=5", &context), 0);
  EXPECT_EQ(context.created, 1);
  context::MethodCallContext call;
  // A method call runs through open, prepare, invoke and close, all on the same context. The
  // counter starts at 5 and Add gets 3, hence the 8 below.
  ASSERT_EQ(object->OpenMethodCall(call, WideString(L"Add")), 0);
  type::Int three(3);
  // The list holds the address of a local, so the local has to live until the call is over.
  std::list<type::Object*> arguments{&three};
  ASSERT_EQ(object->PrepareMethodCall(call, arguments), 0);
  MethodInvokeStatus status;
  type::Object* result = nullptr;
  ASSERT_EQ(object->InvokeMethod(call, status, &result), 0);
  object->CloseMethodCall(call);
  ZoText text;
  ASSERT_NE(result, nullptr);
  // The result is still readable after the call is closed; it lasts until it is given back through
  // Release on the handler that made it.
  result->GetValueAsText(text);
  EXPECT_STREQ(text.GetTextEx(), "8");
  object->Release(result);

  // Introspection goes through the host's cache.
  ASSERT_EQ(object->OpenIntrospect("Test://Counter"), 0);
  // The cache entry is found by the lower-case identity too, and is looked at before the
  // introspection is closed.
  const IntrospectionCache::Entry* entry = server.GetCache().GetObjectInfo(Identity("test://counter"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->methodCount, 7u);
  object->CloseIntrospect();

  // The object starts with one reference. This makes two, the first Release leaves one and answers
  // 0, and the second drops the last and answers kStatusReleased.
  EXPECT_EQ(object->AddRef(), 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(object->Release(), kStatusReleased);
  // The last Release only marks the object as destroyed. Its memory is freed by the next idle
  // pass, so freed moves from 0 to 1 across ProcessIdle.
  EXPECT_EQ(PluginCount(QUORVEL_TEST_PLUGIN, "destroyed"), 1);
  EXPECT_EQ(PluginCount(QUORVEL_TEST_PLUGIN, "freed"), 0);
  EXPECT_EQ(server.ProcessIdle(), 1);
  EXPECT_EQ(PluginCount(QUORVEL_TEST_PLUGIN, "freed"), 1);
  EXPECT_EQ(PluginCount(QUORVEL_TEST_PLUGIN, "idle"), 1);

  // The four cases are a known object, an unknown object of a known type, an unknown type, and a
  // text with no handler part; just the first is available.
  EXPECT_TRUE(server.IsObjectAvailable("Test://List"));
  EXPECT_FALSE(server.IsObjectAvailable("Test://Nothing"));
  EXPECT_FALSE(server.IsObjectAvailable("Nope://List"));
  EXPECT_FALSE(server.IsObjectAvailable("no handler part"));
  // Released handlers are freed on idle passes, so one has to run before the count of live ones
  // can show that the availability checks kept nothing.
  server.ProcessIdle();
  EXPECT_EQ(PluginCount(QUORVEL_TEST_PLUGIN, "live"), 0);

  std::list<Handler::EnumInfo*> list;
  ASSERT_EQ(server.GetHandlerList(list), 1u);
  EXPECT_STREQ(list.front()->shortName.GetTextEx(), "Test Handler");
  EXPECT_STREQ(list.front()->serverPath.GetTextEx(), QUORVEL_TEST_PLUGIN);
  // The list was filled with records for the caller, who returns them here; the call also empties
  // the list.
  server.ReleaseHandlerList(list);
  EXPECT_TRUE(list.empty());

  // No object is alive at this point, which is what allows the library to be unmapped. The test
  // with a live object shows the other outcome.
  EXPECT_TRUE(server.CleanUp());
  EXPECT_EQ(server.GetEntryCount(), 0u);
  EXPECT_FALSE(IsMapped(QUORVEL_TEST_PLUGIN));
}

TEST_F(PluginHostTest, SecurityCheckRefusesCreation) {
  WriteHandlers("[Handlers]\nTest=\n" + Stanza("Test", QUORVEL_TEST_PLUGIN));
  Server server;
  server.Initialize(environment_);
  // Switched off after the start, so the refusal must come from a question asked at creation.
  // GetHandler still succeeds, as it creates nothing native yet.
  g_allow = false;
  Handler* object = server.GetHandler("Test");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->CreateObject("Test://Counter", nullptr), kStatusSecurity);
  // A refused creation does not use up the reference: the caller still has to release the handler.
  EXPECT_EQ(object->Release(), kStatusReleased);
  server.CleanUp();
}

TEST(HandlerStatusTest, EveryStatusHasItsError) {
  // The last three rows are values without an error of their own, 15 and 17 between the known ones
  // and -5 below them; all fall back to kErrInvokeMethod.
  const std::pair<int, int> table[] = {
      {kStatusOk, 0},
      {kStatusParameters, kErrPrepareParameters},
      {kStatusAccess, kErrHandlerAccess},
      {kStatusCreate, kErrCreateNative},
      {kStatusBind, kErrBindNative},
      {kStatusIntrospection, kErrIntrospection},
      {kStatusBuffer, kErrBufferSmall},
      {kStatusMethodCall, kErrMethodCall},
      {kStatusMemory, kErrMemory},
      {kStatusBadState, kErrBadState},
      {kStatusIdentity, kErrBadIdentity},
      {kStatusLocate, kErrLocateObject},
      {kStatusNoData, kErrNoData},
      {kStatusNoCollections, kErrCollectionsUnsupported},
      {kStatusSecurity, kErrSecurity},
      {kStatusNoCollection, kErrNoCollection},
      {kStatusReleased, kErrReleased},
      {kStatusNotImplemented, kErrFeature},
      {kStatusUnspecified, kErrUnspecified},
      {15, kErrInvokeMethod},
      {17, kErrInvokeMethod},
      {-5, kErrInvokeMethod},
  };
  for (const auto& [status, expected] : table) EXPECT_EQ(StatusToError(status), expected) << "status " << status;
}

TEST_F(PluginHostTest, PluginWithALiveObjectStaysLoadedAtStop) {
  WriteHandlers("[Handlers]\nTest=\n" + Stanza("Test", QUORVEL_TEST_PLUGIN));
  Server server;
  server.Initialize(environment_);
  Handler* object = server.GetHandler("Test");
  // This object is deliberately not released before CleanUp, and it is the 1 in the expected
  // message.
  ASSERT_EQ(object->CreateObject("Test://List", nullptr), 0);
  server.CleanUp();
  EXPECT_TRUE(Logged("Cannot unload the \"Test Handler\" plug-in because it is still in use (1)."));
  EXPECT_TRUE(IsMapped(QUORVEL_TEST_PLUGIN));
  // The plug-in's own clean-up must be skipped as well, or the object would be left without what
  // it needs. A count of 0 also proves the library is mapped, since otherwise the answer would be
  // -100.
  EXPECT_EQ(PluginCount(QUORVEL_TEST_PLUGIN, "cleanups"), 0);
  // The object still works.
  context::CollectionContext collection;
  ASSERT_EQ(object->OpenCollection(collection), 0);
  int size = 0;
  EXPECT_EQ(object->GetCollectionSize(collection, size), 0);
  EXPECT_EQ(size, 3);
  object->CloseCollection(collection);
  EXPECT_EQ(object->Release(), kStatusReleased);
  // The server has already stopped, so the test frees the released object itself, through the
  // plug-in's own export. The extra handle only serves the look-up and is closed again.
  void* module = dlopen(QUORVEL_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  auto freeObject = reinterpret_cast<void (*)(Handler*)>(dlsym(module, "FreeHandlerObject"));
  freeObject(object);
  dlclose(module);
}

TEST_F(PluginHostTest, RefusedPluginsAreLoggedAndAbsent) {
  // A separate file inside the configuration directory, so that the bare name libcopy.so in the
  // Relative stanza has something to resolve to.
  const std::string copy = config_ + "/libcopy.so";
  std::filesystem::copy_file(QUORVEL_TEST_PLUGIN, copy);
  // Each refusal has its own cause: an old interface version, a file that does not exist, a
  // missing Java machine, and a plug-in that declines to start. Relative should load, and Off is
  // not enabled.
  WriteHandlers(
      "[Handlers]\nOld=\nGone=\nJavaBean=\nRelative=\nProud=\nOff=\n" + Stanza("Old", QUORVEL_TEST_PLUGIN_OLD) +
      Stanza("Gone", config_ + "/missing.so") + Stanza("JavaBean", QUORVEL_TEST_PLUGIN) +
      Stanza("Relative", "libcopy.so") + Stanza("Proud", QUORVEL_TEST_PLUGIN, "LoadHandler=1\nRefuseStart=yes\n") +
      Stanza("Off", QUORVEL_TEST_PLUGIN, "LoadHandler=no\n"));
  Server server;
  server.Initialize(environment_);
  // Off is left out of this loop; the test asks only that it has no entry.
  for (const char* type : {"Old", "Gone", "Proud", "JavaBean"}) {
    EXPECT_TRUE(Logged(std::string(type) + " Interface: Cannot initialize the plug-in")) << type;
    EXPECT_TRUE(Logged(std::string(type) + " Interface: Disabled")) << type;
    EXPECT_EQ(server.FindHandlerEntry(type), nullptr) << type;
  }
  EXPECT_TRUE(Logged("is of interface version 0x10000, not 0x20000"));
  EXPECT_TRUE(Logged("The Java Virtual Machine is not running"));
  // A library turned away for its version must also be unmapped again, not just left out of the
  // table.
  EXPECT_FALSE(IsMapped(QUORVEL_TEST_PLUGIN_OLD));
  // A relative path is a file of the configuration directory.
  Server::PluginEntry* relative = server.FindHandlerEntry("relative");
  ASSERT_NE(relative, nullptr);
  // The entry keeps the completed path, not the short name written in handlers.ini.
  EXPECT_EQ(std::string(relative->serverPath.GetTextEx()), copy);
  EXPECT_EQ(server.FindHandlerEntry("Off"), nullptr);
  server.CleanUp();
}

TEST_F(PluginHostTest, MissingHandlersIniIsOneInformationLine) {
  // WriteHandlers is not called, so the configuration directory exists but is empty.
  Server server;
  server.Initialize(environment_);
  // A new installation has none: no error, no warning.
  EXPECT_EQ(CountLogged("INFO     Meta Object Service: handlers.ini does not exist; no object-handler plug-ins are "
                        "loaded"),
            1u);
  // The word is searched for anywhere in a line, so this also rules out a milder line that merely
  // mentions an error in capitals.
  EXPECT_EQ(CountLogged("ERROR"), 0u);
  EXPECT_EQ(CountLogged("WARNING"), 0u);
  EXPECT_EQ(server.GetEntryCount(), 0u);
  server.CleanUp();
}

}  // namespace
}  // namespace quorvel::meta_object
