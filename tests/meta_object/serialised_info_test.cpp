// Object and property descriptions in their byte-packed form: exact sizes
// and bytes for this platform's widths, round trips, long records and
// appending reads.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "meta_object/info.h"

namespace quorvel::meta_object {
namespace {

// Sizes are computed from these two widths, since wchar_t and long differ between platforms. They
// are int to match the size that Serialize reports.
constexpr int W = sizeof(wchar_t);
constexpr int L = sizeof(long);

// Owns the buffer that Serialize hands out, which must come from new[] to suit the delete[] here.
// Use one Block for one call and do not copy it, or two destructors would free the same bytes.
struct Block {
  unsigned char* bytes = nullptr;
  int size = 0;
  ~Block() { delete[] bytes; }
  std::vector<unsigned char> Vector() const { return std::vector<unsigned char>(bytes, bytes + size); }
};

std::vector<unsigned char> Zeros(int n) { return std::vector<unsigned char>(static_cast<size_t>(n), 0); }

void Append(std::vector<unsigned char>& out, const std::vector<unsigned char>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Gives the value's bytes in the machine's own order, so 1 in four bytes is 1, 0, 0, 0 on a
// little-endian machine. The width must not exceed the size of T, because memcpy would read past
// the value.
template <class T>
std::vector<unsigned char> Raw(T value, int width) {
  std::vector<unsigned char> bytes(static_cast<size_t>(width), 0);
  std::memcpy(bytes.data(), &value, static_cast<size_t>(width));
  return bytes;
}

// A null text and an empty one both come back as an empty string, so comparisons through this
// helper cannot tell them apart.
std::wstring Text(const WideString& text) {
  return text.getWideCharPtr() != nullptr ? std::wstring(text.getWideCharPtr()) : std::wstring();
}

TEST(SerialisedInfoTest, DefaultPropertyBytes) {
  const Property property;
  EXPECT_EQ(property.kind, 1);
  EXPECT_EQ(property.number, 0);
  EXPECT_TRUE(property.flag);
  Block block;
  ASSERT_TRUE(property.Serialize(&block.bytes, &block.size));
  // An absent text still takes a lead byte and one zero character. The 9 is two lead bytes, four
  // for the kind, one for the flag and two closing zeros; with W at 4 and L at 8 that makes 8 + 8
  // + 9 = 25.
  ASSERT_EQ(block.size, 2 * W + L + 9);  // 25 with 4-byte characters and long
  std::vector<unsigned char> expected{0};
  Append(expected, Zeros(W));
  Append(expected, Raw<int32_t>(1, 4));
  expected.push_back(0);
  Append(expected, Zeros(W));
  Append(expected, Raw<long>(0, L));
  expected.push_back(1);
  Append(expected, Zeros(2));
  EXPECT_EQ(block.Vector(), expected);
}

TEST(SerialisedInfoTest, ClearedObjectBytes) {
  const info::ObjectInfo object;
  Block block;
  ASSERT_TRUE(object.Serialize(&block.bytes, &block.size));
  // The order is a four-byte kind of 2, the absent name, bytes 1 and 0, the absent second text, a
  // long of 0 and eight zero bytes. The single bytes and the kind give the 16 in the size below.
  std::vector<unsigned char> expected = Raw<int32_t>(2, 4);
  expected.push_back(0);
  Append(expected, Zeros(W));
  expected.push_back(1);
  expected.push_back(0);
  expected.push_back(0);
  Append(expected, Zeros(W));
  Append(expected, Raw<long>(0, L));
  Append(expected, Zeros(8));
  EXPECT_EQ(block.size, 2 * W + L + 16);  // 32 with 4-byte characters and long
  EXPECT_EQ(block.Vector(), expected);
}

TEST(SerialisedInfoTest, NullOutPointersAllocateNothing) {
  const Property property;
  const info::ObjectInfo object;
  unsigned char* bytes = nullptr;
  // The 7 is a marker: finding it unchanged shows that a refused call wrote no size, just as the
  // null pointer shows that no buffer was left behind.
  int size = 7;
  EXPECT_FALSE(property.Serialize(nullptr, &size));
  EXPECT_FALSE(property.Serialize(&bytes, nullptr));
  EXPECT_FALSE(object.Serialize(nullptr, &size));
  EXPECT_FALSE(object.Serialize(&bytes, nullptr));
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, 7);
  Property target;
  EXPECT_FALSE(target.Deserialize(nullptr));
  info::ObjectInfo objectTarget;
  EXPECT_FALSE(objectTarget.Deserialize(nullptr));
}

TEST(SerialisedInfoTest, RoundTripKeepsEveryFieldAndLongRecords) {
  info::ObjectInfo source;
  // Too large for one byte, so a kind cut down to a byte on the way would show.
  source.kind = 300;
  source.name = WideString(L"A bean \u00e9");
  // Both flags are the reverse of the bytes a cleared object gives, so a flag that was not read
  // back would be noticed.
  source.flag = false;
  source.secondFlag = true;
  source.text = WideString(L"second");
  // Sixty characters in each text push the record past 255 bytes, and the different letters reveal
  // a swapped name and value.
  auto* first = new Property(WideString(std::wstring(60, L'n').c_str()), WideString(std::wstring(60, L'v').c_str()),
                             false);
  first->kind = -5;
  first->number = -2;
  source.properties.push_back(first);
  source.properties.push_back(new Property(WideString(L"Count"), WideString(L"12"), true));
  source.properties.back()->number = std::numeric_limits<long>::max();

  Block block;
  ASSERT_TRUE(source.Serialize(&block.bytes, &block.size));
  // The 61 is sixty characters and a terminator. With W at 4 and L at 8 the texts take 2 * 245 =
  // 490 bytes and the rest 15, so the record has 505 and its length does not fit in one byte.
  const int first_record = (1 + W * 61) * 2 + 4 + L + 1 + 2;
  EXPECT_GT(first_record, 255);
  const int second_record = (1 + W * 6) + (1 + W * 3) + 4 + L + 1 + 2;
  // Each record is preceded by a long, hence the L beside both. With W at 4 and L at 8 the second
  // record has 53 bytes and the whole block 4 + 37 + 2 + 29 + 8 + 513 + 61 + 8 = 662.
  EXPECT_EQ(block.size, 4 + (1 + W * 9) + 2 + (1 + W * 7) + L + (L + first_record) + (L + second_record) + 8);

  info::ObjectInfo copy;
  ASSERT_TRUE(copy.Deserialize(block.bytes));
  EXPECT_EQ(copy.kind, 300);
  EXPECT_EQ(Text(copy.name), L"A bean \u00e9");
  EXPECT_FALSE(copy.flag);
  EXPECT_TRUE(copy.secondFlag);
  EXPECT_EQ(Text(copy.text), L"second");
  // Must stop the test on a wrong count, because front and back on an empty list are undefined.
  ASSERT_EQ(copy.properties.size(), 2u);
  const Property* a = copy.properties.front();
  const Property* b = copy.properties.back();
  EXPECT_EQ(Text(a->name), std::wstring(60, L'n'));
  EXPECT_EQ(Text(a->value), std::wstring(60, L'v'));
  EXPECT_EQ(a->kind, -5);
  EXPECT_EQ(a->number, -2);
  EXPECT_FALSE(a->flag);
  EXPECT_EQ(Text(b->name), L"Count");
  EXPECT_EQ(Text(b->value), L"12");
  EXPECT_EQ(b->number, source.properties.back()->number);
  EXPECT_TRUE(b->flag);
}

TEST(SerialisedInfoTest, ReadingAppendsAndKeepsAbsentTexts) {
  info::ObjectInfo source;
  source.properties.push_back(new Property(WideString(L"x"), WideString(L"1"), true));
  // A property without texts, to see what reading makes of absent ones in a list.
  source.properties.push_back(new Property());
  Block block;
  ASSERT_TRUE(source.Serialize(&block.bytes, &block.size));

  info::ObjectInfo target;
  target.name = WideString(L"kept");
  target.properties.push_back(new Property(WideString(L"a"), WideString(L"b"), true));
  target.properties.push_back(new Property(WideString(L"c"), WideString(L"d"), true));
  ASSERT_TRUE(target.Deserialize(block.bytes));
  // Two were there and two were read: reading adds to the list and does not clear it, so a caller
  // who wants only the stored properties must start with an empty target.
  EXPECT_EQ(target.properties.size(), 4u);
  EXPECT_EQ(Text(target.name), L"kept");
  EXPECT_EQ(Text(target.properties.back()->name), L"");

  // The flag starts as false and the record holds true. Only absent texts leave the old value
  // alone; the flag is overwritten.
  Property property(WideString(L"old"), WideString(L"old"), false);
  Block record;
  ASSERT_TRUE(Property().Serialize(&record.bytes, &record.size));
  ASSERT_TRUE(property.Deserialize(record.bytes));
  EXPECT_EQ(Text(property.name), L"old");
  EXPECT_TRUE(property.flag);
}

TEST(SerialisedInfoTest, AssignmentCopiesDeeply) {
  info::ObjectInfo source;
  source.kind = 7;
  source.name = WideString(L"d");
  source.secondFlag = true;
  source.properties.push_back(new Property(WideString(L"p"), WideString(L"v"), false));
  source.properties.push_back(nullptr);  // not copied
  info::ObjectInfo target;
  // Assignment replaces this property, unlike reading, which would have kept it: the target ends
  // with one entry, not two.
  target.properties.push_back(new Property());
  target = source;
  // Removes the null that was added by hand, leaving the source with one real property to compare
  // against.
  source.properties.remove(nullptr);
  ASSERT_EQ(target.properties.size(), 1u);
  // Different addresses show that the target has its own copy, so changing or freeing one list
  // leaves the other intact.
  EXPECT_NE(target.properties.front(), source.properties.front());
  EXPECT_EQ(Text(target.properties.front()->name), L"p");
  EXPECT_EQ(target.kind, 7);
  EXPECT_TRUE(target.secondFlag);
  EXPECT_EQ(Text(target.name), L"d");
}

}  // namespace
}  // namespace quorvel::meta_object
