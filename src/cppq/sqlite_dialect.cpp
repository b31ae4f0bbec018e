/*
 * Hands a delimited identifier, wrapped by Delimit, to Append on leaving its node.
 */
#include "cppq/sqlite_dialect.h"

namespace quorvel::cppq {

void SQLiteDialect::Leave(const sql99::DelimitedIdentifier& node) { Append(Delimit(node.GetName(), '`', '`')); }

}  // namespace quorvel::cppq
