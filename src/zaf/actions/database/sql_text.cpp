/*
 * Turns names and values that come with a request into SQL text or bound parameters.
 * BindRequestValue is the main path: it settles a type code from the dictionary type or from the
 * value itself, rewrites dates and numbers to match, and lets the connection swap the value for a
 * marker. ClassifyNumber is the one judge of what a number is, and the conversion, comparison and
 * binding code all defer to it. No state is kept between calls; whatever depends on the DBMS is
 * asked of the connection each time, and a null connection gets the neutral answer.
 */
#include "zaf/actions/database/sql_text.h"

#include <cctype>
#include <cstring>

#include "data_source/data_source.h"
#include "request/request.h"

namespace quorvel::zaf::actions::sql {

namespace {

bool StartsWith(const ZoText& text, const char* prefix) {
  return text.FirstNEquals(prefix, std::char_traits<char>::length(prefix), false);
}

// A plain range test, so the locale has no say and a negative char needs no cast.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadsBackslashEscapes(data_source::DataSource* connection) {
  if (connection == nullptr) return false;
  if (connection->IsMySQL()) return true;
  // A connection that does not report itself as MySQL may still talk to such a server, so the
  // identification text decides next.
  ZoText dbms;
  connection->GetDBMSIdentification(dbms);
  return StartsWith(dbms, "MySQL") || StartsWith(dbms, "MariaDB");
}

bool IsSQLite(data_source::DataSource* connection) {
  if (connection == nullptr) return false;
  ZoText dbms;
  connection->GetDBMSIdentification(dbms);
  return StartsWith(dbms, "SQLite");
}

std::string DelimitedIdentifier(data_source::DataSource* connection, const std::string& name) {
  char open = '"';
  char close = '"';
  if (connection != nullptr) {
    if (ReadsBackslashEscapes(connection) || IsSQLite(connection)) {
      open = close = '`';
    } else if (connection->IsMicrosoftSQLServer() || connection->IsSQLServer() || connection->IsAccess()) {
      open = '[';
      close = ']';
    }
  }
  std::string out(1, open);
  for (const char c : name) {
    out += c;
    // Only the closing delimiter can end the name early, so a]b becomes [a]]b] while an opening
    // bracket inside stays single.
    if (c == close) out += close;
  }
  out += close;
  return out;
}

NumberKind ClassifyNumber(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Digits on both sides of the point share this count, so "5." and ".5" are decimals but "." and
  // "-" are no numbers.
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
    // An exponent sign must be followed by digits: "1e5" is a float even without a point, "1e+" is
    // nothing.
    if (exponent == 0) return NumberKind::kNone;
    kind = NumberKind::kFloat;
  }
  return i == text.size() ? kind : NumberKind::kNone;
}

void CountDigits(const std::string& text, size_t& precision, size_t& scale) {
  // precision counts the digits on both sides of the point, leading zeros included, and scale
  // those after it: "-12.50" gives 4 and 2, "007" gives 3 and 0.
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

bool NamesColumn(const std::string& expression) {
  size_t i = 0;
  // Each pass reads one name and then needs the end or a dot. A dot calls for another name, so
  // "t." fails at the top of the next pass, as an empty expression does on the first.
  while (true) {
    if (i >= expression.size()) return false;
    const char open = expression[i];
    if (open == '"' || open == '`' || open == '[') {
      const char close = open == '[' ? ']' : open;
      // The closing delimiter doubled stands for itself.
      for (++i;; ++i) {
        if (i >= expression.size()) return false;
        if (expression[i] != close) continue;
        if (i + 1 < expression.size() && expression[i + 1] == close) {
          ++i;
          continue;
        }
        break;
      }
      ++i;
    } else {
      const size_t start = i;
      // Bytes from 0x80 up are let through so that names with UTF-8 letters count as regular ones.
      while (i < expression.size() &&
             (std::isalnum(static_cast<unsigned char>(expression[i])) || expression[i] == '_' ||
              expression[i] == '$' || static_cast<unsigned char>(expression[i]) >= 0x80)) {
        ++i;
      }
      // The digit test keeps a literal such as 1.5 from passing as two dotted names.
      if (i == start || IsDigit(expression[start])) return false;
    }
    if (i == expression.size()) return true;
    if (expression[i] != '.') return false;
    ++i;
  }
}

bool ComparesAsNumber(data_source::DataSource* connection, Request* request, bool namesColumn, int32_t dataType,
                      const std::string& value) {
  if (namesColumn || dataType != -1 || !IsSQLite(connection)) return false;
  // The conversion works on a copy; the caller's value keeps the request's notation.
  std::string number = value;
  ConvertDecimal(request, number);
  return ClassifyNumber(number) != NumberKind::kNone;
}

std::string NumericMarker(const std::string& marker) { return "CAST(" + marker + " AS NUMERIC)"; }

std::string EscapeLikePattern(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (const char c : value) {
    // The escape character has to be escaped as well, or a "!" in the value would swallow the
    // character after it: "50%!" becomes "50!%!!".
    if (c == kLikeEscape || c == '%' || c == '_') out += kLikeEscape;
    out += c;
  }
  return out;
}

bool HoldsMetaTag(const std::string& text) {
  return text.find("<@") != std::string::npos || text.find("</@") != std::string::npos ||
         text.find("@@") != std::string::npos;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  char quote = 0;
  auto flush = [&]() {
    const size_t first = item.find_first_not_of(" \t\r\n");
    const size_t last = item.find_last_not_of(" \t\r\n");
    // An item of nothing but blanks is dropped, so "a,,b" gives two items and positions in the
    // result need not match those in the text.
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    item.clear();
  };
  for (const char c : text) {
    if (quote != 0) {
      // A doubled quote closes and reopens at once, which keeps the comma of 'it''s, so' inside
      // the item. A quote left open runs to the end of the text.
      if (c == quote) quote = 0;
      item += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      item += c;
    } else if (c == ',') {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return items;
}

bool Unquote(std::string& text) {
  if (text.size() < 2 || (text[0] != '\'' && text[0] != '"') || text.back() != text[0]) return false;
  const char quote = text[0];
  std::string inner;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    inner += text[i];
    // Skips the second of a doubled pair after the first was copied: 'it''s' gives it's.
    if (text[i] == quote && i + 2 < text.size() && text[i + 1] == quote) ++i;
  }
  text = inner;
  return true;
}

bool IsParameterMarker(const ZoText& text) {
  const char* s = text.GetTextEx();
  if (std::strcmp(s, "?") == 0) return true;
  if (*s != ':' || s[1] == '\0') return false;
  for (const char* p = s + 1; *p != '\0'; ++p) {
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  }
  return true;
}

TypeCode BindType(int32_t dataType) {
  // Three dictionary types are bound under another code, the rest of the listed ones under their
  // own. The 0 for others makes BindRequestValue judge by the value.
  const auto code = static_cast<TypeCode>(dataType);
  switch (code) {
    case MakeTypeCode("mone"): return data_source::kColumnDecimal;
    case MakeTypeCode("floa"): return data_source::kColumnDouble;
    case MakeTypeCode("blob"): return data_source::kColumnLongBinary;
    case MakeTypeCode("shor"):
    case MakeTypeCode("long"):
    case MakeTypeCode("deci"):
    case MakeTypeCode("dobl"):
    case MakeTypeCode("text"):
    case MakeTypeCode("vcha"):
    case MakeTypeCode("lcha"):
    case MakeTypeCode("clob"):
    case MakeTypeCode("biny"):
    case MakeTypeCode("vbin"):
    case MakeTypeCode("lbin"):
    case MakeTypeCode("date"):
    case MakeTypeCode("time"):
    case MakeTypeCode("tims"):
      return code;
    default:
      return 0;
  }
}

void ConvertDecimal(Request* request, std::string& value) {
  if (request == nullptr || value.empty()) return;
  const ZoText& decimal = request->DecimalChar();
  // With "." as decimal character the value is left alone, thousands separators included.
  if (decimal.GetUsableDataSize() != 1 || decimal.GetTextEx()[0] == '.') return;
  std::string converted;
  const char decimalChar = decimal.GetTextEx()[0];
  const ZoText& thousands = request->ThousandsChar();
  const char thousandsChar = thousands.GetUsableDataSize() == 1 ? thousands.GetTextEx()[0] : '\0';
  for (const char c : value) {
    if (c == decimalChar) {
      converted += '.';
    } else if (c != thousandsChar || thousandsChar == '\0') {
      converted += c;
    }
  }
  // With "," for decimals and "." for thousands, "1.234,5" becomes "1234.5". Text such as "a,b"
  // gives no number and keeps its comma.
  if (ClassifyNumber(converted) != NumberKind::kNone) value = converted;
}

bool BindRequestValue(data_source::DataSource* connection, Request* request, const std::string& value,
                      int32_t dataType, bool text, bool criterion, const ZoText& table, const ZoText& column,
                      std::string& placeholder) {
  if (connection == nullptr || value.empty()) return false;
  TypeCode type = dataType != -1 ? BindType(dataType) : 0;
  std::string bound = value;
  if (type == data_source::kColumnDate || type == data_source::kColumnTime ||
      type == data_source::kColumnTimestamp) {
    // Read with the request's format and bound in the ISO form.
    ZoText converted(value.c_str()), format;
    // The timestamp form is the default; the date and time branches below shorten it. Without a
    // request the source format stays empty.
    const char* iso = "%Y-%m-%d %H:%M:%S";
    if (request != nullptr) {
      if (type == data_source::kColumnDate) {
        request->GetDateFormat(format);
        iso = "%Y-%m-%d";
      } else if (type == data_source::kColumnTime) {
        request->GetTimeFormat(format);
        iso = "%H:%M:%S";
      } else {
        request->GetTimestampFormat(format);
      }
    }
    connection->FormatDate(converted, format, ZoText(iso));
    bound = converted.GetTextEx();
  } else if (type == 0) {
    type = data_source::kColumnVarChar;
    if (!text) {
      ConvertDecimal(request, bound);
      switch (ClassifyNumber(bound)) {
        case NumberKind::kInteger: {
          size_t precision = 0, scale = 0;
          CountDigits(bound, precision, scale);
          // Any nine-digit integer fits in 32 bits, but ten digits may not (3000000000), so longer
          // ones go as decimals with scale 0.
          type = precision <= 9 ? data_source::kColumnLong : data_source::kColumnDecimal;
          break;
        }
        case NumberKind::kDecimal: type = data_source::kColumnDecimal; break;
        case NumberKind::kFloat: type = data_source::kColumnDouble; break;
        case NumberKind::kNone: bound = value; break;
      }
    }
  }
  // Counted here for both ways of becoming a decimal, by dictionary type or by the look of the
  // value; other types pass zeros.
  size_t precision = 0, scale = 0;
  if (type == data_source::kColumnDecimal) CountDigits(bound, precision, scale);
  // The same object carries the value in and the marker out, which is why its text is checked
  // again after the call.
  ZoText marker(bound.c_str(), bound.size());
  const int accepted =
      connection->BindParameter(marker, type, criterion, &table, &column, 0, precision, scale, nullptr);
  if (accepted != 1 || !IsParameterMarker(marker)) return false;
  placeholder = marker.GetTextEx();
  return true;
}

}  // namespace quorvel::zaf::actions::sql
