#pragma once
// Double quotes in the tag results of an SQL statement, for DBMS whose
// double-quoted names and literals end at a lone double quote and take two
// for one (standard SQL; SQLite reads such a text as a literal when no
// column has its name). A result's double quote stands for itself in a
// double-quoted part of the statement only when doubled, and anywhere else
// only when single; which it needs is known once the statement is whole.
// So the escaping of a result marks each double quote, and the whole
// statement then turns each mark into what its place needs.
#include "string/zo_text.h"

namespace quorvel::zml {

// How the tag results of a statement are SQL-escaped beyond doubling
// single quotes.
enum class SqlQuoting {
  kNone,                // outside a statement: nothing more
  kBackslashes,         // MySQL, MariaDB: backslashes doubled, double quotes after a backslash
  kMarkedDoubleQuotes,  // the others: double quotes marked (below)
};

// The quoting of the statement whose metatags this thread substitutes, for
// every tag result inside it, in nested substitutions (branches, loops,
// includes) too; the previous one again when the scope ends.
class SqlStatementScope {
 public:
  explicit SqlStatementScope(SqlQuoting quoting);
  ~SqlStatementScope();
  SqlStatementScope(const SqlStatementScope&) = delete;
  SqlStatementScope& operator=(const SqlStatementScope&) = delete;

  static SqlQuoting Current();

 private:
  SqlQuoting saved_;
};

// Marks every double quote of a tag result (and escapes the mark's own
// byte, so that a result's bytes never read as a mark).
void MarkDoubleQuotes(ZoText& result);

// Turns every mark of a statement into two double quotes inside a
// double-quoted part of it and one elsewhere (in literals, names between
// backquotes or brackets, comments, or plain text).
void ResolveDoubleQuoteMarks(ZoText& statement);

}  // namespace quorvel::zml
