#pragma once
// MySQL and MariaDB: delimited identifiers between backquotes, and
// backslashes in string literals doubled, since these servers read a
// backslash in a literal as an escape character.
#include "cppq/iso_dialect.h"

namespace quorvel::cppq {

class MySQLDialect : public ISODialect {
 public:
  MySQLDialect() = default;

  using ISODialect::Leave;
  void Leave(const sql99::DelimitedIdentifier& node) override;
  void Leave(const sql99::CharacterStringLiteral& node) override;
};

}  // namespace quorvel::cppq
