// The construct factory: the chains it builds and what it shares.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cppq/iso_dialect.h"
#include "sample_trees.h"

namespace quorvel::cppq {
namespace {

using namespace sql99;
using test::ErrorMessageOf;
using test::SampleTrees;

// A fresh ISODialect prints each tree, so nothing carries over between expectations. Expected
// strings therefore use the ISO quoting: double quotes around delimited names, single quotes
// around text.
std::string Print(const Construct& tree) { return ISODialect().Print(tree); }

// Casts to a reference, so a node of another type throws std::bad_cast instead of giving a null to
// check. The result refers into the node, so the tree must stay alive while it is used.
template <class T>
const T& As(const Ptr<Construct>& node) {
  return dynamic_cast<const T&>(*node);
}

TEST(ConstructFactoryTest, AndFoldsLeftDeep) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  const ComparisonPredicate p1 = trees.ColumnEquals("a", "1");
  const ComparisonPredicate p2 = trees.ColumnEquals("b", "2");
  const ComparisonPredicate p3 = trees.ColumnEquals("c", "3");
  const ComparisonPredicate p4 = trees.ColumnEquals("d", "4");

  const BooleanTerm::And two = f.MakeAnd(p1, p2);
  // Left and right differ in kind: the left side of an And is a term, so the first predicate is
  // wrapped once more, while the right side is a bare factor.
  EXPECT_EQ(two.GetLeft()->GetKindId(), BooleanTerm::FromBooleanFactor::kKindId);
  EXPECT_EQ(two.GetRight()->GetKindId(), BooleanFactor::kKindId);
  EXPECT_EQ(Print(two), "(a = 1) AND (b = 2)");

  const BooleanTerm::And four =
      f.MakeAnd({CloneOf<Predicate>(p1), CloneOf<Predicate>(p2), CloneOf<Predicate>(p3), CloneOf<Predicate>(p4)});
  // Four predicates nest as ((p1, p2), p3), p4. The left side of the outermost And holds the first
  // three, and its own left side is again an And, over p1 and p2.
  const auto& third = dynamic_cast<const BooleanTerm::And&>(*four.GetLeft());
  EXPECT_EQ(third.GetLeft()->GetKindId(), BooleanTerm::And::kKindId);
  EXPECT_EQ(Print(four), "(((a = 1) AND (b = 2)) AND (c = 3)) AND (d = 4)");

  // Fewer than two predicates is a caller's fault.
  EXPECT_NE(ErrorMessageOf([&] { f.MakeAnd({CloneOf<Predicate>(p1)}); }).find("predicates.size() >= 2"),
            std::string::npos);
}

TEST(ConstructFactoryTest, NamesFromStrings) {
  const ConstructFactory f;
  // Strings become delimited identifiers; an empty qualifier or schema is
  // left out, but the three-part column keeps empty names.
  EXPECT_EQ(Print(f.MakeColumnReference("", "c")), "\"c\"");
  EXPECT_EQ(Print(f.MakeColumnReference("t", "c")), "\"t\".\"c\"");
  EXPECT_EQ(Print(f.MakeColumnReference("s", "", "c")), "\"s\".\"\".\"c\"");
  // The printed quotes alone would not prove the node type, so the kind of the first chain element
  // is checked too.
  EXPECT_EQ(f.MakeColumnReference("t", "c").GetElements()[0]->GetKindId(), DelimitedIdentifier::kKindId);
  // A missing schema is a null pointer, not an identifier with an empty name.
  EXPECT_EQ(f.MakeLocalOrSchemaQualifiedName("", "t").GetSchema(), nullptr);
  EXPECT_EQ(Print(f.MakeLocalOrSchemaQualifiedName("s", "t")), "\"s\".\"t\"");
  EXPECT_EQ(Print(f.MakeAsClause("n")), "\"n\"");

  // A table alias becomes a regular identifier, and only a valid one.
  const TableReference::FromTablePrimary aliased = f.MakeTableReference(f.MakeLocalOrSchemaQualifiedName("t"), "c1");
  const auto& primary = As<TablePrimary::FromTableOrQueryName>(aliased.GetChild());
  // This has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(primary.GetCorrelationName(), nullptr);
  EXPECT_EQ(primary.GetCorrelationName()->GetKindId(), RegularIdentifier::kKindId);
  EXPECT_EQ(Print(aliased), "\"t\" c1");
  EXPECT_EQ(
      As<TablePrimary::FromTableOrQueryName>(f.MakeTableReference(f.MakeLocalOrSchemaQualifiedName("t"), "").GetChild())
          .GetCorrelationName(),
      nullptr);
  // A regular identifier prints without quotes, as c1 does above, so text that is not a plain name
  // must be refused while the tree is built; once printed, it would become part of the statement.
  EXPECT_NE(ErrorMessageOf([&] {
              f.MakeTableReference(f.MakeLocalOrSchemaQualifiedName("t"), "x; DROP TABLE t");
            }).find("is not a regular SQL identifier"),
            std::string::npos);
}

TEST(ConstructFactoryTest, OptionalPartsAndSingleItems) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  const TableExpression table = f.MakeTableExpression("t");
  // A null quantifier must print the same text as the overload that takes none. The where clause
  // below follows the same rule.
  EXPECT_EQ(Print(f.MakeQuerySpecification(nullptr, SelectList::Asterisk::kConstant, table)),
            Print(f.MakeQuerySpecification(SelectList::Asterisk::kConstant, table)));
  EXPECT_EQ(f.MakeQuerySpecification(&SetQuantifier::Distinct::kConstant, SelectList::Asterisk::kConstant, table)
                .GetSetQuantifier()
                ->GetKindId(),
            SetQuantifier::Distinct::kKindId);
  const FromClause from = f.MakeFromClause("t");
  EXPECT_EQ(f.MakeTableExpression(from, nullptr).GetWhereClause(), nullptr);
  EXPECT_EQ(Print(f.MakeTableExpression(from, nullptr)), Print(f.MakeTableExpression(from)));

  const InPredicate in = f.MakeInPredicate(trees.Row(trees.Column("", "a")), trees.Number("7"));
  EXPECT_FALSE(in.IsNegated());
  // A single value still becomes a value list, here of one element, so readers of the tree meet
  // the same node type for one value as for many.
  EXPECT_EQ(As<InPredicateValue::FromInValueList>(in.GetValues()).GetChild()->GetElements().size(), 1u);
  EXPECT_TRUE(f.MakeNullPredicate(true, trees.Row(trees.Column("", "a"))).IsNegated());
  EXPECT_FALSE(f.MakeNullPredicate(trees.Row(trees.Column("", "a"))).IsNegated());
  // The outer quotes of the argument count as delimiters and are not doubled; only the quote
  // inside is, so 'it's%' comes out as 'it''s%'.
  EXPECT_EQ(Print(f.MakeLikePredicate(trees.Column("", "a"), "'it's%'")), "a LIKE 'it''s%'");
}

TEST(ConstructFactoryTest, VectorFormsShareFixedFormsCopy) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  const auto a = CloneOf(f.MakeDerivedColumn(trees.Column("", "a")));
  const auto b = CloneOf(f.MakeDerivedColumn(trees.Column("", "b")));
  const SelectList::FromSelectSublists shared = f.MakeSelectList({a, b});
  // This compares pointers, not contents: the vector form must keep the very nodes it was given.
  // The form taking references, further down, must hold a node of its own.
  EXPECT_EQ(shared.GetColumns()[0], a);
  EXPECT_EQ(shared.GetColumns()[1], b);
  const SelectList::FromSelectSublists copied = f.MakeSelectList(*a, *b);
  EXPECT_NE(copied.GetColumns()[0], a);
  EXPECT_EQ(Print(f.MakeSelectList(*a, *b, *a)), "a, b, a");

  const TableReferenceList list = f.MakeTableReferenceList(trees.TableReferenceTo("t"), trees.TableReferenceTo("u"));
  // Joining with an empty list adds nothing and keeps the same element pointers in the same order.
  const TableReferenceList same = f.MakeTableReferenceList(list, TableReferenceList(TableReferenceList::Elements()));
  EXPECT_EQ(same.GetElements(), list.GetElements());
  // Joining a list with itself keeps the duplicates: two elements become four, with none merged.
  EXPECT_EQ(Print(f.MakeFromClause(f.MakeTableReferenceList(list, list))), "from t, u, t, u");
  EXPECT_EQ(Print(f.MakeTableReferenceList(trees.TableReferenceTo("t"), trees.TableReferenceTo("u"),
                                           trees.TableReferenceTo("v"))),
            "t, u, v");
}

// Operations that use another call it through the virtual table.
TEST(ConstructFactoryTest, OverridingAnInnerOperationChangesTheOuterOnes) {
  struct RegularNames : ConstructFactory {
    // The added underscore marks each name that passed through this override. A factory method
    // that built its identifier directly would print the name without it.
    DelimitedIdentifier MakeDelimitedIdentifier(const std::string& name) const override {
      return DelimitedIdentifier(name + "_");
    }
  };
  const RegularNames f;
  EXPECT_EQ(Print(f.MakeColumnReference("t", "c")), "\"t_\".\"c_\"");
  EXPECT_EQ(Print(f.MakeTableExpression("t")), "from \"t_\"");
  EXPECT_EQ(Print(f.MakeWhereClause(f.MakeNullPredicate(f.MakeRowValueExpression(f.MakeColumnReference("a"))))),
            "WHERE (\"a_\" IS NULL)");
}

TEST(ConstructFactoryTest, ValueChains) {
  const ConstructFactory f;
  // The literal sits under several wrapper nodes, and the expected text shows that these add no
  // characters of their own.
  EXPECT_EQ(Print(f.MakeRowValueExpression(ExactNumericLiteral("-1.5"))), "-1.5");
  EXPECT_EQ(Print(f.MakeRowValueExpression(CharacterStringLiteral("x"))), "'x'");
  EXPECT_EQ(Print(f.MakeDerivedColumn(f.MakeTerm(ExactNumericLiteral("2")))), "2");
  EXPECT_EQ(Print(f.MakeDerivedColumn(f.MakeMultiplication(f.MakeTerm(f.MakeColumnReference("p")),
                                                           f.MakeFactor(f.MakeColumnReference("q"))))),
            "\"p\"*\"q\"");
  // Verbatim text is printed as given, with no quotes, unlike the character literal x above, which
  // prints as 'x'.
  EXPECT_EQ(Print(f.MakeRowValueExpression(f.MakeVerbatimValueExpression(":v1"))), ":v1");
  EXPECT_EQ(f.MakeNumericValueExpression(ExactNumericLiteral("3")).GetKindId(),
            NumericValueExpression::FromTerm::kKindId);
  EXPECT_EQ(Print(f.MakeJoinCondition(
                f.MakeBooleanTerm(f.MakeNullPredicate(f.MakeRowValueExpression(f.MakeColumnReference("a")))))),
            "ON (\"a\" IS NULL)");
}

}  // namespace
}  // namespace quorvel::cppq
