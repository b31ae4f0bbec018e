/*
 * Names become numeric ids, and each accepted pair of tables links two nodes in a forest that
 * keeps the outer table above the inner one. The forest is printed directly as plain joins, or
 * turned by BuildJoinTrees into binary join trees for the escape form. Those trees may be reshaped
 * before printing, and rotation has to come before swapping, because it produces the shape that
 * swapping can turn around. Printing uses up state: the plain form marks tables as printed, the
 * escaped form empties the condition stacks.
 */
#include "data_source/odbc/odbc_outer_join_engine.h"

#include <algorithm>

namespace quorvel::data_source::odbc {

ODBCOuterJoinEngine::ODBCOuterJoinEngine() = default;
ODBCOuterJoinEngine::~ODBCOuterJoinEngine() = default;

// Ids are handed out from 1 upwards, so 0 stays free for "no name". The first spelling of a name
// is the one kept and printed.
uint32_t ODBCOuterJoinEngine::IdOf(std::vector<Name>& names, uint32_t& counter, const ZoText& text) {
  for (const Name& name : names) {
    if (name.text == text) return name.id;
  }
  names.push_back(Name{++counter, text});
  return counter;
}

// The alias is part of the key, so one table under two aliases gets two ids and can be joined to
// itself. TableId("Orders", "o") looks up "Orders,o", and a null alias looks up "Orders", which is
// a different id.
uint32_t ODBCOuterJoinEngine::TableId(const char* name, const char* alias) {
  if (name == nullptr) return 0;
  ZoText text(name);
  if (alias != nullptr) {
    text += ",";
    text += alias;
  }
  return IdOf(fTableNames, fTableCounter, text);
}

uint32_t ODBCOuterJoinEngine::ColumnId(const char* name) {
  if (name == nullptr) return 0;
  return IdOf(fColumnNames, fColumnCounter, ZoText(name));
}

// Depth-first search; a table has at most one node in the whole forest, so the first hit is the
// only one.
ODBCOuterJoinEngine::TableNode* ODBCOuterJoinEngine::FindIn(const std::vector<std::unique_ptr<TableNode>>& nodes,
                                                            uint32_t table) {
  for (const auto& node : nodes) {
    if (node->table == table) return node.get();
    if (TableNode* found = FindIn(node->children, table)) return found;
  }
  return nullptr;
}

ODBCOuterJoinEngine::TableNode* ODBCOuterJoinEngine::Find(uint32_t table) const { return FindIn(fTables, table); }

// Walks up the parent links from node; a node counts as its own ancestor here.
bool ODBCOuterJoinEngine::IsSelfOrAncestor(const TableNode* candidate, const TableNode* node) {
  for (const TableNode* n = node; n != nullptr; n = n->parent) {
    if (n == candidate) return true;
  }
  return false;
}

// The node must be one of the roots in fTables, since the search result is used unchecked. Its
// subtree moves with it, and pointers to the nodes stay valid because only the owning pointer
// changes hands.
std::unique_ptr<ODBCOuterJoinEngine::TableNode> ODBCOuterJoinEngine::DetachRoot(TableNode* node) {
  auto it = std::find_if(fTables.begin(), fTables.end(), [&](const auto& root) { return root.get() == node; });
  std::unique_ptr<TableNode> detached = std::move(*it);
  fTables.erase(it);
  return detached;
}

// Keeps two rules: an inner table has one outer table, and no table lies below itself. A refused
// join leaves the forest as it was. With 2-3 added first, adding 1-2 makes 1 a new root and moves
// the tree of 2 below it; adding 3-1 after that gives kCycle, and 4-3 gives kInnerToTwoOuters.
int ODBCOuterJoinEngine::AddOuterJoin(uint32_t outerTable, uint32_t outerColumn, uint32_t innerTable,
                                      uint32_t innerColumn) {
  if (outerTable == innerTable) return kCycle;
  TableNode* p = Find(outerTable);
  TableNode* q = Find(innerTable);
  auto newInner = [&]() {
    auto node = std::make_unique<TableNode>();
    node->table = innerTable;
    node->innerColumn = innerColumn;
    node->outerColumn = outerColumn;
    node->joined = 1;
    return node;
  };
  auto adopt = [&](TableNode& parent, std::unique_ptr<TableNode> child) {
    child->innerColumn = innerColumn;
    child->outerColumn = outerColumn;
    child->joined = 1;
    child->parent = &parent;
    parent.children.push_back(std::move(child));
  };
  // The outer table is new, so no cycle can arise; only an inner table that already has an outer
  // one is refused.
  if (p == nullptr) {
    if (q != nullptr && q->parent != nullptr) return kInnerToTwoOuters;
    auto outer = std::make_unique<TableNode>();
    outer->table = outerTable;
    TableNode& added = *outer;
    std::unique_ptr<TableNode> inner = q != nullptr ? DetachRoot(q) : newInner();
    fTables.push_back(std::move(outer));
    adopt(added, std::move(inner));
    return kAdded;
  }
  if (q == nullptr) {
    adopt(*p, newInner());
    return kAdded;
  }
  if (q->parent == nullptr) {
    // The inner table is a root. If the outer table lies in its tree, hanging it there would close
    // a ring; otherwise the two trees are separate and can be merged.
    if (IsSelfOrAncestor(q, p)) return kCycle;
    adopt(*p, DetachRoot(q));
    return kAdded;
  }
  // The same two tables again: the first column pair stays in the node, and further pairs go on
  // its stack.
  if (q->parent == p) {
    q->conditions.push(TOJJoinCols{outerColumn, innerColumn});
    return kAdded;
  }
  // The inner table already hangs below another table, so the join fails either way; the ancestor
  // test only picks the more exact reason.
  return IsSelfOrAncestor(q, p) ? kCycle : kInnerToTwoOuters;
}

size_t ODBCOuterJoinEngine::CountTables(const TableNode& node) {
  size_t count = 1;
  for (const auto& child : node.children) count += CountTables(*child);
  return count;
}

size_t ODBCOuterJoinEngine::LargestJoinTree() const {
  size_t largest = 0;
  for (const auto& root : fTables) largest = std::max(largest, CountTables(*root));
  return largest;
}

// ---- join trees ----

std::unique_ptr<ODBCOuterJoinEngine::JoinNode> ODBCOuterJoinEngine::Build(const TableNode& node) const {
  auto tree = std::make_unique<JoinNode>();
  tree->table = node.table;
  // Each child wraps the tree so far as its left operand. Table A with children B and C gives ((A
  // B) C), and the condition of the outer join still names A as its left table although its left
  // operand is a join.
  for (const auto& child : node.children) {
    auto join = std::make_unique<JoinNode>();
    join->kind = child->joined;
    join->leftTable = node.table;
    join->leftColumn = child->outerColumn;
    join->rightTable = child->table;
    join->rightColumn = child->innerColumn;
    join->conditions = child->conditions;
    join->left = std::move(tree);
    join->right = Build(*child);
    tree = std::move(join);
  }
  return tree;
}

size_t ODBCOuterJoinEngine::BuildJoinTrees() {
  fJoins.clear();
  for (const auto& root : fTables) fJoins.push_back(Build(*root));
  return fJoins.size();
}

// Works from the bottom up and moves a nested right operand down to the leaf at the far left,
// which leaves a single table on the right for Swap. With A over B and C, and C over D, the tree
// (A B) (C D) becomes (A (C D)) B. Both joins keep A as their outer table, so their order does not
// change the result.
void ODBCOuterJoinEngine::Rotate(JoinNode& join) {
  if (!join.IsJoin()) return;
  Rotate(*join.left);
  Rotate(*join.right);
  // M: the bottom of the left spine.
  JoinNode* parentOfM = &join;
  JoinNode* m = join.left.get();
  while (m->IsJoin() && m->left->IsJoin()) {
    parentOfM = m;
    m = m->left.get();
  }
  // Nothing moves unless M joins two single tables and the right operand of J is itself a join.
  if (!m->IsJoin() || m->left->IsJoin() || m->right->IsJoin() || !join.right->IsJoin()) return;
  // ((A M B) ...) J R  becomes  ((A J R) ...) M B.
  std::unique_ptr<JoinNode> mOwned = std::move(parentOfM->left);
  auto x = std::make_unique<JoinNode>();
  // X takes over J's fields first, because J is then overwritten with those of M.
  x->kind = join.kind;
  x->leftTable = join.leftTable;
  x->leftColumn = join.leftColumn;
  x->rightTable = join.rightTable;
  x->rightColumn = join.rightColumn;
  x->conditions = join.conditions;
  x->left = std::move(mOwned->left);
  x->right = std::move(join.right);
  join.kind = mOwned->kind;
  join.leftTable = mOwned->leftTable;
  join.leftColumn = mOwned->leftColumn;
  join.rightTable = mOwned->rightTable;
  join.rightColumn = mOwned->rightColumn;
  join.conditions = mOwned->conditions;
  join.right = std::move(mOwned->right);
  // When M was J's own left operand, X takes its place there; otherwise X
  // takes M's place below M's former parent and J keeps its left operand.
  parentOfM->left = std::move(x);
}

void ODBCOuterJoinEngine::RotateNestedJoins() {
  for (auto& tree : fJoins) Rotate(*tree);
}

// Turns a join with a nested left operand and a single table on the right into its mirror image:
// (A B) LEFT C becomes C RIGHT (A B). Tables, columns and further conditions change sides with it,
// so the left fields still belong to the left operand.
void ODBCOuterJoinEngine::Swap(JoinNode& join) {
  if (!join.IsJoin()) return;
  Swap(*join.left);
  Swap(*join.right);
  if (!join.left->IsJoin() || join.right->IsJoin()) return;
  std::swap(join.left, join.right);
  join.kind = join.kind == 1 ? 2 : 1;
  std::swap(join.leftTable, join.rightTable);
  std::swap(join.leftColumn, join.rightColumn);
  OJConditions swapped;
  std::vector<TOJJoinCols> all;
  // Popping is the way to read the stack here, so the conditions are collected top first and the
  // stack is left empty.
  while (!join.conditions.isEmpty()) {
    TOJJoinCols condition;
    join.conditions.pop(condition);
    all.push_back(condition);
  }
  // Pushed back in the same order, each with its columns exchanged.
  for (auto it = all.rbegin(); it != all.rend(); ++it) swapped.push(TOJJoinCols{it->innerColumn, it->outerColumn});
  join.conditions = swapped;
}

void ODBCOuterJoinEngine::SwapJoinSides() {
  for (auto& tree : fJoins) Swap(*tree);
}

// Counts the joins whose left operand is a join; nesting on the right is followed but not counted
// itself. ((A B) C) gives 1, and C (A B) gives 0.
size_t ODBCOuterJoinEngine::CountNested(const JoinNode& join) {
  if (!join.IsJoin()) return 0;
  return (join.left->IsJoin() ? 1 : 0) + CountNested(*join.left) + CountNested(*join.right);
}

size_t ODBCOuterJoinEngine::CountNestedLeftJoins() const {
  size_t count = 0;
  for (const auto& tree : fJoins) count += CountNested(*tree);
  return count;
}

// ---- printing ----

ZoText ODBCOuterJoinEngine::FromReference(uint32_t table) const {
  for (const Name& name : fTableNames) {
    if (name.id != table) continue;
    ZoText text(name.text);
    const size_t comma = text.Pos(",");
    if (comma != ZoData::npos) text.ReplaceText(comma, 1, ZoText(" "));
    return text;
  }
  ZoText text;
  text.Format("%s%u", fTablePrefix.GetTextEx(), table);
  return text;
}

// With aliases, a condition names the table by the part behind the comma, "o" for "Orders,o", or
// by the whole name when there is no comma.
ZoText ODBCOuterJoinEngine::ConditionReference(uint32_t table, bool aliases) const {
  if (!aliases) return FromReference(table);
  for (const Name& name : fTableNames) {
    if (name.id != table) continue;
    const size_t comma = name.text.Pos(",");
    return comma == ZoData::npos ? name.text : ZoText(name.text.GetTextEx() + comma + 1);
  }
  ZoText text;
  text.Format("%s%u", fTablePrefix.GetTextEx(), table);
  return text;
}

// Id 0, from a null column name, matches no entry and is printed as "_C0".
ZoText ODBCOuterJoinEngine::ColumnReference(uint32_t column) const {
  for (const Name& name : fColumnNames) {
    if (name.id == column) return name.text;
  }
  ZoText text;
  text.Format("%s%u", fColumnPrefix.GetTextEx(), column);
  return text;
}

// A root prints nothing itself; its first child writes the root's name ahead of the join. A over B
// and C gives "A LEFT OUTER JOIN B ON (...) LEFT OUTER JOIN C ON (...)". The printed flags are not
// cleared here, so the names appear in one printing only.
void ODBCOuterJoinEngine::PrintPlain(TableNode& node, ZoText& out, bool aliases) {
  if (node.parent != nullptr) {
    TableNode& parent = *node.parent;
    if (!parent.printed) {
      out += FromReference(parent.table);
      parent.printed = true;
    }
    out += " LEFT OUTER JOIN ";
    if (!node.printed) {
      out += FromReference(node.table);
      node.printed = true;
    }
    out += " ON (";
    out += ConditionReference(parent.table, aliases);
    out += ".";
    out += ColumnReference(node.outerColumn);
    out += "=";
    out += ConditionReference(node.table, aliases);
    out += ".";
    out += ColumnReference(node.innerColumn);
    out += ")";
  }
  for (auto& child : node.children) PrintPlain(*child, out, aliases);
}

void ODBCOuterJoinEngine::PrintPlainJoins(ZoText& out, bool append, bool aliases) {
  if (!append) out.Clear();
  for (size_t i = 0; i < fTables.size(); ++i) {
    if (i > 0) out += ",";
    PrintPlain(*fTables[i], out, aliases);
  }
}

void ODBCOuterJoinEngine::PrintEscaped(JoinNode& node, int depth, ZoText& out, bool aliases) {
  if (!node.IsJoin()) {
    out += FromReference(node.table);
    return;
  }
  // The outermost join needs no parentheses, as the escape's braces enclose it.
  if (depth > 0) out += "(";
  PrintEscaped(*node.left, depth + 1, out, aliases);
  out += node.kind == 2 ? " RIGHT OUTER JOIN " : " LEFT OUTER JOIN ";
  PrintEscaped(*node.right, depth + 1, out, aliases);
  auto condition = [&](uint32_t leftColumn, uint32_t rightColumn) {
    out += "(";
    out += ConditionReference(node.leftTable, aliases);
    out += ".";
    out += ColumnReference(leftColumn);
    out += "=";
    out += ConditionReference(node.rightTable, aliases);
    out += ".";
    out += ColumnReference(rightColumn);
    out += ")";
  };
  out += " ON ";
  condition(node.leftColumn, node.rightColumn);
  // The newest condition comes out first. In a swapped join the outerColumn field holds the left
  // table's column, so the pair fits leftTable and rightTable in both kinds.
  while (!node.conditions.isEmpty()) {
    TOJJoinCols further;
    node.conditions.pop(further);
    out += " AND ";
    condition(further.outerColumn, further.innerColumn);
  }
  if (depth > 0) out += ")";
}

// Works on the trees of the last BuildJoinTrees; without that call there is nothing to print.
void ODBCOuterJoinEngine::PrintEscapedJoins(ZoText& out, bool append, bool aliases) {
  if (!append) out.Clear();
  for (size_t i = 0; i < fJoins.size(); ++i) {
    if (i > 0) out += ",";
    out += "{oj ";
    PrintEscaped(*fJoins[i], 0, out, aliases);
    out += "}";
  }
}

}  // namespace quorvel::data_source::odbc
