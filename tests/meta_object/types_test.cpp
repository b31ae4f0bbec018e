// Type descriptions in their text form, the value classes, arrays and their
// iterator, and the value factory.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "meta_object/type_desc.h"
#include "meta_object/types.h"

namespace quorvel::meta_object {
namespace {

// A null character pointer becomes an empty string, because building a std::wstring from null is
// undefined. An unset text and an empty one therefore look the same in the expectations below.
std::wstring W(const WideString& text) { return text.getWideCharPtr() ? text.getWideCharPtr() : L""; }

// Only the filled description is handed back, so a text that cannot be read shows up as unexpected
// fields in the caller's checks, not as a failure here.
TypeDesc Read(const wchar_t* text) {
  TypeDesc desc;
  desc.Deserialize(WideString(text));
  return desc;
}

// The text form is matched letter for letter: "Int" gives kInt while "int" gives kUnknown. A
// trailing "^Byref" changes the reference type and leaves the key alone.
TEST(TypeDescTest, CoreNamesAreExactAndByrefMarksReferences) {
  const struct {
    const wchar_t* text;
    TypeDesc::Key key;
    TypeDesc::RefType ref;
  } cases[] = {
      {L"Int", TypeDesc::kInt, TypeDesc::kByValue},       {L"Int^Byref", TypeDesc::kInt, TypeDesc::kByReference},
      {L"int", TypeDesc::kUnknown, TypeDesc::kByValue},   {L"Object", TypeDesc::kObject, TypeDesc::kByValue},
      {L"Currency", TypeDesc::kCurrency, TypeDesc::kByValue}, {L"Void", TypeDesc::kVoid, TypeDesc::kByValue},
  };
  for (const auto& c : cases) {
    const TypeDesc desc = Read(c.text);
    EXPECT_EQ(desc.GetKey(), c.key) << W(WideString(c.text));
    EXPECT_EQ(desc.GetRefType(), c.ref) << W(WideString(c.text));
  }
  // The type-name constructor ignores case and uses its own names.
  EXPECT_EQ(TypeDesc(WideString(L"int"), TypeDesc::kByValue, false).GetKey(), TypeDesc::kInt);
  // "float" is one of the constructor's own names and maps to kReal; a name it does not know gives
  // kUnknown.
  EXPECT_EQ(TypeDesc(WideString(L"float"), TypeDesc::kByValue, false).GetKey(), TypeDesc::kReal);
  EXPECT_EQ(TypeDesc(WideString(L"widget"), TypeDesc::kByValue, false).GetKey(), TypeDesc::kUnknown);
  // Naming an enumeration also creates its detail object, so callers can fill it without adding
  // one first.
  EXPECT_NE(TypeDesc(WideString(L"Enumeration"), TypeDesc::kByValue, false).GetEnumInfo(), nullptr);
}

TEST(TypeDescTest, PrefixGivesNameNativeTypeAndExtra) {
  // The "%%" marks cut the text into prefix, extra and core type. The comma then cuts the prefix,
  // so "X,VT_I4" gives the name X and the native type VT_I4.
  const TypeDesc desc = Read(L"X,VT_I4%%Count%%Int");
  EXPECT_EQ(W(desc.GetName()), L"X");
  EXPECT_EQ(W(desc.GetNativeType()), L"VT_I4");
  EXPECT_EQ(W(desc.GetExtra()), L"Count");
  EXPECT_EQ(desc.GetKey(), TypeDesc::kInt);
  // Without a comma the prefix names both.
  const TypeDesc bare = Read(L"Thing%%Object");
  EXPECT_EQ(W(bare.GetName()), L"Thing");
  EXPECT_EQ(W(bare.GetNativeType()), L"Thing");
}

TEST(TypeDescTest, DetailsReadAndWriteBack) {
  // Each text must survive reading and writing unchanged. Array dimensions are "first,count" pairs
  // divided by colons, structure members are divided by "!", and a nested structure stands as
  // Struct(...) around its own complete description.
  const wchar_t* texts[] = {
      L"a,VT_ARRAY%%Array{0,10:1,3}",
      L"Color,enum%%Enum{Red=1,Green=2,Blue=40}",
      L"Point,rec%%Struct{[Point]x,VT_I4%%x%%Int!y,VT_R8%%y%%Real!Struct(inner,rec%%in%%Struct{[Inner]s,VT_BSTR%%s%%String})}",
      L"n,VT_I4%%Int^Byref",
  };
  for (const wchar_t* text : texts) {
    const TypeDesc desc = Read(text);
    WideString written;
    desc.Serialize(written);
    EXPECT_EQ(W(written), text);
    // Equality follows the left operand's details, so the description read a second time stands on
    // the left: whatever details it gained have to be matched by the first one.
    EXPECT_TRUE(Read(W(written).c_str()) == desc) << W(written);
  }
  // Dimensions are numbered from zero: in {0,10:1,3} dimension 1 is the pair "1,3", which starts
  // at 1 and holds 3 items.
  const TypeDesc array = Read(texts[0]);
  ASSERT_EQ(array.GetDimensionCount(), 2);
  int first = 0, count = 0;
  EXPECT_TRUE(array.GetArrayInfo()->GetDimensionInfo(1, first, count));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(count, 3);
  const TypeDesc point = Read(texts[2]);
  ASSERT_EQ(point.GetStructInfo()->GetMemberCount(), 3u);
  EXPECT_EQ(W(point.GetStructInfo()->GetName()), L"Point");
  const TypeDesc* inner = point.GetStructInfo()->GetMember(2);
  EXPECT_EQ(inner->GetKey(), TypeDesc::kStruct);
  // The nested member's own member is "s,VT_BSTR%%s%%String", so its extra is the middle part, s.
  // This shows that the inner description was parsed in full and not kept as raw text.
  EXPECT_EQ(W(inner->GetStructInfo()->GetMember(0)->GetExtra()), L"s");
  // A structure name without "]" is refused.
  TypeDesc::StructInfo broken;
  EXPECT_EQ(broken.Deserialize(WideString(L"[Point x")), 0);
}

// The comparison is not symmetric. Without array details on the left, nothing about the right
// side's array is examined and the result is true; swapped, the left side's dimension has no
// counterpart and the result is false. Callers must choose the operand order deliberately.
TEST(TypeDescTest, EqualityLooksAtTheLeftOperandsDetails) {
  TypeDesc plain(TypeDesc::kInt, TypeDesc::kByValue, false);
  TypeDesc array(TypeDesc::kInt, TypeDesc::kByValue, true);
  array.GetArrayInfo()->AddDimensionInfo(0, 3);
  EXPECT_TRUE(plain == array);
  EXPECT_FALSE(array == plain);
  TypeDesc named = plain;
  // The name takes no part in equality, whereas a native type set on the right alone is enough to
  // make the two differ.
  named.SetName(WideString(L"other"));
  EXPECT_TRUE(plain == named);
  named.SetNativeType(WideString(L"VT_I2"));
  EXPECT_FALSE(plain == named);
}

TEST(ValueTest, ScalarTextsFollowTheirRules) {
  type::Bool flag;
  // Only the exact lower-case word counts as true here; "TRUE" leaves the flag false without
  // reporting anything.
  flag.SetDesc(WideString(L"TRUE"));
  EXPECT_FALSE(flag.GetValue());
  flag.SetDesc(WideString(L"true"));
  EXPECT_TRUE(flag.GetValue());

  type::Int number;
  number.SetValueAsText("42");
  ZoText text;
  number.GetValueAsText(text);
  EXPECT_STREQ(text.GetTextEx(), "42");
  // Text around the single conversion is kept and the width applies to the number: 42 padded to
  // five digits inside the brackets gives [00042].
  number.SetFormat(WideString(L"[%05d]"));
  number.GetValueAsText(text);
  EXPECT_STREQ(text.GetTextEx(), "[00042]");
  // A format that would read past the value falls back to plain decimals.
  for (const wchar_t* format : {L"%s", L"%d %d", L"%n", L"%*d", L"no conversion"}) {
    // In printf terms "%s" and "%n" would take the integer for a pointer, "%d %d" and "%*d" want a
    // second argument, and the last format would never print the number. All of them give 42.
    number.SetFormat(WideString(format));
    number.GetValueAsText(text);
    EXPECT_STREQ(text.GetTextEx(), "42") << W(WideString(format));
  }
  type::Real real;
  real.SetValueAsText("2.5");
  real.SetFormat(WideString(L"%.2f"));
  real.GetValueAsText(text);
  EXPECT_STREQ(text.GetTextEx(), "2.50");

  type::Char letter;
  // An empty text gives character code 0, and of a longer text just the first character is kept.
  letter.SetValueAsText("");
  EXPECT_EQ(letter.GetValue(), 0);
  letter.SetValueAsText("xyz");
  EXPECT_EQ(letter.GetValue(), u'x');

  // Bytes above 127 go in and come out unchanged, so no character conversion may happen on this
  // path. The value also reports kServerText as its type.
  type::Text server(ZoText("bytes \xC3\xA9"));
  server.GetValueAsText(text);
  EXPECT_STREQ(text.GetTextEx(), "bytes \xC3\xA9");
  EXPECT_TRUE(server.IsType(TypeDesc::kServerText));
}

TEST(ValueTest, NameAndScopeBinding) {
  type::String value;
  WideString name, scope;
  // With no binding set the call returns 0; once a name and scope are set it returns 1 and fills
  // both arguments.
  EXPECT_EQ(value.GetNameAndScope(name, scope), 0);
  value.SetNameAndScope(WideString(L"total"), WideString(L"user"));
  EXPECT_TRUE(value.IsZeltoVariable());
  ASSERT_EQ(value.GetNameAndScope(name, scope), 1);
  EXPECT_EQ(W(name), L"total");
  EXPECT_EQ(W(scope), L"user");

  // Tag and attribute names ignore case, and quotes allow a blank inside a name. An unclosed
  // quote, a different tag or an overlong name gives 0.
  const struct {
    const wchar_t* tag;
    int result;
    const wchar_t* name;
    const wchar_t* scope;
  } cases[] = {
      {L"<@varparam name='a b' scope=request>", 1, L"a b", L"request"},
      {L"<@VARPARAM NAME=x>", 1, L"x", L"kept"},
      {L"<@VARPARAM NAME=\"open>", 0, L"", L""},
      {L"<@VAR NAME=x>", 0, L"", L""},
      {L"<@VARPARAM NAME=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx>", 0, L"", L""},
  };
  for (const auto& c : cases) {
    // The same value is used for all rows and already carries the name "total". A row that expects
    // 0 therefore also shows that a tag which cannot be read does not fall back to the earlier
    // binding.
    value.SetTag(WideString(c.tag));
    // The scope starts as "kept" so that the second row, whose tag has no scope, can show that the
    // caller's text is left alone.
    WideString n, s(L"kept");
    EXPECT_EQ(value.GetNameAndScope(n, s), c.result) << W(WideString(c.tag));
    if (c.result == 1) {
      EXPECT_EQ(W(n), c.name);
      EXPECT_EQ(W(s), c.scope);
    }
  }
}

TEST(ArrayTest, CreateIndexAndIterateInStorageOrder) {
  TypeDesc desc(TypeDesc::kInt, TypeDesc::kByValue, true);
  desc.GetArrayInfo()->AddDimensionInfo(0, 3);
  desc.GetArrayInfo()->AddDimensionInfo(0, 4);
  type::Array array;
  ASSERT_TRUE(array.Create(desc));
  EXPECT_EQ(array.GetItemCount(), 12);

  // Upper bounds are inclusive: counts of 3 and 4 starting at 0 end at 2 and 3.
  int lower[2] = {0, 0}, upper[2] = {2, 3}, current[2] = {0, 0};
  // The iterator advances the caller's own current array, which the loop reads directly, so that
  // array must outlive the iterator.
  MultidimensionalArrayIterator it(2, lower, upper, current);
  std::vector<std::pair<int, int>> visited;
  while (!it.EOA()) {
    EXPECT_EQ(it.GetPosition(), static_cast<int>(visited.size()));
    visited.emplace_back(current[0], current[1]);
    // Each item stores its own linear position, which lets the checks below compute the expected
    // value from the indexes.
    array.SetItem(new type::Int(it.GetPosition()), &it);
    it.Next();
  }
  ASSERT_EQ(visited.size(), 12u);
  EXPECT_EQ(visited.front(), std::make_pair(0, 0));
  EXPECT_EQ(visited[1], std::make_pair(0, 1));
  EXPECT_EQ(visited.back(), std::make_pair(2, 3));
  // The last index moves fastest, so item (1, 2) in rows of four lies at 1 * 4 + 2 = 6.
  auto* item = dynamic_cast<type::Int*>(array.GetItem(1, 2));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetValue(), 6);

  // Clones own their items.
  std::unique_ptr<type::Object> copy(array.Clone());
  // The source lets go of its items first; the clone must still give 2 * 4 + 3 = 11 for its last
  // one.
  array.ReleaseItem();
  EXPECT_EQ(dynamic_cast<type::Int*>(static_cast<type::Array*>(copy.get())->GetItem(2, 3))->GetValue(), 11);

  // The ranges are 1 to 2 and 5 to 7. Index (2, 7) becomes (2 - 1) * 3 + (7 - 5) = 5. An index
  // under or over its range, or a wrong number of indexes, gives -1.
  TypeDesc ranges(TypeDesc::kString, TypeDesc::kByValue, true);
  ranges.GetArrayInfo()->AddDimensionInfo(1, 2);
  ranges.GetArrayInfo()->AddDimensionInfo(5, 3);
  type::Array shifted;
  ASSERT_TRUE(shifted.Create(ranges));
  int inside[2] = {2, 7}, below[2] = {0, 5}, beyond[2] = {1, 8};
  EXPECT_EQ(shifted.GetLinearIndex(inside, 2), 5);
  EXPECT_EQ(shifted.GetLinearIndex(below, 2), -1);
  EXPECT_EQ(shifted.GetLinearIndex(beyond, 2), -1);
  EXPECT_EQ(shifted.GetLinearIndex(inside, 1), -1);
}

// Creation fails without array details, without dimensions and with a zero count. Two dimensions
// of 0x10000 multiply to 2^32, more than a 32-bit item count can hold, and fail as well. A
// negative count, by contrast, succeeds and gives an array of no items.
TEST(ArrayTest, CreateRefusesMissingEmptyAndImpossibleShapes) {
  type::Array array;
  EXPECT_FALSE(array.Create(TypeDesc(TypeDesc::kInt, TypeDesc::kByValue, false)));
  TypeDesc none(TypeDesc::kInt, TypeDesc::kByValue, true);
  EXPECT_FALSE(array.Create(none));
  TypeDesc zero = none;
  zero.GetArrayInfo()->AddDimensionInfo(0, 0);
  EXPECT_FALSE(array.Create(zero));
  TypeDesc huge = none;
  huge.GetArrayInfo()->AddDimensionInfo(0, 0x10000);
  huge.GetArrayInfo()->AddDimensionInfo(0, 0x10000);
  EXPECT_FALSE(array.Create(huge));
  TypeDesc negative = none;
  negative.GetArrayInfo()->AddDimensionInfo(0, -2);
  EXPECT_TRUE(array.Create(negative));
  EXPECT_EQ(array.GetItemCount(), 0);
}

// Equal inclusive bounds still describe one element, so the end may not be reported before the
// first Next.
TEST(ArrayTest, SingleElementIteratorVisitsOnce) {
  int lower[1] = {0}, upper[1] = {0}, current[1] = {0};
  MultidimensionalArrayIterator it(1, lower, upper, current);
  int visits = 0;
  while (!it.EOA()) {
    ++visits;
    it.Next();
  }
  EXPECT_EQ(visits, 1);
}

// The members are local variables, so deleting the source works only if it does not free the
// pointers it was handed. The copy must then outlive the source with its members in the same
// order.
TEST(StructTest, ClonesOwnTheirMembers) {
  type::Int a(1);
  a.GetMetaItemType().SetExtra(WideString(L"a"));
  type::String b(WideString(L"x"));
  std::list<type::Object*> members{&a, &b};
  auto* source = new type::Struct(&members);
  type::Object* copy = source->Clone();
  delete source;
  const auto& copied = static_cast<type::Struct*>(copy)->GetMembers();
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(W(copied.front()->GetMetaItemType().GetExtra()), L"a");
  delete copy;
}

// The caller owns what the factory returns. A key without a class gives null, so the result must
// be tested before use; otherwise the new value reports the key it was asked for.
TEST(FactoryTest, KeysAndArraysGiveTheirClasses) {
  const struct {
    TypeDesc::Key key;
    bool made;
  } cases[] = {{TypeDesc::kVoid, true},   {TypeDesc::kInt, true},        {TypeDesc::kCurrency, true},
               {TypeDesc::kStruct, true}, {TypeDesc::kEnum, true},       {TypeDesc::kObject, true},
               {TypeDesc::kServerText, false}, {TypeDesc::kUnknown, false}};
  for (const auto& c : cases) {
    std::unique_ptr<type::Object> value(CreateObjectOfType(TypeDesc(c.key, TypeDesc::kByValue, false)));
    EXPECT_EQ(value != nullptr, c.made) << c.key;
    if (value) {
      EXPECT_EQ(value->GetMetaItemType().GetKey(), c.key);
    }
  }
  // The native type decides here: the key is kInt, but VT_ARRAY in the native type makes the
  // factory return an array. The array hands the same native text back as its description.
  std::unique_ptr<type::Object> array(
      CreateObjectOfType(TypeDesc(TypeDesc::kInt, WideString(L"int"), WideString(L"VT_ARRAY|VT_I4"))));
  ASSERT_NE(dynamic_cast<type::Array*>(array.get()), nullptr);
  WideString native;
  array->GetDesc(native);
  EXPECT_EQ(W(native), L"VT_ARRAY|VT_I4");
}

}  // namespace
}  // namespace quorvel::meta_object
