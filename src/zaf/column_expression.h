#pragma once
// Column expressions as application authors write them in search, insert
// and update actions: plain names, owner.table.column, quoted names that
// may hold dots, parentheses or blanks, and function calls such as
// SUM(t.c).
#include "string/zo_text.h"

namespace quorvel::zaf {

// Splits at the last separator (outside parentheses, up to a blank outside
// quotes) into the qualifier before it and the name after it; without a
// separator the qualifier is empty. Quotes stay in the parts.
void SplitQualifiedName(const ZoText& expression, ZoText& qualifier, ZoText& name, char separator = '.');

// Reads [[owner.]qualifier.]column, optionally inside one function call;
// false, with every output empty, for nested calls, an open quote or
// parenthesis, or no column.
bool SplitColumnExpression(const ZoText& expression, ZoText& column, ZoText& qualifier, ZoText& owner,
                           ZoText& function);

// "<function>_<column>" for an expression that calls a function (SUM(t.c)
// gives SUM_c); false with an empty alias otherwise.
bool MakeFunctionColumnAlias(const ZoText& expression, ZoText& alias);

}  // namespace quorvel::zaf
