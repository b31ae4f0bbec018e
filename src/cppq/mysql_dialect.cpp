#include "cppq/mysql_dialect.h"

namespace quorvel::cppq {

void MySQLDialect::Leave(const sql99::DelimitedIdentifier& node) { Append(Delimit(node.GetName(), '`', '`')); }

void MySQLDialect::Leave(const sql99::CharacterStringLiteral& node) {
  // Left single, a trailing backslash would escape the closing quote and
  // let the rest of the statement be read as part of the literal, or the
  // literal's rest as SQL.
  std::string literal = "'";
  for (char c : node.GetBody()) {
    if (c == '\\') literal += '\\';
    literal += c;
  }
  literal += '\'';
  Append(std::move(literal));
}

}  // namespace quorvel::cppq
