/*
 * Loads applications.ini texts into an AppRegistry and checks which application a request belongs
 * to, what its scope holds and what its tag, object and startup settings do. Loading turns each
 * listed stanza into an application with an id computed from path, password and domain, and puts
 * its variables under that id in a scope store. Most tests give the registry a recording
 * FakeStore; one uses the real shared store. Loading again is a reload that drops applications no
 * longer in the file. Tag lookups that succeed return with a read lock held, which the caller must
 * release before a reload.
 */
#include "server/application_registry.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "event_capture.h"
#include "net/http_requester.h"
#include "server/application_scope_store.h"
#include "support/loopback.h"
#include "support/tag_package.h"
#include "support/temp_dir.h"
#include "variable/variable_heap_store.h"

namespace quorvel {
namespace {

// An empty line before every stanza header but the first.
std::string Paragraphs(std::string text) {
  // Inserting at the match moves the bracket to at + 2, so the search resumes at at + 3; from at +
  // 1 it would find the same header for ever. "[A]\nx=\n[B]" becomes "[A]\nx=\n\n[B]". A header at
  // the very start has no line break before it and is left alone.
  for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 3)) text.insert(at, "\n");
  return text;
}

// Records what the registry does to application scopes, by scope key, so that tests can inspect it
// directly.
class FakeStore : public server::ApplicationScopeStore {
 public:
  void SetKeyTimeout(const ZoText& key, int seconds) override { timeouts[key.GetTextEx()] = seconds; }
  void StoreText(const ZoText& name, const ZoText& key, const char* characters, size_t length) override {
    variables[key.GetTextEx()][name.GetTextEx()] = std::string(characters, length);
  }
  bool RemoveKey(const ZoText& key, bool) override {
    // Noted even when the key held no variables; the return value tells whether it did. The set is
    // not cleared between loads.
    removed.insert(key.GetTextEx());
    return variables.erase(key.GetTextEx()) > 0;
  }

  std::map<std::string, int> timeouts;
  std::map<std::string, std::map<std::string, std::string>> variables;
  std::set<std::string> removed;
};

class AppRegistryTest : public ::testing::Test {
 protected:
  bool Load(const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the registry reads it. Opening it also empties the file, which makes a second Load a
    // reload with new contents.
    std::ofstream(path) << Paragraphs(text);
    // "serverpw" is the server's password, used for stanzas that have no CONFIGPASSWD.
    return registry.LoadApplications(ZoText(path.c_str()), &store, ZoText("serverpw"));
  }
  std::string Find(const char* requestPath, const char* domain = "example.org") {
    ZoText id;
    // An empty string stands for no match, which lets the test tables list it like a name.
    if (!registry.FindApplication(id, ZoText(requestPath), ZoText(domain))) return "";
    ZoText name;
    EXPECT_TRUE(registry.GetAppInfo(id, nullptr, &name, nullptr));
    return name.GetTextEx();
  }
  std::string IdOf(const char* name) {
    for (const auto& [key, variables] : store.variables) {
      // Goes by the NAME variable in the store, so the stanza needs a NAME line. After the scope
      // is removed the id can no longer be found this way.
      auto found = variables.find("NAME");
      if (found != variables.end() && found->second == name) return key;
    }
    return "";
  }

  test::TempDir dir;
  // Declared after dir, because members are initialised in the order of declaration and this one
  // is built from dir.
  std::string path = dir.file("applications.ini");
  FakeStore store;
  AppRegistry registry;
};

TEST(AppRegistryId, Md5WordsInUpperCaseHex) {
  // The three parts are joined without a separator, so ("a", "b", "c") and ("abc", "", "") give
  // the same id. Each four-byte word of the digest is printed as a little-endian number: the MD5
  // of "abc" begins 90 01 50 98, and the id begins 98500190.
  EXPECT_STREQ(AppRegistry::ComputeApplicationId("a", "b", "c").GetTextEx(), "APP@98500190B04FD23C7D3F96D6727FE128");
  EXPECT_STREQ(AppRegistry::ComputeApplicationId("abc", "", "").GetTextEx(), "APP@98500190B04FD23C7D3F96D6727FE128");
  // The prefix alone decides, without regard to case, and it includes the "@". Null is accepted
  // and is not a scope key.
  EXPECT_TRUE(AppRegistry::IsAppScopeKey("app@1234"));
  EXPECT_TRUE(AppRegistry::IsAppScopeKey("APP@"));
  EXPECT_FALSE(AppRegistry::IsAppScopeKey("APP"));
  EXPECT_FALSE(AppRegistry::IsAppScopeKey(nullptr));
}

TEST_F(AppRegistryTest, BestMatchByPathAndDomain) {
  ASSERT_TRUE(Load("[Applications]\nShop=\nOther=\nAdmin=\nLocal=\nNoPath=\n"
                   "[Shop]\nPath=/shop\n"
                   "[Admin]\nPath=/shop/admin\n"
                   "[Other]\nPath=/shop/admin/\nDomain=other.org\n"
                   "[Local]\nPath=/local/\nDomain=EXAMPLE.org\n"
                   "[NoPath]\nName=x\n"));
  // The longest matching path wins among applications whose domain fits. For /shop/admin/list.zaf
  // that is Admin on example.org, since Other is limited to other.org, where Other wins over the
  // equally long Admin. Paths match with a closing slash, so "/shop" and "/shopping/x.zaf" both
  // miss Shop.
  const struct {
    const char* path;
    const char* domain;
    const char* app;
  } cases[] = {
      {"/shop/admin/list.zaf", "example.org", "Admin"},
      {"/shop/cart.zaf", "example.org", "Shop"},
      {"/old/shop/x/page.zaf", "example.org", "Shop"},  // a substring, not only a prefix
      {"/SHOP/ADMIN/x.zaf", "example.org", "Admin"},
      {"/shop/admin/list.zaf", "other.org", "Other"},
      {"/shop", "example.org", ""},
      {"/shopping/x.zaf", "example.org", ""},
      {"/local/x.zaf", "example.org", "Local"},
      {"/local/x.zaf", "elsewhere.net", ""},
      {"/x.zaf", "example.org", ""},
      {"", "example.org", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.path, c.domain), c.app) << c.path << " @ " << c.domain;

  ZoText path;
  ZoText name;
  ZoText id;
  ZoText found;
  ASSERT_TRUE(registry.FindApplication(found, ZoText("/shop/a.zaf"), ZoText("example.org")));
  ASSERT_TRUE(registry.GetAppInfo(found, &path, &name, &id));
  // The stanza said "/shop"; the registry added the slash when loading.
  EXPECT_STREQ(path.GetTextEx(), "/shop/");
  EXPECT_EQ(id, found);

  // Disabling hides the applications from both lookups, even for an id found earlier. Enabling
  // brings them back without another load.
  registry.Disable();
  EXPECT_EQ(Find("/shop/a.zaf"), "");
  EXPECT_FALSE(registry.GetAppInfo(found, nullptr, nullptr, nullptr));
  registry.Enable();
  EXPECT_EQ(Find("/shop/a.zaf"), "Shop");
}

TEST_F(AppRegistryTest, ScopesSettingsAndIds) {
  ASSERT_TRUE(Load("[Applications]\nShop=\nBlog=\n"
                   "[Shop]\nPath=/shop/\nDomain=example.org\nNAME=Shop\nCONFIGPASSWD=shoppw\n"
                   "[Blog]\nPath=/blog/\nNAME=Blog\n"));
  const std::string shop = IdOf("Shop");
  const std::string blog = IdOf("Blog");
  // Shop has a password and a domain of its own. Blog has neither, so the server's password and an
  // empty domain go into its id.
  EXPECT_EQ(shop, AppRegistry::ComputeApplicationId("/shop/", "shoppw", "example.org").GetTextEx());
  EXPECT_EQ(blog, AppRegistry::ComputeApplicationId("/blog/", "serverpw", "").GetTextEx());
  EXPECT_EQ(store.timeouts[shop], 0);
  // Domain serves the matching and is not stored as a variable, whereas Path is.
  EXPECT_EQ(store.variables[shop].count("Domain"), 0u);
  EXPECT_EQ(store.variables[shop]["Path"], "/shop/");
  // Passwords compare without case but in full: "shop" is too short and "shoppw2" too long. An
  // application with its own password does not accept the server's; Blog, which has none, does.
  EXPECT_TRUE(registry.CheckConfigPassword(ZoText(shop.c_str()), ZoText("SHOPPW")));
  EXPECT_FALSE(registry.CheckConfigPassword(ZoText(shop.c_str()), ZoText("serverpw")));
  EXPECT_FALSE(registry.CheckConfigPassword(ZoText(shop.c_str()), ZoText("shop")));
  EXPECT_FALSE(registry.CheckConfigPassword(ZoText(shop.c_str()), ZoText("shoppw2")));
  EXPECT_FALSE(registry.CheckConfigPassword(ZoText(shop.c_str()), ZoText("")));
  EXPECT_TRUE(registry.CheckConfigPassword(ZoText(blog.c_str()), ZoText("serverpw")));

  // A changed password is another application scope.
  ASSERT_TRUE(Load("[Applications]\nShop=\nBlog=\n"
                   "[Shop]\nPath=/shop/\nDomain=example.org\nNAME=Shop\nCONFIGPASSWD=newpw\n"
                   "[Blog]\nPath=/blog/\nNAME=Blog\n"));
  ZoText id;
  ASSERT_TRUE(registry.FindApplication(id, ZoText("/shop/x.zaf"), ZoText("example.org")));
  EXPECT_STREQ(id.GetTextEx(), AppRegistry::ComputeApplicationId("/shop/", "newpw", "example.org").GetTextEx());
  EXPECT_NE(std::string(id.GetTextEx()), shop);
  // Shop under its new id replaces the old entry, so the count stays at two.
  EXPECT_EQ(registry.GetApplicationCount(), 2u);

  // Settings are written back only for keys the stanza has.
  EXPECT_TRUE(registry.SetApplicationSetting(id, "NAME", "Store"));
  // True even though the stanza has no such key and the file does not get one. False is the answer
  // for an id that belongs to no application, as at the end of this test.
  EXPECT_TRUE(registry.SetApplicationSetting(id, "MISSING", "x"));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("NAME=Store"), std::string::npos) << text;
  EXPECT_EQ(text.find("MISSING"), std::string::npos) << text;
  EXPECT_FALSE(registry.SetApplicationSetting(ZoText("APP@0"), "NAME", "x"));
}

TEST_F(AppRegistryTest, AReloadDropsApplicationsWhoseStanzasAreGone) {
  // B and C are neighbours between two applications that stay, so a removal loop that skipped the
  // entry after an erased one would leave C behind.
  ASSERT_TRUE(Load("[Applications]\nA=\nB=\nC=\nD=\n"
                   "[A]\nPath=/a/\nNAME=A\n[B]\nPath=/b/\nNAME=B\n[C]\nPath=/c/\nNAME=C\n[D]\nPath=/d/\nNAME=D\n"));
  // The ids are taken before the reload, which removes these scopes from the store and with them
  // the names IdOf looks for.
  const std::string b = IdOf("B");
  const std::string c = IdOf("C");
  ASSERT_EQ(registry.GetApplicationCount(), 4u);
  ASSERT_TRUE(Load("[Applications]\nA=\nD=\n[A]\nPath=/a/\nNAME=A\n[D]\nPath=/d/\nNAME=D\n"));
  EXPECT_EQ(registry.GetApplicationCount(), 2u);
  EXPECT_EQ(Find("/b/x.zaf"), "");
  EXPECT_EQ(Find("/c/x.zaf"), "");
  EXPECT_EQ(Find("/d/x.zaf"), "D");
  // The exact set also shows that the scopes of A and D were not removed and made anew.
  EXPECT_EQ(store.removed, (std::set<std::string>{b, c}));
}

TEST_F(AppRegistryTest, ScopesLiveInTheSharedVariableStore) {
  // The store's own time-out is 1800, so the 0 read back below can only have been set for the
  // application's key.
  variable::VariableHeapStore shared(1800);
  server::VariableStoreScopes scopes(shared);
  std::ofstream(path) << Paragraphs("[Applications]\nA=\n[A]\nPath=/a/\nDomain=d.org\nGreeting=hello\n");
  ASSERT_TRUE(registry.LoadApplications(ZoText(path.c_str()), &scopes, ZoText("")));
  const ZoText id = AppRegistry::ComputeApplicationId("/a/", "", "d.org");
  EXPECT_TRUE(shared.HasKey(id.GetTextEx()));
  EXPECT_EQ(shared.GetKeyTimeout(id.GetTextEx()), 0);
  EXPECT_TRUE(shared.HasVariable("Greeting", id.GetTextEx()));
  EXPECT_FALSE(shared.HasVariable("Domain", id.GetTextEx()));
  std::ofstream(path) << Paragraphs("[Applications]\n");
  // A file with an empty list still loads successfully, and the reload clears away the scope of
  // the application it no longer names.
  ASSERT_TRUE(registry.LoadApplications(ZoText(path.c_str()), &scopes, ZoText("")));
  EXPECT_FALSE(shared.HasKey(id.GetTextEx()));
}

TEST_F(AppRegistryTest, UnreadableFilesLoadNothing) {
  test::EventCapture events;
  EXPECT_FALSE(registry.LoadApplications(ZoText(""), &store, ZoText("")));
  EXPECT_FALSE(registry.LoadApplications(ZoText(dir.file("none.ini").c_str()), &store, ZoText("")));
  EXPECT_TRUE(events.Has("There were no applications defined. Application scope is disabled."));
  ASSERT_TRUE(Load("[Applications]\nA=\n[A]\nPath=/a/\n"));
  EXPECT_TRUE(events.Has("Application Scope: Registering A"));
  // A listed stanza that is missing is skipped without a word.
  ASSERT_TRUE(Load("[Applications]\nGhost=\nA=\n[A]\nPath=/a/\n"));
  EXPECT_EQ(registry.GetApplicationCount(), 1u);
}

TEST_F(AppRegistryTest, ObjectRulesOfAnApplication) {
  const std::string objects = dir.file("objects.ini");
  // With the rule Only, the listed object is the single one allowed for COM; names compare without
  // case.
  std::ofstream(objects) << "[Objects]\nCOM=\n\n[COM]\nRule=Only\nObject=Excel.Application\n";
  ASSERT_TRUE(Load("[Applications]\nA=\nB=\n[A]\nPath=/a/\nOBJECTCONFIGFILE=" + objects + "\n[B]\nPath=/b/\n"));
  ZoText a;
  ZoText b;
  ASSERT_TRUE(registry.FindApplication(a, ZoText("/a/x"), ZoText("")));
  ASSERT_TRUE(registry.FindApplication(b, ZoText("/b/x"), ZoText("")));
  EXPECT_TRUE(registry.IsObjectAllowed(a, "COM", "excel.application"));
  EXPECT_FALSE(registry.IsObjectAllowed(a, "COM", "Word.Application"));
  // No restriction applies where there are no rules: B names no object file, and neither an empty
  // nor an unknown id leads to an application.
  EXPECT_TRUE(registry.IsObjectAllowed(b, "COM", "Word.Application"));
  EXPECT_TRUE(registry.IsObjectAllowed(ZoText(""), "COM", "Word.Application"));
  EXPECT_TRUE(registry.IsObjectAllowed(ZoText("APP@none"), "COM", "Word.Application"));
  EXPECT_STREQ(registry.GetObjectConfigPath().GetTextEx(), "");  // B was read last
}

TEST_F(AppRegistryTest, CustomTagsAreFoundUnderTheReadLock) {
  const std::string tags = dir.file("tags");
  std::filesystem::create_directory(tags);
  // Writes the same file each time, so a later call replaces the tag and does not add a second
  // one.
  const auto write = [&](const std::string& tag) {
    std::ofstream(tags + "/shout.xml") << test::TagPackageFile(test::TagPackage(
        "P", "<objectdef id=\"o\" type=\"ZCF\"><name>shout.zcf?Class=Shout</name></objectdef>",
        test::TagDef(tag, "o", "Say")));
  };
  write("SHOUT");
  ASSERT_TRUE(Load("[Applications]\nA=\nB=\n[A]\nPath=/a/\nCUSTOMTAGSPATH=" + tags + "\n[B]\nPath=/b/\n"));
  ZoText a;
  ASSERT_TRUE(registry.FindApplication(a, ZoText("/a/x"), ZoText("")));
  // A result that is not null comes with the read lock held. Use the pointer only until
  // ReleaseCustomTagLock, and release once for each such result.
  zml::CustomTags* found = registry.FindCustomTags("shout", a);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->IsSystemWide());
  EXPECT_STREQ(found->GetDirectory().GetTextEx(), tags.c_str());
  registry.ReleaseCustomTagLock();
  // A failed lookup returns null and leaves no lock behind, so nothing is released here.
  EXPECT_FALSE(registry.FindCustomTags("WHISPER", a));
  EXPECT_FALSE(registry.FindCustomTags("", a));
  EXPECT_TRUE(registry.GetCustomTagsAt(0));
  registry.ReleaseCustomTagLock();
  zml::CustomTags* none = registry.GetCustomTagsAt(1);  // B's set is empty
  ASSERT_TRUE(none);
  EXPECT_EQ(none->GetTagCount(), 0u);
  registry.ReleaseCustomTagLock();
  // An index past the last application gives null, unlike B's empty set above, and needs no
  // release.
  EXPECT_FALSE(registry.GetCustomTagsAt(7));

  // A reload needs the write lock: it would wait if a read lock were left.
  write("WHISPER");
  EXPECT_TRUE(registry.ReloadCustomTags(a));
  EXPECT_FALSE(registry.FindCustomTags("SHOUT", a));
  ASSERT_TRUE(registry.FindCustomTags("WHISPER", a));
  registry.ReleaseCustomTagLock();
  ZoText b;
  ASSERT_TRUE(registry.FindApplication(b, ZoText("/b/x"), ZoText("")));
  // B has no tag directory to read again, and the id below belongs to no application; both are
  // reported as false.
  EXPECT_FALSE(registry.ReloadCustomTags(b));
  EXPECT_FALSE(registry.ReloadCustomTags(ZoText("APP@none")));
}

// A one-shot HTTP server on 127.0.0.1 that answers every request with 200.
class TinyHttpServer {
 public:
  TinyHttpServer() {
    // Started in the constructor's body, when all members exist: the thread uses request_, which
    // is declared after thread_.
    thread_ = std::thread([this] {
      const int client = accept(listener_.fd(), nullptr, nullptr);
      // accept fails when Finish shuts the listener down before a client came; the thread then
      // simply ends.
      if (client < 0) return;
      char buffer[4096];
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n > 0) request_.assign(buffer, static_cast<size_t>(n));
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      // sizeof counts the terminating zero, which is not sent. MSG_NOSIGNAL turns a connection
      // closed by the client into an error return, where SIGPIPE would end the test process.
      send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
      close(client);
    });
  }
  ~TinyHttpServer() { Finish(); }
  int port() const { return listener_.port(); }
  // The request it received; waits for the server to end.
  std::string TakeRequest() {
    // Joining the thread comes first, so its write to request_ is complete and can be read without
    // a lock.
    Finish();
    return request_;
  }

 private:
  void Finish() {
    // TakeRequest and the destructor both come here; the second call finds the thread already
    // joined.
    if (!thread_.joinable()) return;
    // Wakes a thread still blocked in accept, which would otherwise keep join waiting for ever.
    shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }

  test::LoopbackSocket listener_;
  std::thread thread_;
  std::string request_;
};

TEST_F(AppRegistryTest, StartupUrlsAreFetchedAndFailuresWarned) {
  ASSERT_TRUE(HttpRequester::CompilePatterns());
  TinyHttpServer server;
  const std::string good = "http://127.0.0.1:" + std::to_string(server.port()) + "/start.zaf";
  const test::RefusingPort refusing;
  const std::string refused = refusing.Url("/start.zaf");
  ASSERT_TRUE(Load("[Applications]\nGood=\nBad=\nOdd=\nNone=\n"
                   "[Good]\nPath=/g/\nSTARTUPURL=" + good + "\nmailDefaultFrom=good@example.org\n"
                   "[Bad]\nPath=/b/\nSTARTUPURL=" + refused + "\n"
                   "[Odd]\nPath=/o/\nSTARTUPURL=file:///etc/passwd\n"
                   "[None]\nPath=/n/\n"));
  // Supplies the server-wide values used where a stanza has none of its own. The time-out is a
  // text in seconds.
  registry.SetStartupSettingsProvider([](AppRegistry::StartupSettings& settings) {
    settings.userAgent = "Quorvel/7";
    settings.from = "server@example.org";
    settings.startstopTimeout = "5";
  });
  // A request counts as a startup request when its path is that of a configured startup URL.
  EXPECT_TRUE(registry.IsStartupRequest("/start.zaf"));
  EXPECT_FALSE(registry.IsStartupRequest("/other.zaf"));

  test::EventCapture events;
  // True although two of the URLs fail: one bad application must not keep the others from
  // starting. The two messages tell the stages apart: the refused port fails while processing, the
  // file: URL already while preparing. None has no URL and is passed over.
  EXPECT_TRUE(registry.RunStartupURLs());
  EXPECT_FALSE(events.Has("Cannot process the startup URL \"" + good + "\" for the application \"Good\"."));
  EXPECT_TRUE(events.Has("Cannot process the startup URL \"" + refused + "\" for the application \"Bad\"."));
  EXPECT_TRUE(events.Has("Cannot prepare the startup URL \"file:///etc/passwd\" for the application \"Odd\"."));
  EXPECT_EQ(events.Count("Cannot prepare the startup URL \"file:///etc/passwd\" for the application \"Odd\"."), 1u);
  // The stanza's sender wins over the server's; the server's agent fills in.
  const std::string received = server.TakeRequest();
  EXPECT_NE(received.find("User-Agent: Quorvel/7\r\n"), std::string::npos) << received;
  EXPECT_NE(received.find("From: good@example.org\r\n"), std::string::npos) << received;
}

TEST_F(AppRegistryTest, AStartupUrlWithoutAnAnswerGivesUpAfterTheTimeOut) {
  ASSERT_TRUE(HttpRequester::CompilePatterns());
  // Listens, never answers: the connection waits in the backlog.
  const test::LoopbackSocket silent;
  const std::string url = silent.Url("/start.zaf");
  ASSERT_TRUE(Load("[Applications]\nSilent=\n[Silent]\nPath=/s/\nSTARTUPURL=" + url + "\n"));
  // One second, to keep the test short.
  registry.SetStartupSettingsProvider([](AppRegistry::StartupSettings& settings) { settings.startstopTimeout = "1"; });
  test::EventCapture events;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(registry.RunStartupURLs());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(events.Has("Cannot process the startup URL \"" + url + "\" for the application \"Silent\"."));
  // Shows that the request really waited and was not turned away at once. The bound lies a little
  // under the one-second time-out to allow for timer rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace quorvel
