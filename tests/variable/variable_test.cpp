/*
 * Checks the value holders Scalar and Array through what they share as Variable: name, user
 * reference, counts, attributes, flags and release callback. Each test builds its holders on the
 * stack with a null third argument, changes them and reads the result back into a ZoText. Sizes
 * are compared along with text where a value may hold NUL bytes or be empty. The release callback
 * counts into a global, so a test that uses it has to reset that counter first.
 */
#include <gtest/gtest.h>

#include <string>

#include "variable/array.h"
#include "variable/scalar.h"
#include "variable/variable_attributes.h"

namespace quorvel::variable {
namespace {

int g_released = 0;
void CountRelease(Variable*) { ++g_released; }

// A name is cut to 62 characters (70 given) and a user reference to 254 (300 given). The name of
// 63 is one past the limit, and shows that SetName cuts as the constructor does.
TEST(Variable, NamesAndUserReferencesAreCut) {
  const std::string longName(70, 'n');
  const std::string longKey(300, 'k');
  Scalar scalar(longName.c_str(), longKey.c_str(), nullptr);
  EXPECT_EQ(std::string(scalar.Name().GetTextEx()), std::string(62, 'n'));
  EXPECT_EQ(scalar.UserReference().GetUsableDataSize(), 254u);
  scalar.SetName(std::string(63, 'm').c_str());
  EXPECT_EQ(scalar.Name().GetUsableDataSize(), 62u);
}

// The result tells whether this call took the count to zero. It runs 0, 1, 0: only the step from 1
// to 0 returns true, and a further decrement leaves 0 and returns false.
TEST(Variable, ReferenceCountNeverGoesBelowZero) {
  Scalar scalar("a", "k", nullptr);
  EXPECT_FALSE(scalar.UpdateRefCount(true));
  EXPECT_FALSE(scalar.UpdateRefCount(false));
  EXPECT_TRUE(scalar.UpdateRefCount(false));  // it was the last holder
  EXPECT_FALSE(scalar.UpdateRefCount(false));
  EXPECT_EQ(scalar.GetRefCount(), 0);
  EXPECT_FALSE(scalar.UpdateSharedCount(false));
}

TEST(Scalar, ValuesKeepNulBytesThroughCopies) {
  const char bytes[] = {'a', 0, 'b', 0};
  Scalar scalar("a", "k", nullptr, bytes, sizeof bytes);
  Scalar copy(scalar, true);
  Variable* clone = scalar.Clone(false);
  ZoText out;
  for (const Variable* v : {static_cast<const Variable*>(&scalar), static_cast<const Variable*>(&copy), static_cast<const Variable*>(clone)}) {
    // GetValue belongs to Scalar, not to Variable, hence the downcast.
    static_cast<const Scalar*>(v)->GetValue(out);
    ASSERT_EQ(out.GetUsableDataSize(), sizeof bytes);
    EXPECT_EQ(std::string(out.GetTextEx(), 4), std::string(bytes, 4));
    EXPECT_EQ(v->GetSize(), 4u);
  }
  delete clone;
  Scalar empty("e", "k", nullptr);
  out = "stale";
  empty.GetValue(out);
  EXPECT_EQ(out.GetUsableDataSize(), 0u);
  // The largest size_t is refused as a length, and the old four bytes must survive the refusal.
  EXPECT_FALSE(scalar.SetValue("x", static_cast<size_t>(-1)));
  scalar.GetValue(out);
  EXPECT_EQ(out.GetUsableDataSize(), 4u);
}

// Assign between kinds carries over attributes, callback and flags, but leaves the scalar's own
// value alone.
TEST(Scalar, AssignFromAnotherKindKeepsTheText) {
  Scalar scalar("s", "k", nullptr, "text", 4);
  Array array("a", "k", nullptr, 1, 1);
  CookieVariableAttributes cookie;
  cookie.path = "/p";
  array.SetAttributes(&cookie);
  array.SetReleaseCallback(&CountRelease);
  array.SetFlags(kFlagFixedKind);
  scalar.Assign(array, true);
  ZoText out;
  scalar.GetValue(out);
  EXPECT_STREQ(out.GetTextEx(), "text");
  ASSERT_NE(scalar.GetAttributes(), nullptr);
  EXPECT_EQ(scalar.GetAttributes()->GetType(), VariableAttributes::kCookie);
  EXPECT_EQ(scalar.GetReleaseCallback(), &CountRelease);
  EXPECT_EQ(scalar.GetFlags(), static_cast<uint32_t>(kFlagFixedKind));
  g_released = 0;
  scalar.ReleaseValue();
  EXPECT_EQ(g_released, 1);
}

// A clone into a given target returns that target, or null when the kinds differ. The target keeps
// its own name and, on failure, its content.
TEST(Scalar, CloneIntoAnotherKindFails) {
  Scalar scalar("s", "k", nullptr, "x", 1);
  Array array("a", "k", nullptr, 1, 1);
  array.SetCell(1, 1, "keep");
  EXPECT_EQ(scalar.Clone(true, &array), nullptr);
  ZoText out;
  array.GetCellText(1, 1, out);
  EXPECT_STREQ(out.GetTextEx(), "keep");
  Scalar target("t", "k", nullptr);
  EXPECT_EQ(scalar.Clone(true, &target), &target);
  target.GetValue(out);
  EXPECT_STREQ(out.GetTextEx(), "x");
  EXPECT_STREQ(target.Name().GetTextEx(), "t");
}

TEST(VariableAttributes, NullKeepsAndPlainDoesNotOverwriteCookie) {
  Scalar scalar("s", "k", nullptr);
  CookieVariableAttributes cookie;
  cookie.expires = "never";
  cookie.secure = true;
  scalar.SetAttributes(&cookie);
  scalar.SetAttributes(nullptr);
  ASSERT_NE(scalar.GetAttributes(), nullptr);
  EXPECT_EQ(scalar.GetAttributes()->GetType(), VariableAttributes::kCookie);
  EXPECT_NE(scalar.GetAttributes(), &cookie);  // a clone, the caller keeps its own

  CookieVariableAttributes target;
  target.path = "/x";
  VariableAttributes plain;
  // A plain attribute object has no path to give, so the cookie's stays.
  target.Assign(plain);
  EXPECT_STREQ(target.path.GetTextEx(), "/x");
  target.Assign(cookie);
  EXPECT_STREQ(target.expires.GetTextEx(), "never");
  EXPECT_TRUE(target.secure);
}

TEST(Variable, Descriptions) {
  ZoText out;
  Array array("a", "k", nullptr, 3, 2);
  EXPECT_TRUE(array.GetDescription(out));
  EXPECT_STREQ(out.GetTextEx(), "[Array:3x2]");
  Scalar scalar("s", "k", nullptr, "v", 1);
  EXPECT_TRUE(scalar.GetDescription(out));
  EXPECT_STREQ(out.GetTextEx(), "v");
}

}  // namespace
}  // namespace quorvel::variable
