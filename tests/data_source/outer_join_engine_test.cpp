// The outer-join engine: trees of tables, refused joins, and the SQL-92
// and "{oj ...}" texts.
#include <gtest/gtest.h>

#include <string>

#include "data_source/odbc/odbc_outer_join_engine.h"

namespace quorvel::data_source::odbc {
namespace {

// Feeds "outer.column *= inner.column" criteria: {outer table, alias,
// column, inner table, alias, column}.
struct Criterion {
  const char* outerTable;
  // Null for a table without an alias; its columns are then printed with the table name, as in
  // orders.x.
  const char* outerAlias;
  const char* outerColumn;
  const char* innerTable;
  const char* innerAlias;
  const char* innerColumn;
};

// Returns 0 when the join is accepted, otherwise the engine's refusal code. C++ leaves open in
// which order the arguments are evaluated, so the ids may be handed out in any order, and tests
// using this helper compare texts and not ids.
int Add(ODBCOuterJoinEngine& engine, const Criterion& c) {
  return engine.AddOuterJoin(engine.TableId(c.outerTable, c.outerAlias), engine.ColumnId(c.outerColumn),
                             engine.TableId(c.innerTable, c.innerAlias), engine.ColumnId(c.innerColumn));
}

// The steps build on each other: trees are built, then rotated, then swapped if wanted, and
// printed last. They change the engine, so a caller can inspect the resulting trees afterwards, as
// the CountNestedLeftJoins checks do. The printed text is added after "FROM ".
std::string Escaped(ODBCOuterJoinEngine& engine, bool rightJoins) {
  engine.BuildJoinTrees();
  engine.RotateNestedJoins();
  if (rightJoins) engine.SwapJoinSides();
  ZoText out("FROM ");
  engine.PrintEscapedJoins(out, true, true);
  return out.GetTextEx();
}

// Needs no tree building first. The "old" must be gone from the result, which shows that this call
// replaces the text and doesn't append.
std::string Plain(ODBCOuterJoinEngine& engine) {
  ZoText out("old");
  engine.PrintPlainJoins(out, false, true);
  return out.GetTextEx();
}

// Both criteria have orders as the outer table, so they form a single tree of three tables.
const Criterion kOrders[] = {{"orders", "o", "cust", "customers", "c", "id"},
                             {"orders", "o", "id", "items", "i", "ord"}};

TEST(ODBCOuterJoinEngine, ThreeTablesPrintAsSql92AndEscapes) {
  ODBCOuterJoinEngine plain;
  for (const auto& c : kOrders) ASSERT_EQ(Add(plain, c), 0);
  EXPECT_EQ(plain.LargestJoinTree(), 3u);
  EXPECT_EQ(Plain(plain),
            "orders o LEFT OUTER JOIN customers c ON (o.cust=c.id) LEFT OUTER JOIN items i ON (o.id=i.ord)");

  ODBCOuterJoinEngine right;
  for (const auto& c : kOrders) Add(right, c);
  // Swapping moves the nested join to the right-hand side and turns the outermost LEFT into RIGHT.
  // The sides of its condition change places too: o.id=i.ord becomes i.ord=o.id.
  EXPECT_EQ(Escaped(right, true),
            "FROM {oj items i RIGHT OUTER JOIN (orders o LEFT OUTER JOIN customers c ON (o.cust=c.id)) ON "
            "(i.ord=o.id)}");
  EXPECT_EQ(right.CountNestedLeftJoins(), 0u);

  ODBCOuterJoinEngine left;
  for (const auto& c : kOrders) Add(left, c);
  EXPECT_EQ(Escaped(left, false),
            "FROM {oj (orders o LEFT OUTER JOIN customers c ON (o.cust=c.id)) LEFT OUTER JOIN items i ON "
            "(o.id=i.ord)}");
  // Without the swap, the join in parentheses stays on the left and is counted; after the swap
  // above the count is 0.
  EXPECT_EQ(left.CountNestedLeftJoins(), 1u);
}

TEST(ODBCOuterJoinEngine, NestedJoinsRotateOntoATable) {
  ODBCOuterJoinEngine engine;
  const Criterion criteria[] = {{"a", nullptr, "x", "b", nullptr, "y"},
                                {"a", nullptr, "z", "c", nullptr, "w"},
                                {"c", nullptr, "p", "d", nullptr, "q"}};
  for (const auto& c : criteria) ASSERT_EQ(Add(engine, c), 0);
  // Taken in the order given, the join of a and c would have a join on both sides: a with b, and c
  // with d. Rotation hangs c's join directly on a and joins b last, so each join has a plain table
  // on at least one side.
  EXPECT_EQ(Escaped(engine, false),
            "FROM {oj (a LEFT OUTER JOIN (c LEFT OUTER JOIN d ON (c.p=d.q)) ON (a.z=c.w)) LEFT OUTER JOIN b ON "
            "(a.x=b.y)}");
}

TEST(ODBCOuterJoinEngine, FurtherConditionsBetweenTheSameTables) {
  ODBCOuterJoinEngine engine;
  ASSERT_EQ(Add(engine, {"orders", "o", "a", "customers", "c", "a"}), 0);
  ASSERT_EQ(Add(engine, {"orders", "o", "b", "customers", "c", "b"}), 0);
  // The second criterion names the same two tables, so it adds a condition to the existing join
  // and no third table.
  EXPECT_EQ(engine.LargestJoinTree(), 2u);
  const std::string text = Escaped(engine, true);
  // Right joins were asked for, yet LEFT stays: both sides are plain tables, so there is no nested
  // join to move.
  EXPECT_EQ(text, "FROM {oj orders o LEFT OUTER JOIN customers c ON (o.a=c.a) AND (o.b=c.b)}");
}

TEST(ODBCOuterJoinEngine, ContradictionsAndCyclesAreRefused) {
  ODBCOuterJoinEngine cycle;
  EXPECT_EQ(Add(cycle, {"o", nullptr, "x", "c", nullptr, "y"}), 0);
  EXPECT_EQ(Add(cycle, {"c", nullptr, "y", "o", nullptr, "x"}), ODBCOuterJoinEngine::kCycle);
  ODBCOuterJoinEngine twoOuters;
  EXPECT_EQ(Add(twoOuters, {"a", nullptr, "x", "c", nullptr, "y"}), 0);
  // An inner table can have one outer table, and c already belongs to a.
  EXPECT_EQ(Add(twoOuters, {"b", nullptr, "x", "c", nullptr, "y"}), ODBCOuterJoinEngine::kInnerToTwoOuters);
  ODBCOuterJoinEngine self;
  EXPECT_EQ(Add(self, {"a", nullptr, "x", "a", nullptr, "y"}), ODBCOuterJoinEngine::kCycle);
  // A longer cycle, and an inner table of another branch.
  ODBCOuterJoinEngine chain;
  EXPECT_EQ(Add(chain, {"a", nullptr, "x", "b", nullptr, "y"}), 0);
  EXPECT_EQ(Add(chain, {"b", nullptr, "x", "c", nullptr, "y"}), 0);
  // The check follows the whole chain: a is above b and b above c, so c can't be the outer table
  // of a.
  EXPECT_EQ(Add(chain, {"c", nullptr, "x", "a", nullptr, "y"}), ODBCOuterJoinEngine::kCycle);
  // No cycle here, but c is already the inner table of b, and being further up the same chain
  // doesn't help a.
  EXPECT_EQ(Add(chain, {"a", nullptr, "x", "c", nullptr, "y"}), ODBCOuterJoinEngine::kInnerToTwoOuters);
  // The refusals changed nothing.
  EXPECT_EQ(Plain(chain), "a LEFT OUTER JOIN b ON (a.x=b.y) LEFT OUTER JOIN c ON (b.x=c.y)");
}

TEST(ODBCOuterJoinEngine, AnOuterTableOfAnEarlierTreeJoinsIt) {
  ODBCOuterJoinEngine engine;
  ASSERT_EQ(Add(engine, {"b", nullptr, "k", "c", nullptr, "k"}), 0);
  ASSERT_EQ(Add(engine, {"a", nullptr, "k", "b", nullptr, "k"}), 0);  // b's tree moves below a
  EXPECT_EQ(engine.LargestJoinTree(), 3u);
  // The text follows the tree and not the order of the calls. Table b must be joined before the
  // condition b.k=c.k can refer to it.
  EXPECT_EQ(Plain(engine), "a LEFT OUTER JOIN b ON (a.k=b.k) LEFT OUTER JOIN c ON (b.k=c.k)");
}

TEST(ODBCOuterJoinEngine, UnrelatedPairsMakeTwoTreesAndNamesPrintPlainly) {
  ODBCOuterJoinEngine engine;
  ASSERT_EQ(Add(engine, {"orders", nullptr, "x", "customers", nullptr, "y"}), 0);
  ASSERT_EQ(Add(engine, {"stock", "s", "p", "parts", "p", "q"}), 0);
  // Separate trees are parted by a comma, which in SQL combines them without a condition.
  EXPECT_EQ(Plain(engine),
            "orders LEFT OUTER JOIN customers ON (orders.x=customers.y),stock s LEFT OUTER JOIN parts p ON (s.p=p.q)");
  ODBCOuterJoinEngine escaped;
  Add(escaped, {"orders", nullptr, "x", "customers", nullptr, "y"});
  Add(escaped, {"stock", "s", "p", "parts", "p", "q"});
  // Returns the number of trees. Each holds a single join, so the rotation step isn't needed
  // before printing.
  EXPECT_EQ(escaped.BuildJoinTrees(), 2u);
  ZoText out;
  // With the last flag false, conditions carry the table name along with the alias, stock s.p
  // where the plain text above has s.p. Each tree gets its own {oj ...}.
  escaped.PrintEscapedJoins(out, false, false);
  EXPECT_STREQ(out.GetTextEx(),
               "{oj orders LEFT OUTER JOIN customers ON (orders.x=customers.y)},{oj stock s LEFT OUTER JOIN parts p "
               "ON (stock s.p=parts p.q)}");
}

TEST(ODBCOuterJoinEngine, IdsAreCountedApartAndIgnoreCase) {
  ODBCOuterJoinEngine engine;
  // Ids start at 1, so 0 is free to mean that no name was given, even when there is an alias.
  EXPECT_EQ(engine.TableId(nullptr, "x"), 0u);
  EXPECT_EQ(engine.TableId("Orders", "o"), 1u);
  EXPECT_EQ(engine.TableId("ORDERS", "O"), 1u);
  // Name and alias together identify a table, so Orders without its alias is a second one.
  EXPECT_EQ(engine.TableId("Orders", nullptr), 2u);
  // Columns have their own count: this is 1 again although two tables already have ids.
  EXPECT_EQ(engine.ColumnId("id"), 1u);
  EXPECT_EQ(engine.ColumnId("ID"), 1u);
  EXPECT_EQ(engine.ColumnId(nullptr), 0u);
  // Ids without a name print with their prefixes.
  EXPECT_EQ(engine.AddOuterJoin(7, 8, 1, 1), 0);
  // Table 7 and column 8 were never registered, while 1 and 1 resolve to the names above, in the
  // spelling first given: Orders and not ORDERS.
  EXPECT_EQ(Plain(engine), "_T7 LEFT OUTER JOIN Orders o ON (_T7._C8=o.id)");
}

}  // namespace
}  // namespace quorvel::data_source::odbc
