// The texts of composed mail: encoded subjects, the Date value, boundaries
// and text bodies (line ends, wrapping, quoted-printable).
#include "zaf/actions/service/email_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

namespace quorvel::zaf::actions {
namespace {

// Copies by length, not up to the first zero byte, so a stray zero in the produced text fails a
// comparison instead of hiding the rest.
std::string Str(const ZoText& t) { return std::string(t.GetTextEx(), t.GetSize()); }

// The body goes in through c_str(), so a case cannot hold a zero byte. With sevenBit false the
// text comes out as quoted-printable.
std::string Body(const std::string& body, bool sevenBit, long wrap) {
  ZoText out;
  MakeBodyText(ZoText(body.c_str()), sevenBit, wrap, out);
  return Str(out);
}

TEST(MailText, BodiesAndWrapping) {
  struct Case {
    const char* body;
    bool sevenBit;
    long wrap;
    const char* expected;
  };
  // The wrap rows show both kinds of break. At 10, "aaaa bbbb" takes 9 characters and the space
  // after it is dropped; at 5, a word without spaces is cut into 5, 5 and 2.
  const Case cases[] = {
      {"line1\nline2", true, 0, "line1\r\nline2"},
      {"a\r\nb\rc\nd", true, 0, "a\r\nb\r\nc\r\nd"},
      {"aaaa bbbb cccc", true, 10, "aaaa bbbb\r\ncccc"},
      {"abcdefghijkl", true, 5, "abcde\r\nfghij\r\nkl"},
      {"trailing   \nx\t", true, 0, "trailing\r\nx"},
      // A line-start dot goes into the message as written: the SMTP
      // session makes it transparent on the wire.
      {".x", true, 0, ".x"},
      {"caf\xE9 = 1\n", false, 0, "caf=E9 =3D 1=0D=0A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.body, c.sevenBit, c.wrap), c.expected) << c.body;

  const std::string long80(80, 'x');
  EXPECT_EQ(Body(long80, true, 0), std::string(72, 'x') + "\r\n" + std::string(8, 'x')) << "0 wraps at 72";
  // A wrap of 5000 is capped: the first 1000 characters of output are 998 letters and the CR LF.
  const std::string words = std::string(1000, 'y') + " z";
  EXPECT_EQ(Body(words, true, 5000).substr(0, 1000), std::string(998, 'y') + "\r\n") << "at most 998";
}

TEST(MailText, EncodedSubjects) {
  ZoText out;
  EncodeHeaderWord(ZoText("Plain subject"), ZoText("iso-8859-1"), out);
  EXPECT_EQ(Str(out), "Plain subject");
  // The literal is split before the e because a hex escape takes in all hex digits that follow it.
  EncodeHeaderWord(ZoText("Gr\xC3\xBC\xC3\x9F" "e"), ZoText(), out);
  EXPECT_EQ(Str(out), "=?utf-8?B?R3LDvMOfZQ==?=");
  // The byte E9 does not exist in us-ascii, so the word is labelled iso-8859-1 instead.
  EncodeHeaderWord(ZoText("caf\xE9"), ZoText("us-ascii"), out);
  EXPECT_EQ(Str(out), "=?iso-8859-1?B?Y2Fm6Q==?=");
  EncodeHeaderWord(ZoText("caf\xE9"), ZoText("windows-1252"), out);
  EXPECT_EQ(Str(out), "=?windows-1252?B?Y2Fm6Q==?=");

  // A long text becomes several words on folded lines, each at most 75
  // characters, no character split between two words.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xE2\x82\xAC";  // euro signs, 3 bytes each
  EncodeHeaderWord(ZoText(text.c_str()), ZoText(), out);
  const std::string encoded = Str(out);
  size_t start = 0;
  int words = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find("\r\n ", start);
    if (end == std::string::npos) end = encoded.size();
    const std::string word = encoded.substr(start, end - start);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?utf-8?B?", 0), 0u) << word;
    ++words;
    // Skips the CR LF and the space that starts a folded line. After the last word this passes the
    // end and stops the loop.
    start = end + 3;
  }
  // 120 bytes make 160 base64 characters, too many for one word of 75.
  EXPECT_GT(words, 1);
}

TEST(MailText, DateInEnglishWithOffset) {
  const char* before = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer; afterwards that pointer is just
  // compared with null.
  const std::string saved = before != nullptr ? before : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  ZoText date;
  FormatMailDate(static_cast<std::time_t>(1767225600), date);  // 2026-01-01 00:00:00 UTC
  EXPECT_EQ(Str(date), "Thu, 01 Jan 2026 01:00:00 +0100");
  FormatMailDate(static_cast<std::time_t>(1782864000), date);  // 2026-07-01 00:00:00 UTC
  EXPECT_EQ(Str(date), "Wed, 01 Jul 2026 02:00:00 +0200");
  setenv("TZ", "America/New_York", 1);
  tzset();
  FormatMailDate(static_cast<std::time_t>(1767225600), date);
  EXPECT_EQ(Str(date), "Wed, 31 Dec 2025 19:00:00 -0500");
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(MailText, BoundariesAreRandom) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    ZoText boundary;
    MakeBoundary(boundary);
    EXPECT_NE(Str(boundary).find("=_"), std::string::npos);
    seen.insert(Str(boundary));
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quorvel::zaf::actions
