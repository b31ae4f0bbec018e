/*
 * Checks helpers that copy text into a fixed buffer, compare and parse wide strings, classify wide
 * characters and find the path of a loaded library. The tests share no state. Most of them pin the
 * edges: a full buffer, input without digits, and characters outside ASCII.
 */
#include "posix/compat.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

namespace quorvel::posix {
namespace {

// The result counts the terminator: 19 characters kept in 20 bytes give 20, and "hello" gives 6. A
// size of 0 gives 0.
TEST(CompatTest, LoadStringCutsAndTerminates) {
  char buffer[20];
  EXPECT_EQ(LoadString(nullptr, "abcdefghijklmnopqrstuvwxyz0123", buffer, 20), 20);
  EXPECT_EQ(strlen(buffer), 19u);
  EXPECT_STREQ(buffer, "abcdefghijklmnopqrs");
  EXPECT_EQ(LoadString(nullptr, "hello", buffer, 20), 6);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(LoadString(nullptr, "hello", buffer, 0), 0);
}

TEST(CompatTest, CaseInsensitiveWideComparison) {
  EXPECT_EQ(wcsicmp(L"abc", L"ABC"), 0);
  EXPECT_EQ(wcsnicmp(L"abcd", L"ABCE", 3), 0);
  EXPECT_NE(wcsnicmp(L"abcd", L"ABCE", 4), 0);
  // Against an empty string the result is the folded letter itself, 97 for 'a'.
  EXPECT_EQ(wcsicmp(L"a", L""), L'a');
  EXPECT_LT(wcsicmp(L"", L"a"), 0);
  // Characters that only share their low byte are different characters.
  EXPECT_NE(wcsicmp(L"\u0141", L"A"), 0);
  EXPECT_NE(wcsicmp(L"\u00e9", L"\u00c9"), 0);  // only ASCII letters fold
}

TEST(CompatTest, WideToLong) {
  const wchar_t* text = L"42xyz";
  wchar_t* end = nullptr;
  EXPECT_EQ(wcstol(text, &end, 10), 42);
  EXPECT_EQ(end, text + 2);
  // Without any digits, end points back at the start of the text.
  const wchar_t* empty = L"";
  EXPECT_EQ(wcstol(empty, &end, 10), 0);
  EXPECT_EQ(end, empty);
  EXPECT_EQ(wcstol(L"  -ff", nullptr, 16), -255);
  // U+0131 must not read as the digit '1' its low byte happens to be.
  const wchar_t* odd = L"7\u0131";
  EXPECT_EQ(wcstol(odd, &end, 10), 7);
  EXPECT_EQ(end, odd + 1);
}

TEST(CompatTest, AlphanumericCharacters) {
  EXPECT_TRUE(iswalnum(L'a'));
  EXPECT_TRUE(iswalnum(L'7'));
  EXPECT_TRUE(iswalnum(L'\u00e9'));
  EXPECT_TRUE(iswalnum(L'\u0416'));   // Cyrillic letter
  // One wchar_t can hold this character because the type is 32 bits wide on Linux.
  EXPECT_TRUE(iswalnum(L'\U00010400'));  // beyond 16 bits
  EXPECT_FALSE(iswalnum(L' '));
  EXPECT_FALSE(iswalnum(L'-'));
  EXPECT_FALSE(iswalnum(L'\U0001F600'));  // an emoji
}

TEST(CompatTest, ModuleFileNameOfAPlugin) {
  void* plugin = dlopen(QUORVEL_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  char buffer[1024];
  // The returned length leaves out the terminator, so a buffer needs length + 1 bytes. The handle
  // stays open until the last lookup, as dlclose may unload the library.
  const unsigned length = GetModuleFileName(plugin, buffer, sizeof buffer);
  EXPECT_EQ(length, strlen(QUORVEL_TEST_PLUGIN));
  EXPECT_STREQ(buffer, QUORVEL_TEST_PLUGIN);
  EXPECT_EQ(GetModuleFileName(plugin, buffer, length), 0u);  // no room for the terminator
  EXPECT_EQ(GetModuleFileName(plugin, buffer, length + 1), length);
  dlclose(plugin);

  void* self = dlopen(nullptr, RTLD_NOW);
  EXPECT_EQ(GetModuleFileName(self, buffer, sizeof buffer), 0u);  // exports no InitHandler
  dlclose(self);
}

}  // namespace
}  // namespace quorvel::posix
