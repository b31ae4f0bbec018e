// Typed values into script variables and back: a structure becomes a named
// row, a two-dimensional array a table and back, an array of three
// dimensions is refused, an empty text keeps its emptiness.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "meta_object/object_errors.h"
#include "meta_object/types.h"
#include "request/object_values.h"
#include "test_application.h"
#include "variable/array.h"

namespace quorvel {
namespace {

using meta_object::kErrPrepareParameters;
using meta_object::MultidimensionalArrayIterator;
using meta_object::TypeDesc;
namespace type = meta_object::type;

class ConversionsTest : public ::testing::Test {
 protected:
  ConversionsTest() : request_(std::make_unique<test::OfflineRequest>(application_)) {
    BindCurrentRequest(request_.get());
    request_->MakeRequestKeys();
  }
  ~ConversionsTest() override { BindCurrentRequest(nullptr); }

  int Assign(type::Object& value, const char* name) {
    return AssignObjectToVariable(&value, request_.get(), ZoText(name), ZoText("request"), nullptr);
  }
  // The variable's cells as "a,b;c,d", header row first when it has one.
  std::string Table(const char* name) {
    variable::Variable* found = request_->GetVariableService()->FindVariable(ZoText(name), ZoText("request"), request_.get());
    if (found == nullptr || found->GetType() != variable::kKindArray) {
      ReleaseVariable(found);
      return "(none)";
    }
    auto* array = static_cast<variable::Array*>(found);
    std::string text;
    for (size_t r = array->GetCellLength(0, 1) != 0 ? 0 : 1; r <= array->GetRows(); ++r) {
      if (!text.empty()) text += ";";
      for (size_t c = 1; c <= array->GetColumns(); ++c) {
        ZoText cell;
        array->GetCellText(r, c, cell);
        text += (c > 1 ? "," : "") + std::string(cell.GetTextEx());
      }
    }
    ReleaseVariable(found);
    return text;
  }
  static std::unique_ptr<type::Array> IntArray(std::initializer_list<int> counts) {
    TypeDesc shape(TypeDesc::kInt, TypeDesc::kByValue, true);
    for (int count : counts) shape.GetArrayInfo()->AddDimensionInfo(0, count);
    auto array = std::make_unique<type::Array>();
    EXPECT_TRUE(array->Create(shape));
    return array;
  }

  test::TestApplication application_;
  std::unique_ptr<test::OfflineRequest> request_;
};

TEST_F(ConversionsTest, StructureBecomesOneNamedRow) {
  type::Struct structure;
  auto* number = new type::Int(5);
  number->GetMetaItemType().SetExtra(WideString("size"));
  auto* text = new type::String(WideString("red"));
  text->GetMetaItemType().SetExtra(WideString("colour"));
  structure.AddMember(number);
  structure.AddMember(text);
  ASSERT_EQ(Assign(structure, "shirt"), 0);
  EXPECT_EQ(Table("shirt"), "size,colour;5,red");
}

TEST_F(ConversionsTest, TwoByThreeArrayMakesATableAndComesBack) {
  std::unique_ptr<type::Array> array = IntArray({2, 3});
  int lower[2] = {0, 0}, upper[2] = {1, 2}, current[2] = {0, 0};
  int n = 1;
  for (MultidimensionalArrayIterator it(2, lower, upper, current); !it.EOA(); it.Next()) {
    ASSERT_TRUE(array->SetItem(new type::Int(n++), &it));
  }
  ASSERT_EQ(Assign(*array, "grid"), 0);
  EXPECT_EQ(Table("grid"), "1,2,3;4,5,6");

  // Back into an array of the element type, shaped by the table.
  variable::Variable* table = request_->GetVariableService()->FindVariable(ZoText("grid"), ZoText("request"), request_.get());
  ASSERT_NE(table, nullptr);
  std::unique_ptr<type::Array> back = IntArray({1});
  EXPECT_EQ(AssignVariableToObject(table, back.get()), 0);
  ReleaseVariable(table);
  ASSERT_EQ(back->GetDimensionCount(), 2);
  int first = 0, count = 0;
  back->GetDimensionInfo(1, first, count);
  EXPECT_EQ(count, 3);
  ZoText cell;
  back->GetItem(0, 1)->GetValueAsText(cell);
  EXPECT_STREQ(cell.GetTextEx(), "2");
  back->GetItem(1, 2)->GetValueAsText(cell);
  EXPECT_STREQ(cell.GetTextEx(), "6");
  back->ReleaseItem();
}

TEST_F(ConversionsTest, ThreeDimensionalArrayIsRefused) {
  std::unique_ptr<type::Array> cube = IntArray({2, 2, 2});
  EXPECT_EQ(Assign(*cube, "cube"), kErrPrepareParameters);
  EXPECT_EQ(Table("cube"), "(none)");
}

TEST_F(ConversionsTest, EmptyScalarStaysEmptyBothWays) {
  type::String empty{WideString("")};
  ASSERT_EQ(Assign(empty, "nothing"), 0);
  ZoText text("x");
  EXPECT_EQ(request_->GetVariableService()->GetVariableText(request_.get(), ZoText("nothing"), ZoText("request"), text), 0);
  EXPECT_STREQ(text.GetTextEx(), "");

  variable::Variable* variable =
      request_->GetVariableService()->FindVariable(ZoText("nothing"), ZoText("request"), request_.get());
  ASSERT_NE(variable, nullptr);
  type::Int number(7);
  EXPECT_EQ(AssignVariableToObject(variable, &number), 0);
  EXPECT_TRUE(number.IsParamEmptyFlagSet());
  // A text variable does not fit an array value.
  std::unique_ptr<type::Array> grid = IntArray({1});
  EXPECT_EQ(AssignVariableToObject(variable, grid.get()), kErrPrepareParameters);
  ReleaseVariable(variable);
}

}  // namespace
}  // namespace quorvel
