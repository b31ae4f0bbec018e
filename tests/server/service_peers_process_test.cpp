// The service actions and the tags that reach other servers, through the
// running program over HTTP: files written under a file-size limit (the
// server's own, set on its process), the application's directory that a
// delete never removes, values that would split the requests sent to
// nginx or the commands sent to vsftpd, the size limits of fetches,
// directory entries that XML cannot carry as they are (slapd), waits on a
// server that never answers, the mail switch, attachment names, and the
// messages of failures (aiosmtpd, vsftpd over TLS).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "ftp_peers.h"
#include "net/http/capture_server.h"
#include "net/http/nginx_fixture.h"
#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "slapd_peer.h"
#include "support/file_text.h"
#include "support/wait_until.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ServerTestEnvironment;

// A server that takes every connection and never says a word, until the
// object goes.
class SilentServer {
 public:
  SilentServer() : socket_(64) {
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd entry{socket_.fd(), POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        const int fd = accept(socket_.fd(), nullptr, nullptr);
        if (fd >= 0) held_.push_back(fd);
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) close(fd);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string Port() const { return std::to_string(socket_.port()); }

 private:
  test::LoopbackSocket socket_;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

// The first error of an error page: the number after "Main Error Number:".
std::string MainError(const std::string& page) {
  const std::string marker = "Main Error Number: <b>";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return page.substr(start, page.find('<', start) - start);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// An application file of the given actions, run in order, and a result
// text after them.
std::string Zaf(const std::vector<std::string>& actions, const std::string& result) {
  std::string program, elements;
  for (size_t i = 0; i < actions.size(); ++i) {
    const std::string id = "A" + std::to_string(i);
    program += "<ActionRef Ref=\"" + id + "\"/>";
    // The element's name is the text up to the first blank or ">".
    const size_t end = actions[i].find_first_of(" >");
    elements += actions[i].substr(0, end) + " ID=\"" + id + "\"" + actions[i].substr(end);
  }
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\" Title=\"t\"><Program>" + program +
         "<ActionRef Ref=\"Show\"/></Program><Actions>" + elements +
         "<ResultAction ID=\"Show\"><ResultsOutput Ref=\"O\"/></ResultAction></Actions><Outputs><Output ID=\"O\" "
         "Type=\"HTML\"><![CDATA[" +
         result + "]]></Output></Outputs></ZAF>\n";
}

class ServicePeers : public ::testing::Test {
 protected:
  static constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

  ServicePeers() {
    fs::create_directories(site_);
    fs::create_directories(app_);
    app_ = fs::canonical(app_).string();
  }

  void TearDown() override {
    if (server_ && !server_->Ended()) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  // The program serving site_ with the application directory app_ and the
  // file actions switched on; lines are more settings of the stanza.
  // With authority (a PEM file), the program runs in a mount namespace of
  // its own where the system's bundle of authorities holds that one too.
  void Start(const std::string& lines = "", const std::string& authority = "") {
    const std::string name = ServerTestEnvironment::UniqueName("Service Peers");
    std::vector<std::string> launcher;
    if (!authority.empty()) {
      const std::string bundle = env_.dir().file("authorities.pem");
      test::WriteFile(bundle, test::ReadFile(kSystemBundle) + test::ReadFile(authority));
      launcher = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                  std::string("mount --bind \"$0\" ") + kSystemBundle + " && exec \"$@\"", bundle};
    }
    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), name, site_,
                                    "THREADPOOLSIZE=4\nLOGDIR=" + env_.dir().file("logs") +
                                        "\nVARCACHEPATH=" + variables_ + "\nabsolutePathPrefix=" + app_ +
                                        "\nFILEREADSWITCH=on\nFILEWRITESWITCH=on\nFILEDELETESWITCH=on\n" + lines,
                                    env_.dir().file("stdout"), base_, launcher);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
  }

  void Page(const std::string& name, const std::string& text) { test::WriteFile(site_ + "/" + name, text); }

  // The whole answer, head and body.
  std::string Get(const std::string& path, const std::string& options = "") {
    return test::RunCommand("curl -s -i --max-time 120 " + options + " '" + base_ + path + "'");
  }

  // The answer's body after its head.
  std::string Body(const std::string& path, const std::string& options = "") {
    const std::string answer = Get(path, options);
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? answer : answer.substr(end + 4);
  }

  // The names in the application directory.
  std::vector<std::string> AppFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ServerTestEnvironment env_;
  std::string site_ = env_.dir().file("site");
  std::string app_ = env_.dir().file("app");
  std::string variables_ = env_.dir().file("variables");
  std::string base_;
  std::unique_ptr<test::ServerProgram> server_;
};

// A file-size limit on the server's process, as systemd's LimitFSIZE= or
// "ulimit -f" set it: a write past it fails like a write to a full disk,
// the file written keeps its former content, nothing is left beside it,
// and the server goes on (it ignores the limit's signal by itself).
TEST_F(ServicePeers, AFileSizeLimitFailsWritesAndKeepsTheFiles) {
  constexpr rlim_t kLimit = 64 * 1024;
  const std::string big(128 * 1024, 'y');
  test::WriteFile(env_.dir().file("big.txt"), big);
  for (const char* rule : {"Overwrite", "Append", "Error"}) {
    Page(std::string("write-") + rule + ".zaf",
         Zaf({std::string("<FileAction><WriteFile FileExistsRule=\"") + rule +
              "\"><Name><![CDATA[<@ARG n>]]></Name><Data><![CDATA[<@POSTARG d>]]></Data></WriteFile></FileAction>"},
             "written"));
  }
  Page("keep.zml", "<@ASSIGN NAME=big VALUE=\"<@POSTARG d>\" SCOPE=user>kept <@LENGTH \"<@VAR big SCOPE=user>\">");
  Start();
  const rlimit limit{kLimit, kLimit};
  ASSERT_EQ(prlimit(server_->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

  struct Case {
    const char* rule;
    const char* name;
    const char* before;  // null: no such file
  };
  for (const Case& c : {Case{"Overwrite", "old.txt", "old content"}, Case{"Append", "old.txt", "old content"},
                        Case{"Error", "new.txt", nullptr}, Case{"Overwrite", "fresh.txt", nullptr}}) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.name);
    test::WriteFile(app_ + "/old.txt", "old content");
    const std::string page =
        Get(std::string("/write-") + c.rule + ".zaf?n=" + c.name, "--data-urlencode d@" + env_.dir().file("big.txt"));
    EXPECT_NE(page.find("<b>-309</b>"), std::string::npos) << page.substr(0, 3000);
    EXPECT_NE(page.find("File too large (EFBIG) while writing"), std::string::npos) << page.substr(0, 3000);
    if (c.before != nullptr) {
      EXPECT_EQ(test::ReadFile(app_ + "/" + c.name), c.before);
    } else {
      EXPECT_FALSE(fs::exists(app_ + "/" + c.name));
    }
    EXPECT_EQ(AppFiles(), std::vector<std::string>{"old.txt"}) << "nothing is left beside the file";
  }
  // Within the limit an overwrite replaces the file, its permissions kept.
  fs::permissions(app_ + "/old.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string page = Get("/write-Overwrite.zaf?n=old.txt", "--data-urlencode d=small");
  EXPECT_NE(page.find("written"), std::string::npos) << page;
  EXPECT_EQ(test::ReadFile(app_ + "/old.txt"), "small");
  EXPECT_EQ(fs::status(app_ + "/old.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The variables saved at the stop do not fit either: the save fails with
  // its reason, its temporary file goes, and the program ends normally.
  EXPECT_NE(Get("/keep.zml", "--data-urlencode d@" + env_.dir().file("big.txt")).find("kept 131072"),
            std::string::npos);
  EXPECT_EQ(server_->Stop(), 0) << server_->Out();
  EXPECT_NE(server_->Out().find("Variable cache: Cannot write"), std::string::npos) << server_->Out();
  EXPECT_NE(server_->Out().find("File too large"), std::string::npos) << server_->Out();
  for (const auto& entry : fs::directory_iterator(variables_))
    EXPECT_EQ(entry.path().extension(), ".dump") << entry.path();
}

// A directory delete never removes the application's directory itself,
// whatever name the path gives it; a folder inside it goes as asked. A
// delete names the entry itself: a link is never followed to what it
// leads to (the directory or file behind it stays).
TEST_F(ServicePeers, TheApplicationDirectoryIsNeverDeleted) {
  Page("rmdir.zaf", Zaf({"<DirectoryAction><DeleteDirectory ForceNotEmpty=\"true\"><Path><![CDATA[<@ARG p>]]></Path>"
                         "</DeleteDirectory></DirectoryAction>"},
                        "deleted <@NUMAFFECTED>"));
  Page("rm.zaf", Zaf({"<FileAction><DeleteFile><Name><![CDATA[<@ARG p>]]></Name></DeleteFile></FileAction>"},
                     "deleted <@NUMAFFECTED>"));
  Start();
  test::WriteFile(app_ + "/keep.txt", "k");
  fs::create_directories(app_ + "/sub/deeper");
  fs::create_directories(app_ + "/shared");
  test::WriteFile(app_ + "/shared/data.txt", "d");
  for (const char* path : {".", "./", "sub/../", "sub/deeper/../.."}) {
    SCOPED_TRACE(path);
    const std::string page = Get(std::string("/rmdir.zaf?p=") + path);
    EXPECT_NE(page.find("<b>-302</b>"), std::string::npos) << page.substr(0, 3000);
    EXPECT_TRUE(fs::exists(app_ + "/keep.txt"));
  }
  // Links to the directory itself, to a folder and to a file.
  fs::create_symlink(app_, app_ + "/self");
  fs::create_symlink(app_ + "/shared", app_ + "/shared-link");
  fs::create_symlink(app_ + "/keep.txt", app_ + "/keep-link");
  EXPECT_NE(Get("/rmdir.zaf?p=self").find("deleted 0"), std::string::npos);
  EXPECT_NE(Get("/rmdir.zaf?p=shared-link").find("deleted 0"), std::string::npos);
  EXPECT_NE(Get("/rm.zaf?p=keep-link").find("deleted 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(app_ + "/keep-link")));
  EXPECT_EQ(test::ReadFile(app_ + "/keep.txt"), "k");
  EXPECT_EQ(test::ReadFile(app_ + "/shared/data.txt"), "d");

  EXPECT_NE(Get("/rmdir.zaf?p=sub").find("deleted 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(app_ + "/sub"));
  EXPECT_TRUE(fs::exists(app_ + "/keep.txt"));
}

// A request that carries a value of the page's choosing: a CR LF in it
// would end the header (or the request line) and let a second request of
// the page's making follow. Each such value is refused before anything is
// sent, and nginx never sees the second request.
TEST_F(ServicePeers, ValuesThatWouldSplitARequestAreRefused) {
  test::NginxServer nginx;
  Page("webcall.zaf",
       Zaf({"<WebCallAction><Method>GET</Method><Request WaitingResult=\"True\"><URL><![CDATA[<@ARG url>]]></URL>"
            "<Authentication><UserName><![CDATA[<@ARG user>]]></UserName><Password><![CDATA[<@ARG pw>]]>"
            "</Password></Authentication><ResultVaraibles><Data><Name>body</Name></Data></ResultVaraibles>"
            "</Request><Header><HeaderFieldList><HeaderField><Name>Content-Type</Name><Value><![CDATA[<@ARG ct>]]>"
            "</Value></HeaderField><HeaderField><Name>X-Quorvel</Name><Value><![CDATA[<@ARG x>]]></Value>"
            "</HeaderField></HeaderFieldList></Header></WebCallAction>"},
           "[<@VAR body>]"));
  Page("url.zml", "[<@URL LOCATION=\"<@ARG url>\" USERAGENT=\"<@ARG ua>\" FROM=\"<@ARG from>\" "
                  "USERNAME=\"<@ARG user>\" PASSWORD=\"<@ARG pw>\">]");
  Start();
  const std::string hello = nginx.Url("/hello.txt");
  const std::string smuggled = "text%2Fplain%0D%0AContent-Length:%200%0D%0A%0D%0AGET%20/smuggled%20HTTP/1.1%0D%0A"
                               "Host:%20localhost%0D%0A%0D%0A";
  struct Case {
    const char* page;
    std::string query;
    const char* refusal;
  };
  const Case cases[] = {
      {"webcall.zaf", "ct=" + smuggled, "The Content-Type value holds a line break or NUL character"},
      {"webcall.zaf", "x=" + smuggled, "X-Quorvel&quot; is not a valid header name and value."},
      {"webcall.zaf", "user=someone%00more&pw=x", "The UserName value holds a line break or NUL character"},
      {"webcall.zaf", "user=someone&pw=secret%00more", "The Password value holds a line break or NUL character"},
      {"url.zml", "ua=" + smuggled, "The USERAGENT value holds a line break or NUL character"},
      {"url.zml", "from=" + smuggled, "The FROM value holds a line break or NUL character"},
      {"url.zml", "pw=secret%00more&user=someone", "The PASSWORD value holds a line break or NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + "?" + c.query);
    const std::string page = Get("/" + std::string(c.page) + "?url=" + hello + "&" + c.query);
    EXPECT_NE(page.find(c.refusal), std::string::npos) << page.substr(0, 3000);
    EXPECT_EQ(page.find("Hello from nginx"), std::string::npos) << "nothing was sent";
  }
  // The same request without the line break goes out, and so the log shows
  // that nginx has seen everything sent before it.
  EXPECT_NE(Body("/url.zml?url=" + nginx.Url("/hello.txt?marker") + "&ua=fine").find("Hello from nginx"),
            std::string::npos);
  EXPECT_TRUE(nginx.WaitForAccess("/hello.txt?marker"));
  EXPECT_EQ(nginx.AccessLog().find("smuggled"), std::string::npos) << nginx.AccessLog();
  EXPECT_EQ(nginx.AccessLog().find("/hello.txt "), std::string::npos) << nginx.AccessLog();
}

// @URL's MAXRESULTSIZE and a web call's ResultSize keep that many bytes of
// the answer's body and end the transfer there; without them the whole
// body comes, up to the ceiling of 64 MiB, past which the fetch fails.
TEST_F(ServicePeers, FetchesStopAtTheirSizeLimits) {
  test::NginxServer nginx;
  test::WriteFile(nginx.DocumentRoot() + "/large.txt", std::string(100000, 'z'));
  Page("size.zml", "[<@LENGTH \"<@URL LOCATION=\"<@ARG url>\" MAXRESULTSIZE=\"<@ARG size>\">\">]");
  Page("size.zaf",
       Zaf({"<WebCallAction><Method>GET</Method><Request WaitingResult=\"True\"><URL><![CDATA[<@ARG url>]]></URL>"
            "<ResultSize><![CDATA[<@ARG size>]]></ResultSize><ResultVaraibles><Data><Name>body</Name></Data>"
            "<Status><Name>st</Name></Status></ResultVaraibles></Request></WebCallAction>"},
           "[<@VAR st>:<@LENGTH \"<@VAR body>\">]"));
  // Past the ceiling of 64 MiB an answer without a size limit fails.
  test::WriteFile(nginx.DocumentRoot() + "/huge.txt", std::string((size_t{64} << 20) + 1, 'h'));
  Page("whole.zml", "[<@URL LOCATION=\"<@ARG url>\">]");
  Start();
  const std::string huge = nginx.Url("/huge.txt");
  for (const char* page : {"/whole.zml", "/size.zaf"}) {
    const std::string answer = Get(std::string(page) + "?size=&url=" + huge);
    EXPECT_NE(answer.find("The answer is larger than 67108864 bytes"), std::string::npos) << answer.substr(0, 3000);
  }
  EXPECT_NE(Body("/size.zaf?size=67108865&url=" + huge).find("[200:67108865]"), std::string::npos);
  const std::string large = nginx.Url("/large.txt");
  for (const auto& [query, shown] : std::vector<std::pair<std::string, std::string>>{
           {"/size.zml?size=1000&url=" + large, "[1000]"},
           {"/size.zml?size=&url=" + large, "[100000]"},
           {"/size.zml?size=200000&url=" + large, "[100000]"},
           {"/size.zaf?size=1000&url=" + large, "[200:1000]"},
           {"/size.zaf?size=&url=" + large, "[200:100000]"},
       }) {
    EXPECT_NE(Body(query).find(shown), std::string::npos) << query << "\n" << Get(query).substr(0, 3000);
  }
}

// A redirection from https to http is refused on every road of a page
// (@URL, a web call that waits, one that does not), and one to another
// server carries nothing of the first one's (cookie, credentials, the
// page's own header fields, the body): the capture server never sees them.
TEST_F(ServicePeers, RedirectionsKeepSecretsOffPlainHttpAndOtherServers) {
  test::NginxServer nginx;
  test::CaptureServer capture;
  const auto call = [](const std::string& method, const char* wait) {
    return Zaf({"<WebCallAction><Method>" + method + "</Method><Request WaitingResult=\"" + wait +
                "\"><URL><![CDATA[<@ARG url>]]></URL><Authentication><UserName>someone</UserName><Password>"
                "Password-Secret</Password></Authentication><ResultVaraibles><Data><Name>body</Name></Data>"
                "</ResultVaraibles></Request><PostArguments><PostArgumentData>token=Body-Secret</PostArgumentData>"
                "</PostArguments><Header><HeaderFieldList><HeaderField><Name>Cookie</Name><Value>session=Cookie-"
                "Secret</Value></HeaderField><HeaderField><Name>X-Api-Key</Name><Value>Key-Secret</Value>"
                "</HeaderField></HeaderFieldList></Header></WebCallAction>"},
               "[<@VAR body>]");
  };
  Page("get.zaf", call("GET", "True"));
  Page("post.zaf", call("POST", "True"));
  Page("send.zaf", call("POST", "False"));
  Page("url.zml", "[<@URL LOCATION=\"<@ARG url>\" USERNAME=someone PASSWORD=Password-Secret>]");
  Start("", nginx.AuthorityFile());
  // The program trusts nginx's authority: a plain fetch over https works.
  ASSERT_NE(Body("/url.zml?url=" + nginx.HttpsUrl("/hello.txt")).find("[Hello from nginx"), std::string::npos)
      << Get("/url.zml?url=" + nginx.HttpsUrl("/hello.txt")).substr(0, 3000);

  const std::string to = "?to=" + capture.Url("/landed");
  const std::string downgrade = "it would carry the request over http, unencrypted.";
  const std::string body = "body to another server.";
  struct Case {
    std::string query;
    std::string shown;  // in the page
    bool arrives;       // a plain GET reaches the capture server
  };
  const Case cases[] = {
      {"/url.zml?url=" + nginx.HttpsUrl("/goto302" + to), downgrade, false},
      {"/get.zaf?url=" + nginx.HttpsUrl("/goto302" + to), downgrade, false},
      {"/post.zaf?url=" + nginx.HttpsUrl("/goto307" + to), downgrade, false},
      {"/send.zaf?url=" + nginx.HttpsUrl("/goto307" + to), downgrade, false},
      {"/post.zaf?url=" + nginx.Url("/goto307" + to), body, false},
      {"/get.zaf?url=" + nginx.Url("/goto302" + to), "[captured]", true},
      {"/url.zml?url=" + nginx.Url("/goto302" + to), "[captured]", true},
      {"/post.zaf?url=" + nginx.Url("/goto303" + to), "[captured]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const size_t before = capture.Requests().size();
    const std::string page = Get(c.query);
    EXPECT_NE(page.find(c.shown), std::string::npos) << page.substr(0, 4000);
    EXPECT_EQ(page.find("Password-Secret"), std::string::npos) << page.substr(0, 4000);
    const std::vector<std::string> received = capture.Requests();
    ASSERT_EQ(received.size(), before + (c.arrives ? 1 : 0));
    if (!c.arrives) continue;
    EXPECT_EQ(received.back().rfind("GET /landed ", 0), 0u) << received.back();
    for (const char* secret : {"Cookie-Secret", "Key-Secret", "Body-Secret", "Authorization"})
      EXPECT_EQ(received.back().find(secret), std::string::npos) << received.back();
  }
}

// A path holding a NUL goes no further: the name is never sent cut short
// at the NUL, which would reach another file.
TEST_F(ServicePeers, AnFtpPathWithANulIsRefused) {
  zaf::servicetest::VsftpdPeer ftp(zaf::servicetest::FtpMode::kPlain);
  ftp.Start();
  fs::create_directories(ftp.Root() / "pub");
  test::WriteFile((ftp.Root() / "pub" / "keep.txt").string(), "kept");
  ftp.GiveToServer();
  const std::string connection = "<Protocol>FTP</Protocol><Connection><Host>127.0.0.1</Host><Port>" + ftp.Port() +
                                 "</Port></Connection>";
  Page("ftpdelete.zaf", Zaf({"<FileAction>" + connection +
                             "<DeleteFile><Name><![CDATA[<@ARG n>.tmp]]></Name></DeleteFile></FileAction>"},
                            "deleted <@NUMAFFECTED>"));
  Page("ftpwrite.zaf", Zaf({"<FileAction>" + connection +
                            "<WriteFile FileExistsRule=\"Overwrite\"><Name><![CDATA[<@ARG n>.tmp]]></Name>"
                            "<Data>new</Data></WriteFile></FileAction>"},
                           "written"));
  Start();
  for (const char* page : {"/ftpdelete.zaf", "/ftpwrite.zaf"}) {
    SCOPED_TRACE(page);
    const std::string answer = Get(std::string(page) + "?n=pub/keep.txt%00");
    EXPECT_NE(answer.find("<b>-343</b>"), std::string::npos) << answer.substr(0, 3000);
    EXPECT_NE(answer.find("The path holds a line break or NUL character"), std::string::npos);
    EXPECT_EQ(test::ReadFile((ftp.Root() / "pub" / "keep.txt").string()), "kept");
  }
  // Without the NUL the name is the whole of it.
  EXPECT_NE(Get("/ftpdelete.zaf?n=pub/keep.txt").find("deleted 0"), std::string::npos);
  EXPECT_EQ(test::ReadFile((ftp.Root() / "pub" / "keep.txt").string()), "kept");
}

// Values an XML text cannot hold as they are (a binary photo, a control
// byte) come back in base64, as LDIF writes them, and options of an
// attribute (a language tag) apart from its name: the search succeeds.
// A failed tag leaves nothing of itself in the page, so its bind password
// is never shown, and a password or server a NUL or a blank would change
// is refused before anything is sent.
TEST_F(ServicePeers, LdapSearchesEncodeValuesAndNeverShowThePassword) {
  test::SlapdPeer slapd;
  test::WriteFile(env_.dir().file("odd.ldif"),
                  std::string("dn: cn=Odd Values,ou=staff,") + test::SlapdPeer::kBase +
                      "\nobjectClass: inetOrgPerson\ncn: Odd Values\nsn: Values\n"
                      "description;lang-en: In English\ndescription:: YmVsbAdoZXJl\n"
                      "jpegPhoto:: /9j/ABBKRklG\naudio:: Y2Fm6Q==\n");
  ASSERT_EQ(test::RunCommand("ldapadd -x -H ldap://127.0.0.1:" + std::to_string(slapd.port) + " -D '" +
                             test::SlapdPeer::kAdmin + "' -w " + test::SlapdPeer::kPassword + " -f " +
                             env_.dir().file("odd.ldif") + " >/dev/null 2>&1; echo $?"),
            "0\n");
  Page("ldap.zml", "<@ASSIGN NAME=found VALUE=<@LDAPSEARCH SERVER=\"<@ARG server>\" PORT=\"<@ARG port>\" "
                   "USERNAME=\"" + std::string(test::SlapdPeer::kAdmin) +
                       "\" PASSWORD=\"<@ARG pw>\" DN=\"<@ARG dn>\" FILTER=\"(cn=Odd Values)\">>[<@XSLT found>]");
  Start();
  const std::string port = std::to_string(slapd.port);
  const std::string staff = std::string("ou=staff,") + test::SlapdPeer::kBase;
  const std::string found =
      Get("/ldap.zml?server=127.0.0.1&port=" + port + "&pw=" + test::SlapdPeer::kPassword + "&dn=" + staff);
  EXPECT_EQ(found.rfind("HTTP/1.1 200 ", 0), 0u) << found;
  for (const char* part : {"<description OPTIONS=\"lang-en\">In English</description>",
                           "<description ENCODING=\"base64\">YmVsbAdoZXJl</description>",
                           "<jpegPhoto ENCODING=\"base64\">/9j/ABBKRklG</jpegPhoto>",
                           "<audio ENCODING=\"base64\">Y2Fm6Q==</audio>", "<sn>Values</sn>"}) {
    EXPECT_NE(found.find(part), std::string::npos) << part << "\n" << found;
  }
  EXPECT_EQ(found.find(test::SlapdPeer::kPassword), std::string::npos) << found;

  struct Case {
    std::string query;
    const char* error;
  };
  const std::string secret = "Secret-Of-The-Page";
  const Case failures[] = {
      {"server=127.0.0.1&port=" + port + "&pw=" + secret + "&dn=" + staff, "<b>-2702</b>"},
      {"server=127.0.0.1&port=" + port + "&pw=" + test::SlapdPeer::kPassword + "&dn=ou=none," +
           test::SlapdPeer::kBase,
       "<b>-2703</b>"},
      {"server=127.0.0.1&port=" + port + "&pw=" + test::SlapdPeer::kPassword + "%00" + secret + "&dn=" + staff,
       "<b>-2701</b>"},
      {"server=127.0.0.1%20127.0.0.2&port=" + port + "&pw=" + secret + "&dn=" + staff, "<b>-2701</b>"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.query);
    const std::string page = Get("/ldap.zml?" + c.query);
    EXPECT_NE(page.find(c.error), std::string::npos) << page.substr(0, 3000);
    EXPECT_EQ(page.find(secret), std::string::npos) << page;
    EXPECT_EQ(page.find(test::SlapdPeer::kPassword), std::string::npos) << page;
  }
}

// A server that takes the connection and never answers holds no worker
// beyond the request's time limit: every kind of wait (a web call without
// a time-out, @URL, FTP, FTP over TLS, sending mail, a mail session of a
// page) ends with the request's "Request timeout." as its one error.
TEST_F(ServicePeers, WaitsOnASilentServerEndAtTheRequestsTimeLimit) {
  SilentServer silent;
  const std::string port = silent.Port();
  const std::string ftp = "<Connection><Host>127.0.0.1</Host><Port>" + port + "</Port></Connection>"
                          "<ReadFile><Name>/pub/x.txt</Name><Variable>v</Variable></ReadFile>";
  Page("call.zaf", Zaf({"<WebCallAction><Method>GET</Method><Request WaitingResult=\"True\"><URL>http://127.0.0.1:" +
                        port + "/</URL></Request></WebCallAction>"},
                       "answered"));
  Page("url.zml", "[<@URL LOCATION=\"http://127.0.0.1:" + port + "/\" PASSWORD=\"<@ARG pw>\">]");
  Page("ftp.zaf", Zaf({"<FileAction><Protocol>FTP</Protocol>" + ftp + "</FileAction>"}, "read"));
  Page("ftps.zaf", Zaf({"<FileAction><Protocol>FTPSE</Protocol>" + ftp + "</FileAction>"}, "read"));
  Page("mail.zaf", Zaf({"<MailAction><Operation>SendMail</Operation><Server>127.0.0.1</Server><Port>" + port +
                        "</Port><From>a@example.org</From><To>b@example.org</To><Body>x</Body></MailAction>"},
                       "sent"));
  Page("session.zml", "[<@EMAILSESSION OPEN SESSIONID=s PROTOCOL=POP3 SERVER=127.0.0.1 PORT=" + port +
                          " USERNAME=u PASSWORD=\"<@ARG pw>\">]");
  Page("ok.zml", "fine");
  Start("QUERYTIMEOUT=2\n");
  for (const char* page : {"/call.zaf", "/url.zml?pw=Secret-Of-The-Page", "/ftp.zaf", "/ftps.zaf", "/mail.zaf",
                           "/session.zml?pw=Secret-Of-The-Page"}) {
    SCOPED_TRACE(page);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = Get(page);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(15)) << "the limit is 2 s";
    EXPECT_EQ(MainError(answer), "-28") << answer.substr(0, 4000);
    EXPECT_EQ(Count(answer, "Main Error Number:"), 1u) << answer.substr(0, 4000);
    EXPECT_EQ(answer.find("Secret-Of-The-Page"), std::string::npos) << answer.substr(0, 4000);
  }
  EXPECT_NE(Get("/ok.zml").find("fine"), std::string::npos);
}

// Whether the process has ended (gone, or a zombie left to its parent).
bool ProcessGone(const std::string& pid) {
  const std::string stat = test::ReadFile("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
}

// The numbers a program wrote, one a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// A program and what it started (here a child that ignores TERM) are ended
// together: at the request's time limit, which counts from the request's
// start and not from the program's (a first program spends most of it),
// and at the server's stop. No process of theirs is left behind.
TEST_F(ServicePeers, ProgramsEndWithTheirRequestAndWithTheServer) {
  const std::string programs = env_.dir().file("programs");
  fs::create_directories(programs);
  test::WriteFile(programs + "/spend.sh", "#!/bin/sh\n/bin/sleep 4\n");
  test::WriteFile(programs + "/linger.sh",
                  "#!/bin/sh\n( trap '' TERM; exec /bin/sleep 300 ) &\necho $! > \"$PIDS.part\"\n"
                  "echo $$ >> \"$PIDS.part\"\n/bin/mv \"$PIDS.part\" \"$PIDS\"\nwait\n");
  for (const char* name : {"/spend.sh", "/linger.sh"})
    fs::permissions(programs + name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const std::string linger = "<CommandLineAction><Command>linger.sh</Command><VariableList><VariableItem><Name>PIDS"
                             "</Name><Value><![CDATA[<@ARG pids>]]></Value></VariableItem></VariableList>"
                             "</CommandLineAction>";
  Page("late.zaf", Zaf({"<CommandLineAction><Command>spend.sh</Command><VariableList></VariableList>"
                        "</CommandLineAction>",
                        linger},
                       "ran"));
  Page("run.zaf", Zaf({linger}, "ran"));
  Start("EXTERNALSWITCH=on\nEXTERNALPROGRAMPATH=" + programs + "\nQUERYTIMEOUT=6\n");

  const std::string limited = env_.dir().file("limited.pids");
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = Get("/late.zaf?pids=" + limited);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(MainError(answer), "-28") << answer.substr(0, 4000);
  // 6 s of the request's, and the grace of TERM; the second program's own
  // 6 s after the first one's 4 would pass 10.
  EXPECT_LT(took, std::chrono::seconds(9));
  std::vector<std::string> pids = Lines(test::ReadFile(limited));
  ASSERT_EQ(pids.size(), 2u) << test::ReadFile(limited);
  for (const std::string& pid : pids) EXPECT_TRUE(test::WaitUntil([&] { return ProcessGone(pid); })) << pid;

  // At the stop the program is still running, within its limit.
  const std::string stopped = env_.dir().file("stopped.pids");
  std::thread request([&] { Get("/run.zaf?pids=" + stopped); });
  EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(stopped); }, 30000));
  EXPECT_EQ(server_->Stop(), 0) << server_->Out();
  request.join();
  pids = Lines(test::ReadFile(stopped));
  ASSERT_EQ(pids.size(), 2u) << test::ReadFile(stopped);
  for (const std::string& pid : pids) EXPECT_TRUE(test::WaitUntil([&] { return ProcessGone(pid); })) << pid;
}

// A mail session opened on an implicit-TLS port (Dovecot's IMAPS and POP3S)
// fails at once, saying that the server speaks TLS, instead of waiting out
// the request's time limit; the plain ports of the same server still work.
TEST_F(ServicePeers, ImplicitTlsPortsFailAtOnceWithTheirCause) {
  email::test::DovecotPeer dovecot({{"ann", "pw"}}, true);
  dovecot.Start();
  Page("open.zml", "[<@EMAILSESSION OPEN SESSIONID=s PROTOCOL=<@ARG p> SERVER=127.0.0.1 PORT=<@ARG port> "
                   "USERNAME=ann PASSWORD=pw>opened<@EMAILSESSION CLOSE SESSIONID=s>]");
  Start("QUERYTIMEOUT=60\n");
  struct Case {
    const char* protocol;
    int port;
    bool tls;
  };
  for (const Case& c : {Case{"IMAP4", dovecot.imapsPort, true}, Case{"POP3", dovecot.popsPort, true},
                        Case{"IMAP4", dovecot.imapPort, false}, Case{"POP3", dovecot.popPort, false}}) {
    SCOPED_TRACE(std::string(c.protocol) + " " + std::to_string(c.port));
    const auto start = std::chrono::steady_clock::now();
    const std::string page = Get("/open.zml?p=" + std::string(c.protocol) + "&port=" + std::to_string(c.port));
    if (!c.tls) {
      EXPECT_NE(page.find("[opened]"), std::string::npos) << page.substr(0, 3000);
      continue;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the limit is 60 s";
    EXPECT_NE(page.find("speaks TLS from the first byte"), std::string::npos) << page.substr(0, 3000);
    EXPECT_EQ(page.find("[opened]"), std::string::npos);
  }
}

// MAILSWITCH off holds for every way of sending mail: the mail action and
// a page's session (a message made with @EMAIL IMPORT, sent with
// @EMAILSESSION) alike; nothing reaches the mail server.
TEST_F(ServicePeers, MailSwitchedOffSendsNothing) {
  email::test::SmtpSinkPeer sink;
  sink.Start();
  Page("mail.zaf", Zaf({"<MailAction><Operation>SendMail</Operation><Server>127.0.0.1</Server><Port>" +
                        sink.portText() +
                        "</Port><From>a@example.org</From><To>b@example.org</To><Body>x</Body></MailAction>"},
                       "sent"));
  Page("session.zml",
       "<@EMAIL IMPORT NAME=note MESSAGE='From: a@example.org\r\nTo: b@example.org\r\nSubject: x\r\n\r\nbody\r\n'>"
       "<@EMAILSESSION OPEN SESSIONID=s PROTOCOL=SMTP SERVER=127.0.0.1 PORT=" +
           sink.portText() + "><@EMAILSESSION SEND SESSIONID=s NAME=note>sent");
  Start("MAILSWITCH=off\n");
  for (const char* page : {"/mail.zaf", "/session.zml"}) {
    SCOPED_TRACE(page);
    const std::string answer = Get(page);
    EXPECT_EQ(MainError(answer), "-401") << answer.substr(0, 3000);
  }
  EXPECT_TRUE(fs::is_empty(sink.MessagesDirectory()));
}

// Failures are recorded once, with their cause: a mail session that cannot
// start (no "%s" left, no empty second record), a certificate the server
// does not trust (no "missing file" after it), a program that is not there
// (its own error number, not a permission's).
TEST_F(ServicePeers, FailuresAreReportedOnceWithTheirCause) {
  test::RefusingPort refusing;
  zaf::servicetest::VsftpdPeer ftps(zaf::servicetest::FtpMode::kExplicitTls);
  ftps.Start();
  fs::create_directories(ftps.Root() / "pub");
  test::WriteFile((ftps.Root() / "pub" / "x.txt").string(), "x");
  ftps.GiveToServer();
  const std::string programs = env_.dir().file("programs");
  fs::create_directories(programs);
  Page("mail.zaf", Zaf({"<MailAction><Operation>SendMail</Operation><Server>127.0.0.1</Server><Port>" +
                        std::to_string(refusing.port()) +
                        "</Port><From>a@example.org</From><To>b@example.org</To><Body>x</Body></MailAction>"},
                       "sent"));
  Page("ftps.zaf", Zaf({"<FileAction><Protocol>FTPSE</Protocol><Connection><Host>localhost</Host><Port>" +
                        ftps.Port() +
                        "</Port></Connection><ReadFile><Name>/pub/x.txt</Name><Variable>v</Variable></ReadFile>"
                        "</FileAction>"},
                       "read"));
  Page("run.zaf", Zaf({"<CommandLineAction><Command>missing.sh</Command><VariableList></VariableList>"
                       "<ResultSet Name=\"rows\"/></CommandLineAction>"},
                      "ran"));
  Start("EXTERNALSWITCH=on\nEXTERNALPROGRAMPATH=" + programs + "\n");

  const std::string mail = Get("/mail.zaf");
  EXPECT_EQ(Count(mail, "<b>-2101</b>"), 1u) << mail.substr(0, 4000);
  EXPECT_NE(mail.find("Failed to open an email session ()."), std::string::npos) << mail.substr(0, 4000);
  EXPECT_NE(mail.find("no connection to 127.0.0.1 port " + std::to_string(refusing.port()) + " (Connection refused)"),
            std::string::npos)
      << mail.substr(0, 4000);
  EXPECT_EQ(mail.find("(%s)"), std::string::npos);

  const std::string read = Get("/ftps.zaf");
  EXPECT_EQ(MainError(read), "-1006") << read.substr(0, 4000);
  EXPECT_EQ(Count(read, "<b>-1006</b>"), 1u) << read.substr(0, 4000);
  EXPECT_NE(read.find("certificate"), std::string::npos) << read.substr(0, 4000);
  EXPECT_EQ(read.find("<b>-301</b>"), std::string::npos) << read.substr(0, 4000);

  const std::string run = Get("/run.zaf");
  EXPECT_NE(run.find("Code: 2;"), std::string::npos) << run.substr(0, 4000);
  EXPECT_EQ(run.find("Code: 13;"), std::string::npos) << run.substr(0, 4000);
}

// Bytes a decoder gave.
std::string Bytes(const ZoData& data, int length) {
  return length > 0 ? std::string(data.GetData(), static_cast<size_t>(length)) : std::string();
}

// The bytes of an encoded header word ("=?label?B?text?=") and its label.
std::pair<std::string, std::string> DecodedWord(const std::string& word) {
  const size_t label = word.find("=?");
  const size_t mark = word.find("?B?", label);
  const size_t end = word.find("?=", mark + 3);
  if (label == std::string::npos || mark == std::string::npos || end == std::string::npos) return {};
  ZoData bytes;
  const int length = codec::Base64Decode(ZoText(word.substr(mark + 3, end - mark - 3).c_str()), bytes);
  return {word.substr(label + 2, mark - label - 2), Bytes(bytes, length)};
}

std::string DecodedQuotedPrintable(const std::string& text) {
  ZoData bytes;
  const int length = codec::QuotedPrintableDecode(ZoText(text.c_str()), bytes);
  return Bytes(bytes, length);
}

// Texts beyond ASCII keep their bytes on the mail roads, as a browser sends
// them from a page in UTF-8 and from one in ISO-8859-1 (where letters
// outside Latin-1 come as character references): the body goes out
// declared with the character set of its bytes, quoted-printable, display
// names as encoded words (aiosmtpd receives them), and the body reads back
// through Dovecot as it was sent. Mailboxes named so are created, renamed
// and selected in Dovecot, which keeps them under their modified UTF-7
// names.
TEST_F(ServicePeers, TextsBeyondAsciiKeepTheirBytesInMailAndMailboxes) {
  email::test::SmtpSinkPeer sink;
  sink.Start();
  email::test::DovecotPeer dovecot{{{"ann", "pw"}}};
  dovecot.Start();
  Page("send.zaf", Zaf({"<MailAction><Operation>SendMail</Operation><Server>127.0.0.1</Server><Port>" +
                        sink.portText() +
                        "</Port><From><![CDATA[<@ARG text> <a@example.org>]]></From><To><![CDATA[<@ARG text> "
                        "<ann@example.org>]]></To><Subject>x</Subject><Body><![CDATA[<@ARG text>]]></Body>"
                        "</MailAction>"},
                       "sent"));
  const std::string imap = "<Connection><Server>127.0.0.1</Server><Port>" + dovecot.imapPortText() +
                           "</Port><Protocol>IMAP4</Protocol><CloseSession>True</CloseSession><Authentication>"
                           "<UserName>ann</UserName><Password>pw</Password></Authentication></Connection>";
  Page("read.zml", "<@EMAILSESSION OPEN SESSIONID=box PROTOCOL=IMAP4 SERVER=127.0.0.1 PORT=" +
                       dovecot.imapPortText() +
                       " USERNAME=ann PASSWORD=pw MAILBOX=INBOX><@EMAILSESSION RETRIEVE SESSIONID=box MESSAGEID=<@ARG n> NAME=m>"
                       "[<@EMAIL GETENTITYBODY NAME=m PARTID=1>]<@EMAILSESSION CLOSE SESSIONID=box>");
  Page("folders.zaf",
       Zaf({"<MailAction><Operation>MailAdmin</Operation><CreateDirectory><Path><![CDATA[<@ARG a>]]></Path>"
            "</CreateDirectory>" + imap + "</MailAction>",
            "<MailAction><Operation>MailAdmin</Operation><RenameDirectory><Path><![CDATA[<@ARG a>]]></Path>"
            "<NewName><![CDATA[<@ARG b>]]></NewName></RenameDirectory>" + imap + "</MailAction>",
            "<MailAction><Operation>ListMail</Operation><MessageList>1</MessageList><IMAP4Path><![CDATA[<@ARG b>]]>"
            "</IMAP4Path>"
            "<ResultVaraible><Name>list</Name></ResultVaraible>" + imap + "</MailAction>"},
           "filed"));
  Start();

  struct Case {
    const char* what;
    std::string text;     // the bytes the browser sends
    std::string query;    // the same, URL-encoded
    const char* charset;  // the body's declared character set
  };
  const Case cases[] = {
      {"ASCII", "Plain words", "Plain%20words", "us-ascii"},
      {"Latin-1 from a UTF-8 page", "Zo\xC3\xAB caf\xC3\xA9", "Zo%C3%AB%20caf%C3%A9", "utf-8"},
      {"Latin-1 from an ISO-8859-1 page", "Zo\xEB caf\xE9", "Zo%EB%20caf%E9", "iso-8859-1"},
      {"CJK from a UTF-8 page", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "%E6%97%A5%E6%9C%AC%E8%AA%9E", "utf-8"},
      {"CJK from an ISO-8859-1 page", "&#26085;&#26412;", "%26%2326085%3B%26%2326412%3B", "us-ascii"},
      {"emoji from a UTF-8 page", "smile \xF0\x9F\x98\x80", "smile%20%F0%9F%98%80", "utf-8"},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string page = Get("/send.zaf?text=" + c.query);
    ASSERT_NE(page.find("sent"), std::string::npos) << page.substr(0, 3000);
    std::string data, envelope;
    ASSERT_TRUE(sink.Received(++sent, data, envelope));
    const bool plain = std::string(c.charset) == "us-ascii";
    EXPECT_NE(data.find(std::string("Content-Type: text/plain;charset=\"") + c.charset + "\""), std::string::npos)
        << data;
    EXPECT_NE(data.find(plain ? "Content-transfer-encoding: 7bit" : "Content-transfer-encoding: quoted-printable"),
              std::string::npos)
        << data;
    const size_t bodyStart = data.find("\r\n\r\n") + 4;
    const std::string head = "\r\n" + data.substr(0, bodyStart);
    for (const unsigned char byte : head) EXPECT_LT(byte, 0x80) << "no raw 8-bit byte in the header: " << head;
    const std::string body = data.substr(bodyStart);
    EXPECT_EQ(plain ? body : DecodedQuotedPrintable(body), c.text + "\r\n");
    // The display names, as the reader decodes them.
    for (const char* field : {"\r\nFrom: ", "\r\nTo: "}) {
      const size_t at = head.find(field);
      ASSERT_NE(at, std::string::npos) << head;
      const std::string value = head.substr(at + std::strlen(field), head.find('<', at) - at - std::strlen(field));
      if (plain) {
        EXPECT_EQ(value, "\"" + c.text + "\" ");
        continue;
      }
      const auto [label, bytes] = DecodedWord(value);
      EXPECT_EQ(label, c.charset) << value;
      EXPECT_EQ(bytes, c.text) << value;
    }
    // Read back through Dovecot: the bytes shown are the bytes sent.
    dovecot.Deliver("ann", data);
    const std::string read = Body("/read.zml?n=" + std::to_string(sent));
    EXPECT_NE(read.find("[" + c.text + "\r\n]"), std::string::npos) << read.substr(0, 3000);
  }

  struct Folder {
    const char* what;
    std::string from, to;  // URL-encoded names
    std::string kept;      // the renamed mailbox's name in the maildir
  };
  const Folder folders[] = {
      {"UTF-8 page", "Ablage%20%C3%9C", "Archiv%20%E6%97%A5%E6%9C%AC", ".Archiv &ZeVnLA-"},
      {"ISO-8859-1 page", "Ablage%20%DC", "Archiv%20%DC%26%2326085%3B", ".Archiv &ANw-&-#26085;"},
  };
  for (const Folder& f : folders) {
    SCOPED_TRACE(f.what);
    const std::string page = Get("/folders.zaf?a=" + f.from + "&b=" + f.to);
    EXPECT_NE(page.find("filed"), std::string::npos) << page.substr(0, 3000);
    EXPECT_TRUE(fs::is_directory(dovecot.Maildir("ann") / f.kept)) << f.kept;
    EXPECT_FALSE(fs::exists(dovecot.Maildir("ann") / ".Ablage &ANw-"));
  }
  // A name the server refuses fails with its answer beneath the filled
  // message.
  const std::string refused = Get("/folders.zaf?a=Archiv%20%E6%97%A5%E6%9C%AC&b=x");
  EXPECT_NE(refused.find("Failed to create mail box (Archiv \xE6\x97\xA5\xE6\x9C\xAC)."), std::string::npos)
      << refused.substr(0, 4000);
  EXPECT_EQ(refused.find("(%s)"), std::string::npos) << refused.substr(0, 4000);
  EXPECT_NE(refused.find("the mail server answered"), std::string::npos) << refused.substr(0, 4000);
}

// Errors whose message names a likely cause carry the real one beneath
// it: an SMTP server that offers AUTH only after STARTTLS, an FTP server
// that demands TLS before the log-in, an LDAPS certificate the server does
// not trust, a line break in a mail header.
TEST_F(ServicePeers, ErrorsCarryTheirRealCause) {
  email::test::SmtpSinkPeer sink("ann:pw", true);
  sink.Start();
  zaf::servicetest::VsftpdPeer ftps(zaf::servicetest::FtpMode::kExplicitTls);
  ftps.Start();
  fs::create_directories(ftps.Root() / "pub");
  test::WriteFile((ftps.Root() / "pub" / "x.txt").string(), "x");
  ftps.GiveToServer();
  test::SlapdPeer slapd;
  Page("mail.zaf", Zaf({"<MailAction><Operation>SendMail</Operation><Connection><Server>127.0.0.1</Server><Port>" +
                        sink.portText() +
                        "</Port><Protocol>SMTP</Protocol><CloseSession>True</CloseSession><Authentication><UserName>"
                        "ann</UserName><Password>pw</Password></Authentication></Connection><From>a@example.org</From>"
                        "<To><![CDATA[<@ARG to>]]></To><Body>x</Body></MailAction>"},
                       "sent"));
  Page("ftp.zaf", Zaf({"<FileAction><Protocol>FTP</Protocol><Connection><Host>127.0.0.1</Host><Port>" + ftps.Port() +
                       "</Port></Connection><ReadFile><Name>/pub/x.txt</Name><Variable>v</Variable></ReadFile>"
                       "</FileAction>"},
                      "read"));
  Page("ldap.zml", "[<@LDAPSEARCH SERVER=localhost PORT=" + std::to_string(slapd.tlsPort) +
                       " PROTOCOL=ldaps DN=\"" + test::SlapdPeer::kBase + "\" FILTER=\"(cn=*)\">]");
  Start();
  struct Case {
    std::string query;
    const char* error;
    const char* cause;
  };
  const Case cases[] = {
      {"/mail.zaf?to=b@example.org", "<b>-2101</b>", "offers a log-in (AUTH) only after STARTTLS"},
      {"/mail.zaf?to=b@example.org%0D%0ABcc:%20c@example.org", "<b>-333</b>", "The To header holds a line break"},
      {"/ftp.zaf", "<b>-342</b>", "The FTP server answered &quot;530 "},
      {"/ldap.zml", "<b>-2702</b>", "Can't contact LDAP server (the server's certificate was refused: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string page = Get(c.query);
    EXPECT_NE(page.find(c.error), std::string::npos) << page.substr(0, 4000);
    EXPECT_NE(page.find(c.cause), std::string::npos) << page.substr(0, 4000);
  }
}

// An attachment's file name stays one parameter whatever it holds: ";" and
// "=" inside the quotes, quotes escaped, letters beyond ASCII in RFC 2231
// form (aiosmtpd receives what the server wrote).
TEST_F(ServicePeers, AttachmentNamesStayOneParameter) {
  email::test::SmtpSinkPeer sink;
  sink.Start();
  const std::string names[] = {"a;b=c.txt", "say \"hi\".txt", "caf\xC3\xA9;x.txt"};
  for (const std::string& name : names) test::WriteFile(app_ + "/" + name, "attached");
  Page("mail.zaf", Zaf({"<MailAction><Operation>SendMail</Operation><Server>127.0.0.1</Server><Port>" +
                        sink.portText() +
                        "</Port><From>a@example.org</From><To>b@example.org</To><Body>x</Body><ParameterList>"
                        "<ParameterItem><![CDATA[<@ARG f>]]></ParameterItem></ParameterList></MailAction>"},
                       "sent"));
  Start();
  const std::string written[] = {"Content-Disposition: attachment;filename=\"a;b=c.txt\"\r\n",
                                 "Content-Disposition: attachment;filename=\"say \\\"hi\\\".txt\"\r\n",
                                 "Content-Disposition: attachment;filename*=utf-8''caf%C3%A9%3Bx.txt\r\n"};
  const std::string queries[] = {"a%3Bb%3Dc.txt", "say%20%22hi%22.txt", "caf%C3%A9%3Bx.txt"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_NE(Get("/mail.zaf?f=" + queries[i]).find("sent"), std::string::npos);
    std::string data, envelope;
    ASSERT_TRUE(sink.Received(i + 1, data, envelope));
    EXPECT_NE(data.find(written[i]), std::string::npos) << data;
  }
}

}  // namespace
}  // namespace quorvel
