// Walking statement trees: the order of Enter and Leave, the kind ids, and
// the visitor's forwarding defaults.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sample_trees.h"

namespace quorvel::cppq {
namespace {

using namespace sql99;
using test::SampleTrees;
using Primary = ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary;
using Nonparenthesized = NonparenthesizedValueExpressionPrimary;

// Overload resolution picks the label from the static type: Enter for ReservedWord matches the
// second overload exactly, while for other nodes only the conversion to Construct applies. A
// keyword therefore shows as SELECT(), and an identifier or literal shows its type name without
// its text.
std::string Label(const char* type, const Construct&) { return type; }
std::string Label(const char*, const ReservedWord& word) { return word.GetWord(); }

// Records every Enter as "Type(" and every Leave as ")", reserved words by
// their word, and the kind id each type name reported.
class Recorder : public Visitor {
 public:
  // Grows across calls to Accept and is not reset here, so a recorder reused for several trees
  // holds their records end to end.
  std::string record;
  // Keyed by the spelled type name. A later node of the same type overwrites the entry, so a name
  // keeps the id of its last visit.
  std::map<std::string, int> kinds;

// #T takes the name as the type list spells it, so nested alternatives keep their qualifier, as in
// SetQuantifier::Distinct. Overriding Enter for each listed type replaces the forwarding defaults,
// so a listed alternative is recorded once, under its own name, and not again under its category.
// Returning true lets the walk reach the children and the matching Leave.
#define RECORD_ENTER(T)                \
  bool Enter(const T& node) override { \
    record += Label(#T, node) + "(";   \
    kinds[#T] = node.GetKindId();      \
    return true;                       \
  }
// The type list passes alternatives with their category C first. It is dropped because T already
// carries the qualified name.
#define RECORD_ENTER_ALTERNATIVE(C, T) RECORD_ENTER(T)
  QUORVEL_CPPQ_VISITED_TYPES(RECORD_ENTER, RECORD_ENTER_ALTERNATIVE)
#undef RECORD_ENTER
#undef RECORD_ENTER_ALTERNATIVE

#define RECORD_LEAVE(T) \
  void Leave(const T&) override { record += ")"; }
#define RECORD_LEAVE_ALTERNATIVE(C, T) RECORD_LEAVE(T)
  QUORVEL_CPPQ_VISITED_TYPES(RECORD_LEAVE, RECORD_LEAVE_ALTERNATIVE)
#undef RECORD_LEAVE
#undef RECORD_LEAVE_ALTERNATIVE
};

// The expected record, written with layout: blanks and line breaks dropped.
std::string Compact(const std::string& text) {
  // Only blanks and line breaks go. A tab in an expected text would stay and make the comparison
  // fail.
  std::string compact;
  for (char c : text) {
    if (c != ' ' && c != '\n') compact += c;
  }
  return compact;
}

// A new Recorder for each tree keeps records apart; the collected kinds are discarded with it.
std::string Record(const Construct& tree) {
  Recorder recorder;
  tree.Accept(recorder);
  return recorder.record;
}

// Abbreviations of the long value chains, expanded before comparing.
std::string Expand(std::string text) {
  // Markers ending in "<" open a chain, and the matching ">" marker closes exactly as many
  // parentheses: ">COLUMN" closes three, ">TERM" four, ">ROW" two. NUMBER< and STRING< end in a
  // literal without children, so they are balanced already and have no closing marker. No
  // expansion contains "<" or ">", so none can produce another marker and the order of the entries
  // does not matter.
  const std::pair<const char*, const char*> abbreviations[] = {
      {"COLUMN<",
       "ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary("
       "NonparenthesizedValueExpressionPrimary::FromColumnReference(IdentifierChain("},
      {">COLUMN", ")))"},
      {"NUMBER<",
       "NumericValueExpression::FromTerm(Term::FromFactor(Factor("
       "ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary("
       "NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification("
       "UnsignedLiteral::FromUnsignedNumericLiteral(ExactNumericLiteral()))))))"},
      {"STRING<",
       "StringValueExpression::FromCharacterValueExpression("
       "ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary("
       "NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification("
       "UnsignedLiteral::FromGeneralLiteral(CharacterStringLiteral()))))"},
      {"ROW<", "RowValueExpression::FromRowValueSpecialCase(RowValueSpecialCase::FromValueExpression("},
      {">ROW", "))"},
      {"TERM<", "BooleanTerm::FromBooleanFactor(BooleanFactor(BooleanTest(BooleanPrimary::FromPredicate("},
      {">TERM", "))))"},
      {"TABLE<", "TableReference::FromTablePrimary(TablePrimary::FromTableOrQueryName(LocalOrSchemaQualifiedName("},
      {">TABLE", ")))"},
  };
  // "ROW< NUMBER< >ROW" becomes "ROW<NUMBER<>ROW", in which each marker is still found by itself.
  // The expansions hold no blanks, so compacting once is enough.
  text = Compact(text);
  for (const auto& [abbreviation, expansion] : abbreviations) {
    // Replaces each occurrence in turn, and a marker that does not occur costs one failed find.
    for (size_t at = text.find(abbreviation); at != std::string::npos; at = text.find(abbreviation, at)) {
      text.replace(at, std::string(abbreviation).size(), expansion);
      // Continues behind the inserted text: ">ROW" found at 10 becomes "))" and the search resumes
      // at 12. Without this step, an expansion that contained its own marker would be expanded
      // forever.
      at += std::string(expansion).size();
    }
  }
  return text;
}

// Every Enter and Leave of the worked SELECT, in the order the node
// classes visit their children and keywords.
TEST(VisitorTest, RecordsWorkedSelectInCatalogueOrder) {
  // Names and literal values leave no trace, so this checks structure and order, not which column
  // stands where. The left operand of the And is a BooleanTerm and can use TERM<, but the right
  // one is a bare BooleanFactor and has to be spelled out. OUTER follows the OuterJoinType node,
  // which holds LEFT itself. The grouping column is an IdentifierChain directly, without the
  // wrappers that COLUMN< stands for.
  EXPECT_EQ(Record(SampleTrees().WorkedSelect()), Expand(R"x(
    CursorSpecification(
      QuerySpecification(
        SELECT()
        SetQuantifier::Distinct(DISTINCT())
        SelectList::FromSelectSublists(
          DerivedColumn(ReferenceValueExpression(COLUMN< RegularIdentifier() RegularIdentifier() >COLUMN))
          DerivedColumn(ReferenceValueExpression(ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary(
            NonparenthesizedValueExpressionPrimary::FromSetFunctionSpecification(
              SetFunctionSpecification::CountAsterisk()))))
        )
        TableExpression(
          FromClause(FROM() TableReferenceList(
            TableReference::FromJoinedTable(QualifiedJoin(
              TABLE< RegularIdentifier() >TABLE
              JoinType::Outer(OuterJoinType::Left(LEFT()) OUTER())
              JOIN()
              TABLE< RegularIdentifier() >TABLE
              JoinCondition(ON() BooleanValueExpression::FromBooleanTerm(TERM<
                ComparisonPredicate(
                  ROW< ReferenceValueExpression(COLUMN< RegularIdentifier() RegularIdentifier() >COLUMN) >ROW
                  CompOp::EqualsOperator()
                  ROW< ReferenceValueExpression(COLUMN< RegularIdentifier() RegularIdentifier() >COLUMN) >ROW)
              >TERM))
            ))
          ))
          WhereClause(WHERE() BooleanValueExpression::FromBooleanTerm(
            BooleanTerm::And(
              TERM< ComparisonPredicate(
                ROW< ReferenceValueExpression(COLUMN< RegularIdentifier() RegularIdentifier() >COLUMN) >ROW
                CompOp::EqualsOperator()
                ROW< NUMBER< >ROW) >TERM
              AND()
              BooleanFactor(BooleanTest(BooleanPrimary::FromPredicate(CharacterLikePredicate(
                COLUMN< RegularIdentifier() RegularIdentifier() >COLUMN
                LIKE()
                ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary(
                  NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification(
                    UnsignedLiteral::FromGeneralLiteral(CharacterStringLiteral())))))))
            )))
          GroupByClause(GROUP() BY() GroupingColumnList(IdentifierChain(RegularIdentifier() RegularIdentifier())))
        )
      )
      OrderByClause(ORDER() BY() SortSpecificationList(SortSpecification(
        ReferenceValueExpression(COLUMN< RegularIdentifier() RegularIdentifier() >COLUMN)
        OrderingSpecification::Desc(DESC()))))
    ))x"));
}

TEST(VisitorTest, RecordsDataChangesInCatalogueOrder) {
  const SampleTrees trees;
  // The two row values sit in RowValueSpecialCase without the RowValueExpression around it, so
  // ROW< would not match here.
  EXPECT_EQ(Record(trees.WorkedInsert()), Expand(R"x(
    InsertStatement(INSERT() INTO() LocalOrSchemaQualifiedName(RegularIdentifier())
      InsertColumnsAndSource::FromConstructor(
        InsertColumnList(RegularIdentifier() RegularIdentifier())
        ContextuallyTypedTableValueConstructor(VALUES() RowValueList(
          RowValueSpecialCase::FromValueExpression(NUMBER<)
          RowValueSpecialCase::FromValueExpression(STRING<))))))x"));
  // Unlike the SELECT, the statement visits WHERE and the condition itself, with no WhereClause
  // node between. A SetClause records its column and value only; its equals sign is not a node.
  EXPECT_EQ(Record(trees.WorkedUpdate()), Expand(R"x(
    UpdateStatementSearched(UPDATE() LocalOrSchemaQualifiedName(RegularIdentifier()) SET()
      SetClauseList(SetClause(RegularIdentifier() NUMBER<) SetClause(RegularIdentifier() STRING<))
      WHERE()
      BooleanValueExpression::FromBooleanTerm(BooleanTerm::And(
        TERM< ComparisonPredicate(ROW< ReferenceValueExpression(COLUMN< RegularIdentifier() >COLUMN) >ROW
          CompOp::EqualsOperator() ROW< NUMBER< >ROW) >TERM
        AND()
        BooleanFactor(BooleanTest(BooleanPrimary::FromPredicate(ComparisonPredicate(
          ROW< ReferenceValueExpression(COLUMN< RegularIdentifier() >COLUMN) >ROW
          CompOp::EqualsOperator() ROW< NUMBER< >ROW))))))))x"));
  // Built without a condition, neither statement visits WHERE.
  EXPECT_EQ(Record(DeleteStatementSearched(trees.Table("t"))),
            Expand("DeleteStatementSearched(DELETE() FROM() LocalOrSchemaQualifiedName(RegularIdentifier()))"));
  // The empty list is still entered and left, which gives "SetClauseList()" after SET.
  EXPECT_EQ(Record(UpdateStatementSearched(trees.Table("t"), SetClauseList(SetClauseList::Elements()))),
            Expand("UpdateStatementSearched(UPDATE() LocalOrSchemaQualifiedName(RegularIdentifier()) SET()"
                   " SetClauseList())"));
}

TEST(VisitorTest, RecordsOptionalPartsOnlyWhenPresent) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  // Serves as the left operand of several predicates below; rowA is its expected record.
  const RowValueExpression::FromRowValueSpecialCase a = trees.Row(trees.Column("", "a"));
  // Written with markers, so strings built from it must pass through Expand before they are
  // compared.
  const std::string rowA = "ROW< ReferenceValueExpression(COLUMN< RegularIdentifier() >COLUMN) >ROW";
  // A single value is still wrapped as a row inside an InValueList.
  const std::string inValues = "InPredicateValue::FromInValueList(InValueList(ROW< NUMBER< >ROW))";

  EXPECT_EQ(Record(f.MakeInPredicate(a, trees.Number("1"))), Expand("InPredicate(" + rowA + " IN()" + inValues + ")"));
  // The negation flag is the second argument here but the first in MakeNullPredicate. NOT is
  // recorded before IN, whereas the null predicate puts it between IS and NULL.
  EXPECT_EQ(Record(f.MakeInPredicate(a, true, trees.Number("1"))),
            Expand("InPredicate(" + rowA + " NOT() IN()" + inValues + ")"));
  EXPECT_EQ(Record(f.MakeNullPredicate(true, a)), Expand("NullPredicate(" + rowA + " IS() NOT() NULL())"));
  EXPECT_EQ(Record(f.MakeNullPredicate(a)), Expand("NullPredicate(" + rowA + " IS() NULL())"));

  // AS comes after the value, and before the alias in a table reference.
  const AsClause total = f.MakeAsClause("total");
  // The optional alias goes in by pointer, so the AsClause has to be a named object. It appears as
  // a node of its own that contains AS and the name.
  EXPECT_EQ(Record(f.MakeDerivedColumn(trees.Column("", "a"), &total)),
            Expand("DerivedColumn(ReferenceValueExpression(COLUMN< RegularIdentifier() >COLUMN)"
                   " AsClause(AS() DelimitedIdentifier()))"));
  // Here AS and the alias are direct children of the TablePrimary alternative, with no AsClause
  // node around them.
  EXPECT_EQ(Record(trees.TableReferenceTo("t", "x")),
            Expand("TableReference::FromTablePrimary(TablePrimary::FromTableOrQueryName("
                   "LocalOrSchemaQualifiedName(RegularIdentifier()) AS() RegularIdentifier()))"));
  // An empty correlation name is not kept.
  EXPECT_EQ(Record(TablePrimary::FromTableOrQueryName(trees.Table("t"), DelimitedIdentifier(""))),
            Expand("TablePrimary::FromTableOrQueryName(LocalOrSchemaQualifiedName(RegularIdentifier()))"));
  // The schema has its own SchemaName node around its identifier; the table name follows as a
  // plain identifier.
  EXPECT_EQ(Record(f.MakeLocalOrSchemaQualifiedName("s", "t")),
            Expand("LocalOrSchemaQualifiedName(SchemaName(DelimitedIdentifier()) DelimitedIdentifier())"));

  // A table expression visits its clauses in SQL order, whatever is missing.
  const FromClause from = f.MakeFromClause(trees.TableReferenceTo("t"));
  const std::string fromRecord = "FromClause(FROM() TableReferenceList(TABLE< RegularIdentifier() >TABLE))";
  // A null pointer marks an absent clause and leaves nothing in the record.
  EXPECT_EQ(Record(TableExpression(from, nullptr, nullptr, nullptr)), Expand("TableExpression(" + fromRecord + ")"));
  const HavingClause having(f.MakeBooleanValueExpression(f.MakeNullPredicate(a)));
  // HAVING directly follows the FROM clause, as the two null clauses between them add nothing.
  EXPECT_EQ(Record(TableExpression(from, nullptr, nullptr, &having)),
            Expand("TableExpression(" + fromRecord +
                   " HavingClause(HAVING() BooleanValueExpression::FromBooleanTerm(TERM< NullPredicate(" + rowA +
                   " IS() NULL()) >TERM)))"));

  // A query without quantifier goes from SELECT to the select list.
  EXPECT_EQ(Record(f.MakeQuerySpecification(nullptr, SelectList::Asterisk::kConstant, TableExpression(from))),
            Expand("QuerySpecification(SELECT() SelectList::Asterisk() TableExpression(" + fromRecord + "))"));
  // These constants are compared without Expand, so the expected text must contain no blanks.
  EXPECT_EQ(Record(SetQuantifier::All::kConstant), "SetQuantifier::All(ALL())");
  EXPECT_EQ(Record(OrderingSpecification::Asc::kConstant), "OrderingSpecification::Asc(ASC())");
  EXPECT_EQ(Record(JoinType::Inner::kConstant), "JoinType::Inner(INNER())");
  // The side keyword lies inside the nested OuterJoinType, and OUTER follows once that node has
  // been left.
  EXPECT_EQ(Record(JoinType::Outer(OuterJoinType::Right::kConstant)),
            "JoinType::Outer(OuterJoinType::Right(RIGHT())OUTER())");
  EXPECT_EQ(Record(JoinType::Outer(OuterJoinType::Full::kConstant)),
            "JoinType::Outer(OuterJoinType::Full(FULL())OUTER())");
  // A chain without elements still gets its Enter and Leave.
  EXPECT_EQ(Record(IdentifierChain(IdentifierChain::Elements())), "IdentifierChain()");
}

TEST(VisitorTest, RecordsConditionGroupingAndArithmetic) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  const ComparisonPredicate a1 = trees.ColumnEquals("a", "1");
  // The operator is what tells b2 from a1 in a record: column names and numbers are not recorded,
  // so with an equals sign here the two would read the same and a swapped order would go
  // unnoticed.
  const ComparisonPredicate b2 =
      trees.Compare(trees.Row(trees.Column("", "b")), CompOp::GreaterThanOperator::kConstant, trees.Number("2"));
  const std::string a1Record =
      "ComparisonPredicate(ROW< ReferenceValueExpression(COLUMN< RegularIdentifier() "
      ">COLUMN) >ROW CompOp::EqualsOperator() ROW< NUMBER< >ROW)";
  const std::string b2Record =
      "ComparisonPredicate(ROW< ReferenceValueExpression(COLUMN< RegularIdentifier() "
      ">COLUMN) >ROW CompOp::GreaterThanOperator() ROW< NUMBER< >ROW)";

  // (a = 1) OR ((b > 2)): the parenthesised primary reports BooleanPrimary.
  const BooleanFactor grouped{BooleanTest(BooleanPrimary::FromParenthesizedBooleanValueExpression(
      ParenthesizedBooleanValueExpression(f.MakeBooleanValueExpression(b2))))};
  // The left operand is a full BooleanValueExpression and the right one only a BooleanTerm, so
  // FromBooleanTerm wraps the left side alone.
  const BooleanValueExpression::Or either(f.MakeBooleanValueExpression(a1), BooleanTerm::FromBooleanFactor(grouped));
  // After the last >TERM seven nodes are still open: FromBooleanTerm,
  // ParenthesizedBooleanValueExpression, BooleanPrimary, BooleanTest, BooleanFactor,
  // FromBooleanFactor and the Or, hence seven closing parentheses.
  EXPECT_EQ(Record(either),
            Expand("BooleanValueExpression::Or(BooleanValueExpression::FromBooleanTerm(TERM< " + a1Record +
                   " >TERM) OR() BooleanTerm::FromBooleanFactor(BooleanFactor("
                   "BooleanTest(BooleanPrimary(ParenthesizedBooleanValueExpression("
                   "BooleanValueExpression::FromBooleanTerm(TERM< " +
                   b2Record + " >TERM)))))))"));

  // Three predicates fold left-deep; each AND lies inside the And it joins.
  const BooleanTerm::And three = f.MakeAnd({CloneOf<Predicate>(a1), CloneOf<Predicate>(b2), CloneOf<Predicate>(a1)});
  // Opens the right operand of an And, three levels deep.
  const std::string factor = "BooleanFactor(BooleanTest(BooleanPrimary::FromPredicate(";
  // Of the four parentheses after b2Record, three close its factor and the fourth closes the inner
  // And, so the second AND belongs to the outer one. The four after the last a1Record do the same
  // for the outer And.
  EXPECT_EQ(Record(three), Expand("BooleanTerm::And(BooleanTerm::And(TERM< " + a1Record + " >TERM AND() " + factor +
                                  b2Record + "))))AND() " + factor + a1Record + "))))"));

  // a * 2: the Asterisk token between the operands.
  EXPECT_EQ(Record(f.MakeMultiplication(f.MakeTerm(trees.Column("", "a")), f.MakeFactor(ExactNumericLiteral("2")))),
            Expand("Term::Multiplication(Term::FromFactor(Factor(COLUMN< RegularIdentifier() >COLUMN)) Asterisk()"
                   " Factor(ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary("
                   "NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification("
                   "UnsignedLiteral::FromUnsignedNumericLiteral(ExactNumericLiteral())))))"));

  // A verbatim value as a boolean primary.
  EXPECT_EQ(Record(BooleanPrimary::FromNonparenthesizedValueExpressionPrimary(VerbatimValue("1 = 1"))),
            "BooleanPrimary::FromNonparenthesizedValueExpressionPrimary(VerbatimValue())");
}

// Every concrete node class reports its own fixed kind id. The trees above
// and below together visit every class.
TEST(VisitorTest, EveryNodeClassReportsItsKindId) {
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  // One recorder sees all the trees, so its kinds map collects the types of the entire forest. The
  // record grows too, but is not checked.
  Recorder recorder;
  const RowValueExpression::FromRowValueSpecialCase a = trees.Row(trees.Column("", "a"));
  const AsClause total = f.MakeAsClause("total");
  const HavingClause having(f.MakeBooleanValueExpression(f.MakeNullPredicate(a)));
  // The worked statements come first; the others add what those do not reach, such as the inner
  // join, the remaining comparison operators and the arithmetic signs. Shared pointers to the base
  // type let unlike nodes sit in one vector and live until the walk below.
  const std::vector<std::shared_ptr<const Construct>> forest = {
      CloneOf(trees.WorkedSelect()),
      CloneOf(trees.WorkedInsert()),
      CloneOf(trees.WorkedUpdate()),
      CloneOf(trees.WorkedDelete()),
      CloneOf(f.MakeInPredicate(a, trees.Number("1"))),
      CloneOf(f.MakeNullPredicate(a)),
      CloneOf(BooleanValueExpression::Or(
          f.MakeBooleanValueExpression(f.MakeNullPredicate(a)),
          BooleanTerm::FromBooleanFactor(
              BooleanFactor(BooleanTest(BooleanPrimary::FromParenthesizedBooleanValueExpression(
                  ParenthesizedBooleanValueExpression(f.MakeBooleanValueExpression(f.MakeNullPredicate(a))))))))),
      CloneOf(f.MakeMultiplication(f.MakeTerm(trees.Column("", "a")), f.MakeFactor(ExactNumericLiteral("2")))),
      CloneOf(f.MakeDerivedColumn(trees.Column("", "a"), &total)),
      CloneOf(f.MakeLocalOrSchemaQualifiedName("s", "t")),
      CloneOf(f.MakeQuerySpecification(SetQuantifier::All::kConstant, SelectList::Asterisk::kConstant,
                                       TableExpression(f.MakeFromClause("t"), nullptr, nullptr, &having))),
      CloneOf(JoinType::Inner::kConstant),
      CloneOf(JoinType::Outer(OuterJoinType::Right::kConstant)),
      CloneOf(JoinType::Outer(OuterJoinType::Full::kConstant)),
      CloneOf(OrderingSpecification::Asc::kConstant),
      CloneOf(CompOp::NotEqualsOperator::kConstant),
      CloneOf(CompOp::LessThanOperator::kConstant),
      CloneOf(CompOp::LessThanOrEqualsOperator::kConstant),
      CloneOf(CompOp::GreaterThanOperator::kConstant),
      CloneOf(CompOp::GreaterThanOrEqualsOperator::kConstant),
      CloneOf(BooleanPrimary::FromNonparenthesizedValueExpressionPrimary(VerbatimValue("?"))),
      CloneOf(PlusSign::kConstant),
      CloneOf(MinusSign::kConstant),
      CloneOf(Solidus::kConstant),
  };
  for (const auto& tree : forest) tree->Accept(recorder);
  // The map compares by name, so the order of the entries is free. The key comes from the Enter
  // overload and the id from the node: the parenthesised primary arrives as BooleanPrimary yet
  // answers 2722, between its siblings 2721 and 2723.
  const std::map<std::string, int> expected = {
      {"Asterisk", 600},
      {"PlusSign", 610},
      {"MinusSign", 630},
      {"Solidus", 650},
      {"RegularIdentifier", 840},
      {"DelimitedIdentifier", 880},
      {"SchemaName", 960},
      {"LocalOrSchemaQualifiedName", 1260},
      {"ExactNumericLiteral", 1890},
      {"CharacterStringLiteral", 1950},
      {"InsertColumnList", 2610},
      {"BooleanValueExpression::FromBooleanTerm", 2681},
      {"BooleanValueExpression::Or", 2682},
      {"BooleanTerm::And", 2691},
      {"BooleanTerm::FromBooleanFactor", 2692},
      {"BooleanFactor", 2700},
      {"BooleanTest", 2710},
      {"BooleanPrimary::FromNonparenthesizedValueExpressionPrimary", 2721},
      {"BooleanPrimary", 2722},  // FromParenthesizedBooleanValueExpression, visited as its category
      {"BooleanPrimary::FromPredicate", 2723},
      {"ComparisonPredicate", 2740},
      {"RowValueExpression::FromRowValueSpecialCase", 2752},
      {"RowValueSpecialCase::FromValueExpression", 2761},
      {"IdentifierChain", 2840},
      {"NumericValueExpression::FromTerm", 2862},
      {"Term::FromFactor", 2872},
      {"Term::Multiplication", 2873},
      {"Factor", 2880},
      {"ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary", 2901},
      {"NonparenthesizedValueExpressionPrimary::FromColumnReference", 2921},
      {"NonparenthesizedValueExpressionPrimary::FromSetFunctionSpecification", 2922},
      {"NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification", 2923},
      {"UnsignedLiteral::FromGeneralLiteral", 2941},
      {"UnsignedLiteral::FromUnsignedNumericLiteral", 2942},
      {"SetFunctionSpecification::CountAsterisk", 2961},
      {"SetQuantifier::All", 3001},
      {"SetQuantifier::Distinct", 3002},
      {"SortSpecificationList", 3130},
      {"SortSpecification", 3140},
      {"OrderingSpecification::Asc", 3161},
      {"OrderingSpecification::Desc", 3162},
      {"QuerySpecification", 3300},
      {"SelectList::Asterisk", 3311},
      {"SelectList::FromSelectSublists", 3312},
      {"DerivedColumn", 3330},
      {"AsClause", 3340},
      {"TableExpression", 3390},
      {"FromClause", 3400},
      {"TableReferenceList", 3410},
      {"TableReference::FromJoinedTable", 3421},
      {"TableReference::FromTablePrimary", 3422},
      {"TablePrimary::FromTableOrQueryName", 3431},
      {"QualifiedJoin", 3550},
      {"JoinType::Inner", 3561},
      {"JoinType::Outer", 3562},
      {"OuterJoinType::Full", 3571},
      {"OuterJoinType::Left", 3572},
      {"OuterJoinType::Right", 3573},
      {"JoinCondition", 3590},
      {"WhereClause", 3640},
      {"GroupByClause", 3650},
      {"GroupingColumnList", 3660},
      {"HavingClause", 3780},
      {"ReferenceValueExpression", 4120},
      {"StringValueExpression::FromCharacterValueExpression", 4381},
      {"CompOp::EqualsOperator", 5141},
      {"CompOp::GreaterThanOperator", 5142},
      {"CompOp::GreaterThanOrEqualsOperator", 5143},
      {"CompOp::LessThanOperator", 5144},
      {"CompOp::LessThanOrEqualsOperator", 5145},
      {"CompOp::NotEqualsOperator", 5146},
      {"InPredicate", 5190},
      {"InPredicateValue::FromInValueList", 5201},
      {"InValueList", 5210},
      {"CharacterLikePredicate", 5230},
      {"NullPredicate", 5300},
      {"ParenthesizedBooleanValueExpression", 5590},
      {"CursorSpecification", 5850},
      {"OrderByClause", 5860},
      {"DeleteStatementSearched", 8270},
      {"InsertStatement", 8280},
      {"InsertColumnsAndSource::FromConstructor", 8301},
      {"ContextuallyTypedTableValueConstructor", 8350},
      {"RowValueList", 8360},
      {"SetClauseList", 8450},
      {"SetClause", 8460},
      {"UpdateStatementSearched", 8520},
      {"ReservedWord", 9140},
      {"VerbatimValue", 9900},
  };
  // Map equality works both ways: a listed type that no tree visits fails, and so does a visited
  // type that is not listed. A new node class needs a tree in the forest as well as an entry,
  // because a class in neither place goes unnoticed.
  EXPECT_EQ(recorder.kinds, expected);
}

// Enter answering false skips the node's children and Leave, but not its
// sibling or its parent's Leave.
TEST(VisitorTest, RefusedEnterSkipsOnlyThatSubtree) {
  // Overrides a single Enter and inherits the rest of the recording. The walk calls through
  // Visitor, so the inherited overloads still run although this declaration hides their names.
  struct SkipFirstDerivedColumn : Recorder {
    bool skipped = false;
    bool Enter(const DerivedColumn& node) override {
      // The qualified call runs the recording version, so later columns appear as usual.
      if (skipped) return Recorder::Enter(node);
      // Set before refusing, so that only the first column is skipped.
      skipped = true;
      // Has no parentheses on purpose: if Leave were still called for the refused node, a stray
      // ")" would follow the word.
      record += "skipped";
      return false;
    }
  };
  const SampleTrees trees;
  const ConstructFactory& f = trees.Factory();
  SkipFirstDerivedColumn visitor;
  // The select list is a temporary that lives to the end of this statement, which covers the whole
  // walk.
  f.MakeSelectList(f.MakeDerivedColumn(trees.Column("", "a")), f.MakeDerivedColumn(trees.Column("", "b")))
      .Accept(visitor);
  EXPECT_EQ(visitor.record, Expand("SelectList::FromSelectSublists(skipped DerivedColumn(ReferenceValueExpression("
                                   "COLUMN< RegularIdentifier() >COLUMN)))"));
}

// The defaults: alternatives forward to their category, nothing else does.
TEST(VisitorForwardingTest, AlternativesReachTheirCategory) {
  // Overrides mostly category overloads, so an entry in seen for an alternative shows that the
  // default passed it on. The using declarations keep the other overloads visible beside the
  // overridden ones.
  struct Categories : Visitor {
    using Visitor::Enter;
    using Visitor::Leave;
    std::vector<std::string> seen;
    bool Enter(const CompOp&) override {
      seen.push_back("enter CompOp");
      return true;
    }
    void Leave(const CompOp&) override { seen.push_back("leave CompOp"); }
    void Leave(const SetQuantifier&) override { seen.push_back("leave SetQuantifier"); }
    // Replaces the forwarding default for this alternative, so Leave for SetQuantifier is not
    // reached from Distinct.
    void Leave(const SetQuantifier::Distinct&) override { seen.push_back("leave Distinct"); }
    // Overridden to show that it is not called: the comparison walked below must not produce this
    // entry.
    bool Enter(const Predicate&) override {
      seen.push_back("enter Predicate");
      return true;
    }
    // Likewise expected to stay silent, although the comparison contains an identifier.
    bool Enter(const Identifier&) override {
      seen.push_back("enter Identifier");
      return true;
    }
  };
  const SampleTrees trees;
  Categories visitor;
  // The list type is spelled out because the six addresses have six different pointer types, from
  // which no common element type can be deduced.
  for (const CompOp* op : std::initializer_list<const CompOp*>{
           &CompOp::EqualsOperator::kConstant, &CompOp::NotEqualsOperator::kConstant,
           &CompOp::LessThanOperator::kConstant, &CompOp::LessThanOrEqualsOperator::kConstant,
           &CompOp::GreaterThanOperator::kConstant, &CompOp::GreaterThanOrEqualsOperator::kConstant}) {
    op->Accept(visitor);
  }
  // Six operators with one Enter and one Leave each make 12 entries.
  EXPECT_EQ(visitor.seen.size(), 12u);
  visitor.seen.clear();
  SetQuantifier::All::kConstant.Accept(visitor);
  SetQuantifier::Distinct::kConstant.Accept(visitor);
  // All arrives through its category, Distinct through its own overload only. Neither Enter shows,
  // since this visitor does not override Enter for SetQuantifier.
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"leave SetQuantifier", "leave Distinct"}));
  // Predicate and Identifier subclasses do not forward.
  visitor.seen.clear();
  trees.ColumnEquals("a", "1").Accept(visitor);
  // Reaching the operator also shows that the default Enter of the comparison above it answers
  // true.
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"enter CompOp", "leave CompOp"}));
  // A plain visitor walks a whole tree and does nothing.
  Visitor plain;
  // No expectation follows; the check is that the walk runs to its end with the defaults alone.
  trees.WorkedSelect().Accept(plain);
}

TEST(VisitorForwardingTest, RefusedCategoryStillSeesForwardedEnters) {
  // Refuses at the category level, to show that the answer given there also governs the
  // alternative that forwarded to it.
  struct NoTerms : Visitor {
    using Visitor::Enter;
    using Visitor::Leave;
    int termEnters = 0;
    int andLeaves = 0;
    int predicates = 0;
    bool Enter(const BooleanTerm&) override {
      ++termEnters;
      return false;
    }
    void Leave(const BooleanTerm::And&) override { ++andLeaves; }
    bool Enter(const ComparisonPredicate&) override {
      ++predicates;
      return true;
    }
  };
  const SampleTrees trees;
  NoTerms visitor;
  // The condition of this statement is an And of two comparisons, whose left operand is itself a
  // BooleanTerm.
  trees.WorkedUpdate().Accept(visitor);
  // A count of 2 would mean the walk had gone on to the left operand,
  // BooleanTerm::FromBooleanFactor, in spite of the refusal.
  EXPECT_EQ(visitor.termEnters, 1);  // the And, through forwarding
  // The forwarded false skips Leave for the And itself, even though that overload is overridden
  // here.
  EXPECT_EQ(visitor.andLeaves, 0);
  // Both comparisons lie below the refused And, so neither is entered.
  EXPECT_EQ(visitor.predicates, 0);
}

}  // namespace
}  // namespace quorvel::cppq
