/*
 * Checks a text that lives in a fixed array, where the template argument counts the terminator:
 * ZoTextLocal<31> holds 30 characters. What happens on overflow depends on the source: a
 * zero-terminated string is cut, a ZoText that is too large leaves the target empty, and an append
 * that does not fit changes nothing.
 */
#include "string/zo_text_local.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// k30 just fits an array of 31, k31 is one character too long, and k40 is well past it.
const std::string k40(40, 'a');
const std::string k31(31, 'b');
const std::string k30(30, 'c');

TEST(ZoTextLocal, ZeroTerminatedStringsAreCut) {
  ZoTextLocal<31> t(k40.c_str());
  EXPECT_EQ(t.GetSize(), 30u);
  EXPECT_EQ(std::string(t.GetTextEx()), k40.substr(0, 30));
  EXPECT_EQ(t.GetDataSize(), 31u);
  EXPECT_TRUE(t.IsCallerOwned());

  t = "short";
  EXPECT_STREQ(t.GetTextEx(), "short");
  t = k40.c_str();
  EXPECT_EQ(t.GetSize(), 30u);

  ZoTextLocal<255> path(std::string(300, 'p').c_str());
  EXPECT_EQ(path.GetSize(), 254u);
  ZoTextLocal<63> key(std::string(62, 'k').c_str());
  EXPECT_EQ(key.GetSize(), 62u);
}

TEST(ZoTextLocal, TextsThatDoNotFitEmptyTheTarget) {
  ZoTextLocal<31> t("previous");
  t = ZoText(k31.c_str());  // data size 32 > 31
  EXPECT_EQ(t.GetSize(), 0u);
  EXPECT_STREQ(t.GetTextEx(), "");

  t = ZoText(k30.c_str());
  EXPECT_EQ(std::string(t.GetTextEx()), k30);

  ZoTextLocal<31> from(ZoText(k31.c_str()));
  EXPECT_EQ(from.GetSize(), 0u);
  ZoTextLocal<31> copy(t);
  EXPECT_EQ(std::string(copy.GetTextEx()), k30);

  // Through a reference to the base, as callers filling an out-text do.
  ZoTextLocal<31> out("stale");
  // The limit must also hold for callers that know the target as a plain ZoText.
  ZoText& base = out;
  base = ZoText(k40.c_str());
  EXPECT_EQ(out.GetSize(), 0u);
}

TEST(ZoTextLocal, AppendsThatDoNotFitChangeNothing) {
  ZoTextLocal<31> t(std::string(25, 'x').c_str());
  t += "0123456789";
  EXPECT_EQ(t.GetSize(), 25u);
  EXPECT_EQ(std::string(t.GetTextEx()), std::string(25, 'x'));
  // 25 + 5 = 30 fills the array, so the next character is refused and the terminator stays at
  // index 30.
  t += "01234";
  EXPECT_EQ(t.GetSize(), 30u);
  t += 'z';
  EXPECT_EQ(t.GetSize(), 30u);
  EXPECT_EQ(t.GetData()[30], 0);
  t.Pad('-', 40, true);
  EXPECT_EQ(t.GetSize(), 30u);
}

TEST(ZoTextLocal, EditsWorkWithinTheArray) {
  ZoTextLocal<31> t("  Hello, World  ");
  t.TrimWhiteSpaces(false);
  t.Trim();
  t.ReplaceAll("World", "There");
  t.UpperCase();
  EXPECT_STREQ(t.GetTextEx(), "HELLO, THERE");
  t.Format("%05d", 42);
  EXPECT_STREQ(t.GetTextEx(), "00042");
  t.Format("%s", k40.c_str());  // into an empty text: an assignment, cut
  EXPECT_EQ(t.GetSize(), 30u);
  t.AppendFormat("%d", 1);  // onto a full text: refused
  EXPECT_EQ(t.GetSize(), 30u);
  t = 123456;
  EXPECT_STREQ(t.GetTextEx(), "123456");
  const char* before = t.GetData();
  // On a growable buffer a size of 0 releases the block; here the array stays in use.
  t.SetBufferSize(0);
  EXPECT_EQ(t.GetData(), before);
}

TEST(ZoTextLocal, ReleaseKeepsTheArray) {
  ZoTextLocal<31> t("keep");
  size_t size = 99, alloc = 99;
  // There is no heap block to give away, so the result is null and the text is left as it was.
  EXPECT_EQ(t.ReleaseBuffer(&size, &alloc), nullptr);
  EXPECT_STREQ(t.GetTextEx(), "keep");
  t.ReleaseData();
  EXPECT_EQ(t.GetSize(), 0u);
  t = "again";
  EXPECT_STREQ(t.GetTextEx(), "again");
}

}  // namespace
}  // namespace quorvel
