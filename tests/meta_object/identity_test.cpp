// Object identities: handler, handler data, core and attributes.
#include <gtest/gtest.h>

#include "meta_object/identity.h"

namespace quorvel::meta_object {
namespace {

TEST(IdentityTest, PartsOfAClassFileIdentity) {
  Identity identity("ZCF://lib/cart.zcf?Class=Cart");
  EXPECT_TRUE(identity.IsValid());
  EXPECT_EQ(identity.GetHandler(), "ZCF");
  EXPECT_EQ(identity.GetHandlerData(), "lib/cart.zcf");
  EXPECT_EQ(identity.GetCore(), "ZCF://lib/cart.zcf");
  EXPECT_EQ(std::string(identity.GetAttributeAsString("CLASS")), "Cart");
  // The overload taking std::string gives an empty string for an absent attribute, so a caller
  // can't tell absent from empty by the value alone.
  EXPECT_EQ(identity.GetAttributeAsString(std::string("DevPath")), "");
  EXPECT_STREQ(identity.GetAttributeAsString("class"), "Cart");
}

// Each "?" starts a new piece and the first "=" in it ends the name, so "f=a=b" gives f the value
// "a=b". Pieces without "=" or without a name are not counted, and blanks around names and values
// go. A repeated name counts twice, but the lookup, which ignores case, gives the first value.
TEST(IdentityTest, AttributePieces) {
  const struct {
    const char* text;
    size_t attributes;
    const char* name;
    const char* value;
  } cases[] = {
      {"COM://Word.Application?", 0, "", ""},
      {"COM://x??a=1", 1, "a", "1"},
      {"COM://x?f=a=b", 1, "f", "a=b"},
      {"COM://x? Class = Cart ", 1, "Class", "Cart"},
      {"COM://x?novalue?=orphan?k=v", 1, "k", "v"},
      {"COM://x?k=first?K=second", 2, "k", "first"},
  };
  for (const auto& c : cases) {
    Identity identity(c.text);
    EXPECT_EQ(identity.GetAttributeCount(), c.attributes) << c.text;
    if (c.attributes > 0) {
      EXPECT_EQ(std::string(identity.GetAttributeAsString(c.name)), c.value) << c.text;
    }
  }
}

TEST(IdentityTest, InvalidTexts) {
  Identity plain("no separator");
  EXPECT_EQ(plain.GetIdentity(), "no separator");
  EXPECT_FALSE(plain.IsValid());
  EXPECT_FALSE(Identity("ZCF://").IsValid());
  // Null and empty texts are accepted with result 0; the null one wipes the earlier identity.
  Identity cleared("ZCF://x");
  EXPECT_EQ(cleared.SetIdentity(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(cleared.GetIdentity(), "");
  EXPECT_EQ(cleared.SetIdentity(std::string()), 0);
}

// A new part that contains a separator is refused and the identity stays whole. Otherwise
// "c.zcf?Class=Evil" would bring in an attribute along with the handler data.
TEST(IdentityTest, PartsAreReplacedOnlyByPlainTexts) {
  Identity identity("ZCF://a.zcf?Class=A");
  EXPECT_TRUE(identity.SetHandlerData("b.zcf"));
  EXPECT_EQ(identity.GetIdentity(), "ZCF://b.zcf?Class=A");
  EXPECT_FALSE(identity.SetHandlerData("c.zcf?Class=Evil"));
  EXPECT_FALSE(identity.SetHandler("COM://"));
  EXPECT_EQ(identity.GetIdentity(), "ZCF://b.zcf?Class=A");
}

}  // namespace
}  // namespace quorvel::meta_object
