/*
 * Takes column expressions apart by scanning their characters. SplitQualifiedName reads backwards
 * and keeps quotes in its results; SplitColumnExpression reads forwards, drops the quotes and
 * checks the form, and MakeFunctionColumnAlias builds on it. Outputs are cleared before the input
 * is read, so an output must not be the same object as the expression.
 */
#include "zaf/column_expression.h"

#include <string>

namespace quorvel::zaf {

void SplitQualifiedName(const ZoText& expression, ZoText& qualifier, ZoText& name, char separator) {
  qualifier.Clear();
  name.Clear();
  const std::string text(expression.GetTextEx(), expression.GetUsableDataSize());
  if (text.empty()) return;
  long end = static_cast<long>(text.size());
  long sep = -1;
  long start = -1;
  int quotes = 0;
  // Read from the end, the first separator met is the last in the text. For SUM(t.c) the
  // parenthesis at 7 sets end, the dot at 5 gives the name c, and the parenthesis at 3 sets start,
  // which leaves t as the qualifier.
  for (long i = static_cast<long>(text.size()) - 1; i >= 0; --i) {
    const char c = text[static_cast<size_t>(i)];
    if (c == ')') {
      end = i;
    } else if (c == '"') {
      ++quotes;
    } else if (c == separator && sep < 0) {
      sep = i;
      name = text.substr(static_cast<size_t>(sep + 1), static_cast<size_t>(end - sep - 1)).c_str();
    } else if (c == '(' || (c == ' ' && quotes % 2 == 0)) {
      start = i;
      break;
    }
  }
  if (sep >= 0) {
    qualifier = text.substr(static_cast<size_t>(start + 1), static_cast<size_t>(sep - start - 1)).c_str();
  } else if (end > start + 1) {
    name = text.substr(static_cast<size_t>(start + 1), static_cast<size_t>(end - start - 1)).c_str();
  }
}

bool SplitColumnExpression(const ZoText& expression, ZoText& column, ZoText& qualifier, ZoText& owner,
                           ZoText& function) {
  column.Clear();
  qualifier.Clear();
  owner.Clear();
  function.Clear();
  const std::string text(expression.GetTextEx(), expression.GetUsableDataSize());
  std::string piece;
  bool quoted = false;
  bool closedAny = false;
  int depth = 0;
  bool failed = false;
  int pieces = 0;
  // A non-empty piece pushes the earlier ones outwards: o.t.c ends with c as column, t as
  // qualifier and o as owner. An empty piece shifts nothing, so SUM(c) can be closed at its
  // parenthesis and again at the end of the text.
  auto close = [&]() {
    if (!piece.empty()) {
      owner = qualifier;
      qualifier = column;
      column = piece.c_str();
    }
    piece.clear();
    closedAny = true;
    ++pieces;
  };
  for (size_t i = 0; i <= text.size() && !failed; ++i) {
    if (i == text.size()) {
      close();
      break;
    }
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) {
      piece += c;
      continue;
    }
    if (c == '(') {
      ++depth;
      if (depth > 1) {
        failed = true;
      } else if (!closedAny && function.GetUsableDataSize() == 0) {
        function = piece.c_str();
        piece.clear();
      } else {
        // A function name must come first: t.SUM(c) fails because the dot has already closed a
        // piece.
        failed = true;
      }
    } else if (c == ')') {
      --depth;
      close();
    } else if (c == '.') {
      close();
    } else {
      piece += c;
    }
  }
  if (failed || quoted || depth != 0 || column.GetUsableDataSize() == 0) {
    column.Clear();
    qualifier.Clear();
    owner.Clear();
    function.Clear();
    return false;
  }
  return true;
}

bool MakeFunctionColumnAlias(const ZoText& expression, ZoText& alias) {
  alias.Clear();
  ZoText column, qualifier, owner, function;
  if (!SplitColumnExpression(expression, column, qualifier, owner, function) ||
      function.GetUsableDataSize() == 0) {
    return false;
  }
  alias = function;
  alias += "_";
  alias += column;
  return true;
}

}  // namespace quorvel::zaf
