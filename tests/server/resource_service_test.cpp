/*
 * Follows a document name from a request to a loaded file: it is resolved against the current
 * directory and the web root, looked up in a cache, and otherwise fetched through the request or
 * read from disk. The fake request supplies the network files as a map from full path to contents
 * and logs fetches, errors and debug lines, which is how the tests tell a cache hit from a load.
 * Caching starts switched off, so tests that need it turn it on first. Later tests cover purging,
 * listing and flushing the caches.
 */
#include "server/resource_service.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "event_capture.h"
#include "request/fake_application_file.h"
#include "request/fake_service_request.h"
#include "server/document_path.h"
#include "support/temp_dir.h"
#include "system/server_statistics.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class ResourceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The contents steer the fake application file: these start with "ok" and load, while other
    // tests use words such as "corrupt" or "nocache" to get other results.
    request.networkFiles["/web/app/main.zaf"] = "ok main";
    request.networkFiles["/web/app/sub/main.zaf"] = "ok sub";
    request.networkFiles["/web/lib/common.zaf"] = "ok common";
    request.networkFiles["/web/app/header.inc"] = "<h1>head</h1>";
  }

  // GetApplicationFile rewrites the path in place and fills in the directory. Load copies both
  // out, so a test can check them after the call.
  std::shared_ptr<ApplicationFile> Load(std::string name, PathOrigin origin = PathOrigin::kRequest) {
    ZoText path(name.c_str());
    ZoText directory;
    lastDirectory.clear();
    auto file = service.GetApplicationFile(path, directory, &request, origin);
    lastPath = path.GetTextEx();
    lastDirectory = directory.GetTextEx();
    return file;
  }
  static std::string ContentsOf(const std::shared_ptr<ApplicationFile>& file) {
    // The cast holds because the service gets its files from FakeFileFactory. The pointer is
    // dereferenced, so callers check it first.
    return static_cast<test::FakeApplicationFile&>(*file).contents;
  }

  // Declared before the service, which keeps its address, and so destroyed after it.
  test::FakeFileFactory files;
  ResourceService service{&files};
  test::FakeServiceRequest request;
  std::string lastPath;
  std::string lastDirectory;
};

TEST_F(ResourceServiceTest, RelativeNamesLiveUnderTheCurrentDirectory) {
  service.SetApplicationCaching(true);
  auto file = Load("main.zaf");
  ASSERT_TRUE(file);
  EXPECT_EQ(ContentsOf(file), "ok main");
  EXPECT_EQ(lastPath, "/app/main.zaf");
  EXPECT_EQ(lastDirectory, "/app/");

  request.currentDirectory = "/app/sub/";
  file = Load("main.zaf");
  ASSERT_TRUE(file);
  EXPECT_EQ(ContentsOf(file), "ok sub");
  // The same name under two directories makes two entries, because the cache goes by the resolved
  // path and not by the name as given.
  EXPECT_EQ(service.GetApplicationCache().GetCount(), 2u);

  // A relative directory goes under the current one too.
  request.currentDirectory = "/app/";
  // The backslash counts as a separator, so the name becomes /app/sub/main.zaf.
  file = Load("sub\\main.zaf");
  ASSERT_TRUE(file);
  EXPECT_EQ(lastDirectory, "/app/sub/");
  EXPECT_EQ(ContentsOf(file), "ok sub");

  ZoText offline("C:\\apps\\x.zaf");
  ZoText directory;
  EXPECT_FALSE(service.GetApplicationFileOffline(offline, directory));
  // The directory is filled in although the file was not found, and an offline path keeps its
  // backslashes.
  EXPECT_STREQ(directory.GetTextEx(), "C:\\apps\\");
}

TEST_F(ResourceServiceTest, CacheHitsAreServedWithoutFetchingAndRecorded) {
  ServerStatistics statistics;
  // The process id keeps test runs at the same time from sharing one set of statistics.
  const std::string name = "quorvel services test " + std::to_string(getpid());
  ASSERT_TRUE(statistics.Create(name.c_str())) << statistics.GetLastError();
  service.SetStatistics(&statistics);

  // Caching off: loaded every time, nothing recorded.
  ASSERT_TRUE(Load("/app/main.zaf"));
  ASSERT_TRUE(Load("/app/main.zaf"));
  EXPECT_EQ(request.fetched.size(), 2u);
  EXPECT_EQ(statistics.GetValue(stats::NumAFRead), 0u);

  service.SetApplicationCaching(true);
  auto first = Load("/app/main.zaf");
  auto second = Load("/app/main.zaf");
  EXPECT_EQ(first, second);
  // Two fetches with caching off plus one that filled the cache. The second load was a hit and
  // added none.
  EXPECT_EQ(request.fetched.size(), 3u);
  // With caching on, both the load that missed and the hit are counted as reads.
  EXPECT_EQ(statistics.GetValue(stats::NumAFRead), 2u);
  EXPECT_EQ(request.debugLines.back(), "[Thread] Got file /app/main.zaf from Application cache");

  // Another connector does not share the entry.
  request.clientName = "other";
  ASSERT_TRUE(Load("/app/main.zaf"));
  EXPECT_EQ(request.fetched.size(), 4u);

  // A file that may not be cached is loaded each time and not recorded.
  request.networkFiles["/web/app/live.zaf"] = "nocache";
  ASSERT_TRUE(Load("/app/live.zaf"));
  ASSERT_TRUE(Load("/app/live.zaf"));
  EXPECT_EQ(request.fetched.size(), 6u);
  // The two reads of main.zaf and the one by the other connector make three. The two loads of
  // live.zaf add nothing.
  EXPECT_EQ(statistics.GetValue(stats::NumAFRead), 3u);
  // The statistics object is local and dies before the fixture's service, so the service must let
  // go of it here.
  service.SetStatistics(nullptr);
}

TEST_F(ResourceServiceTest, LoadResultsAreHandledByCode) {
  request.debugLevel = 2;
  request.networkFiles["/web/app/old.zaf"] = "old format";
  request.networkFiles["/web/app/corrupt.zaf"] = "corrupt";
  request.networkFiles["/web/app/bad.zaf"] = "bad";

  // An old format gives no file and records an error.
  EXPECT_FALSE(Load("/app/old.zaf"));
  ASSERT_EQ(request.errors.size(), 1u);
  EXPECT_EQ(request.errors[0].first, -5);

  auto corrupt = Load("/app/corrupt.zaf");
  // A corrupt file is still handed out, with its tree cleared, and no error is added.
  ASSERT_TRUE(corrupt);
  EXPECT_TRUE(static_cast<test::FakeApplicationFile&>(*corrupt).treeCleared);
  EXPECT_EQ(request.errors.size(), 1u);

  EXPECT_FALSE(Load("/app/bad.zaf"));
  ASSERT_EQ(request.errors.size(), 2u);
  EXPECT_EQ(request.errors[1].first, -700);

  ASSERT_TRUE(Load("/app/main.zaf"));
  EXPECT_EQ(request.debugLines.back(), "[Thread] Network file loaded: /web/app/main.zaf");

  // Missing file: no file, no error.
  EXPECT_FALSE(Load("/app/missing.zaf"));
  EXPECT_EQ(request.errors.size(), 2u);

  // Without an application-file implementation nothing loads.
  ResourceService withoutFiles;
  ZoText path("/app/main.zaf");
  ZoText directory;
  EXPECT_FALSE(withoutFiles.GetApplicationFile(path, directory, &request));
}

TEST_F(ResourceServiceTest, MetatagsOfAPathAreEvaluatedOnlyWhenAnApplicationNamedIt) {
  request.tags = {{"<@VAR dir>", "lib"}};
  // A name from the client is taken literally, so the tag text is looked up as a directory and not
  // found.
  EXPECT_FALSE(Load("/<@VAR dir>/common.zaf", PathOrigin::kRequest));
  EXPECT_TRUE(request.passes.empty());
  auto file = Load("/<@VAR dir>/common.zaf", PathOrigin::kApplication);
  ASSERT_TRUE(file);
  EXPECT_EQ(ContentsOf(file), "ok common");
  ASSERT_EQ(request.passes.size(), 1u);
  // The value becomes part of a path and not of a page, so it must not be HTML-encoded.
  EXPECT_FALSE(request.passes[0].second.htmlEncode);

  request.tags = {{"<@VAR dir>", ""}};
  EXPECT_FALSE(Load("<@VAR dir>", PathOrigin::kApplication));
  // The literal try and the evaluated one were fetched. A name that evaluates to nothing is given
  // up before any fetch.
  EXPECT_EQ(request.fetched.size(), 2u);
}

TEST_F(ResourceServiceTest, PathsThatLeaveTheWebRootAreRefused) {
  // This file would load if a path reached it, so a null result below means that the path was
  // refused and not that the file was missing.
  request.networkFiles["/etc/passwd"] = "ok secret";
  request.networkFiles["/web/app/%2e%2e/x.zaf"] = "ok literal";
  // These climb out with plain, percent-encoded and backslash separators, with quotes around the
  // path, and, in the last case, hide an encoded zero byte in the name.
  const char* attempts[] = {
      "/../etc/passwd",        "../../etc/passwd",          "/app/../../etc/passwd",
      "/%2e%2e/etc/passwd",    "%2e%2e%2f%2e%2e%2fetc%2fpasswd", "/app/..%5c..%5c..%5cetc/passwd",
      "\"/../etc/passwd\"",    "/app/x.zaf%00.txt",
  };
  for (const char* attempt : attempts) {
    EXPECT_FALSE(Load(attempt)) << attempt;
  }
  for (const std::string& fetched : request.fetched) EXPECT_NE(fetched, "/etc/passwd");
  EXPECT_TRUE(request.errors.empty());

  // Inside the root, ".." is fine, and a path is decoded only once.
  auto file = Load("/app/../lib/./common.zaf");
  ASSERT_TRUE(file);
  EXPECT_EQ(ContentsOf(file), "ok common");
  // One decoding turns %252e into %2e, which is an ordinary name and matches the file set up
  // above. A second would turn it into ".." and look for /x.zaf.
  file = Load("/app/%252e%252e/x.zaf");
  ASSERT_TRUE(file);
  EXPECT_EQ(ContentsOf(file), "ok literal");

  ZoText contents;
  for (const char* attempt : {"../../etc/passwd", "/../etc/passwd", "..\\..\\etc\\passwd"}) {
    ZoText path(attempt);
    // A refused include gives the same result as one that does not exist.
    EXPECT_EQ(service.GetIncludeFile(path, contents, &request), -2) << attempt;
  }
  // Filled beforehand to show that a refusal empties it, so no caller goes on with an old path.
  ZoText resolved("x");
  ZoText webPath("/../etc/service.wsdl");
  EXPECT_FALSE(service.GetWebServiceFile(webPath, resolved, &request));
  EXPECT_EQ(resolved.GetSize(), 0u);
}

TEST_F(ResourceServiceTest, LocalFilesAreReadOnlyUnderTheRealWebRoot) {
  test::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "app");
  std::ofstream(root / "app" / "main.zaf") << "ok local";
  std::ofstream(dir.path() / "outside.zaf") << "ok outside";
  // By their names all three links lie under the root. Two lead out of it, one as a file and one
  // through a directory, and inner.zaf stays inside.
  fs::create_symlink(dir.path() / "outside.zaf", root / "app" / "link.zaf");
  fs::create_directory_symlink(dir.path(), root / "up");
  fs::create_symlink(root / "app" / "main.zaf", root / "app" / "inner.zaf");

  // Without a connection the file is read from the disk under webRoot, which is the case the links
  // matter for.
  request.connected = false;
  request.webRoot = root.string() + "/";
  auto file = Load("/app/main.zaf");
  ASSERT_TRUE(file);
  EXPECT_EQ(ContentsOf(file), "ok local");
  ASSERT_TRUE(Load("/app/inner.zaf"));
  // The real location decides, after links are followed, and not the text of the path.
  EXPECT_FALSE(Load("/app/link.zaf"));
  EXPECT_FALSE(Load("/up/outside.zaf"));
  EXPECT_TRUE(request.fetched.empty());

  EXPECT_TRUE(server::IsUnderRealRoot(ZoText((root / "app" / "main.zaf").c_str()), ZoText(root.c_str())));
  EXPECT_FALSE(server::IsUnderRealRoot(ZoText((dir.path() / "outside.zaf").c_str()), ZoText(root.c_str())));
}

TEST(DocumentPath, ResolvesOnceUnderTheRoot) {
  // Each case gives a path, a prefix to strip without regard to case, the directory for relative
  // names, whether to decode, and the expected path below the root. From /app/ one ".." reaches
  // the root and a second one leaves it. With a prefix set, a relative name goes under the root
  // and not under the base.
  const struct {
    const char* path;
    const char* prefix;
    const char* base;
    bool decode;
    const char* below;  // null: refused
  } cases[] = {
      {"/a/b.zaf", "", "/app/", true, "/a/b.zaf"},
      {"b.zaf", "", "/app/", true, "/app/b.zaf"},
      {"../b.zaf", "", "/app/", true, "/b.zaf"},
      {"../../b.zaf", "", "/app/", true, nullptr},
      {"/alias/b.zaf", "/ALIAS/", "/app/", true, "/b.zaf"},
      {"b.zaf", "/alias/", "/app/", true, "/b.zaf"},
      {"a%20b.zaf", "", "/", true, "/a b.zaf"},
      {"a%20b.zaf", "", "/", false, "/a%20b.zaf"},
      {"%2e%2e/x", "", "/", false, "/%2e%2e/x"},
      {"%2e%2e/x", "", "/", true, nullptr},
      {"\"q.zaf\"", "", "/", true, "/q.zaf"},
      {"a\\.\\b\\..\\c", "", "/", true, "/a/c"},
      {"", "", "/", true, nullptr},
  };
  for (const auto& c : cases) {
    server::DocumentPathContext context{c.prefix, c.base, "/web/"};
    ZoText below;
    ZoText full;
    const bool ok = server::ResolveDocumentPath(c.path, context, c.decode, below, full);
    if (!c.below) {
      EXPECT_FALSE(ok) << c.path;
      EXPECT_EQ(full.GetSize(), 0u);
      continue;
    }
    ASSERT_TRUE(ok) << c.path;
    EXPECT_STREQ(below.GetTextEx(), c.below) << c.path;
    // The root's slash and the leading slash of the path merge into one: /web/ and /b.zaf give
    // /web/b.zaf.
    EXPECT_EQ(std::string(full.GetTextEx()), std::string("/web") + c.below) << c.path;
  }
  // An empty root must refuse, or the name would be taken from the top of the file system.
  server::DocumentPathContext noRoot{"", "/", ""};
  ZoText below;
  ZoText full;
  EXPECT_FALSE(server::ResolveDocumentPath("/a.zaf", noRoot, true, below, full));
}

TEST_F(ResourceServiceTest, IncludeFilesAreCachedPerConnectorAndNeverReadLocally) {
  ZoText contents;
  ZoText path("header.inc");
  ASSERT_EQ(service.GetIncludeFile(path, contents, &request), 0);
  EXPECT_STREQ(contents.GetTextEx(), "<h1>head</h1>");
  EXPECT_EQ(request.fetched.back(), "/web/app/header.inc");

  service.SetIncludeCaching(true);
  ASSERT_EQ(service.GetIncludeFile(path, contents, &request), 0);
  ASSERT_EQ(service.GetIncludeFile(path, contents, &request), 0);
  // One fetch with caching off and one that filled the cache. The third call was a hit.
  EXPECT_EQ(request.fetched.size(), 2u);
  EXPECT_EQ(request.debugLines.back(), "[Thread] Got file /app/header.inc from Include cache");
  request.clientName = "other";
  ASSERT_EQ(service.GetIncludeFile(path, contents, &request), 0);
  EXPECT_EQ(request.fetched.size(), 3u);

  ZoText missing("none.inc");
  EXPECT_EQ(service.GetIncludeFile(missing, contents, &request), -2);
  request.connected = false;
  request.networkFiles.clear();
  ZoText again("/app/header.inc");
  // A client without entries of its own rules out a cache hit. With no connection either, the
  // include counts as missing and is not looked for on disk.
  request.clientName = "third";
  EXPECT_EQ(service.GetIncludeFile(again, contents, &request), -2);
}

TEST_F(ResourceServiceTest, WebServiceDescriptionsAreStoredUnderTheResolvedPath) {
  ZoText path("services/calc.wsdl");
  ZoText resolved;
  EXPECT_FALSE(service.GetWebServiceFile(path, resolved, &request));
  // The resolved path is given even when nothing is stored, so the caller can build the
  // description and put it under that path.
  EXPECT_STREQ(resolved.GetTextEx(), "/web/app/services/calc.wsdl");
  auto description = std::make_shared<web_service::WebServiceContext>("calc.zcf", resolved);
  service.PutWebServiceFile(resolved, description);
  EXPECT_EQ(service.GetWebServiceCache().GetCount(), 0u);  // caching off

  service.SetWebServiceCaching(true);
  service.PutWebServiceFile(resolved, description);
  // Unlike the other two caches, this one is shared by connectors: another client name still finds
  // the entry.
  request.clientName = "any other connector";
  EXPECT_EQ(service.GetWebServiceFile(path, resolved, &request), description);
  EXPECT_EQ(service.GetWebServiceCache().GetTotalSize(), description->GetSizeFigure());
}

TEST_F(ResourceServiceTest, PurgeByKindPathAndFile) {
  test::EventCapture events;
  // With caching off a purge returns 0 and still reports once for each cache.
  EXPECT_EQ(service.PurgeCache(&request, "", "", ""), 0u);
  EXPECT_TRUE(events.Has("Application File Cache: Nothing to purge, caching is off."));
  EXPECT_TRUE(events.Has("Include File Cache: Nothing to purge, caching is off."));
  EXPECT_TRUE(events.Has("Web Service File Cache: Nothing to purge, caching is off."));

  service.SetApplicationCaching(true);
  service.SetWebServiceCaching(true);
  // One directory differs from /app/ in case only, the other merely starts with the same letters.
  // The purge by path must take the first and leave the second.
  request.networkFiles["/web/App/one.zaf"] = "ok";
  request.networkFiles["/web/apple/two.zaf"] = "ok";
  ASSERT_TRUE(Load("/app/main.zaf"));
  ASSERT_TRUE(Load("/App/one.zaf"));
  ASSERT_TRUE(Load("/apple/two.zaf"));
  ASSERT_TRUE(Load("/lib/common.zaf"));
  service.PutWebServiceFile("/web/x.wsdl", std::make_shared<web_service::WebServiceContext>("x.zcf", "/web/x.wsdl"));

  EXPECT_EQ(service.PurgeCache(&request, "", "inc", ""), 0u);
  EXPECT_TRUE(events.Has("Include File Cache: Nothing to purge, caching is off."));

  // "app" is completed to /web/app/ and compared without regard to case, so main.zaf and one.zaf
  // go and two.zaf stays.
  EXPECT_EQ(service.PurgeCache(&request, "app", "zaf", ""), 2u);
  EXPECT_TRUE(events.Has("Application File Cache: Purged 2 files from path /web/app/"));
  EXPECT_EQ(service.PurgeCache(&request, "", "x", "/lib/common.zaf"), 1u);
  EXPECT_TRUE(events.Has("Application File Cache: Purged file /web/lib/common.zaf"));
  EXPECT_EQ(service.PurgeCache(&request, "", "Z", "/lib/common.zaf"), 0u);
  EXPECT_TRUE(events.Has("Application File Cache: File /web/lib/common.zaf not found in cache"));
  // "all" leaves the web-service cache alone.
  EXPECT_EQ(service.PurgeCache(&request, "", "ALL", ""), 1u);
  EXPECT_TRUE(events.Has("Application File Cache: Purged 1 files from /web/"));
  EXPECT_EQ(service.GetWebServiceCache().GetCount(), 1u);
  EXPECT_EQ(service.PurgeCache(&request, "", "web", ""), 1u);
  EXPECT_TRUE(events.Has("Web Service File Cache: Purged 1 files"));
}

TEST_F(ResourceServiceTest, ListAndFlush) {
  service.SetApplicationCaching(true);
  service.SetIncludeCaching(true);
  ASSERT_TRUE(Load("/app/main.zaf"));
  ZoText contents;
  ZoText include("header.inc");
  ASSERT_EQ(service.GetIncludeFile(include, contents, &request), 0);

  std::vector<ResourceService::CachedRow> rows;
  service.ListCachedFiles(&request, "", "", rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(rows[0][0].GetTextEx(), "/app/main.zaf");
  EXPECT_STREQ(rows[0][1].GetTextEx(), "ZAF");
  EXPECT_STREQ(rows[0][2].GetTextEx(), "example.org");
  EXPECT_STREQ(rows[0][3].GetTextEx(), "615");
  EXPECT_EQ(rows[0][4].GetSize(), 19u);
  EXPECT_STREQ(rows[1][1].GetTextEx(), "Include");
  // Includes are listed with the length of their text: <h1>head</h1> has 13 characters.
  EXPECT_STREQ(rows[1][3].GetTextEx(), "13");
  rows.clear();
  service.ListCachedFiles(&request, "", "webservice", rows);
  EXPECT_TRUE(rows.empty());
  // Under a path: that directory's files (any case), as a purge takes them.
  ASSERT_TRUE(Load("/lib/common.zaf"));
  for (const char* path : {"app", "/APP/", "app/"}) {
    rows.clear();
    service.ListCachedFiles(&request, path, "", rows);
    // The application file and the include both lie in that directory. common.zaf is in /lib/ and
    // stays out.
    ASSERT_EQ(rows.size(), 2u) << path;
    EXPECT_STREQ(rows[0][0].GetTextEx(), "/app/main.zaf");
  }
  rows.clear();
  service.ListCachedFiles(&request, "/lib", "zaf", rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0][0].GetTextEx(), "/lib/common.zaf");
  rows.clear();
  // A path names a whole directory, so the start of a name matches nothing.
  service.ListCachedFiles(&request, "/ap", "", rows);
  EXPECT_TRUE(rows.empty());

  test::EventCapture events;
  EXPECT_TRUE(service.Initialize());
  // Shutting down empties the caches and reports each one, even the web-service cache that held
  // nothing. The application cache held main.zaf and common.zaf.
  EXPECT_TRUE(service.Deinitialize());
  EXPECT_EQ(service.GetApplicationCache().GetCount(), 0u);
  EXPECT_TRUE(events.Has("Application File Cache: Flushed 2 files"));
  EXPECT_TRUE(events.Has("Include File Cache: Flushed 1 files"));
  EXPECT_TRUE(events.Has("Web Service Cache: Flushed 0 files"));
}

TEST_F(ResourceServiceTest, RequestsWithoutKeyPartsBypassTheCaches) {
  service.SetApplicationCaching(true);
  // An empty client name cannot form a key. The file is still served, but fetched anew each time,
  // and nothing is stored that requests without a name would share.
  request.clientName = "";
  ASSERT_TRUE(Load("/app/main.zaf"));
  ASSERT_TRUE(Load("/app/main.zaf"));
  EXPECT_EQ(request.fetched.size(), 2u);
  EXPECT_EQ(service.GetApplicationCache().GetCount(), 0u);
}

}  // namespace
}  // namespace quorvel
