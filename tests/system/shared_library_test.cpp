/*
 * Takes one SharedLibrary through empty, loaded, refused, unloaded and failed states, where each
 * check relies on the state the earlier steps left behind.
 */
#include "system/shared_library.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(SharedLibraryTest, LoadLookUpUnload) {
  SharedLibrary library;
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.GetProcAddress("cos"), nullptr);

  ASSERT_TRUE(library.Load("libm.so.6"));
  EXPECT_STREQ(library.GetPath().GetTextEx(), "libm.so.6");
  using Cos = double (*)(double);
  auto cosine = reinterpret_cast<Cos>(library.GetProcAddress("cos"));
  ASSERT_NE(cosine, nullptr);
  // The cosine of 0 is exactly 1, so this shows the address is the wanted function and not merely
  // non-null.
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library.GetProcAddress("no_such_symbol_here"), nullptr);

  // No path leaves the loaded module loaded.
  EXPECT_FALSE(library.Load(nullptr));
  EXPECT_FALSE(library.Load(""));
  EXPECT_TRUE(library.IsLoaded());

  library.Unload();
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_STREQ(library.GetPath().GetTextEx(), "");

  EXPECT_FALSE(library.Load("/no/such/library.so"));
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_NE(library.GetLoadError().GetSize(), 0u);
}

}  // namespace
}  // namespace quorvel
