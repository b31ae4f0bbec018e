/*
 * Exercises both directions of the wire format through an in-memory end that hands out scripted
 * input and records the bytes of each transport write. Marshalling tests fill the buffer, let the
 * footer or an explicit flush push it out, then compare bytes or write sizes. Unmarshalling tests
 * feed golden or hand-made bytes, sometimes in tiny chunks, and read in wire order: header,
 * fields, footer. The others pin down failure: a broken frame, a short write or an oversized field
 * makes the call return false and clears the valid flag, and neither direction may start while the
 * other has bytes pending.
 */
#include "net/zosp_protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "net/memory_zosp.h"
#include "net/zosp_golden.h"

namespace quorvel::net {
namespace {

using test::Bytes;
using test::MemoryProtocol;

// Reduces recorded writes to their lengths, so that a test can check where the transport calls
// split without comparing payloads.
std::vector<size_t> Sizes(const std::vector<std::string>& writes) {
  std::vector<size_t> sizes;
  for (const std::string& w : writes) sizes.push_back(w.size());
  return sizes;
}

TEST(ZospProtocolTest, RequestMarshalledFromFieldsMatchesTheGoldenBytes) {
  const std::map<int, const char*> values = {
      {ZOSP_QUERY_STRING, "x=1"},         {ZOSP_PATH_INFO, "/app/p.zml"},
      {ZOSP_PATH_TRANSLATED, "/web/app/p.zml"}, {ZOSP_REQUEST_METHOD, "POST"},
      {ZOSP_REMOTE_PASSWD, "secret"},     {ZOSP_HTTP_COOKIE, "a=1; QuorvelClient=web1"},
  };
  MemoryProtocol end;
  ASSERT_TRUE(end.marshallHeader(ZOSP_REQUEST, kZospVersion));
  ASSERT_TRUE(end.marshallULONG(0x5F5E1000u));
  ZoData body;
  body.SetEqualTo("a=1", 3);
  ASSERT_TRUE(end.marshallData(body));
  // Walking the table, not the map, sends all 25 names in id order. A name without a value still
  // goes out, with a zero length, because the reader expects the full number of attributes.
  for (const ZospParamDesc& desc : ZospReqParamDescs) {
    const auto it = values.find(desc.id);
    ASSERT_TRUE(end.marshallAttribute(collect::Attribute(desc.name, it != values.end() ? it->second : "")));
  }
  ASSERT_TRUE(end.marshallFooter());
  ASSERT_EQ(end.Writes().size(), 1u);  // small fields leave in one transport call
  EXPECT_EQ(end.Written(), test::GoldenRequest());
}

// The tables are indexed directly by enum value, as the two name checks do, so an entry inserted
// out of place would pair an id with another attribute's name.
TEST(ZospProtocolTest, ParameterTablesAreInIdOrder) {
  for (int i = 0; i < ZOSP_REQ_PARAM_COUNT; ++i) EXPECT_EQ(ZospReqParamDescs[i].id, i);
  EXPECT_STREQ(ZospReqParamDescs[ZOSP_FULLHEADER].name, "FULLHEADER");
  EXPECT_STREQ(ZospPrivateParamDescs[ZOSP_HTTP_COOKIE_PREPEND].name, "HTTP_COOKIE_PREPEND");
}

TEST(ZospProtocolTest, EmptyTextIsFourZeroBytes) {
  MemoryProtocol writer;
  ASSERT_TRUE(writer.marshallText(ZoText()));
  ASSERT_TRUE(writer.flushBuffer());
  EXPECT_EQ(writer.Written(), Bytes("\x00\x00\x00\x00"));

  MemoryProtocol reader(writer.Written());
  // The old content shows that a zero length empties the target instead of leaving it untouched.
  ZoText text = "old";
  ASSERT_TRUE(reader.unmarshallText(text));
  EXPECT_EQ(text.GetSize(), 0u);
}

TEST(ZospProtocolTest, LargeFieldsBypassTheBufferInWholeBlocks) {
  struct Case {
    size_t size;
    std::vector<size_t> calls;
  };
  // Header and length (16 bytes) go first; a 4096-byte field then fills the
  // buffer and the footer follows alone; 10000 bytes leave as one direct
  // write of two whole blocks and a last piece of 1808 that travels with the
  // footer.
  const Case cases[] = {
      {4096, {16, 4096, 4}},
      {10000, {16, 8192, 1812}},
      {20000, {16, 16384, 3620}},
      {4076, {4096}},
      {4080, {4096, 4}},
      {4081, {16, 4085}},
  };
  // The last three cases sit on the edge of the 4096-byte buffer. 16 + 4076 + 4 is exactly 4096,
  // so the whole message leaves at once. With 4080 the buffer is full before the footer, which
  // goes alone. With 4081 the field no longer fits behind the first 16 bytes, so these are sent
  // ahead and the field shares the next write with the footer: 4081 + 4 = 4085.
  for (const Case& c : cases) {
    MemoryProtocol end;
    const std::string payload(c.size, 'z');
    ASSERT_TRUE(end.marshallHeader(ZOSP_BODY, kZospVersion));
    ASSERT_TRUE(end.marshallText(payload.data(), payload.size()));
    ASSERT_TRUE(end.marshallFooter());
    EXPECT_EQ(Sizes(end.Writes()), c.calls) << c.size;
    EXPECT_EQ(end.Written().size(), 16 + c.size + 4);
    EXPECT_EQ(end.GetTotalWritten(), 16 + c.size + 4);

    // Reads of at most 1000 bytes make every payload here straddle several transport calls.
    MemoryProtocol reader(end.Written(), 1000);
    unsigned type = 0;
    unsigned version = 0;
    ZoText text;
    ASSERT_TRUE(reader.unmarshallHeader(type, version));
    ASSERT_TRUE(reader.unmarshallText(text));
    ASSERT_TRUE(reader.unmarshallFooter());
    EXPECT_EQ(text.GetSize(), c.size);
    EXPECT_EQ(reader.Unread(), 0u);
  }
}

TEST(ZospProtocolTest, MessagesWrittenInARowLeaveOneByOne) {
  MemoryProtocol end;
  // The footer flushes, so the next header starts in an empty buffer; otherwise the three 16-byte
  // messages could share one write.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(end.marshallHeader(ZOSP_END, kZospVersion));
    ASSERT_TRUE(end.marshallFooter());
  }
  ASSERT_EQ(end.Writes().size(), 3u);
  for (const std::string& w : end.Writes()) EXPECT_EQ(w, test::GoldenEnd());
}

TEST(ZospProtocolTest, FieldsSpanTransportReads) {
  // With one byte per read, even a 4-byte length has to be gathered over four calls. The total
  // comes to 12 + 4 + 9 + 4 = 29 bytes.
  MemoryProtocol reader(test::GoldenBody(), 1);
  unsigned type = 0;
  unsigned version = 0;
  ZoText text;
  ASSERT_TRUE(reader.unmarshallHeader(type, version));
  EXPECT_EQ(type, static_cast<unsigned>(ZOSP_BODY));
  EXPECT_EQ(version, kZospVersion);
  ASSERT_TRUE(reader.unmarshallText(text));
  EXPECT_STREQ(text.GetTextEx(), "<p>hi</p>");
  ASSERT_TRUE(reader.unmarshallFooter());
  EXPECT_EQ(reader.GetTotalRead(), test::GoldenBody().size());
  EXPECT_TRUE(reader.IsValid());
}

TEST(ZospProtocolTest, WrongMagicOrFooterClearsTheValidFlag) {
  unsigned type = 0;
  unsigned version = 0;
  MemoryProtocol badMagic(Bytes("ZOSQ" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x07" "END!"));
  EXPECT_FALSE(badMagic.unmarshallHeader(type, version));
  EXPECT_FALSE(badMagic.IsValid());

  // A bad footer shows only at the end, so whatever was read before it has already been accepted
  // when the flag turns false.
  MemoryProtocol badFooter(Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x07" "END?"));
  ASSERT_TRUE(badFooter.unmarshallHeader(type, version));
  EXPECT_TRUE(badFooter.IsValid());
  EXPECT_FALSE(badFooter.unmarshallFooter());
  EXPECT_FALSE(badFooter.IsValid());
}

TEST(ZospProtocolTest, AnyNonZeroRetcodeReadsTrue) {
  // 2 would read false if compared with 1, and 0x80000000 if only its low byte were tested.
  // Writing is stricter: true goes out as exactly 1.
  MemoryProtocol reader(Bytes("\x00\x00\x00\x02" "\x00\x00\x00\x00" "\x80\x00\x00\x00"));
  bool value = false;
  ASSERT_TRUE(reader.unmarshallRETCODE(value));
  EXPECT_TRUE(value);
  ASSERT_TRUE(reader.unmarshallRETCODE(value));
  EXPECT_FALSE(value);
  ASSERT_TRUE(reader.unmarshallRETCODE(value));
  EXPECT_TRUE(value);

  MemoryProtocol writer;
  ASSERT_TRUE(writer.marshallRETCODE(true));
  ASSERT_TRUE(writer.marshallRETCODE(false));
  ASSERT_TRUE(writer.flushBuffer());
  EXPECT_EQ(writer.Written(), Bytes("\x00\x00\x00\x01" "\x00\x00\x00\x00"));
}

TEST(ZospProtocolTest, WritingWhileReceivedBytesAreUnreadFails) {
  MemoryProtocol end(test::GoldenBody());
  unsigned type = 0;
  unsigned version = 0;
  ASSERT_TRUE(end.unmarshallHeader(type, version));
  EXPECT_FALSE(end.writeBuffer("x", 1));
  ZoText text;
  ASSERT_TRUE(end.unmarshallText(text));
  ASSERT_TRUE(end.unmarshallFooter());
  EXPECT_TRUE(end.writeBuffer("x", 1));  // everything consumed: writing may start
}

TEST(ZospProtocolTest, ReadingWhileUnsentBytesAreBufferedFails) {
  MemoryProtocol end(test::GoldenEnd());
  ASSERT_TRUE(end.marshallULONG(1));
  unsigned value = 0;
  // The four buffered bytes have not reached the peer, so waiting for its answer now could wait
  // forever. After the flush the read takes the magic "ZOSP" as a number, so only its success
  // matters.
  EXPECT_FALSE(end.unmarshallULONG(value));
  ASSERT_TRUE(end.flushBuffer());
  EXPECT_TRUE(end.unmarshallULONG(value));
}

TEST(ZospProtocolTest, ShortTransportWriteClearsTheValidFlag) {
  MemoryProtocol end;
  end.LimitWrites(10);
  // The 12 header bytes only enter the buffer, so this succeeds despite the limit of 10; the
  // failure surfaces when the footer sends all 16.
  ASSERT_TRUE(end.marshallHeader(ZOSP_END, kZospVersion));
  EXPECT_FALSE(end.marshallFooter());
  EXPECT_FALSE(end.IsValid());
}

TEST(ZospProtocolTest, PeerThatClosesEndsTheRead) {
  MemoryProtocol end(Bytes("ZOSP" "\xFF\xFD"));
  unsigned type = 0;
  unsigned version = 0;
  EXPECT_FALSE(end.unmarshallHeader(type, version));
}

TEST(ZospProtocolTest, LengthsOverTheLimitsFailBeforeAnythingIsRead) {
  ZospLimits limits;
  limits.field = 100;
  // A header and two 60-byte fields with their lengths, 140 bytes in all.
  limits.message = 12 + 4 + 60 + 4 + 60;
  {
    // A field claiming 4 GiB: refused at its length, its bytes never asked for.
    MemoryProtocol end(Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x04" "\xFF\xFF\xFF\xF0"), 4096);
    end.SetLimits(limits);
    unsigned type = 0;
    unsigned version = 0;
    ZoText text;
    ASSERT_TRUE(end.unmarshallHeader(type, version));
    EXPECT_FALSE(end.unmarshallText(text));
    EXPECT_TRUE(end.ExceededLimit());
    EXPECT_FALSE(end.IsValid());
    // One call delivered the 16 bytes present; a second would mean that the payload had been asked
    // for.
    EXPECT_EQ(end.ReadCalls(), 1u);
    EXPECT_EQ(text.GetAllocatedSize(), 0u);
  }
  {
    // Two fields each within the field limit that together pass the message limit.
    std::string message = Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x04" "\x00\x00\x00\x3C");
    // 61 bytes are well under the field limit of 100 but bring the message to 141.
    message += std::string(60, 'a') + Bytes("\x00\x00\x00\x3D") + std::string(61, 'b');
    MemoryProtocol end(message);
    end.SetLimits(limits);
    unsigned type = 0;
    unsigned version = 0;
    ZoData data;
    ASSERT_TRUE(end.unmarshallHeader(type, version));
    ASSERT_TRUE(end.unmarshallData(data));
    EXPECT_EQ(data.GetDataSize(), 60u);
    EXPECT_FALSE(end.unmarshallData(data));
    EXPECT_TRUE(end.ExceededLimit());
  }
  {
    // The message limit counts from each header, not from the connection's start.
    std::string twice;
    // Each message takes 12 + 4 + 60 = 76 bytes; a counter that ran on would reach 152 and refuse
    // the second one.
    for (int i = 0; i < 2; ++i) {
      twice += Bytes("ZOSP" "\xFF\xFD\xFF\xFD" "\x00\x00\x00\x04" "\x00\x00\x00\x3C") + std::string(60, 'c');
    }
    MemoryProtocol end(twice);
    end.SetLimits(limits);
    for (int i = 0; i < 2; ++i) {
      unsigned type = 0;
      unsigned version = 0;
      ZoText text;
      ASSERT_TRUE(end.unmarshallHeader(type, version));
      ASSERT_TRUE(end.unmarshallText(text)) << i;
    }
    EXPECT_FALSE(end.ExceededLimit());
  }
}

TEST(ZospProtocolTest, LimitsFromSettingsKeepTheirDefaultsForBadValues) {
  struct Case {
    const char* field;
    const char* message;
    uint32_t expectedField;
    uint64_t expectedMessage;
  };
  // Zero, a sign, a leading space or a trailing letter rejects the whole value. 4294967296 is one
  // more than 32 bits hold, so the field limit falls back, while the 64-bit message limit accepts
  // 8589934592 beside it: the two settings are judged separately.
  const Case cases[] = {
      {"1048576", "2097152", 1048576u, 2097152u},
      {"", nullptr, ZospLimits::kDefaultField, ZospLimits::kDefaultMessage},
      {"0", "-5", ZospLimits::kDefaultField, ZospLimits::kDefaultMessage},
      {"12k", " 7", ZospLimits::kDefaultField, ZospLimits::kDefaultMessage},
      {"4294967296", "8589934592", ZospLimits::kDefaultField, 8589934592u},
  };
  for (const Case& c : cases) {
    const ZospLimits limits = ZospLimits::FromSettings(c.field, c.message);
    EXPECT_EQ(limits.field, c.expectedField) << c.field;
    EXPECT_EQ(limits.message, c.expectedMessage) << c.field;
  }
}

}  // namespace
}  // namespace quorvel::net
