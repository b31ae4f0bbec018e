/*
 * Runs the client API against a configuration file in a temporary directory and against test peers
 * that stand in for servers. A test writes the file, sets up the environment, sends requests and
 * then checks answers, error pages and what the peers saw. Set-up reads the file, so the order
 * matters, and a test that moves on from a working configuration normally cleans up first. A
 * request passes through connect, send and dispatch, and a callback gathers its answer. The
 * environment and the rotation counter outlive single connections, so tests that depend on the
 * starting server reset the counter.
 */
#include "net/client_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "net/clients_ini.h"
#include "net/event_log_lines.h"
#include "net/socket_zosp_client.h"
#include "net/zosp_refusal.h"
#include "net/zosp_test_peer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace quorvel::net {
namespace {

// A configuration directory of its own, and the client API cleaned up after.
class ClientApiTest : public ::testing::Test {
 protected:
  // The variable must be set before any environment set-up, since it leads the API to this
  // directory. Just the Configuration directory is made, by cutting the path at its last slash;
  // the file itself is left out so that a test can start without one.
  void SetUp() override {
    setenv("QUORVEL_PATH", dir_.str().c_str(), 1);
    mkdir(Ini().substr(0, Ini().rfind('/')).c_str(), 0755);
  }
  // This runs before the fixture's members are destroyed, so the API lets go of its configuration
  // while the directory still exists.
  void TearDown() override { ZoClientCleanUp(); }

  std::string Ini() const { return dir_.str() + "/Configuration/clients.ini"; }
  // Any earlier content is replaced. The temporary stream closes at the end of the statement, so
  // the file is complete before the next call can read it.
  void WriteIni(const std::string& text) const { std::ofstream(Ini()) << text; }
  // A file that cannot be opened gives an empty string, which makes the searches in the tests fail
  // instead of stopping the run.
  std::string ReadIni() const {
    std::ifstream in(Ini());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The definitions section lists the client name and the stanza carries its settings, so tests
  // using this text must set up the environment as "web".
  static std::string Stanza(const std::string& body) {
    return "[Quorvel Client Definitions]\nweb=\n\n[web]\n" + body + "\n";
  }

  test::TempDir dir_;
};

struct Answer {
  std::string head;
  std::string body;
};

// A body may come in several messages, so its pieces are appended, while a head replaces the one
// before it. The given length is used instead of looking for a terminating zero.
bool Collect(zo_hclient_t*, zo_hrequest_t*, ZospReqType type, const char* text, unsigned length, void* data) {
  auto* answer = static_cast<Answer*>(data);
  if (type == ZOSP_HEADER) answer->head.assign(text, length);
  if (type == ZOSP_BODY) answer->body.append(text, length);
  return true;
}

// One request through the API; the answer's body, or "error <code>".
std::string Fetch(const char* query, const char* cookie = nullptr, const char* root = nullptr) {
  // The steps must run in this order, and the first one that fails decides the code: 602 for
  // connecting, 604 for sending, 605 for dispatching. Later steps are then skipped.
  zo_hclient_t* client = ZoClientCreateConnection(0);
  zo_hrequest_t* request = ZoClientAllocRequest(client);
  ZoRequestSetAttribute(request, ZOSP_QUERY_STRING, query);
  ZoRequestSetAttribute(request, ZOSP_REQUEST_METHOD, "GET");
  ZoRequestSetPrivateAttribute(request, ZOSP_HTTP_COOKIE_INCOMING, cookie);
  if (root != nullptr) ZoClientSetDocumentRoot(client, root);
  Answer answer;
  std::string result;
  if (!ZoClientConnectToServer(client, request)) result = "error 602";
  else if (!ZoClientSendRequest(client, request)) result = "error 604";
  else if (!ZoClientDispatchRequests(client, request, &Collect, &answer)) result = "error 605";
  else result = answer.body;
  // Both handles are released on failure too. The request goes first because freeing it needs the
  // client handle it was allocated from.
  ZoClientFreeRequest(client, request);
  ZoClientDestroyConnection(client);
  return result;
}

TEST_F(ClientApiTest, EmptyClientNameFailsWithItsPage) {
  // No connection exists after a failed set-up, so the page is asked for with a null handle. It
  // still carries the detail of the failure, which is kept apart from any handle.
  EXPECT_FALSE(ZoClientInitEnvironment(false, nullptr, ""));
  const std::string page = ZoClientGetErrorHtml(nullptr, 601);
  EXPECT_NE(page.find("Error Code: 601"), std::string::npos);
  EXPECT_NE(page.find("Unable to initialize the client's environment."), std::string::npos);
  EXPECT_NE(page.find("No client name defined"), std::string::npos);
  EXPECT_STREQ(ZoClientGetErrorStatus(602), "602 Application Server Error");
}

TEST_F(ClientApiTest, MissingFileAndStanzaAreCreatedWithTheDefaultServer) {
  ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));
  const std::string text = ReadIni();
  EXPECT_NE(text.find("[web]"), std::string::npos) << text;
  EXPECT_NE(text.find("QUORVEL_SERVER=127.0.0.1,18170"), std::string::npos) << text;
  // The first environment has to be closed before the next set-up can run under another client
  // name.
  ASSERT_TRUE(ZoClientCleanUp());

  // Another connector's stanza is added beside it.
  ASSERT_TRUE(ZoClientInitEnvironment(true, "clients.ini", "other"));
  // Naming "clients.ini" explicitly leads to the same file as passing null, which is why both
  // stanzas are found in one place.
  EXPECT_NE(ReadIni().find("[other]"), std::string::npos);
  EXPECT_NE(ReadIni().find("[web]"), std::string::npos);
}

TEST_F(ClientApiTest, OlderServerKeysAreConvertedAndWrittenBack) {
  // The older form has one host with several ports. Each port becomes an entry of its own, so h
  // with 18170:18171 turns into h,18170:h,18171.
  WriteIni(Stanza("QUORVEL_HOST=h\nQUORVEL_PORT=18170:18171"));
  ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));
  EXPECT_NE(ReadIni().find("QUORVEL_SERVER=h,18170:h,18171"), std::string::npos) << ReadIni();

  ZoText converted;
  // Comma and colon change roles: in the older list the colon joins host and port and the comma
  // divides entries, in the newer one it is the other way round.
  EXPECT_TRUE(ConvertOlderServerList("h1:18170,h2:18171", converted));
  EXPECT_STREQ(converted.GetTextEx(), "h1,18170:h2,18171");
  // The first entry, "a", has no port, so the whole list is refused instead of being converted in
  // part.
  EXPECT_FALSE(ConvertOlderServerList("a,h1,1:h2,2", converted));
}

TEST_F(ClientApiTest, BadConfigurationsFailTheSetUpAndLoseNothing) {
  // A server key that is present but empty is an error; the default server is filled in for a
  // missing stanza, not for this case.
  WriteIni(Stanza("QUORVEL_SERVER="));
  EXPECT_FALSE(ZoClientInitEnvironment(true, nullptr, "web"));
  EXPECT_NE(std::string(ZoClientGetErrorHtml(nullptr, 601)).find("CLIENT_CONFIG_ERR_HOSTPORT"), std::string::npos);
  // Nothing is connected without a configuration.
  EXPECT_EQ(Fetch("a=1"), "error 602");

  // A file that cannot be read stays as it is.
  WriteIni(Stanza("QUORVEL_SERVER=1.2.3.4,1"));
  chmod(Ini().c_str(), 0);
  if (access(Ini().c_str(), R_OK) != 0) {  // root reads it anyway
    EXPECT_FALSE(ZoClientInitEnvironment(true, nullptr, "web"));
    EXPECT_NE(std::string(ZoClientGetErrorHtml(nullptr, 601)).find("CLIENT_CONFIG_ERR_WRITE_STANZA"),
              std::string::npos);
  }
  // Access is restored before the file is read back, since otherwise the check would see an empty
  // string whatever the file holds.
  chmod(Ini().c_str(), 0644);
  EXPECT_NE(ReadIni().find("1.2.3.4,1"), std::string::npos);
}

// A file that is no configuration file (a damaged one) is kept under
// another name, never overwritten, and written anew with the default
// server; the event log says where it went.
TEST_F(ClientApiTest, AFileThatDoesNotParseIsSetAsideAndWrittenAnew) {
  test::EventLogLines log;
  // The section name lacks its closing bracket, which is enough to make the file unreadable as a
  // configuration.
  const std::string damaged = "[web\nQUORVEL_SERVER=1.2.3.4,1\n";
  // The second round finds .bad already taken by the first, so the damaged file has to go to
  // .bad.1.
  for (const std::string aside : {".bad", ".bad.1"}) {
    WriteIni(damaged);
    ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));
    EXPECT_NE(ReadIni().find("[web]\nQUORVEL_SERVER=127.0.0.1,18170"), std::string::npos) << ReadIni();
    std::ifstream kept(Ini() + aside);
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), damaged) << aside;
    // The log keeps the lines of both rounds. The aside name is part of the text searched for, so
    // each round still matches exactly one line.
    EXPECT_EQ(log.Count("CONFIG     WARNING  Client configuration: " + Ini() + " does not parse; it was kept as " +
                        Ini() + aside + " and written anew"),
              1u)
        << aside;
    ASSERT_TRUE(ZoClientCleanUp());
  }
}

TEST_F(ClientApiTest, StanzaSettingsReachConnectionsAndNames) {
  WriteIni(Stanza("QUORVEL_SERVER=127.0.0.1,18170\nCLIENTIOTIMEOUT=60\nDOCUMENTPATH=/srv/web"));
  ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));
  zo_hclient_t* handle = ZoClientCreateConnection(0);
  // The generic cast turns the handle into its client object; the further cast to the socket class
  // is unchecked and relies on the API having made a socket client.
  auto* client = static_cast<SocketZospClient*>(ZospClient::CastHandleToZospClient(handle));
  ASSERT_NE(client, nullptr);
  // The stanza gives seconds and the socket keeps milliseconds, so 60 becomes 60000.
  EXPECT_EQ(client->GetSocket().GetReadWriteTimeout(), 60000u);
  EXPECT_STREQ(client->GetDocumentRoot().GetTextEx(), "/srv/web");
  EXPECT_STREQ(GetDocumentPath(), "/srv/web");
  EXPECT_TRUE(ZoClientDestroyConnection(handle));

  // The extension is compared without regard to case, and a name without a dot is not the
  // server's.
  struct Case {
    const char* name;
    bool server;
  } builtIn[] = {{"page.ZML", true}, {"a.zaf", true}, {"x.zcf", true}, {"index.html", false}, {"noext", false}};
  for (const Case& c : builtIn) EXPECT_EQ(IsQuorvelExtns(c.name), c.server) << c.name;
  // Both settings are off when the stanza does not mention them.
  EXPECT_FALSE(ParseFilePaths());
  EXPECT_FALSE(ForwardCredentials());
}

TEST_F(ClientApiTest, RegisteredExtensionsReplaceTheBuiltInOnes) {
  // Semicolon, comma, colon and blanks all divide the list, and the trailing colon adds nothing,
  // leaving qml, Page and x. Case is ignored on both sides. For the two switches, "yes" and "1"
  // both mean on.
  WriteIni(Stanza("QUORVEL_SERVER=127.0.0.1,18170\nREGISTER_EXTNS=qml; Page,x:\nPARSEFILEPATHS=yes\nFORWARDCREDENTIALS=1"));
  ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));
  EXPECT_TRUE(IsQuorvelExtns("a.QML"));
  EXPECT_TRUE(IsQuorvelExtns("b.page"));
  EXPECT_TRUE(IsQuorvelExtns("c.x"));
  // This extension belongs to the built-in set, which no longer applies once a list is registered.
  EXPECT_FALSE(IsQuorvelExtns("d.zaf"));
  EXPECT_TRUE(ParseFilePaths());
  EXPECT_TRUE(ForwardCredentials());
}

TEST_F(ClientApiTest, ErrorHtmlFileReplacesTheBuiltInPage) {
  const std::string page = dir_.file("error.html");
  std::ofstream(page) << "<html>sorry</html>";
  WriteIni(Stanza("QUORVEL_SERVER=127.0.0.1,18170\nERROR_HTML=" + page));
  ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));
  zo_hclient_t* client = ZoClientCreateConnection(0);
  EXPECT_STREQ(ZoClientGetErrorHtml(client, 602), "<html>sorry</html>");
  // The size counts the terminating zero: 18 characters of page text plus one.
  EXPECT_EQ(ZoClientGetScratchDataSize(client), 19u);
  // 601 and a missing handle always get the built-in page.
  EXPECT_NE(std::string(ZoClientGetErrorHtml(nullptr, 602)).find("Error Code: 602"), std::string::npos);
  // The page is read when it is asked for, not at set-up. Removing it now therefore turns the next
  // call into the built-in page with code 609.
  std::remove(page.c_str());
  EXPECT_NE(std::string(ZoClientGetErrorHtml(client, 602)).find("Error Code: 609"), std::string::npos);
  ZoClientDestroyConnection(client);
}

TEST_F(ClientApiTest, RequestHandlesAndAttributes) {
  ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));
  zo_hclient_t* client = ZoClientCreateConnection(0);
  zo_hrequest_t* request = ZoClientAllocRequest(client);
  EXPECT_EQ(ZoRequestGetAttribute(request, ZOSP_QUERY_STRING), nullptr);
  EXPECT_TRUE(ZoRequestSetAttribute(request, ZOSP_QUERY_STRING, "a=1"));
  // A null value reports success but leaves the earlier one in place, so this call cannot be used
  // to clear an attribute.
  EXPECT_TRUE(ZoRequestSetAttribute(request, ZOSP_QUERY_STRING, nullptr));
  EXPECT_STREQ(ZoRequestGetAttribute(request, ZOSP_QUERY_STRING), "a=1");
  // The count constants are not attributes themselves, and both setters must refuse them as an
  // index.
  EXPECT_FALSE(ZoRequestSetAttribute(request, ZOSP_REQ_PARAM_COUNT, "x"));
  EXPECT_FALSE(ZoRequestSetPrivateAttribute(request, ZOSP_PRIVATE_PARAM_COUNT, "x"));
  EXPECT_EQ(ZoRequestGetPrivateAttribute(request, ZOSP_HTTP_COOKIE_PREPEND), nullptr);
  // The caller writes straight into the request's own buffer and afterwards states how many bytes
  // are in use. A size beyond the buffer, such as 2^30 here, is refused.
  char* body = ZoRequestGetPostArgBuffer(request, 10000);
  ASSERT_NE(body, nullptr);
  std::memcpy(body, "abc", 3);
  EXPECT_TRUE(ZoRequestSetPostArgDataSize(request, 3));
  EXPECT_FALSE(ZoRequestSetPostArgDataSize(request, 1u << 30));
  // Freeing without a client fails and leaves the request intact, which is why the next call can
  // still free it.
  EXPECT_FALSE(ZoClientFreeRequest(nullptr, request));
  EXPECT_TRUE(ZoClientFreeRequest(client, request));
  EXPECT_TRUE(ZoClientDestroyConnection(client));
  EXPECT_EQ(ZoClientAllocRequest(nullptr), nullptr);
  EXPECT_STREQ(ZoClientGetBuildVersion(), "7.1.5");
  // The version is fixed as a sequence of bytes in memory. Copying them into an integer makes the
  // expected value follow the byte order of the machine.
  const unsigned char wire[4] = {0xFF, 0xFD, 0xFF, 0xFD};
  unsigned expected;
  std::memcpy(&expected, wire, 4);
  EXPECT_EQ(ZoClientGetProtocolVersion(), expected);
}

TEST_F(ClientApiTest, RequestRoundTripWithFileRequestAndRoutingCookie) {
  test::ZospTestPeer peer;
  const std::string root = dir_.file("web");
  mkdir(root.c_str(), 0755);
  std::ofstream(root + "/inc.txt") << "included text";
  // The same peer is listed twice, so the request reaches it whichever entry is picked.
  WriteIni(Stanza("QUORVEL_SERVER=" + peer.Entry() + ":" + peer.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));

  // The query makes the peer ask the client for a file while the request is still running; the
  // text the client sends back then appears in the answer.
  const std::string query = "file=" + root + "/inc.txt";
  const std::string body = Fetch(query.c_str(), "Quorvel_UserReference=0123456789abcdef0123ABCD", root.c_str());
  EXPECT_NE(body.find("<p>file included text</p>"), std::string::npos) << body;
  // The peer records a request on its own schedule, so its last entry may be read only after this
  // wait.
  ASSERT_TRUE(peer.WaitFor(1));
  const std::string expectedPrefix = [&] {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "7F000001%04X", peer.Port());
    return std::string(prefix);
  }();
  // The caller's cookie stays in front unchanged, and the client name and routing prefix are added
  // behind it.
  EXPECT_EQ(peer.Last().cookie, "Quorvel_UserReference=0123456789abcdef0123ABCD; QuorvelClient=web; "
                                "quorvel_cgiIP=" + expectedPrefix);

  // A file outside the document root is refused.
  const std::string outside = "file=" + dir_.file("clients.ini");
  Fetch(outside.c_str(), nullptr, root.c_str());
  ASSERT_TRUE(peer.WaitFor(2));
  EXPECT_FALSE(peer.Last().fileFound);
}

TEST_F(ClientApiTest, FailoverToTheSecondServerAndErrorWhenNoneAnswers) {
  test::ZospTestPeer peer;
  const unsigned short dead = test::DeadPort();
  WriteIni(Stanza("QUORVEL_SERVER=127.0.0.1," + std::to_string(dead) + ":" + peer.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  // A known counter fixes where the rotation starts. Two requests then begin at different entries,
  // so one of them has to get past the dead port.
  ZospClient::SetRotationCounter(0);
  EXPECT_NE(Fetch("a=1").find("query a=1"), std::string::npos);
  EXPECT_NE(Fetch("a=2").find("query a=2"), std::string::npos);

  // The new server list takes effect through a fresh set-up, so the current environment is closed
  // first.
  ZoClientCleanUp();
  WriteIni(Stanza("QUORVEL_SERVER=127.0.0.1," + std::to_string(dead)));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  EXPECT_EQ(Fetch("a=3"), "error 602");
  const std::string page = ZoClientGetErrorHtml(nullptr, 602);
  EXPECT_NE(page.find("Tried connecting to Quorvel Server for client web on 127.0.0.1," + std::to_string(dead)),
            std::string::npos)
      << page;

  // A connector that logs the detail itself keeps it off the page.
  EXPECT_EQ(Fetch("a=4"), "error 602");
  // Taking the message removes it from the record. The page built afterwards lacks the detail, and
  // a second take gives an empty string.
  EXPECT_EQ(ZoClientTakeErrorMessage(), "Tried connecting to Quorvel Server for client web on 127.0.0.1," +
                                            std::to_string(dead));
  EXPECT_EQ(std::string(ZoClientGetErrorHtml(nullptr, 602)).find("Tried connecting"), std::string::npos);
  EXPECT_EQ(ZoClientTakeErrorMessage(), "");
}

TEST_F(ClientApiTest, ConnectionsAreKeptForTheNextRequestAndEachRequestGoesOnce) {
  test::ZospTestPeer keeping;
  keeping.KeepConnections(true);
  WriteIni(Stanza("QUORVEL_SERVER=" + keeping.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  // Every call creates and destroys its own handle, so one connection for five requests means that
  // the socket is kept outside the handle and passed on.
  for (int i = 0; i < 5; ++i) {
    const std::string query = "n=" + std::to_string(i);
    EXPECT_NE(Fetch(query.c_str()).find("query " + query), std::string::npos) << i;
  }
  // The peer notes a request after its answer left.
  ASSERT_TRUE(keeping.WaitFor(5));
  EXPECT_EQ(keeping.Count(), 5u);
  EXPECT_EQ(keeping.Connections(), 1u);
  ZoClientCleanUp();  // closes the kept connection, which ends the peer's reader

  // A server that closes each connection after its answer: a kept one is
  // found closed before use, or the request goes again on a new connection
  // when the close crossed it; no request is lost or served twice.
  test::ZospTestPeer closing;
  WriteIni(Stanza("QUORVEL_SERVER=" + closing.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  // Whether the server's close arrives before or after the next send is a matter of timing, so the
  // exchange is repeated to give both orders a chance.
  for (int i = 0; i < 20; ++i) {
    const std::string query = "m=" + std::to_string(i);
    EXPECT_NE(Fetch(query.c_str()).find("query " + query), std::string::npos) << i;
  }
  ASSERT_TRUE(closing.WaitFor(20));
  // More than 20 requests here would mean one was served twice, fewer that one was lost. Equal
  // counts show one connection for each request.
  EXPECT_EQ(closing.Count(), 20u);
  EXPECT_EQ(closing.Connections(), 20u);
}

// A server that answers every request with the refusal of a busy server.
void Refuse(ZospServer& server, test::ZospTestPeer::Seen&) {
  test::ZospTestPeer::Send(server, ZOSP_HEADER, RefusalHead(RefusalKind::kBusy));
  test::ZospTestPeer::Send(server, ZOSP_BODY, RefusalPage(RefusalKind::kBusy));
  server.EndZospRequest();
}

// One request through the API: head and body, or "error <code>".
Answer FetchAnswer(const char* query) {
  zo_hclient_t* client = ZoClientCreateConnection(0);
  zo_hrequest_t* request = ZoClientAllocRequest(client);
  ZoRequestSetAttribute(request, ZOSP_QUERY_STRING, query);
  Answer answer;
  // The chain stops at the first step that fails. Whatever part of a body had arrived is then
  // overwritten by a plain "error", without telling which step it was.
  if (!ZoClientConnectToServer(client, request) || !ZoClientSendRequest(client, request) ||
      !ZoClientDispatchRequests(client, request, &Collect, &answer)) {
    answer.body = "error";
  }
  ZoClientFreeRequest(client, request);
  ZoClientDestroyConnection(client);
  return answer;
}

TEST_F(ClientApiTest, ARefusedRequestGoesOnceToAnotherServer) {
  test::ZospTestPeer busy(&Refuse);
  test::ZospTestPeer live;
  WriteIni(Stanza("QUORVEL_SERVER=" + busy.Entry() + ":" + live.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  ZospClient::SetRotationCounter(0);
  // Starting servers alternate, so two of the four requests begin at the busy peer and are sent
  // again to the live one. That gives four requests at the live peer and two at the busy one.
  for (int i = 0; i < 4; ++i) {
    const std::string query = "n=" + std::to_string(i);
    const Answer answer = FetchAnswer(query.c_str());
    EXPECT_NE(answer.body.find("query " + query), std::string::npos) << answer.head << answer.body;
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 200 OK", 0), 0u) << answer.head;
  }
  // A peer counts a request once its answer is acknowledged, which may be
  // after the client went on: each count is waited for.
  ASSERT_TRUE(live.WaitFor(4));
  EXPECT_EQ(live.Count(), 4u);
  ASSERT_TRUE(busy.WaitFor(2)) << "the rotation started half of them at the busy server";
  EXPECT_EQ(busy.Count(), 2u);
  ZoClientCleanUp();

  // Every server refuses: the second refusal is the answer, retried no
  // further, without the field that is the connectors' own.
  test::ZospTestPeer alsoBusy(&Refuse);
  WriteIni(Stanza("QUORVEL_SERVER=" + busy.Entry() + ":" + alsoBusy.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  const Answer refused = FetchAnswer("n=9");
  EXPECT_EQ(refused.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused.head;
  EXPECT_NE(refused.head.find("\r\nRetry-After: 5\r\n"), std::string::npos) << refused.head;
  EXPECT_EQ(refused.head.find("Quorvel-Refused"), std::string::npos) << refused.head;
  EXPECT_EQ(refused.body, RefusalPage(RefusalKind::kBusy));
  // The busy peer already counts two from the first part, and this request adds one at each peer,
  // which makes four. The sum is used because either peer may have been asked first.
  ASSERT_TRUE(test::WaitUntil([&] { return busy.Count() + alsoBusy.Count() >= 4; }, test::ZospTestPeer::kWaitMs));
  EXPECT_EQ(busy.Count() + alsoBusy.Count(), 4u) << "one request, one retry";
  ZoClientCleanUp();

  // With one server the refusal goes to the caller at once.
  WriteIni(Stanza("QUORVEL_SERVER=" + busy.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  EXPECT_EQ(FetchAnswer("n=10").body, RefusalPage(RefusalKind::kBusy));
}

TEST_F(ClientApiTest, ABodyMessageOfAnyLengthArrivesWhole) {
  // One body message past every length limit of the protocol's reader.
  const size_t size = ZospLimits::kDefaultMessage + 1;
  // The markers at both ends reveal a body cut or shifted at either edge, and the short second
  // message shows that the reader is still in step after the large one.
  test::ZospTestPeer large([size](ZospServer& server, test::ZospTestPeer::Seen&) {
    std::string body(size, 'b');
    body.front() = '<';
    body.back() = '>';
    test::ZospTestPeer::Send(server, ZOSP_HEADER, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    test::ZospTestPeer::Send(server, ZOSP_BODY, body);
    test::ZospTestPeer::Send(server, ZOSP_BODY, "after");
    server.EndZospRequest();
  });
  WriteIni(Stanza("QUORVEL_SERVER=" + large.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  const Answer answer = FetchAnswer("big=1");
  // The length is asserted first, because taking the tail of a body that is too short would throw.
  // The 5 is the length of "after".
  ASSERT_EQ(answer.body.size(), size + 5);
  EXPECT_EQ(answer.body.front(), '<');
  EXPECT_EQ(answer.body.substr(size - 1), ">after");
  // Between the markers nothing but the filler may occur: from position 1 onward, the first other
  // character has to be the closing marker at size - 1.
  EXPECT_EQ(answer.body.find_first_not_of('b', 1), size - 1);
}

TEST_F(ClientApiTest, ChangedFileIsReadAgainWithinFiveSeconds) {
  test::ZospTestPeer first;
  test::ZospTestPeer second;
  WriteIni(Stanza("QUORVEL_SERVER=" + first.Entry()));
  ASSERT_TRUE(ZoClientInitEnvironment(false, nullptr, "web"));
  EXPECT_NE(Fetch("n=1").find("query n=1"), std::string::npos);
  ASSERT_TRUE(first.WaitFor(1));

  // The file is replaced while the environment stays open, with no clean-up or new set-up, so the
  // second peer can be reached only through the reload.
  WriteIni(Stanza("QUORVEL_SERVER=" + second.Entry()));
  // The reload thread looks every five seconds; two periods leave room for
  // a busy machine.
  const auto changed = std::chrono::steady_clock::now();
  // The loop ends as soon as the second peer has counted a request, so the full 11 seconds pass
  // only on failure. Requests sent before the reload may still go to the first peer, and their
  // answers are not checked.
  while (second.Count() == 0 && std::chrono::steady_clock::now() - changed < std::chrono::seconds(11)) {
    Fetch("n=2");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GT(second.Count(), 0u);
}

TEST_F(ClientApiTest, EveryThreadKeepsItsOwnErrorRecord) {
  ASSERT_TRUE(ZoClientInitEnvironment(true, nullptr, "web"));
  std::string pages[2];
  std::thread threads[2];
  // Each thread writes just its own element of pages, and the main thread reads them after both
  // joins, so no lock is needed.
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([i, &pages] {
      // Many rounds make the two threads overlap, so a record shared between them would let one
      // thread's error show up in the other's page.
      for (int k = 0; k < 200; ++k) {
        zo_hclient_t* client = ZoClientCreateConnection(0);
        zo_hrequest_t* request = ZoClientAllocRequest(client);
        if (i == 0) ZoClientSendRequest(client, request);  // not connected: 604
        else ZoClientConnectToServer(client, nullptr);     // invalid request: 602
        pages[i] = ZoClientGetErrorHtml(nullptr, i == 0 ? 604 : 602);
        ZoClientFreeRequest(client, request);
        ZoClientDestroyConnection(client);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The request was never connected, so address and port are empty and the sentence shows nothing
  // between its words but blanks. The 602 page of the other thread must not contain this sentence
  // at all.
  EXPECT_NE(pages[0].find("The request was sent to the Quorvel Server on IP  Port "), std::string::npos) << pages[0];
  EXPECT_EQ(pages[1].find("The request was sent"), std::string::npos) << pages[1];
}

}  // namespace
}  // namespace quorvel::net
