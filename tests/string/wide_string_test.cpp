/*
 * Checks a text of wide characters that is built from UTF-8 bytes or wide characters and hands
 * back a narrow UTF-8 copy on request. The tests move from empty construction through conversion,
 * copying and assignment to substrings, searching and ordering, each on objects of its own.
 */
#include "string/wide_string.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvel {
namespace {

// Null pointers, zero-length literals and the shared empty object all end in one state, so callers
// of getCharPtr must expect null rather than "".
TEST(WideString, EmptyFormsHaveNoNarrowCopy) {
  const WideString a(""), b(static_cast<const char*>(nullptr)), c, d(static_cast<const wchar_t*>(nullptr)), e(L"");
  for (const WideString* w : {&a, &b, &c, &d, &e, &WideString::empty}) {
    EXPECT_TRUE(w->isEmpty());
    EXPECT_EQ(w->getCharPtr(), nullptr);
  }
}

TEST(WideString, ConvertsUtf8BothWays) {
  const WideString w("caf\xC3\xA9 \xE2\x82\xAC");  // "café €"
  ASSERT_FALSE(w.isEmpty());
  EXPECT_EQ(w.length(), 6u);
  EXPECT_EQ(w.getWideCharPtr()[3], L'\u00E9');
  EXPECT_EQ(w.getWideCharPtr()[5], L'\u20AC');
  EXPECT_STREQ(w.getCharPtr(), "caf\xC3\xA9 \xE2\x82\xAC");  // wider than one byte per character

  const WideString bad("\xFF\xFE");  // not UTF-8: the text stays empty
  EXPECT_TRUE(bad.isEmpty());

  WideString copy(w);
  EXPECT_EQ(copy.compare(w.getWideCharPtr()), 0);
  copy.assign(L"other");
  EXPECT_STREQ(copy.getCharPtr(), "other");
  // The argument points into the object's own storage, so assign must not free or overwrite that
  // storage before reading it.
  copy.assign(copy.getWideCharPtr());  // assigning its own text
  EXPECT_STREQ(copy.getCharPtr(), "other");
  copy = w;
  EXPECT_STREQ(copy.getCharPtr(), w.getCharPtr());
}

TEST(WideString, SubstrFindCompare) {
  const WideString w(L"abcdef");
  // A count of -1 runs to the end.
  EXPECT_EQ(w.substr(2, -1).compare(L"cdef"), 0);
  EXPECT_TRUE(w.substr(6, 1).isEmpty());
  EXPECT_TRUE(w.substr(-1, 2).isEmpty());
  EXPECT_EQ(w.substr(4, 10).compare(L"ef"), 0);
  EXPECT_EQ(w.substr(1, 2).compare(L"bc"), 0);
  EXPECT_EQ(w.find(L"cd"), 2);
  EXPECT_EQ(w.find(L"x"), -1);
  EXPECT_EQ(WideString().find(L"a"), -1);

  EXPECT_EQ(WideString(L"a").compare(L"b", 0), -1);
  EXPECT_EQ(WideString(L"b").compare(L"a", 0), 1);
  // An empty text equals null but sorts before L"", so the two are not interchangeable as
  // arguments.
  EXPECT_EQ(WideString().compare(nullptr, 0), 0);
  EXPECT_EQ(WideString().compare(L"", 0), -1);
  EXPECT_EQ(WideString(L"a").compare(nullptr, 0), 1);
  EXPECT_EQ(WideString(L"abX").compare(L"abY", 2), 0);
  EXPECT_EQ(WideString(L"\u20AC").compare(L"a", 0), 1);  // unsigned unit order
  EXPECT_EQ(WideString(L"ABC").compareNoCase(L"abc"), 0);
  EXPECT_EQ(WideString(L"ABx").compareNoCase(L"aby", 2), 0);
  EXPECT_NE(WideString(L"ABx").compareNoCase(L"aby"), 0);
}

}  // namespace
}  // namespace quorvel
