#include "collect/attribute_list.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::collect {
namespace {

TEST(Attribute, NamesCompareWithoutCase) {
  const Attribute a("Name", "v");
  EXPECT_TRUE(a == "NAME");
  EXPECT_FALSE(a == "");
  EXPECT_FALSE(a == nullptr);
  EXPECT_FALSE(Attribute() == "x");
  EXPECT_FALSE(Attribute() == "");

  EXPECT_TRUE(Attribute() < a);
  EXPECT_FALSE(a < Attribute());
  EXPECT_FALSE(Attribute() < Attribute());
  EXPECT_TRUE(Attribute("_x", "") < Attribute("ax", ""));  // underscore sorts first
  EXPECT_TRUE(Attribute("abc", "") < Attribute("ABD", ""));
}

TEST(Attribute, ValuesAndValueLists) {
  Attribute a("k", "a:b:");
  EXPECT_EQ(a.getValueListElementCount(), 3u);
  ZoText out("untouched");
  EXPECT_FALSE(a.getValueListElement(2, out));
  EXPECT_STREQ(out.GetTextEx(), "untouched");
  EXPECT_TRUE(a.getValueListElement(0, out));
  EXPECT_STREQ(out.GetTextEx(), "a");
  EXPECT_TRUE(a.getValueListElement(1, out));
  EXPECT_STREQ(out.GetTextEx(), "b");
  EXPECT_FALSE(a.getValueListElement(3, out));

  a.updateValue("a::b");
  EXPECT_TRUE(a.getValueListElement(1, out));
  EXPECT_EQ(out.GetSize(), 0u);
  EXPECT_TRUE(a.getValueListElement(2, out));
  EXPECT_STREQ(out.GetTextEx(), "b");

  a.updateValue("");
  EXPECT_EQ(a.getValueListElementCount(), 0u);
  EXPECT_FALSE(a.getValueListElement(0, out));
  EXPECT_EQ(a.getValue(out).GetSize(), 0u);
  a.updateValue("x");
  EXPECT_STREQ(a.getValue(out).GetTextEx(), "x");
  a.clearAttribute();
  EXPECT_EQ(a.getName().GetSize(), 0u);
}

TEST(AttributeList, AddRefusesOnlyWhenTheNameHoldsAValue) {
  AttributeList list;
  Attribute unset;
  unset.setName("key");
  EXPECT_TRUE(list.addAttribute(unset));
  EXPECT_TRUE(list.addAttribute(Attribute("KEY", "1")));  // the first never had a value
  EXPECT_EQ(list.numOccurrences("key"), 2u);
  EXPECT_FALSE(list.addAttribute(Attribute("key", "2")));
  EXPECT_TRUE(list.addAttribute("key", "3"));  // by name and value: always
  EXPECT_EQ(list.numOccurrences("Key"), 3u);
  EXPECT_EQ(list.getValue("key"), nullptr);  // the first one's value never held storage
  EXPECT_STREQ(list.getValue("key", 2), "1");
  EXPECT_STREQ(list.getValue("key", 3), "3");
  EXPECT_EQ(list.getValue("key", 4), nullptr);
  EXPECT_EQ(list.getValue("key", 0), nullptr);
}

TEST(AttributeList, IndexLookUpsAndTheirEnd) {
  AttributeList list;
  EXPECT_THROW(list.getAttributeIndex(0), ListIterators<Attribute>::EndOfListError);
  list.addAttribute("a", "1");
  list.addAttribute("b", "2");
  EXPECT_STREQ(list.getKey(1), "b");
  EXPECT_STREQ(list.getValue(size_t{0}), "1");
  EXPECT_EQ(list.getAttributeIndex(1)->getName(), "b");
  EXPECT_THROW(list.getAttributeIndex(2), ListIterators<Attribute>::EndOfListError);
  EXPECT_THROW(list.getKey(5), ListIterators<Attribute>::EndOfListError);
}

TEST(AttributeList, ChangeFindMergeRemove) {
  AttributeList list;
  list.changeAttribute("a", "1");  // absent: appended
  list.addAttribute("b", "2");
  list.addAttribute("B", "3");
  list.changeAttribute("b", "20");  // first match only
  EXPECT_STREQ(list.getValue("b", 1), "20");
  EXPECT_STREQ(list.getValue("b", 2), "3");
  EXPECT_TRUE(list.existsAttribute("A"));
  EXPECT_FALSE(list.existsAttribute("c"));
  EXPECT_EQ(list.findAttribute(""), nullptr);
  EXPECT_EQ(list.findAttribute(nullptr), nullptr);

  AttributeList other;
  other.addAttribute("a", "10");
  other.addAttribute("c", "30");
  EXPECT_TRUE(list.mergeAttributeList(other));
  EXPECT_STREQ(list.getValue("a"), "10");
  EXPECT_STREQ(list.getKey(3), "c");
  EXPECT_EQ(list.count(), 4u);

  AttributeList copy(list);
  EXPECT_TRUE(list.mergeAttributeList(list));
  EXPECT_EQ(list.count(), 4u);
  EXPECT_TRUE(list.removeAllAttributes());
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(copy.count(), 4u);
  list = copy;
  EXPECT_STREQ(list.getValue("c"), "30");
}

}  // namespace
}  // namespace quorvel::collect
