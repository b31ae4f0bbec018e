#include "cppq/filemaker_dialect.h"

namespace quorvel::cppq {

// An empty text: the join prints as "t JOIN u ON (...)".
void FileMakerDialect::Leave(const sql99::JoinType::Inner&) { Append(std::string()); }

}  // namespace quorvel::cppq
