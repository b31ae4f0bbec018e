/*
 * Takes a RequestBody through its order of calls: Expect announces a length, Room hands out space
 * for a piece, Commit counts the bytes put there, and Finish completes the body, which is then
 * read back from the request's post arguments. Going over the limit makes Expect or Room refuse
 * and turns TooLarge on. The limit parser and the rule for credential fields are plain functions,
 * checked with lists of inputs.
 */
#include "connector/common/request_body.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/client_api.h"
#include "net/zosp_request.h"

namespace quorvel::connector {
namespace {

TEST(RequestBody, PiecesAreKeptWhileTheBufferGrowsUpToTheLimit) {
  net::ClientHandles handles;
  handles.client = net::ZoClientCreateConnection(0);
  handles.request = net::ZoClientAllocRequest(handles.client);
  RequestBody body(handles.request, 40000);
  ASSERT_TRUE(body.Expect(RequestBody::kFirstChunkedBuffer));
  std::string sent;
  // 39 pieces of 1000 bytes make 39000, which leaves exactly 1000 below the limit of 40000. Each
  // piece takes a fresh pointer from Room; none is kept while the buffer grows.
  for (int i = 0; i < 39; ++i) {
    const std::string piece(1000, static_cast<char>('a' + i % 26));
    char* room = body.Room(piece.size());
    ASSERT_NE(room, nullptr) << i;
    std::memcpy(room, piece.data(), piece.size());
    body.Commit(piece.size());
    sent += piece;
  }
  // Exactly at the limit, then one byte more is refused.
  ASSERT_NE(body.Room(1000), nullptr);
  body.Commit(1000);
  // Nothing was written into the last 1000 bytes before Commit, and the comparison below expects
  // zeros there.
  sent += std::string(1000, '\0');
  EXPECT_FALSE(body.TooLarge());
  EXPECT_EQ(body.Room(1), nullptr);
  EXPECT_TRUE(body.TooLarge());
  ASSERT_TRUE(body.Finish());
  const ZoData& data = net::ZospRequest::CastHandleToZospRequest(handles.request)->GetPostArgs();
  ASSERT_EQ(data.GetDataSize(), sent.size());
  EXPECT_EQ(std::memcmp(data.GetData(), sent.data(), sent.size()), 0);
}

TEST(RequestBody, DeclaredLengthsBeyondTheLimitAreRefusedAtOnce) {
  net::ClientHandles handles;
  handles.client = net::ZoClientCreateConnection(0);
  handles.request = net::ZoClientAllocRequest(handles.client);
  RequestBody body(handles.request, 100);
  EXPECT_TRUE(body.Expect(100));
  EXPECT_FALSE(body.Expect(101));
  EXPECT_TRUE(body.TooLarge());

  // No body: nothing is allocated and the size is 0.
  RequestBody empty(handles.request, 100);
  EXPECT_TRUE(empty.Expect(0));
  EXPECT_TRUE(empty.Finish());
  EXPECT_EQ(empty.Size(), 0u);
}

TEST(RequestBody, LimitsAreParsed) {
  uint64_t limit = 7;
  EXPECT_TRUE(ParseBodyLimit("1", limit));
  EXPECT_EQ(limit, 1u);
  EXPECT_TRUE(ParseBodyLimit("4294967294", limit));
  EXPECT_EQ(limit, 4294967294u);
  for (const char* bad : {"", "0", "-1", "12k", " 5", "4294967295", "99999999999999999999999"}) {
    // Reset on each turn, so that a 7 afterwards shows that the refused text did not touch the
    // limit.
    limit = 7;
    EXPECT_FALSE(ParseBodyLimit(bad, limit)) << bad;
    EXPECT_EQ(limit, 7u) << bad;
  }
  EXPECT_FALSE(ParseBodyLimit(nullptr, limit));
}

// Credentials are recognised as field names and as HTTP_ variables with underscores, in upper or
// lower case. A null or empty name does not go even with forwarding on.
TEST(RequestFields, CredentialFieldsGoOnlyWhenForwarded) {
  struct Case {
    const char* name;
    bool forward;
    bool goes;
  } cases[] = {
      {"X-Custom", false, true},          {"authorization", false, false},
      {"Proxy-Authorization", false, false}, {"HTTP_AUTHORIZATION", false, false},
      {"http_proxy_authorization", false, false}, {"HTTP_USER_AGENT", false, true},
      {"Authorization", true, true},      {"HTTP_AUTHORIZATION", true, true},
      {"", true, false},                  {nullptr, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net::ForwardsRequestField(c.name, c.forward), c.goes) << (c.name ? c.name : "null") << " " << c.forward;
  }
}

}  // namespace
}  // namespace quorvel::connector
