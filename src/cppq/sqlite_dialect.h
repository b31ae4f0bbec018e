#pragma once
// SQLite: delimited identifiers between backquotes, since SQLite reads a
// double-quoted name that matches no column as a string literal.
#include "cppq/iso_dialect.h"

namespace quorvel::cppq {

class SQLiteDialect : public ISODialect {
 public:
  SQLiteDialect() = default;

  using ISODialect::Leave;
  void Leave(const sql99::DelimitedIdentifier& node) override;
};

}  // namespace quorvel::cppq
