#include "codec/encode_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace codec {
namespace {

std::string Bytes(const ZoText& text) { return std::string(text.GetTextEx(), text.GetSize()); }

std::string Encoded(int kind, const std::string& in) {
  ZoText text;
  text.SetEqualTo(in.data(), in.size(), 0);
  EncodeDecode(&text).Encode(kind);
  return Bytes(text);
}

std::string Decoded(int kind, const std::string& in) {
  ZoText text;
  text.SetEqualTo(in.data(), in.size(), 0);
  EncodeDecode(&text).Decode(kind);
  return Bytes(text);
}

std::string Applied(int code, const std::string& in) {
  ZoText text(in.c_str());
  EncodeDecode codec;
  codec.SetText(&text);
  codec.ApplyEncoding(code);
  return Bytes(text);
}

// Reads the text of a run of CDATA sections as an XML reader would.
std::string ReadCdata(const std::string& xml) {
  std::string text;
  size_t at = 0;
  while (at < xml.size()) {
    EXPECT_EQ(xml.compare(at, 9, "<![CDATA["), 0) << xml;
    const size_t end = xml.find("]]>", at + 9);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated section in " << xml;
      break;
    }
    text += xml.substr(at + 9, end - at - 9);
    at = end + 3;
  }
  return text;
}

TEST(EncodeDecode, EncodeKinds) {
  const struct {
    int kind;
    std::string in;
    std::string out;
  } kCases[] = {
      {0, "a b&c", "a%20b%26c"},
      {1, "Az09-_.~\xE9", "Az09%2D%5F%2E%7E%E9"},
      {0, std::string("a\0b", 3), "a%00b"},
      {2, "caf\xE9 \x80", "caf&#233; &#128;"},
      {2, "plain <ascii>", "plain <ascii>"},
      {3, "<b>", "<b>"},
      {4, "<b>&", "&lt;b&gt;&amp;"},
      {4, "\"it's\"", "&quot;it's&quot;"},
      {10, "<a href='x'>\"&\"</a>", "&lt;a href=&apos;x&apos;&gt;&quot;&amp;&quot;&lt;/a&gt;"},
      {5, "a\r\nb\rc\nd", "a<br />b<br />c<br />d"},
      {5, "\n\r", "<br /><br />"},
      {6, "a\\b\r\n\t'\"", "a\\\\b\\r\\n\\t\\'\\\""},
      {7, "O'Neil", "O''Neil"},
      {7, "''", "''''"},
      {8, "<b>", "<b>"},
      {9, "x", "<![CDATA[x]]>"},
      {11, "a\\b/c\"d\r\n\t", "a\\\\b\\/c\\\"d\\r\\n\\t"},
      {11, "\x01\x08\x0c\x1f\x7f'", "\\u0001\\u0008\\u000C\\u001F\x7f'"},
      {11, std::string("a\0b", 3), "a\\u0000b"},
      {12, "<b>", "<b>"},
      {-1, "<b>", "<b>"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Encoded(c.kind, c.in), c.out) << "kind " << c.kind << ": " << c.in;
}

TEST(EncodeDecode, JsonOutputHasNoRawControlCharacter) {
  std::string all;
  for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
  const std::string json = Encoded(EncodeDecode::kJson, all);
  for (unsigned char c : json) EXPECT_GE(c, 0x20) << "raw control character " << int(c);
}

TEST(EncodeDecode, CdataReadsBackUnchanged) {
  for (const std::string in : {"x]]>y", "]]>", "]]]]>>", "a]]>b]]>c", "]]", "<![CDATA[ x ]]>"}) {
    const std::string xml = Encoded(EncodeDecode::kCdata, in);
    EXPECT_EQ(ReadCdata(xml), in) << xml;
  }
}

TEST(EncodeDecode, DecodeKinds) {
  const struct {
    int kind;
    std::string in;
    std::string out;
  } kCases[] = {
      {0, "a+b%41%zzc%4", "a bAc%4"},
      {1, "%e9%C3%a9", "\xE9\xC3\xA9"},
      {0, "%2541", "%41"},  // a decoded byte is never decoded again
      {0, "%zz%41", "A"},    // the bad escape goes, what follows is read afresh
      {0, "%", "%"},
      {0, "%4", "%4"},
      {0, "ab%", "ab%"},
      {0, "%%41", "1"},
      {4, "&amp;lt;", "&lt;"},
      {4, "&quot;&lt;&gt;&amp;&apos;&#233;", "\"<>&&apos;&#233;"},
      {5, "<br />", "<br />"},
      {-1, "%41", "%41"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Decoded(c.kind, c.in), c.out) << "kind " << c.kind << ": " << c.in;
}

TEST(EncodeDecode, UrlRoundTripsEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Decoded(0, Encoded(0, all)), all);
}

TEST(EncodeDecode, ApplyEncodingCodes) {
  const struct {
    int code;
    const char* in;
    const char* out;
  } kCases[] = {
      {0, "<b>\n", "<b>\n"},          {1, "<b>", "&lt;b&gt;"},     {2, "a\nb", "a<br />b"},
      {3, "<b>\n", "&lt;b&gt;<br />"}, {4, "<b>", "&lt;b&gt;"},     {5, "<b>", "&lt;b&gt;"},
      {6, "a b", "a%20b"},            {7, "it's", "it\\'s"},       {8, "it's", "it''s"},
      {9, "]]>", "<![CDATA[]]]]><![CDATA[>]]>"},                  {10, "&lt;b&gt;", "<b>"},
      {11, "\"/\"", "\\\"\\/\\\""},     {12, "<b>", "&lt;b&gt;"},    {-5, "&", "&amp;"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Applied(c.code, c.in), c.out) << "code " << c.code;
}

TEST(EncodeDecode, EmptyAndUnboundTextsAreLeftAlone) {
  EncodeDecode unbound;
  unbound.Encode(EncodeDecode::kHtml);
  unbound.Decode(EncodeDecode::kUrl);
  unbound.ApplyEncoding(kEncodingCdata);

  ZoText empty;
  EncodeDecode codec(&empty);
  codec.Encode(EncodeDecode::kCdata);
  codec.ApplyEncoding(kEncodingCdata);
  codec.Decode(EncodeDecode::kUrl);
  EXPECT_EQ(empty.GetDataSize(), 0u);

  // One object serves one text after another.
  ZoText a("<"), b(">");
  codec.SetText(&a);
  codec.Encode(EncodeDecode::kHtml);
  codec.SetText(&b);
  codec.Encode(EncodeDecode::kHtml);
  EXPECT_EQ(Bytes(a), "&lt;");
  EXPECT_EQ(Bytes(b), "&gt;");
}

}  // namespace
}  // namespace codec
}  // namespace quorvel
