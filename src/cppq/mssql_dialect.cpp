/*
 * Writes delimited identifiers between square brackets, doubling each closing bracket inside.
 */
#include "cppq/mssql_dialect.h"

namespace quorvel::cppq {

void MSSQLDialect::Leave(const sql99::DelimitedIdentifier& node) { Append(Delimit(node.GetName(), '[', ']')); }

}  // namespace quorvel::cppq
