#include "zaf/actions/database/sql_text.h"

#include <cctype>

#include "data_source/data_source.h"

namespace quorvel::zaf::actions::sql {

namespace {

bool StartsWith(const ZoText& text, const char* prefix) {
  return text.FirstNEquals(prefix, std::char_traits<char>::length(prefix), false);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadsBackslashEscapes(data_source::DataSource* connection) {
  if (connection == nullptr) return false;
  if (connection->IsMySQL()) return true;
  ZoText dbms;
  connection->GetDBMSIdentification(dbms);
  return StartsWith(dbms, "MySQL") || StartsWith(dbms, "MariaDB");
}

std::string DelimitedIdentifier(data_source::DataSource* connection, const std::string& name) {
  char open = '"';
  char close = '"';
  if (connection != nullptr) {
    if (ReadsBackslashEscapes(connection)) {
      open = close = '`';
    } else if (connection->IsMicrosoftSQLServer()) {
      open = '[';
      close = ']';
    }
  }
  std::string out(1, open);
  for (const char c : name) {
    out += c;
    if (c == close) out += close;
  }
  out += close;
  return out;
}

NumberKind ClassifyNumber(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  NumberKind kind = NumberKind::kInteger;
  if (i < text.size() && text[i] == '.') {
    ++i;
    kind = NumberKind::kDecimal;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return NumberKind::kNone;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponent;
    if (exponent == 0) return NumberKind::kNone;
    kind = NumberKind::kFloat;
  }
  return i == text.size() ? kind : NumberKind::kNone;
}

void CountDigits(const std::string& text, size_t& precision, size_t& scale) {
  precision = scale = 0;
  bool fraction = false;
  for (const char c : text) {
    if (c == '.') {
      fraction = true;
    } else if (IsDigit(c)) {
      ++precision;
      if (fraction) ++scale;
    }
  }
}

std::string EscapeLikePattern(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (const char c : value) {
    if (c == kLikeEscape || c == '%' || c == '_') out += kLikeEscape;
    out += c;
  }
  return out;
}

bool HoldsMetaTag(const std::string& text) {
  return text.find("<@") != std::string::npos || text.find("</@") != std::string::npos ||
         text.find("@@") != std::string::npos;
}

}  // namespace quorvel::zaf::actions::sql
