#pragma once
// Microsoft SQL Server: delimited identifiers between square brackets.
#include "cppq/iso_dialect.h"

namespace quorvel::cppq {

class MSSQLDialect : public ISODialect {
 public:
  MSSQLDialect() = default;

  using ISODialect::Leave;
  void Leave(const sql99::DelimitedIdentifier& node) override;
};

}  // namespace quorvel::cppq
