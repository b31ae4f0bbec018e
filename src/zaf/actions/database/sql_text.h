#pragma once
// Pieces of SQL text that the database actions write for values and names
// that come from a request: delimited identifiers in the connection's own
// quotes, the strict number grammar of literals that cannot be bound, and
// LIKE patterns whose wildcards are taken literally.
#include <cstdint>
#include <string>
#include <vector>

#include "string/zo_text.h"
#include "zaf/type_code.h"

namespace quorvel {
class Request;
namespace data_source {
class DataSource;
}
}  // namespace quorvel

namespace quorvel::zaf::actions::sql {

// The escape character of the LIKE patterns that the actions write.
inline constexpr char kLikeEscape = '!';

// name as one delimited identifier of the connection's DBMS, in a form the
// DBMS never reads as a string: between backquotes for MySQL, MariaDB and
// SQLite (which takes a double-quoted name that matches no column for a
// string), square brackets for SQL Server and Access, double quotes
// otherwise; the closing delimiter is doubled inside.
std::string DelimitedIdentifier(data_source::DataSource* connection, const std::string& name);

// Whether the connection's DBMS is SQLite.
bool IsSQLite(data_source::DataSource* connection);

// Whether the DBMS reads a backslash inside a string literal as an escape
// (MySQL and MariaDB), so that escaping must double backslashes too.
bool ReadsBackslashEscapes(data_source::DataSource* connection);

enum class NumberKind { kNone, kInteger, kDecimal, kFloat };
// Optional sign, digits, an optional fraction and an optional exponent, and
// nothing else (no blanks); kNone for any other text.
NumberKind ClassifyNumber(const std::string& text);
// Digits before and after the decimal point of a kDecimal or kInteger text.
void CountDigits(const std::string& text, size_t& precision, size_t& scale);

// Whether expression names a column: names (regular, or between double
// quotes, backquotes or brackets) joined by dots, nothing else.
bool NamesColumn(const std::string& expression);

// Whether a value compared with something that is no column (SUM(id), not
// namesColumn) and has no type of the data dictionary (dataType -1) must
// be compared as the number it reads as (with the request's decimal
// character): SQLite orders every number below every text, only a
// column's affinity would convert the value, and its drivers bind every
// value as text. Such a value is bound and read back as a number
// (NumericMarker).
bool ComparesAsNumber(data_source::DataSource* connection, Request* request, bool namesColumn, int32_t dataType,
                      const std::string& value);

// A parameter marker (or an exact number) that SQLite reads as a number with
// NUMERIC affinity, which also makes a text on the other side that reads as
// a number compare as one.
std::string NumericMarker(const std::string& marker);

// value with the escape character, "%" and "_" preceded by the escape
// character, so that LIKE ... ESCAPE '!' matches it literally.
std::string EscapeLikePattern(const std::string& value);

// Whether text holds a metatag (the value depends on the request).
bool HoldsMetaTag(const std::string& text);

// Comma-separated items outside quotes, blanks around them trimmed.
std::vector<std::string> SplitList(const std::string& text);

// A text between matching quotes loses them, and doubled quotes inside
// become single; true when it was quoted.
bool Unquote(std::string& text);

// A parameter marker as the connections write them: "?" or ":name".
bool IsParameterMarker(const ZoText& text);

// The type code that a data-dictionary type is bound with; 0 for a type the
// connections cannot bind.
TypeCode BindType(int32_t dataType);

// The number rewritten with "." for the request's decimal character (and
// its thousands separators dropped) when the result is a number; bound
// numbers travel in the C form whatever the DBMS writes.
void ConvertDecimal(Request* request, std::string& value);

// Binds a value that the request gave as a parameter of the next statement
// and gives its marker in placeholder. A date, time or timestamp column's
// value is read with the request's format and bound in the ISO form; a
// value without a bindable type is bound as text when text is set or it is
// no number, else as the number it is. false when the connection refuses
// (or writes no marker); nothing is bound then.
bool BindRequestValue(data_source::DataSource* connection, Request* request, const std::string& value,
                      int32_t dataType, bool text, bool criterion, const ZoText& table, const ZoText& column,
                      std::string& placeholder);

}  // namespace quorvel::zaf::actions::sql
