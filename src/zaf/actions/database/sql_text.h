#pragma once
// Pieces of SQL text that the database actions write for values and names
// that come from a request: delimited identifiers in the connection's own
// quotes, the strict number grammar of literals that cannot be bound, and
// LIKE patterns whose wildcards are taken literally.
#include <string>

namespace quorvel::data_source {
class DataSource;
}

namespace quorvel::zaf::actions::sql {

// The escape character of the LIKE patterns that the actions write.
inline constexpr char kLikeEscape = '!';

// name as one delimited identifier of the connection's DBMS: between
// backquotes for MySQL and MariaDB, square brackets for Microsoft SQL
// Server, double quotes otherwise; the closing delimiter is doubled inside.
std::string DelimitedIdentifier(data_source::DataSource* connection, const std::string& name);

// Whether the DBMS reads a backslash inside a string literal as an escape
// (MySQL and MariaDB), so that escaping must double backslashes too.
bool ReadsBackslashEscapes(data_source::DataSource* connection);

enum class NumberKind { kNone, kInteger, kDecimal, kFloat };
// Optional sign, digits, an optional fraction and an optional exponent, and
// nothing else (no blanks); kNone for any other text.
NumberKind ClassifyNumber(const std::string& text);
// Digits before and after the decimal point of a kDecimal or kInteger text.
void CountDigits(const std::string& text, size_t& precision, size_t& scale);

// value with the escape character, "%" and "_" preceded by the escape
// character, so that LIKE ... ESCAPE '!' matches it literally.
std::string EscapeLikePattern(const std::string& value);

// Whether text holds a metatag (the value depends on the request).
bool HoldsMetaTag(const std::string& text);

}  // namespace quorvel::zaf::actions::sql
