#include "collect/dynamic_array.h"
#include "collect/object_ptr_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "string/zo_text.h"

namespace quorvel::collect {
namespace {

std::vector<int32_t> Elements(const DynamicArray& a) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < a.GetCount(); ++i) {
    int32_t v = 0;
    a.GetAt(i, &v);
    out.push_back(v);
  }
  return out;
}

// Short arrays live inside the object: their pointers must still sit at
// aligned addresses, or reading them is undefined and leak checks miss them.
TEST(DynamicArray, ElementsInsideTheObjectAreAligned) {
  ObjectPtrArray<ZoText> texts;
  texts.Append(new ZoText("x"));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(texts.ElementAt(0)) % alignof(ZoText*), 0u);
  double numbers[] = {1.5, 2.5};
  DynamicArray pair(sizeof(numbers));
  pair.Append(numbers);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pair.ElementAt(0)) % alignof(double), 0u);
  texts.DeleteAll();
}

TEST(DynamicArray, CapacityGrowsByFour) {
  DynamicArray a(sizeof(int32_t));
  EXPECT_TRUE(a.Reserve(1));
  EXPECT_EQ(a.GetCapacity(), 1u);
  const std::vector<size_t> expected = {1, 4, 4, 4, 8, 8, 8, 8, 12};
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(a.Append(&i), static_cast<size_t>(i));
    EXPECT_EQ(a.GetCapacity(), expected[i]) << "after append " << i + 1;
  }
  EXPECT_EQ(a.GetDataSize(), 9 * sizeof(int32_t));
  EXPECT_TRUE(a.Reserve(10));   // 12 - 10 <= 3: nothing to do
  EXPECT_FALSE(a.Reserve(8));   // rounds to 12 again
  EXPECT_EQ(a.GetCapacity(), 12u);
  EXPECT_TRUE(a.Reserve(2));    // far too large: shrinks to 4 and cuts the count
  EXPECT_EQ(a.GetCapacity(), 4u);
  EXPECT_EQ(a.GetCount(), 4u);
  EXPECT_EQ(a.GetDataSize(), 4 * sizeof(int32_t));
  EXPECT_EQ(Elements(a), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(DynamicArray, InsertGetRemoveAndRanges) {
  DynamicArray a(sizeof(int32_t));
  for (int32_t v : {10, 20, 30}) a.Append(&v);
  int32_t e = 99;
  EXPECT_EQ(a.InsertAt(100, &e), 3u);  // position cut to the count
  int32_t f = 5;
  EXPECT_EQ(a.Prepend(&f), 0u);
  EXPECT_EQ(Elements(a), (std::vector<int32_t>{5, 10, 20, 30, 99}));
  EXPECT_EQ(a.GetElementOffset(3), 12u);

  int32_t out = -1;
  EXPECT_EQ(a.GetAt(5, &out), DynamicArray::npos);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(a.RemoveAt(a.GetCount()), DynamicArray::npos);
  EXPECT_EQ(a.GetCount(), 5u);
  EXPECT_EQ(a.RemoveAt(1), 1u);
  EXPECT_EQ(Elements(a), (std::vector<int32_t>{5, 20, 30, 99}));
  EXPECT_EQ(a.InsertAt(0, nullptr), DynamicArray::npos);
  EXPECT_EQ(*static_cast<int32_t*>(a.ElementAt(2)), 30);
  EXPECT_EQ(a.ElementAt(4), nullptr);

  DynamicArray copy(a);
  EXPECT_EQ(Elements(copy), Elements(a));
  EXPECT_EQ(copy.GetCapacity(), a.GetCapacity());
  DynamicArray other(sizeof(int32_t));
  other = a;
  EXPECT_EQ(other.GetCount(), 4u);

  EXPECT_EQ(a.RemoveAll(), 4u);
  EXPECT_EQ(a.GetCount(), 0u);
  EXPECT_EQ(a.GetCapacity(), 0u);
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(copy.GetCount(), 4u);
}

struct Counted {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(ObjectPtrArray, OwnerDeletesThroughTheElementSlot) {
  {
    ObjectPtrArray<Counted> array;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(array.Append(new Counted), static_cast<size_t>(i));
    array.Append(nullptr);
    EXPECT_EQ(Counted::alive, 5);
    EXPECT_NE(array.GetAt(2), nullptr);
    EXPECT_EQ(array.GetAt(6), nullptr);
    EXPECT_EQ(array.DeleteAll(), 6u);
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(array.GetCount(), 0u);
  }

  struct TextTable : ObjectPtrArray<ZoText> {
    int deleted = 0;
    void DeleteElement(ZoText* element) override {
      ++deleted;
      ObjectPtrArray<ZoText>::DeleteElement(element);
    }
  } table;
  table.Append(new ZoText("a"));
  table.Prepend(new ZoText("b"));
  EXPECT_STREQ(table.GetAt(0)->GetTextEx(), "b");
  table.DeleteAll();
  EXPECT_EQ(table.deleted, 2);
}

}  // namespace
}  // namespace quorvel::collect
