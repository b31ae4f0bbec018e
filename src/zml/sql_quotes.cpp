#include "zml/sql_quotes.h"

#include <string>

namespace quorvel::zml {

namespace {

// A mark is the escape byte followed by kQuoteMark; the escape byte of a
// result doubles. Neither byte can come from an application file's text.
constexpr char kMarkEscape = '\x01';
constexpr char kQuoteMark = '\x02';

thread_local SqlQuoting t_quoting = SqlQuoting::kNone;

}  // namespace

SqlStatementScope::SqlStatementScope(SqlQuoting quoting) : saved_(t_quoting) { t_quoting = quoting; }

SqlStatementScope::~SqlStatementScope() { t_quoting = saved_; }

SqlQuoting SqlStatementScope::Current() { return t_quoting; }

void MarkDoubleQuotes(ZoText& result) {
  const char* text = result.GetTextEx();
  const size_t length = result.GetUsableDataSize();
  std::string marked;
  marked.reserve(length + 8);
  bool changed = false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == kMarkEscape) {
      marked += kMarkEscape;
      marked += kMarkEscape;
      changed = true;
    } else if (text[i] == '"') {
      marked += kMarkEscape;
      marked += kQuoteMark;
      changed = true;
    } else {
      marked += text[i];
    }
  }
  if (changed) result = ZoText(marked.c_str(), marked.size());
}

void ResolveDoubleQuoteMarks(ZoText& statement) {
  const char* text = statement.GetTextEx();
  const size_t length = statement.GetUsableDataSize();
  bool any = false;
  for (size_t i = 0; i < length && !any; ++i) any = text[i] == kMarkEscape;
  if (!any) return;
  // Where the statement's own text stands: plain SQL, a literal, a name
  // between double quotes, backquotes or brackets, or a comment.
  enum class Place { kPlain, kSingle, kDouble, kBackquote, kBracket, kLineComment, kBlockComment };
  Place place = Place::kPlain;
  std::string out;
  out.reserve(length + 8);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == kMarkEscape && i + 1 < length) {
      const char next = text[++i];
      if (next == kQuoteMark) {
        out += place == Place::kDouble ? "\"\"" : "\"";
      } else {
        out += next;
      }
      continue;
    }
    out += c;
    const char following = i + 1 < length ? text[i + 1] : '\0';
    switch (place) {
      case Place::kPlain:
        if (c == '\'') place = Place::kSingle;
        if (c == '"') place = Place::kDouble;
        if (c == '`') place = Place::kBackquote;
        if (c == '[') place = Place::kBracket;
        if (c == '-' && following == '-') place = Place::kLineComment;
        if (c == '/' && following == '*') {
          place = Place::kBlockComment;
          out += following;
          ++i;
        }
        break;
      // A doubled closing quote stands for itself: it ends the part and
      // opens it again at once. (A closing bracket is doubled below.)
      case Place::kSingle:
        if (c == '\'') place = Place::kPlain;
        break;
      case Place::kDouble:
        if (c == '"') place = Place::kPlain;
        break;
      case Place::kBackquote:
        if (c == '`') place = Place::kPlain;
        break;
      case Place::kBracket:
        if (c == ']' && following == ']') {
          out += following;
          ++i;
        } else if (c == ']') {
          place = Place::kPlain;
        }
        break;
      case Place::kLineComment:
        if (c == '\n') place = Place::kPlain;
        break;
      case Place::kBlockComment:
        if (c == '*' && following == '/') {
          place = Place::kPlain;
          out += following;
          ++i;
        }
        break;
    }
  }
  statement = ZoText(out.c_str(), out.size());
}

}  // namespace quorvel::zml
