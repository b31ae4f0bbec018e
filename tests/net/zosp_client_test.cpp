/*
 * Tests the client end of ZOSP without a network: choosing and connecting to a server, sending a
 * request, and dispatching the messages that come back. ScriptedClient records each connection
 * attempt, lets chosen ones succeed and plays prepared messages as input. For requests, the bytes
 * it wrote are fed to a MemoryZospServer, which parses them, so client and server code check each
 * other. For replies, Message builds the input as well as the expected acknowledgements.
 * ConnectToZospServer has to come before SendZospRequest where cookies are checked, since the
 * choice of server decides the routing cookie. The rotation counter is shared between clients, so
 * tests that depend on it set it first.
 */
#include "net/zosp_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/memory_zosp.h"
#include "support/temp_dir.h"

namespace quorvel::net {
namespace {

using config_file::ConfigFile;

// Tests put 4 more digits before these for a server name, or 12 for an address and port, giving
// references of 28 or 36 digits.
const char kDigits[] = "0123456789abcdef0123ABCD";  // 24 hexadecimal digits

// A client over memory whose connections succeed only for chosen entries.
// Its input arrives one message per transport read at most, as from a
// server that waits for each acknowledgement before it sends on.
class ScriptedClient : public test::MemoryTransport<ZospClient> {
 public:
  ScriptedClient() = default;
  // The messages are kept here and not in the base class, whose own input stays empty.
  explicit ScriptedClient(std::vector<std::string> messages) : messages_(std::move(messages)) {}
  using ZospClient::connectToServer;

  size_t MessagesLeft() const { return messages_.size() - next_; }

  // Hands out at most the rest of one message, so a client that reads on before acknowledging
  // cannot see the next one in the same call. Once the list is used up it returns 0, as a closed
  // connection does.
  long readFromTransport(void* data, unsigned long length) override {
    if (next_ >= messages_.size()) return 0;
    std::string& message = messages_[next_];
    const size_t n = std::min<size_t>(length, message.size() - offset_);
    std::copy_n(message.data() + offset_, n, static_cast<char*>(data));
    offset_ += n;
    if (offset_ == message.size()) {
      ++next_;
      offset_ = 0;
    }
    return static_cast<long>(n);
  }

  // The attempt is recorded before its outcome is decided, so attempts also lists the dead entries
  // in the order they were tried. On success SetConnected tells the client which entry it is on,
  // though no socket is opened.
  bool connectToServer(const char* host, const char* port) override {
    const std::string target = std::string(host) + "," + port;
    attempts.push_back(target);
    if (alive.count(target) == 0) return false;
    SetConnected(host, port);
    return true;
  }

  std::vector<std::string> attempts;
  // Keys have the form host,port, without the server name even when the configured entry has one.
  std::set<std::string> alive;

 private:
  std::vector<std::string> messages_;
  size_t next_ = 0;
  // Bytes of messages_[next_] already handed out; goes back to 0 whenever next_ moves on.
  size_t offset_ = 0;
};

// Colons separate the servers in the string and commas the fields of one server. The stanza is
// called web like the third argument the tests pass to ConnectToZospServer, so QuorvelClient=web
// in a cookie does not tell which of the two it came from.
struct Stanza {
  ConfigFile::Stanza stanza{"web"};
  explicit Stanza(const char* servers) { stanza.addValue("QUORVEL_SERVER", servers); }
};

std::string Attribute(const test::MemoryZospServer& server, ZospReqParamID id) {
  const char* value = nullptr;
  int length = 0;
  if (!server.GetRequestParam(id, value, length)) return "<none>";
  return std::string(value, static_cast<size_t>(length));
}

// Sends the request and reads it back with the server's end.
std::unique_ptr<test::MemoryZospServer> SendAndRead(ScriptedClient& client, ZospRequest& request) {
  // Written returns the output since the client was made, so the request must be the first thing
  // this client sends.
  EXPECT_TRUE(client.SendZospRequest(&request));
  auto server = std::make_unique<test::MemoryZospServer>(client.Written());
  uint64_t fileTime = 0;
  EXPECT_TRUE(server->ReadZospRequest(fileTime));
  return server;
}

// Builds one complete message, with the return code before the text. A null pointer leaves that
// part out, whereas an empty string still writes a text of length 0.
std::string Message(unsigned type, const std::string* text, const bool* retcode = nullptr) {
  test::MemoryProtocol writer;
  writer.marshallHeader(type, kZospVersion);
  if (retcode != nullptr) writer.marshallRETCODE(*retcode);
  if (text != nullptr) writer.marshallText(text->data(), text->size());
  writer.marshallFooter();
  return writer.Written();
}

// One comma means host and port, two mean name, host and port; other counts give an entry with
// empty fields. The last case has a host of 40 characters, which is cut to 31.
TEST(ZospClientTest, ServerEntriesByCommaCount) {
  struct Case {
    const char* entry;
    const char* name;
    const char* host;
    const char* port;
  } cases[] = {
      {"127.0.0.1,18170", "", "127.0.0.1", "18170"},
      {"a1b2,10.0.0.1,18170", "a1b2", "10.0.0.1", "18170"},
      {"justhost", "", "", ""},
      {"a,b,c,d", "", "", ""},
      {"0123456789012345678901234567890123456789,1", "", "0123456789012345678901234567890", "1"},
  };
  for (const Case& c : cases) {
    const ZospClient::ServerEntry entry = ZospClient::ParseServerEntry(c.entry);
    EXPECT_EQ(entry.name, c.name) << c.entry;
    EXPECT_EQ(entry.host, c.host) << c.entry;
    EXPECT_EQ(entry.port, c.port) << c.entry;
  }
}

// With one server there is nothing to route, so the request carries the browser's cookie and the
// client name but no quorvel_cgiIP, and the value for the response cookie stays empty.
TEST(ZospClientTest, SingleEntryIsConnectedDirectlyWithoutRoutingCookie) {
  Stanza config("127.0.0.1,18170");
  ScriptedClient client;
  client.alive = {"127.0.0.1,18170"};
  ZospRequest request;
  request.SetPrivateParamAttribute(ZOSP_HTTP_COOKIE_INCOMING, "a=1");
  ASSERT_TRUE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
  EXPECT_EQ(client.attempts, std::vector<std::string>{"127.0.0.1,18170"});
  EXPECT_FALSE(client.IsRouting());
  const auto server = SendAndRead(client, request);
  EXPECT_EQ(Attribute(*server, ZOSP_HTTP_COOKIE), "a=1; QuorvelClient=web");
  EXPECT_EQ(request.GetPrivateParamValue(ZOSP_HTTP_COOKIE_PREPEND), "");
}

TEST(ZospClientTest, RotationIsSharedAndSkipsDeadEntries) {
  Stanza config("10.0.0.1,1:10.0.0.2,2");
  ZospClient::SetRotationCounter(0);
  ZospRequest request;
  std::vector<std::string> firsts;
  // Each round uses a new client, so the alternation can only come from the shared counter: starts
  // 0, 1 and 2 over two entries give the first, the second and the first again.
  for (int i = 0; i < 3; ++i) {
    ScriptedClient client;
    client.alive = {"10.0.0.1,1", "10.0.0.2,2"};
    ASSERT_TRUE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
    firsts.push_back(client.attempts.front());
  }
  EXPECT_EQ(firsts, (std::vector<std::string>{"10.0.0.1,1", "10.0.0.2,2", "10.0.0.1,1"}));

  ScriptedClient client;
  client.alive = {"10.0.0.1,1"};
  // Counter 1 starts at the second entry. It is dead, so the search wraps round to the first.
  ZospClient::SetRotationCounter(1);
  ASSERT_TRUE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
  EXPECT_EQ(client.attempts, (std::vector<std::string>{"10.0.0.2,2", "10.0.0.1,1"}));

  ScriptedClient none;
  EXPECT_FALSE(none.ConnectToZospServer(&request, &config.stanza, "web", true));
  EXPECT_EQ(none.attempts.size(), 2u);  // each entry once, also from a random start
}

TEST(ZospClientTest, UserReferenceWithServerNameKeepsTheUserOnItsServer) {
  Stanza config("a1b2,10.0.0.1,18170:c3d4,10.0.0.2,18170");
  ZospClient::SetRotationCounter(0);
  ScriptedClient client;
  client.alive = {"10.0.0.1,18170", "10.0.0.2,18170"};
  ZospRequest request;
  const std::string cookie = std::string("x=1; Quorvel_UserReference=c3d4") + kDigits;
  request.SetPrivateParamAttribute(ZOSP_HTTP_COOKIE_INCOMING, cookie.c_str());
  ASSERT_TRUE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
  EXPECT_EQ(client.attempts, std::vector<std::string>{"10.0.0.2,18170"});
  EXPECT_STREQ(client.GetServerId(), "c3d4");
  const auto server = SendAndRead(client, request);
  EXPECT_EQ(Attribute(*server, ZOSP_HTTP_COOKIE),
            std::string("x=1; Quorvel_UserReference=") + kDigits + "; QuorvelClient=web; quorvel_cgiIP=c3d4");
  EXPECT_EQ(request.GetPrivateParamValue(ZOSP_HTTP_COOKIE_PREPEND), "c3d4");
}

TEST(ZospClientTest, UserReferenceWithAddressConnectsToThatAddressFirst) {
  Stanza config("10.0.0.1,19042:10.0.0.2,19042");
  ZospClient::SetRotationCounter(0);
  ScriptedClient client;
  client.alive = {"10.0.0.1,19042", "10.0.0.2,19042"};
  ZospRequest request;
  const std::string query = std::string("a=b&_UserReference=0A0000024A62") + kDigits;
  request.SetParamAttribute(ZOSP_QUERY_STRING, query.c_str());
  ASSERT_TRUE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
  EXPECT_EQ(client.attempts, std::vector<std::string>{"10.0.0.2,19042"});
  const auto server = SendAndRead(client, request);
  EXPECT_EQ(Attribute(*server, ZOSP_QUERY_STRING), std::string("a=b&_UserReference=") + kDigits);
  EXPECT_EQ(Attribute(*server, ZOSP_HTTP_COOKIE), "QuorvelClient=web; quorvel_cgiIP=0A0000024A62");
}

// The reference asks for c3d4, which is dead, so the search goes on to the other entry. Although
// that one is named a1b2, the routing value is written in address form.
TEST(ZospClientTest, FailedAffinityFallsOverAndRoutesToTheServerThatAnswered) {
  Stanza config("a1b2,10.0.0.1,18170:c3d4,10.0.0.2,18170");
  ZospClient::SetRotationCounter(0);
  ScriptedClient client;
  client.alive = {"10.0.0.1,18170"};
  ZospRequest request;
  const std::string cookie = std::string("Quorvel_UserReference=c3d4") + kDigits;
  request.SetPrivateParamAttribute(ZOSP_HTTP_COOKIE_INCOMING, cookie.c_str());
  ASSERT_TRUE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
  EXPECT_EQ(client.attempts, (std::vector<std::string>{"10.0.0.2,18170", "10.0.0.1,18170"}));
  SendAndRead(client, request);
  // 10.0.0.1 and port 18170 (0x46FA), not the name of the server that failed.
  EXPECT_EQ(request.GetPrivateParamValue(ZOSP_HTTP_COOKIE_PREPEND), "0A00000146FA");
}

TEST(ZospClientTest, ForcedServerByQueryArgument) {
  Stanza config("a1b2,10.0.0.1,18170:c3d4,10.0.0.2,18170:e5f6,10.0.0.3,18170");
  config.stanza.addValue("FORCE_SERVER_ARG_NAME", "srv");
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {{"x=1&srv=c3d4", "10.0.0.2,18170"}, {"srv=zz", "10.0.0.3,18170"}};
  for (const Case& c : cases) {
    ScriptedClient client;
    ZospRequest request;
    request.SetParamAttribute(ZOSP_QUERY_STRING, c.query);
    EXPECT_FALSE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
    EXPECT_EQ(client.attempts, std::vector<std::string>{c.expected}) << c.query;  // one attempt only
    EXPECT_FALSE(client.IsRouting());
  }
  ScriptedClient client;
  client.alive = {"10.0.0.2,18170"};
  ZospRequest request;
  request.SetParamAttribute(ZOSP_QUERY_STRING, "srv=c3d4");
  ASSERT_TRUE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
  SendAndRead(client, request);
  // A forced connection leaves the routing value empty, so the choice holds for this request and
  // is not carried on by a cookie.
  EXPECT_EQ(request.GetPrivateParamValue(ZOSP_HTTP_COOKIE_PREPEND), "");
}

// What stands before the last 24 digits is dropped, 4 digits for a name or 12 for an address, if
// it is hexadecimal. The separator ends the value, so later arguments stay as they are, and each
// occurrence is handled, as the case with two references shows.
TEST(ZospClientTest, AdjustUserReferenceStripsServerPrefixes) {
  const std::string d = kDigits;
  struct Case {
    std::string text;
    char separator;
    std::string expected;
  } cases[] = {
      {"Quorvel_UserReference=c3d4" + d + "; b=2", ';', "Quorvel_UserReference=" + d + "; b=2"},
      {"a=1&_UserReference=0A0000024A62" + d, '&', "a=1&_UserReference=" + d},
      {"_UserReference=c3d4" + d + "&_UserReference=a1b2" + d, '&', "_UserReference=" + d + "&_UserReference=" + d},
      {"Quorvel_UserReference=" + d, ';', "Quorvel_UserReference=" + d},           // 24 digits: as it is
      {"Quorvel_UserReference=zzzz" + d, ';', "Quorvel_UserReference=zzzz" + d},   // no hex prefix
      {"nothing=here", '&', "nothing=here"},
  };
  for (const Case& c : cases) {
    ZoText text(c.text.c_str());
    ZospClient::AdjustUserReference(text, c.separator);
    EXPECT_EQ(std::string(text.GetTextEx()), c.expected) << c.text;
  }
}

TEST(ZospClientTest, SendCarriesFileTimeBodyAndAttributes) {
  test::TempDir dir;
  const std::string page = dir.file("p.zml");
  std::ofstream(page) << "x";
  // A fixed modification time makes the value that travels with the request predictable; the
  // client takes it from the file named in ZOSP_PATH_TRANSLATED.
  utimbuf times{1600000000, 1600000000};
  ASSERT_EQ(utime(page.c_str(), &times), 0);

  Stanza config("127.0.0.1,18170");
  ScriptedClient client;
  client.alive = {"127.0.0.1,18170"};
  ZospRequest request;
  request.SetParamAttribute(ZOSP_PATH_TRANSLATED, page.c_str());
  request.SetParamAttribute(ZOSP_REQUEST_METHOD, "POST");
  request.SetParamAttribute(ZOSP_CONTENT_TYPE, "Multipart/Form-Data");
  // The explicit length 4 keeps the zero byte and the three letters after it; without it the
  // literal would end at once. The body must arrive 4 bytes shorter, with c3d4 gone, and still
  // complete behind the zero byte.
  const std::string body = std::string("f=1&_UserReference=c3d4") + kDigits + std::string("\0bin", 4);
  request.SetPostArgs(reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
  ASSERT_TRUE(client.ConnectToZospServer(&request, &config.stanza, "web", false));
  ASSERT_TRUE(client.SendZospRequest(&request));

  test::MemoryZospServer server(client.Written());
  uint64_t fileTime = 0;
  ASSERT_TRUE(server.ReadZospRequest(fileTime));
  EXPECT_EQ(fileTime, 1600000000u);
  EXPECT_EQ(std::string(server.GetPostDataBuffer().GetData(), server.GetPostDataBuffer().GetDataSize()),
            std::string("f=1&_UserReference=") + kDigits + std::string("\0bin", 4));
  EXPECT_EQ(Attribute(server, ZOSP_PATH_TRANSLATED), page);
  EXPECT_EQ(Attribute(server, ZOSP_REQUEST_METHOD), "POST");
  EXPECT_EQ(server.GetAttributes().count(), 25u);
}

TEST(ZospClientTest, DispatchAcknowledgesBeforeTheCallbackAndStopsWhenAsked) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string body = std::string("<p>\0</p>", 8);
  const std::vector<std::string> input = {Message(ZOSP_HEADER, &head), Message(ZOSP_BODY, &body),
                                          Message(ZOSP_END, nullptr)};

  struct Seen {
    std::vector<unsigned> types;
    std::vector<std::string> texts;
    std::vector<size_t> writesAtCall;
    const ScriptedClient* client;
    unsigned stopAt = 0;
  };
  // The lambda captures nothing; its state comes back through the data pointer handed to
  // DispatchZospRequests. Its return value decides whether dispatching goes on.
  auto callback = [](ZospClient*, ZospRequest*, unsigned type, const char* text, unsigned length, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->types.push_back(type);
    seen->texts.emplace_back(text, length);
    seen->writesAtCall.push_back(seen->client->Writes().size());
    return type != seen->stopAt;
  };

  ScriptedClient client(input);
  Seen seen;
  seen.client = &client;
  ASSERT_TRUE(client.DispatchZospRequests(callback, nullptr, &seen, false));
  EXPECT_EQ(seen.types, (std::vector<unsigned>{6, 4, 7}));
  EXPECT_EQ(seen.texts, (std::vector<std::string>{head, body, ""}));
  // One write is out when the head is reported and two at the body, so each acknowledgement
  // precedes its callback. The count stays at 2 for the end message, which gets none.
  EXPECT_EQ(seen.writesAtCall, (std::vector<size_t>{1, 2, 2}));
  // An acknowledgement repeats the type of the message and carries a true return code and no text.
  const bool yes = true;
  EXPECT_EQ(client.Written(), Message(ZOSP_HEADER, nullptr, &yes) + Message(ZOSP_BODY, nullptr, &yes));

  ScriptedClient stopped(input);
  Seen stop;
  stop.client = &stopped;
  stop.stopAt = ZOSP_BODY;
  // Returning false for the body makes the whole dispatch fail, and the end message must stay
  // unread.
  EXPECT_FALSE(stopped.DispatchZospRequests(callback, nullptr, &stop, false));
  EXPECT_EQ(stop.types, (std::vector<unsigned>{6, 4}));
  EXPECT_EQ(stopped.MessagesLeft(), 1u);  // message 7 was never read

  std::string other = Message(ZOSP_END, nullptr);
  // The index is a fixed place in the header that marshallHeader writes, so it has to follow a
  // change of that layout.
  other[7] = '\xFE';  // another protocol version
  ScriptedClient wrongVersion({other});
  EXPECT_FALSE(wrongVersion.DispatchZospRequests(nullptr, nullptr, nullptr, false));
}

// Messages that came back to back are acknowledged in one write, before a
// read that waits for more (the server may wait for them) and before the
// end reaches the caller.
TEST(ZospClientTest, AcknowledgementsOfMessagesReadTogetherLeaveInOneWrite) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string body = "<p>hello</p>";
  const std::string headMessage = Message(ZOSP_HEADER, &head);
  const std::string bodyMessage = Message(ZOSP_BODY, &body);
  const std::string endMessage = Message(ZOSP_END, nullptr);
  const bool yes = true;
  const std::string acknowledgements = Message(ZOSP_HEADER, nullptr, &yes) + Message(ZOSP_BODY, nullptr, &yes);
  struct Case {
    std::vector<std::string> reads;
    std::vector<size_t> writesAtCall;
  };
  // An acknowledgement is held back while a further message is already buffered. In the second
  // case the head sees 0 writes because the body came with it, the body sees 1 because nothing is
  // left to read, and the end adds none. In the third case the body's acknowledgement waits until
  // just before the end is reported, giving 1, 1, 2.
  const Case cases[] = {
      {{headMessage + bodyMessage + endMessage}, {0, 0, 1}},
      {{headMessage + bodyMessage, endMessage}, {0, 1, 1}},
      {{headMessage, bodyMessage + endMessage}, {1, 1, 2}},
  };
  for (const Case& c : cases) {
    ScriptedClient client(c.reads);
    struct Seen {
      const ScriptedClient* client;
      std::vector<size_t> writesAtCall;
    } seen{&client, {}};
    auto callback = [](ZospClient*, ZospRequest*, unsigned, const char*, unsigned, void* data) {
      auto* s = static_cast<Seen*>(data);
      s->writesAtCall.push_back(s->client->Writes().size());
      return true;
    };
    ASSERT_TRUE(client.DispatchZospRequests(callback, nullptr, &seen, false));
    EXPECT_EQ(seen.writesAtCall, c.writesAtCall) << c.reads.size();
    // How the input was cut changes only the number of writes; the bytes sent are the same in each
    // case.
    EXPECT_EQ(client.Written(), acknowledgements) << c.reads.size();
  }
}

TEST(ZospClientTest, FileRequestsAreAnsweredOnlyForFilesBelowTheDocumentRoot) {
  test::TempDir dir;
  const std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0755);
  std::ofstream(root + "/sub/inc.txt") << "included";
  std::ofstream(root + "/empty.txt");
  std::ofstream(dir.file("outside.txt")) << "secret";
  // The link itself lies below the root but its target does not, so comparing the path as text
  // would accept it. The same holds for the path with two dots, which also begins with the root.
  symlink(dir.file("outside.txt").c_str(), (root + "/link.txt").c_str());

  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {root + "/sub/inc.txt", true},
      {root + "/sub", false},            // a directory
      {root + "/missing.txt", false},
      {root + "/empty.txt", false},
      {root + "/../outside.txt", false},  // above the root
      {root + "/link.txt", false},        // a link leading out of it
      {dir.file("outside.txt"), false},
  };
  for (const Case& c : cases) {
    // The end message lets the dispatch finish with success, so a refused file is seen to be an
    // ordinary answer and not a failure of the connection.
    ScriptedClient client({Message(ZOSP_FILE_REQUEST, &c.path), Message(ZOSP_END, nullptr)});
    client.SetDocumentRoot(root.c_str());
    std::string seenPath;
    auto callback = [](ZospClient*, ZospRequest*, unsigned type, const char* text, unsigned length, void* data) {
      if (type == ZOSP_FILE_REQUEST) *static_cast<std::string*>(data) = std::string(text, length);
      return true;
    };
    ASSERT_TRUE(client.DispatchZospRequests(callback, nullptr, &seenPath, false)) << c.path;
    EXPECT_EQ(seenPath, c.path);
    test::MemoryZospServer reply(client.Written());
    unsigned type = 0, version = 0;
    // Starting from the opposite of the expected value makes the check fail if unmarshallRETCODE
    // leaves the variable untouched.
    bool found = !c.found;
    ASSERT_TRUE(reply.unmarshallHeader(type, version));
    EXPECT_EQ(type, static_cast<unsigned>(ZOSP_FILE_REPLY));
    ASSERT_TRUE(reply.unmarshallRETCODE(found));
    EXPECT_EQ(found, c.found) << c.path;
    // Contents follow only a true return code; after a false one the footer comes next, so the
    // reads must follow the same order.
    if (found) {
      ZoData contents;
      ASSERT_TRUE(reply.unmarshallData(contents));
      EXPECT_EQ(std::string(contents.GetData(), contents.GetDataSize()), "included");
    }
    EXPECT_TRUE(reply.unmarshallFooter());
  }

  // Without a document root nothing is sent.
  const std::string path = root + "/sub/inc.txt";
  ScriptedClient client({Message(ZOSP_FILE_REQUEST, &path), Message(ZOSP_END, nullptr)});
  // The file exists, but no root was set, so the reply still goes out with a false return code and
  // no contents. The dispatch also works without a callback.
  ASSERT_TRUE(client.DispatchZospRequests(nullptr, nullptr, nullptr, false));
  const bool no = false;
  EXPECT_EQ(client.Written(), Message(ZOSP_FILE_REPLY, nullptr, &no));
}

// The result depends on the buffer already held, which is why 100000 is requested again before
// each later check. From that size, 0 gives exactly 32767, 10 gives the minimum of 5120 and 8000
// gives 8000, so 0 is not handled like a small size.
TEST(ZospClientTest, ScratchBufferSizes) {
  ScriptedClient client;
  EXPECT_GE(client.GetScratchBuffer(0).GetAllocatedSize(), 5120u);
  EXPECT_GE(client.GetScratchBuffer(20000).GetAllocatedSize(), 20000u);
  EXPECT_GE(client.GetScratchBuffer(100000).GetAllocatedSize(), 100000u);
  EXPECT_EQ(client.GetScratchBuffer(0).GetAllocatedSize(), 32767u);
  client.GetScratchBuffer(100000);
  EXPECT_EQ(client.GetScratchBuffer(10).GetAllocatedSize(), 5120u);
  client.GetScratchBuffer(100000);
  EXPECT_EQ(client.GetScratchBuffer(8000).GetAllocatedSize(), 8000u);
}

TEST(ZospClientTest, HandlesAreCheckedByTheirMark) {
  ScriptedClient client;
  ZospRequest* request = client.AllocZospRequest();
  // The cast makes the handle the address of the ZospClient part of the test object, and the same
  // address must come back.
  EXPECT_EQ(ZospClient::CastHandleToZospClient(static_cast<ZospClient*>(&client)), &client);
  EXPECT_EQ(ZospRequest::CastHandleToZospRequest(request), request);
  EXPECT_EQ(ZospClient::CastHandleToZospClient(nullptr), nullptr);
  // The two COUNT values are not valid ids: the setters must refuse them and the getter must
  // return null.
  EXPECT_FALSE(request->SetParamAttribute(ZOSP_REQ_PARAM_COUNT, "x"));
  EXPECT_FALSE(request->SetPrivateParamAttribute(ZOSP_PRIVATE_PARAM_COUNT, "x"));
  EXPECT_EQ(request->GetParamAttribute(ZOSP_REQ_PARAM_COUNT), nullptr);
  // A request from AllocZospRequest goes back to the client that made it, and freeing null is
  // allowed.
  client.FreeZospRequest(request);
  client.FreeZospRequest(nullptr);
}

}  // namespace
}  // namespace quorvel::net
