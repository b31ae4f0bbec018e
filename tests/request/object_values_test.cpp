// Typed values into script variables and back: a structure becomes a named
// row, a two-dimensional array a table and back, an array of three
// dimensions is refused, an empty text keeps its emptiness.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meta_object/object_errors.h"
#include "meta_object/types.h"
#include "request/object_values.h"
#include "request/page_text.h"
#include "test_application.h"
#include "variable/array.h"

namespace quorvel {
namespace {

using meta_object::kErrPrepareParameters;
using meta_object::MultidimensionalArrayIterator;
using meta_object::TypeDesc;
namespace type = meta_object::type;

// Carries typed values into script variables and back through a real variable service, and checks
// the results as text. The fixture binds an offline request to the thread and makes its keys
// before a test assigns anything in the request scope. Assign writes a value to a named variable
// and Table reads that variable back as one string, so that shape and contents are compared
// together. The last test changes the request's header template and follows the charset from there
// into the conversions.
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
      // The variable may be null here as well as of another kind, so ReleaseVariable is relied on
      // to accept null.
      ReleaseVariable(found);
      return "(none)";
    }
    // The cast holds only because the kind was checked above.
    auto* array = static_cast<variable::Array*>(found);
    std::string text;
    // Row 0 holds the column names. It is left out when its first cell is empty, so a table
    // without names starts at row 1.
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
    // Each dimension starts at 0, so {2, 3} gives the indexes 0 to 1 and 0 to 2.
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
  // The extra text of a member's type is its name, and it becomes the column heading in the table.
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
  // The upper bounds are inclusive: {1, 2} stands for two rows of three.
  int lower[2] = {0, 0}, upper[2] = {1, 2}, current[2] = {0, 0};
  int n = 1;
  // The last index moves fastest. The values 1 to 3 fill row 0 and 4 to 6 fill row 1, which gives
  // "1,2,3;4,5,6".
  for (MultidimensionalArrayIterator it(2, lower, upper, current); !it.EOA(); it.Next()) {
    ASSERT_TRUE(array->SetItem(new type::Int(n++), &it));
  }
  ASSERT_EQ(Assign(*array, "grid"), 0);
  EXPECT_EQ(Table("grid"), "1,2,3;4,5,6");

  // Back into an array of the element type, shaped by the table.
  variable::Variable* table = request_->GetVariableService()->FindVariable(ZoText("grid"), ZoText("request"), request_.get());
  ASSERT_NE(table, nullptr);
  // It starts with one dimension of one element, so the two dimensions found below can only come
  // from the table.
  std::unique_ptr<type::Array> back = IntArray({1});
  EXPECT_EQ(AssignVariableToObject(table, back.get(), PageText(request_.get())), 0);
  ReleaseVariable(table);
  ASSERT_EQ(back->GetDimensionCount(), 2);
  int first = 0, count = 0;
  // Dimensions are counted from 0, so 1 asks for the columns.
  back->GetDimensionInfo(1, first, count);
  EXPECT_EQ(count, 3);
  ZoText cell;
  // Array indexes start at 0 while table cells start at 1: item (0, 1) is the cell in row 1,
  // column 2, which holds 2.
  back->GetItem(0, 1)->GetValueAsText(cell);
  EXPECT_STREQ(cell.GetTextEx(), "2");
  back->GetItem(1, 2)->GetValueAsText(cell);
  EXPECT_STREQ(cell.GetTextEx(), "6");
  back->ReleaseItem();
}

TEST_F(ConversionsTest, ThreeDimensionalArrayIsRefused) {
  std::unique_ptr<type::Array> cube = IntArray({2, 2, 2});
  EXPECT_EQ(Assign(*cube, "cube"), kErrPrepareParameters);
  // A refused value must not leave a half-made variable behind.
  EXPECT_EQ(Table("cube"), "(none)");
}

TEST_F(ConversionsTest, EmptyScalarStaysEmptyBothWays) {
  type::String empty{WideString("")};
  ASSERT_EQ(Assign(empty, "nothing"), 0);
  // The text starts filled, so the check below proves that the call emptied it.
  ZoText text("x");
  EXPECT_EQ(request_->GetVariableService()->GetVariableText(request_.get(), ZoText("nothing"), ZoText("request"), text), 0);
  EXPECT_STREQ(text.GetTextEx(), "");

  variable::Variable* variable =
      request_->GetVariableService()->FindVariable(ZoText("nothing"), ZoText("request"), request_.get());
  ASSERT_NE(variable, nullptr);
  // The value starts as 7, so the empty flag must be set by the assignment. An empty text marks
  // the number as empty and is not an error.
  type::Int number(7);
  EXPECT_EQ(AssignVariableToObject(variable, &number, PageText(request_.get())), 0);
  EXPECT_TRUE(number.IsParamEmptyFlagSet());
  // A text variable does not fit an array value.
  std::unique_ptr<type::Array> grid = IntArray({1});
  EXPECT_EQ(AssignVariableToObject(variable, grid.get(), PageText(request_.get())), kErrPrepareParameters);
  ReleaseVariable(variable);
}

// Texts cross in the charset of the request's pages, which its header
// template declares: ISO-8859-1 unless it says UTF-8.
TEST_F(ConversionsTest, TextsCrossInThePagesCharset) {
  struct Case {
    const char* header;  // the request's httpHeader; null: the built-in one
    PageCharset charset;
  } const cases[] = {
      {nullptr, PageCharset::kLatin1},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n", PageCharset::kUtf8},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html;charset=\"utf-8\"\r\n\r\n", PageCharset::kUtf8},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; CHARSET=utf8\r\n\r\n", PageCharset::kUtf8},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n", PageCharset::kLatin1},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-16\r\n\r\n", PageCharset::kLatin1},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", PageCharset::kLatin1},
  };
  // The charset is asked for again after each change of the header, so an answer kept from an
  // earlier case would fail here. The cases cover quotes, letter case, a missing space and the
  // spelling without a hyphen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header != nullptr ? c.header : "(built in)");
    if (c.header != nullptr) {
      ASSERT_EQ(request_->GetVariableService()->AssignFromText(request_.get(), ZoText("httpHeader"), ZoText("request"),
                                                               ZoText(c.header)),
                0);
    }
    EXPECT_EQ(GetPageCharset(request_.get()), c.charset);
  }

  // A text the value cannot carry fails with its reason, on either way.
  request_->GetVariableService()->AssignFromText(request_.get(), ZoText("httpHeader"), ZoText("request"),
                                                 ZoText("Content-Type: text/html; charset=utf-8\r\n"));
  type::String value{WideString("")};
  // In UTF-8 the byte EB opens a sequence of three bytes, but the "s" after it cannot continue
  // one, so the text is malformed.
  EXPECT_EQ(SetValueFromText(ZoText("Zo\xEBs"), &value, PageText(request_.get())), kErrPrepareParameters);
  request_->GetVariableService()->AssignFromText(request_.get(), ZoText("httpHeader"), ZoText("request"), ZoText(""));
  // Built after the header has changed, because it is to carry the new charset. The same object
  // then serves both directions.
  const PageText latin1(request_.get());
  ASSERT_EQ(latin1.Charset(), PageCharset::kLatin1);
  // In ISO-8859-1 each byte is one character, so the bytes refused above are now valid and come
  // back unchanged.
  EXPECT_EQ(SetValueFromText(ZoText("Zo\xEBs"), &value, latin1), 0);
  ZoText back;
  EXPECT_EQ(GetValueText(&value, back, latin1), 0);
  EXPECT_STREQ(back.GetTextEx(), "Zo\xEBs");
  // U+20AC lies above FF, the highest code ISO-8859-1 can hold.
  type::String euro{WideString(L"\u20AC")};
  EXPECT_EQ(GetValueText(&euro, back, latin1), kErrPrepareParameters);
  // The failed call must also drop the name left in the text by the call before.
  EXPECT_STREQ(back.GetTextEx(), "");
  const std::vector<int> codes = request_->ErrorCodes();
  // Both calls return kErrPrepareParameters, but the request records kErrResults for the way out,
  // so the recorded code tells the direction. The successful calls add nothing.
  EXPECT_EQ(codes, (std::vector<int>{meta_object::kErrPrepareParameters, meta_object::kErrResults}));
}

}  // namespace
}  // namespace quorvel
