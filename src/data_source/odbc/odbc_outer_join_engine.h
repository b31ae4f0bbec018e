#pragma once
// Turns the outer-join criteria of a search (pairs of outer and inner table
// and column, in the legacy " *= " / " =* " form) into the FROM text of a
// SELECT: the tables are grouped into trees (each inner table below its
// outer table), contradictory and cyclic joins are refused, and the trees
// are printed as SQL-92 joins or in the ODBC outer-join escape
// ("{oj ...}"), reshaped first so that nested joins fit the escape's
// grammar as far as possible. One engine serves one statement; it holds no
// connection and does no I/O.
#include <cstdint>
#include <memory>
#include <vector>

#include "collect/stacks.h"
#include "string/zo_text.h"

namespace quorvel::data_source::odbc {

// One further condition between two tables already joined.
struct TOJJoinCols {
  uint32_t outerColumn = 0;
  uint32_t innerColumn = 0;
};

using OJConditions = collect::Stacks<TOJJoinCols>;

class ODBCOuterJoinEngine {
 public:
  // Results of AddOuterJoin.
  enum : int { kAdded = 0, kInnerToTwoOuters = 1, kCycle = 3 };

  ODBCOuterJoinEngine();
  ~ODBCOuterJoinEngine();
  ODBCOuterJoinEngine(const ODBCOuterJoinEngine&) = delete;
  ODBCOuterJoinEngine& operator=(const ODBCOuterJoinEngine&) = delete;

  // The id of "name,alias" (the name alone without an alias), made when
  // new; 0 for a null name. Texts compare without regard to case.
  uint32_t TableId(const char* name, const char* alias);
  uint32_t ColumnId(const char* name);
  // Both table ids must be above 0.
  int AddOuterJoin(uint32_t outerTable, uint32_t outerColumn, uint32_t innerTable, uint32_t innerColumn);
  // The number of tables of the largest tree.
  size_t LargestJoinTree() const;
  // SQL-92 text of every table tree; out is emptied first unless append.
  void PrintPlainJoins(ZoText& out, bool append, bool aliases);
  // One join tree per table tree (earlier ones discarded); their number.
  size_t BuildJoinTrees();
  void RotateNestedJoins();
  void SwapJoinSides();
  size_t CountNestedLeftJoins() const;
  // The "{oj ...}" text of every join tree; consumes the trees' further
  // conditions.
  void PrintEscapedJoins(ZoText& out, bool append, bool aliases);

 private:
  struct TableNode {
    uint32_t table = 0;
    uint32_t innerColumn = 0;
    uint32_t outerColumn = 0;
    uint32_t joined = 0;
    bool printed = false;
    OJConditions conditions;
    TableNode* parent = nullptr;  // null for an outer-most table
    std::vector<std::unique_ptr<TableNode>> children;
  };
  struct JoinNode {
    uint32_t table = 0;  // a leaf's table; 0 for a join
    uint32_t kind = 0;   // 1 LEFT OUTER JOIN, 2 RIGHT OUTER JOIN
    uint32_t leftTable = 0, leftColumn = 0, rightTable = 0, rightColumn = 0;
    OJConditions conditions;
    std::unique_ptr<JoinNode> left;
    std::unique_ptr<JoinNode> right;
    bool IsJoin() const { return table == 0; }
  };
  struct Name {
    uint32_t id;
    ZoText text;
  };

  static uint32_t IdOf(std::vector<Name>& names, uint32_t& counter, const ZoText& text);
  TableNode* Find(uint32_t table) const;
  static TableNode* FindIn(const std::vector<std::unique_ptr<TableNode>>& nodes, uint32_t table);
  static bool IsSelfOrAncestor(const TableNode* candidate, const TableNode* node);
  std::unique_ptr<TableNode> DetachRoot(TableNode* node);
  static size_t CountTables(const TableNode& node);
  std::unique_ptr<JoinNode> Build(const TableNode& node) const;
  static void Rotate(JoinNode& join);
  static void Swap(JoinNode& join);
  static size_t CountNested(const JoinNode& join);
  void PrintPlain(TableNode& node, ZoText& out, bool aliases);
  void PrintEscaped(JoinNode& node, int depth, ZoText& out, bool aliases);
  ZoText FromReference(uint32_t table) const;
  ZoText ConditionReference(uint32_t table, bool aliases) const;
  ZoText ColumnReference(uint32_t column) const;

  std::vector<std::unique_ptr<TableNode>> fTables;  // the outer-most tables
  std::vector<std::unique_ptr<JoinNode>> fJoins;
  std::vector<Name> fTableNames;
  std::vector<Name> fColumnNames;
  uint32_t fTableCounter = 0;
  uint32_t fColumnCounter = 0;
  ZoText fTablePrefix{"_T"};
  ZoText fColumnPrefix{"_C"};
};

}  // namespace quorvel::data_source::odbc
