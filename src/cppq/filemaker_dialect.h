#pragma once
// FileMaker Pro: ISO text with an inner join written without INNER.
#include "cppq/iso_dialect.h"

namespace quorvel::cppq {

class FileMakerDialect : public ISODialect {
 public:
  FileMakerDialect() = default;

  using ISODialect::Leave;
  void Leave(const sql99::JoinType::Inner& node) override;
};

}  // namespace quorvel::cppq
