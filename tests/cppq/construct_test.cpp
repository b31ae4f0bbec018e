// The tree model: sharing and cloning, the checked leaves, and the
// reserved words.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cppq/iso_dialect.h"
#include "sample_trees.h"

namespace quorvel::cppq {
namespace {

using namespace sql99;
using test::ErrorMessageOf;
using test::SampleTrees;

TEST(ConstructTest, CloneSharesTheChildrenOnly) {
  const SampleTrees trees;
  const ComparisonPredicate predicate = trees.Equals(trees.Row(trees.Column("t", "a")), trees.Number("1"));
  const Ptr<RowValueExpression>& left = predicate.GetLeft();
  // This is a copy of the pointer, so its own hold is already part of the count taken below.
  const auto below = std::static_pointer_cast<const RowValueExpression::FromRowValueSpecialCase>(left)->GetChild();
  const long leftUses = left.use_count();
  const long belowUses = below.use_count();
  {
    const std::unique_ptr<Construct> copy = predicate.Clone();
    EXPECT_EQ(copy->GetKindId(), ComparisonPredicate::kKindId);
    EXPECT_EQ(static_cast<const ComparisonPredicate&>(*copy).GetLeft(), left);
    // The copy holds the left operand itself, hence one more use. The node below is held by that
    // shared operand and not by the copy, so its count stays the same.
    EXPECT_EQ(left.use_count(), leftUses + 1);
    EXPECT_EQ(below.use_count(), belowUses);
  }
  // The copy died with the inner scope and must have given its hold back.
  EXPECT_EQ(left.use_count(), leftUses);
}

// A node built from a node of another tree copies that top node and shares
// what is below it; the other tree stays as it was.
TEST(ConstructTest, BuildingFromAnotherTreeSharesBelowItsTop) {
  const SampleTrees trees;
  const DeleteStatementSearched first = trees.WorkedDelete();
  // Passes the nodes themselves, not the pointers to them, which is why the constructor has to
  // make its own top node.
  const DeleteStatementSearched second(*first.GetTarget(), *first.GetCondition());
  EXPECT_NE(second.GetCondition(), first.GetCondition());
  // The pointer made by the cast is a temporary, but the first statement still owns the node, so
  // the reference stays good.
  const auto& firstTerm =
      std::static_pointer_cast<const BooleanValueExpression::FromBooleanTerm>(first.GetCondition())->GetChild();
  const auto& secondTerm =
      std::static_pointer_cast<const BooleanValueExpression::FromBooleanTerm>(second.GetCondition())->GetChild();
  // Compares pointers: the conditions are two nodes, yet both lead to the same term.
  EXPECT_EQ(firstTerm, secondTerm);
  EXPECT_EQ(ISODialect().Print(first), "DELETE FROM t WHERE a = 1");
  EXPECT_EQ(ISODialect().Print(second), "DELETE FROM t WHERE a = 1");
}

TEST(ConstructTest, ListsShareTheirElements) {
  const SampleTrees trees;
  const TableReferenceList two(
      {CloneOf<TableReference>(trees.TableReferenceTo("a")), CloneOf<TableReference>(trees.TableReferenceTo("b"))});
  const TableReferenceList one(trees.TableReferenceTo("c"));
  const TableReferenceList three(two, one);
  ASSERT_EQ(three.GetElements().size(), 3u);
  // Equal pointers, not just equal text, show that joining two lists reuses the element nodes,
  // those of the first list before those of the second.
  EXPECT_EQ(three.GetElements()[0], two.GetElements()[0]);
  EXPECT_EQ(three.GetElements()[1], two.GetElements()[1]);
  EXPECT_EQ(three.GetElements()[2], one.GetElements()[0]);
  EXPECT_EQ(ISODialect().Print(three), "a, b, c");

  // A select list from a vector keeps its order and its elements; changing
  // the vector afterwards changes nothing.
  std::vector<Ptr<DerivedColumn>> columns = {CloneOf(trees.Factory().MakeDerivedColumn(trees.Column("", "x"))),
                                             CloneOf(trees.Factory().MakeDerivedColumn(trees.Column("", "y")))};
  const SelectList::FromSelectSublists list(columns);
  // The vector now holds x and z, so a list that merely referred to it would print "x, z".
  columns.pop_back();
  columns.push_back(CloneOf(trees.Factory().MakeDerivedColumn(trees.Column("", "z"))));
  EXPECT_EQ(ISODialect().Print(list), "x, y");

  // A table expression's clone copies the embedded FROM clause and its list
  // but shares the table references and the optional clauses.
  const WhereClause where = trees.Factory().MakeWhereClause(trees.Factory().MakeNullPredicate(trees.Number("1")));
  // The null arguments stand for optional clauses that are left out.
  const TableExpression expression(FromClause(three), &where, nullptr, nullptr);
  const std::unique_ptr<Construct> copy = expression.Clone();
  const auto& copied = static_cast<const TableExpression&>(*copy);
  EXPECT_NE(&copied.GetFromClause().GetTables(), &expression.GetFromClause().GetTables());
  // Comparing the vectors compares their pointers, so this proves that the table references are
  // shared and not merely alike.
  EXPECT_EQ(copied.GetFromClause().GetTables().GetElements(), expression.GetFromClause().GetTables().GetElements());
  EXPECT_EQ(copied.GetWhereClause(), expression.GetWhereClause());

  // A null element is a caller's fault, caught before any walk.
  EXPECT_NE(ErrorMessageOf([] { TableReferenceList({nullptr}); }).find("internal check failed: element != nullptr"),
            std::string::npos);
}

// An empty name becomes a null pointer, so code that reads a correlation name must test for null
// first. The clone has to keep that state and not bring back an empty name.
TEST(ConstructTest, EmptyCorrelationNameIsNotKept) {
  const SampleTrees trees;
  const TablePrimary::FromTableOrQueryName unnamed(trees.Table("t"), DelimitedIdentifier(""));
  EXPECT_EQ(unnamed.GetCorrelationName(), nullptr);
  const std::unique_ptr<Construct> copy = unnamed.Clone();
  EXPECT_EQ(static_cast<const TablePrimary::FromTableOrQueryName&>(*copy).GetCorrelationName(), nullptr);
  const TablePrimary::FromTableOrQueryName named(trees.Table("t"), RegularIdentifier("x"));
  // An assertion and not an expectation, because the next line dereferences the pointer.
  ASSERT_NE(named.GetCorrelationName(), nullptr);
  EXPECT_EQ(named.GetCorrelationName()->GetName(), "x");
}

// One pair of enclosing single quotes is removed, then each quote left is doubled. So 'it''s'
// loses its outer pair and its two inner quotes become four: a doubled quote in the input is not
// taken as already escaped. A quote at one end only, as in 'abc, is no pair and is doubled like
// the rest. Backslashes and double quotes pass unchanged.
TEST(LeafTest, CharacterStringLiteralStoresItsBodyEscaped) {
  const struct {
    const char* given;
    const char* body;
  } cases[] = {
      {"abc", "abc"},   {"'abc'", "abc"},       {"O'Brien", "O''Brien"}, {"'", "''"},
      {"", ""},         {"'it''s'", "it''''s"}, {"'abc", "''abc"},       {"''", ""},
      {"a\\b", "a\\b"}, {"\"abc\"", "\"abc\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CharacterStringLiteral(c.given).GetBody(), c.body) << c.given;
}

// Blanks, quotes and delimiters stay raw in the leaf, since doubling a delimiter depends on the
// dialect and happens when the name is printed. Even the empty name is accepted here.
TEST(LeafTest, NamesAreStoredUnchanged) {
  for (const std::string& name : {std::string(" a b "), std::string("\"q\""), std::string("x]`y"), std::string()}) {
    EXPECT_EQ(DelimitedIdentifier(name).GetName(), name);
  }
  EXPECT_EQ(RegularIdentifier("Größe_2").GetName(), "Größe_2");
}

// A regular identifier and an exact number are refused when their text is
// anything else: printed unquoted, such text would be read as SQL.
TEST(LeafTest, RegularIdentifiersAreChecked) {
  // Letters outside ASCII count as letters, in any script shown here.
  for (const char* name : {"a", "A1", "_x", "table_name", "Größe", "名前", "café"}) {
    EXPECT_TRUE(IsRegularIdentifier(name)) << name;
  }
  // The entries "x\xff" and "\xc3" are not valid UTF-8: a byte that never occurs in it, and a lead
  // byte with nothing after it. A high byte alone is therefore not enough to pass as a letter.
  for (const char* name :
       {"", "1a", "a b", "a-b", "a.b", "a;", "a'", "a\"", "?", "COUNT(*)", "a--", "x\xff", "a\tb", "\xc3"}) {
    EXPECT_FALSE(IsRegularIdentifier(name)) << name;
    // The constructor must refuse just what the predicate refuses, so both are tried on the same
    // text.
    const std::string message = ErrorMessageOf([&] { RegularIdentifier identifier(name); });
    EXPECT_NE(message.find("is not a regular SQL identifier"), std::string::npos) << name;
  }
  // The message shows the text with control characters masked and cut short.
  EXPECT_EQ(ErrorMessageOf([] { RegularIdentifier identifier("a\nb"); }),
            "SQL construct library: \"a?b\" is not a regular SQL identifier");
  EXPECT_NE(ErrorMessageOf([] { RegularIdentifier identifier(std::string(200, '-')); }).find("-...\""),
            std::string::npos);
  // The explicit length matters: without it the string would end at the NUL and leave "a", which
  // is a regular identifier.
  EXPECT_FALSE(IsRegularIdentifier(std::string("a\0b", 3)));
}

TEST(LeafTest, ExactNumbersAreChecked) {
  // One sign, a point at either end and leading zeros are allowed, and the text is kept as
  // written: "007" does not become "7".
  for (const char* text : {"0", "12", "-5", "+5", "1.5", ".5", "5.", "-0.25", "007"}) {
    EXPECT_TRUE(IsExactNumericLiteral(text)) << text;
    EXPECT_EQ(ExactNumericLiteral(text).GetText(), text);
  }
  // At least one digit is required; exponents, blanks, hexadecimal, a second sign and a second
  // point are refused.
  for (const char* text :
       {"", "-", ".", "1e5", "1,5", "1 ", " 1", "--1", "1-1", "1; DROP TABLE t", "0x10", "NULL", "?", "1.2.3", "+-1"}) {
    EXPECT_FALSE(IsExactNumericLiteral(text)) << text;
    EXPECT_NE(ErrorMessageOf([&] { ExactNumericLiteral literal(text); }).find("is not an exact number"),
              std::string::npos)
        << text;
  }
}

// A NUL would cut the NUL-terminated statement short: no leaf takes one.
TEST(LeafTest, TextsWithNulAreRefused) {
  const std::string withNul("a\0b", 3);
  EXPECT_NE(ErrorMessageOf([&] { DelimitedIdentifier name(withNul); }).find("holds a NUL character"),
            std::string::npos);
  EXPECT_NE(ErrorMessageOf([&] { CharacterStringLiteral text(withNul); }).find("holds a NUL character"),
            std::string::npos);
  EXPECT_NE(ErrorMessageOf([&] { VerbatimValue text(withNul); }).find("holds a NUL character"), std::string::npos);
  // The regular identifier has no NUL message of its own: its character check already refuses the
  // text.
  EXPECT_NE(ErrorMessageOf([&] { RegularIdentifier name(withNul); }).find("not a regular SQL identifier"),
            std::string::npos);
}

TEST(ReservedWordTest, TheListHoldsEveryWordOnce) {
  const std::vector<const ReservedWord*>& all = ReservedWord::All();
  EXPECT_EQ(all.size(), 295u);
  std::set<std::string> words;
  for (const ReservedWord* word : all) {
    words.insert(word->GetWord());
    EXPECT_EQ(word->GetKindId(), 9140);
  }
  // The set drops duplicates, so the same size as the list means that no word occurs twice.
  EXPECT_EQ(words.size(), 295u);
  EXPECT_EQ(all.front()->GetWord(), "ABSOLUTE");
  EXPECT_EQ(all.back()->GetWord(), "ZONE");
  // The constant's name can differ from the word: here an underscore stands for the hyphen, and
  // below a trailing one is not part of the text. Only GetWord gives the SQL spelling.
  EXPECT_EQ(ReservedWord::END_EXEC.GetWord(), "END-EXEC");
  EXPECT_EQ(ReservedWord::NULL_.GetWord(), "NULL");
  EXPECT_EQ(ReservedWord::GROUPING_.GetWord(), "GROUPING");
  EXPECT_TRUE(words.count("CURRENT_DEFAULT_TRANSFORM_GROUP"));
  EXPECT_TRUE(words.count("CURRENT_TRANSFORM_GROUP_FOR_TYPE"));
}

// A clone has its own address and all words share one kind id, so comparison has to go by the
// text. This lets a word met in a cloned tree be tested against the constants.
TEST(ReservedWordTest, CopiesAreRecognisedByTheirText) {
  const std::unique_ptr<Construct> copy = ReservedWord::AND.Clone();
  EXPECT_TRUE(static_cast<const ReservedWord&>(*copy) == ReservedWord::AND);
  EXPECT_TRUE(ReservedWord("LEFT") != ReservedWord::RIGHT);
  EXPECT_TRUE(ReservedWord("LEFT") == ReservedWord::LEFT);
}

}  // namespace
}  // namespace quorvel::cppq
