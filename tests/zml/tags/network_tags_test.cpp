// @WHOIS against a small WHOIS server of the test's own, @NSLOOKUP on names
// the local hosts file answers, @TMPFILENAME and @MAKEPATH.

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "email/scripted_peer.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

using email::test::PeerConnection;
using email::test::ScriptedPeer;

// A label of more than 63 characters: no resolver can look the name up,
// so it fails without asking a name server.
const std::string kUnresolvable = std::string(70, 'a') + ".example";

// Runs the tags against sockets and directories that the tests set up themselves, so the outcome
// does not depend on outside servers. The WHOIS tests put the port of a local peer into the page,
// let the tag talk to it, and then compare both the page's result and what the peer received.
// Settings made on the application, such as queryTimeout, outlast a request and are set back to 0
// by the tests that change them.
class NetworkTagsTest : public TagsTest {};

TEST_F(NetworkTagsTest, WhoisAsksAndReadsUntilTheServerCloses) {
  // The script reads the query, sends its answer in two pieces and returns. The tag has to join
  // the pieces and take the close as the end of the answer.
  ScriptedPeer server([](PeerConnection& c) {
    c.ReadLine();
    c.Send("Domain Name: EXAMPLE.COM\r\n");
    c.Send("Registrar: Test\r\n");
  });
  const std::string address = std::string("127.0.0.1:") + server.port();
  request.Run([&](TagsRequest& r) {
    EXPECT_EQ(r.Substitute("<@WHOIS example.com " + address + ">"),
              "Domain Name: EXAMPLE.COM\r\nRegistrar: Test\r\n");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
  EXPECT_EQ(server.Received(), "example.com\r\n");

  // Without DOMAIN the request's domain is asked for.
  ScriptedPeer second([](PeerConnection& c) {
    c.ReadLine();
    c.Send("ok");
  });
  const std::string secondAddress = std::string("127.0.0.1:") + second.port();
  request.Run([&](TagsRequest& r) {
    r.SetDomainName("shop.example");
    // The answer has no line end, and the tag returns it just as it came.
    EXPECT_EQ(r.Substitute("<@WHOIS SERVER='" + secondAddress + "' TIMEOUT=200>"), "ok");
  });
  EXPECT_EQ(second.Received(), "shop.example\r\n");
}

TEST_F(NetworkTagsTest, WhoisFailures) {
  test::RefusingPort refusing;
  const std::string refused = "127.0.0.1:" + std::to_string(refusing.port());
  request.Run([&](TagsRequest& r) {
    // The first three fail on the address itself: a name that cannot resolve, port 0 and a port
    // that is no number. Only the last gets as far as a connection attempt, hence its different
    // message.
    for (const std::string& server : {kUnresolvable, std::string("127.0.0.1:0"),
                                      std::string("127.0.0.1:x"), refused}) {
      const std::string page = "<@WHOIS DOMAIN=example.com SERVER='" + server + "'>";
      EXPECT_EQ(r.Substitute(page), page);
      // ASSERT rather than EXPECT, because the next check reads error 0 and needs it to exist.
      ASSERT_EQ(r.ErrorCodes(), std::vector<int>{-350}) << server;
      EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(),
                   server == refused ? "Could not connect to server." : "Bad Server Name.")
          << server;
      r.ClearErrors();
    }
  });
}

TEST_F(NetworkTagsTest, WhoisStopsAtTheRequestsTimeLimit) {
  // A server that takes the query and then says nothing.
  ScriptedPeer silent([](PeerConnection& c) {
    c.ReadLine();
    c.ClosedByClient(8000);
  });
  const std::string address = std::string("127.0.0.1:") + silent.port();
  application.SetSystem("queryTimeout", "1");
  request.Run([&](TagsRequest& r) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string page = "<@WHOIS example.com " + address + ">";
    EXPECT_EQ(r.Substitute(page), page);
    // Running out of time is reported as -28, not as the -350 of a failed connection.
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-28});
    // The bound is well above the limit of 1, to allow for a slow machine, but still shows that
    // the tag gave up by itself.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 5.0);
  });
  application.SetSystem("queryTimeout", "0");
}

TEST_F(NetworkTagsTest, NsLookup) {
  const std::string unresolvable = "[<@NSLOOKUP " + kUnresolvable + ">]";
  // A numeric address comes back unchanged, SERVER and TYPE do not alter the answer for localhost,
  // and a failed look-up gives empty text without an error.
  const std::vector<PageCase> cases = {
      {"<@NSLOOKUP 192.0.2.7>", "192.0.2.7", {}},
      {"<@NSLOOKUP STR=localhost SERVER=ignored TYPE=MX>", "127.0.0.1", {}},
      {unresolvable.c_str(), "[]", {}},
      {"[<@NSLOOKUP ''>]", "[]", {}},
  };
  CheckPages(cases);
  // Within a time limit the look-up runs beside the request.
  application.SetSystem("queryTimeout", "30");
  // The same cases must give the same results on this second path.
  CheckPages(cases);
  application.SetSystem("queryTimeout", "0");
}

TEST_F(NetworkTagsTest, TemporaryFileNames) {
  test::TempDir dir;
  ASSERT_EQ(setenv("TMPDIR", dir.str().c_str(), 1), 0);
  request.Run([&](TagsRequest& r) {
    const std::string first = r.Substitute("<@TMPFILENAME>");
    const std::string second = r.Substitute("<@TMPFILENAME>");
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
      EXPECT_EQ(std::filesystem::path(name).parent_path(), dir.path()) << name;
      // The tag does more than invent a name: the file already exists, empty and open to its owner
      // only, which keeps the name taken.
      struct stat info {};
      ASSERT_EQ(stat(name.c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_size, 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
  });
  // A directory that cannot take the file: no name, and a warning.
  ASSERT_EQ(setenv("TMPDIR", (dir.str() + "/missing").c_str(), 1), 0);
  application.loggingLevel = 2;
  request.Run([](TagsRequest& r) { EXPECT_EQ(r.Substitute("[<@TMPFILENAME>]"), "[]"); });
  // The environment belongs to the whole process, so the missing directory must not stay set for
  // later tests.
  unsetenv("TMPDIR");
  bool warned = false;
  for (const std::string& line : application.log)
    warned = warned || line.find("[Warning] @TMPFILENAME: Cannot create a temporary file") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(NetworkTagsTest, MakePath) {
  CheckPages({
      {"<@MAKEPATH 'dir\\' '\\file'>", "dir/file", {}},
      {"<@MAKEPATH dir file>", "dir/file", {}},
      {"<@MAKEPATH 'a\\b' 'c\\d'>", "a/b/c/d", {}},
      {"<@MAKEPATH '' file>", "/file", {}},
      {"<@MAKEPATH dir ''>", "dir/", {}},
      {"<@MAKEPATH dir/ ''>", "dir/", {}},
      {"<@MAKEPATH '' ''>", "/", {}},
      {"<@MAKEPATH PATH1='http://h/a/' PATH2='/b' TYPE=url>", "http://h/a/b", {}},
      {"<@MAKEPATH PATH1='http://h/a' PATH2='b' TYPE=URL>", "http://h/a/b", {}},
      {"<@MAKEPATH PATH1='' PATH2='b\\c' TYPE=url>", "b/c", {}},
      {"<@MAKEPATH PATH1='http://h/a' PATH2='' TYPE=url>", "http://h/a", {}},
  });
}

TEST_F(NetworkTagsTest, NothingHappensUnderTheValuesOnlyFlag) {
  test::LoopbackSocket untouched;
  request.Run([&](TagsRequest& r) {
    for (const std::string& page :
         {"<@WHOIS example.com 127.0.0.1:" + std::to_string(untouched.port()) + " 100>",
          std::string("<@URL http://127.0.0.1:1/>"), std::string("<@NSLOOKUP localhost>"),
          std::string("<@TMPFILENAME>"), std::string("<@MAKEPATH a b>")}) {
      ZoText text(page.c_str());
      SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
      EXPECT_EQ(std::string(text.GetTextEx()), page);
    }
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
  // A connection attempt would make the listening socket readable. The timeout of 0 makes poll
  // return at once, and a result of 0 means nothing is waiting.
  pollfd pending{untouched.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "no connection was made";
}

}  // namespace
}  // namespace quorvel::tagstest
