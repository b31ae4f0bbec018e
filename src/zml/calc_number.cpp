// Numbers and texts of the evaluator: reading numbers with the request's
// characters, comparing values, formatting results and error messages.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <system_error>
#include <vector>

#include "string/ascii_class.h"
#include "string/case_tables.h"
#include "zml/calc.h"

namespace quorvel {

namespace {

// The cast to unsigned char keeps characters from 0x80 up from becoming negative table indexes
// where char is signed.
inline int Upper(char c) { return i18n::k2upper[static_cast<unsigned char>(c)]; }

// A number in the C form, whatever the process's locale: the nearest
// double (infinite or 0 beyond the range, as pow gave before).
double ReadCNumber(const char* text) {
  // Created on the first call and kept for the life of the process, so later conversions cost no
  // locale setup. If it cannot be created, strtod reads under the process's locale instead.
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return c != static_cast<locale_t>(0) ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

// Indexed by the Message values, so the rows must stay in the order of that enum; the null rows
// are numbers it does not use. The format takes an int length and a pointer, in that order. The
// last three rows take no argument.
const char* const kMessages[] = {
    nullptr,
    "Illegal symbol in statement [%-.*s]",
    nullptr,
    "Function argument(s) expected in statement [%-.*s]",
    "Nonexistent function in statement [%-.*s]",
    "Comparison operator expected in statement [%-.*s]",
    "String expected in statement [%-.*s]",
    "Statement end missing inside [%-.*s]",
    "Closing bracket missing in statement [%-.*s]",
    "String not allowed in statement [%-.*s]",
    "Malformed operator near [%-.*s]",
    "Unexpected end of EXPR attribute near [%-.*s]",
    "Invalid digit in bin/oct/hex string in statement [%-.*s]",
    "Array reference expected in statement [%-.*s]",
    "Array reference not allowed in statement [%-.*s]",
    "Brackets don't match in statement [%-.*s]",
    "Missing argument in 'contains' clause near [%-.*s]",
    "Opening brace expected in 'foreach' clause near [%-.*s]",
    "Closing brace expected in 'foreach' clause near [%-.*s]",
    "Invalid number of arguments in statement [%-.*s]",
    "Missing quote in statement [%-.*s]",
    "Right operand missing in statement [%-.*s]",
    "Division by zero",
    "Function argument is out of range",
    "Negative number in fractional power",
};

// value rounded half away from zero to places decimals, written with at
// least one digit before the point. The rounding works on the decimal the
// value reads as (the shortest text that reads back as the same double), so
// 0.285 gives 0.29 although the double nearest to 0.285 lies just below it.
bool RoundDecimal(double value, int places, std::string& out) {
  // The longest scientific form of a double has 24 characters, so 40 leave room.
  char form[40];
  // One byte is kept for the end that strtol below needs: to_chars writes none.
  const std::to_chars_result written =
      std::to_chars(form, form + sizeof form - 1, std::fabs(value), std::chars_format::scientific);
  if (written.ec != std::errc()) return false;
  *written.ptr = '\0';
  // d[.ddd]e±x: the significant digits and the power of ten of the first.
  std::string digits;
  // 0.285 is written as 2.85e-01, which gives the digits "285" and the exponent -1.
  const char* p = form;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  // Infinity and NaN are written without an 'e' and are refused here.
  if (p == written.ptr) return false;
  const long exponent = std::strtol(p + 1, nullptr, 10);
  // Digits that stay: those down to 10^-places.
  const long keep = exponent + 1 + places;
  std::string whole;  // the value in units of 10^-places
  bool up = false;
  // For 0.285 and 2 places keep is -1 + 1 + 2 = 2: "28" stays, the next digit 5 rounds up, and
  // "29" is padded to "029" and printed as 0.29. With keep 0 only the rounding digit counts, so
  // 0.05 at 1 place gives 0.1. A negative keep means the value is below a tenth of the last place
  // and becomes zero.
  if (keep >= 0) {
    const size_t kept = static_cast<size_t>(keep);
    whole = digits.substr(0, std::min(kept, digits.size()));
    // The shortest form drops trailing zeros, so they are put back: 1200 at 2 places has the
    // digits "12" and keep 6, giving "120000" and then 1200.00.
    if (kept > digits.size()) whole.append(kept - digits.size(), '0');
    up = kept < digits.size() && digits[kept] >= '5';
  }
  if (up) {
    // The carry runs left through the nines. For 9.995 at 2 places "999" turns to "000", a 1 goes
    // in front, and "1000" becomes 10.00.
    size_t i = whole.size();
    while (i > 0 && whole[i - 1] == '9') whole[--i] = '0';
    if (i == 0)
      whole.insert(whole.begin(), '1');
    else
      ++whole[i - 1];
  }
  // Leading zeros go first, so that a value rounded to zero leaves an empty text. The sign test
  // relies on this: -0.001 at 2 places gives 0.00 without a minus.
  const size_t nonZero = whole.find_first_not_of('0');
  whole.erase(0, nonZero == std::string::npos ? whole.size() : nonZero);
  const bool negative = value < 0 && !whole.empty();
  // One digit before the point plus the decimals; shorter texts are filled with zeros so that the
  // point can be inserted at a fixed distance from the end.
  const size_t width = static_cast<size_t>(places) + 1;
  if (whole.size() < width) whole.insert(0, width - whole.size(), '0');
  if (places > 0) whole.insert(whole.size() - static_cast<size_t>(places), 1, '.');
  out = negative ? "-" + whole : whole;
  return true;
}

}  // namespace

// Only the first character of the decimal and thousands texts counts. An empty text keeps the
// default: '.' for the decimal, and 0, meaning no thousands character.
FCalc::FCalc(Request* request, const ZoText& decimal, const ZoText& currency,
             const ZoText& thousands)
    : request_(request) {
  if (decimal.GetUsableDataSize() > 0) decimal_ = decimal.GetTextEx()[0];
  SetCurrencyChars(currency);
  if (thousands.GetUsableDataSize() > 0) thousands_ = thousands.GetTextEx()[0];
}

FCalc::FCalc(Request* request, const ZoText& precision, const ZoText& decimal,
             const ZoText& currency, const ZoText& thousands)
    : FCalc(request, decimal, currency, thousands) {
  SetPrecision(precision);
}

FCalc::~FCalc() = default;

// -1 stands for no fixed number of decimals and makes FormatResult print 15 significant digits.
// Empty texts and values outside 0 to 15 lead there, but a text without leading digits reads as 0
// and so rounds to whole numbers.
void FCalc::SetPrecision(const ZoText& precision) {
  if (precision.GetUsableDataSize() == 0) {
    precision_ = -1;
    return;
  }
  const int p = std::atoi(precision.GetTextEx());
  precision_ = p >= 0 && p <= 15 ? p : -1;
}

void FCalc::SetCurrencyChars(const ZoText& currency) {
  currency_.assign(currency.GetTextEx(), currency.GetUsableDataSize());
}

// Reads a number from the start of a NUL-terminated text. On success end points behind the number,
// the spaces after it and a trailing currency text; without a number it stays at text, which is
// how callers tell a failure from a real 0.
double FCalc::ParseNumber(const char* text, char** end) const {
  const char* p = text;
  if (end != nullptr) *end = const_cast<char*>(text);
  if (p == nullptr) return 0;
  while (IsAsciiSpace(static_cast<unsigned char>(*p))) ++p;
  const char* const begin = p;
  const size_t currencyLength = currency_.size();
  bool leadingCurrency = false;
  // The currency is compared as a whole text, so it may be longer than one byte. An empty one
  // would match everywhere, hence the length test.
  if (currencyLength > 0 && std::strncmp(p, currency_.c_str(), currencyLength) == 0) {
    leadingCurrency = true;
    p += currencyLength;
    while (IsAsciiSpace(static_cast<unsigned char>(*p))) ++p;
  }
  // The number is gathered in the C form (sign, digits, '.', exponent) and
  // read in one conversion, so that a decimal becomes the double nearest to
  // it: digit by digit, 0.3 would come out as 0.30000000000000004.
  std::string number;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    number += *p;
    ++p;
  }
  bool digits = false;
  char last = 0;
  // Thousands characters are skipped wherever they stand before the decimal character, and the
  // size of the groups is not checked: with ',' both "1,234" and "12,34" read as 1234.
  for (;; ++p) {
    if (IsAsciiDigit(*p)) {
      number += *p;
      digits = true;
    } else if (thousands_ != 0 && *p == thousands_) {
      // ignored inside the integer part
    } else {
      break;
    }
    last = *p;
  }
  if (*p == decimal_ && decimal_ != 0) {
    last = *p;
    ++p;
    // Whatever the request's decimal character is, the gathered text gets a point, because
    // ReadCNumber expects the C form.
    number += '.';
    for (; IsAsciiDigit(*p); ++p) {
      number += *p;
      digits = true;
      last = *p;
    }
  }
  // Exponent digits set digits too, so the state before the exponent is kept apart. In "-e5" there
  // is nothing to convert and the value stays a zero with its sign.
  const bool mantissa = digits;
  if ((*p == 'E' || *p == 'e') && p > begin) {
    const char* q = p + 1;
    const char* const exponentStart = q;
    if (*q == '+' || *q == '-') ++q;
    // Without exponent digits the letter is not part of the number.
    if (IsAsciiDigit(*q)) {
      while (IsAsciiDigit(*q)) ++q;
      number += 'e';
      number.append(exponentStart, static_cast<size_t>(q - exponentStart));
      digits = true;
      p = q;
      last = p[-1];
    }
  }
  double value = negative ? -0.0 : 0.0;
  if (mantissa) value = ReadCNumber(number.c_str());
  // A comma that ends the number is handed back to the caller: in "5, 3" with ',' as thousands
  // character, reading stops at the space and end is moved back onto the comma.
  if (last == ',' && thousands_ == ',' && p > begin && p[-1] == ',') --p;
  while (IsAsciiSpace(static_cast<unsigned char>(*p))) ++p;
  // The currency may stand before or after the number, but not on both sides.
  if (!leadingCurrency && digits && currencyLength > 0 &&
      std::strncmp(p, currency_.c_str(), currencyLength) == 0) {
    p += currencyLength;
  }
  if (digits && end != nullptr) *end = const_cast<char*>(p);
  return value;
}

// Looks at no more than n characters and stops early at a NUL in a. The result is a difference of
// mapped characters, so only its sign has a meaning.
int FCalc::CompareNoCase(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    const int ca = Upper(a[i]);
    const int cb = Upper(b[i]);
    if (ca != cb) return ca - cb;
    if (a[i] == 0) return 0;
  }
  return 0;
}

int FCalc::CompareText(const char* a, size_t aLength, const char* b, size_t bLength) {
  const size_t shorter = aLength < bLength ? aLength : bLength;
  for (size_t i = 0; i < shorter; ++i) {
    // As signed values, characters from 0x80 up sort before the ASCII ones.
    const int ca = static_cast<signed char>(Upper(a[i]));
    const int cb = static_cast<signed char>(Upper(b[i]));
    if (ca == cb) continue;
    // A '*' counts as a wildcard here only as the last character: "ab*" equals "abcd", while "a*c"
    // and "abc" differ.
    if ((i + 1 == aLength && a[i] == '*') || (i + 1 == bLength && b[i] == '*')) return 0;
    return ca < cb ? -1 : 1;
  }
  if (aLength == bLength) return 0;
  // One text is the beginning of the other. The shorter sorts first, unless a '*' follows the
  // common part, so "abc" equals "abc*".
  if (aLength > bLength) return a[bLength] == '*' ? 0 : 1;
  return b[aLength] == '*' ? 0 : -1;
}

int FCalc::Compare(const ZoText& a, const ZoText& b) {
  const size_t aLength = a.GetUsableDataSize();
  const size_t bLength = b.GetUsableDataSize();
  // Empty texts are settled first, since ParseNumber leaves end at the start, which for an empty
  // text is also its end and would pass as a number.
  if (aLength == 0) return bLength == 0 ? 0 : -1;
  if (bLength == 0) return 1;
  char* aEnd;
  char* bEnd;
  const double x = ParseNumber(a.GetTextEx(), &aEnd);
  // Both texts must be numbers to their last character for a numeric comparison. "10" is greater
  // than "9", but against "9a" it is compared as text and is smaller.
  if (aEnd == a.GetTextEx() + aLength) {
    const double y = ParseNumber(b.GetTextEx(), &bEnd);
    if (bEnd == b.GetTextEx() + bLength) return x < y ? -1 : x > y ? 1 : 0;
  }
  return CompareText(a.GetTextEx(), aLength, b.GetTextEx(), bLength);
}

void FCalc::FormatResult(double value, ZoText& out) const {
  char buffer[64];
  int n = -1;
  std::string fixed;
  // The fixed form is used only if it fits the buffer; a value such as 1e70 has too many digits
  // and falls through to the general form.
  if (precision_ >= 0 && std::isfinite(value) && RoundDecimal(value, precision_, fixed) &&
      fixed.size() < sizeof buffer) {
    n = std::snprintf(buffer, sizeof buffer, "%s", fixed.c_str());
  }
  if (n < 0 || n >= static_cast<int>(sizeof buffer)) {
    // 15 significant digits hide the binary remainder of a double: 0.1 + 0.2 prints as 0.3.
    n = std::snprintf(buffer, sizeof buffer, "%.*g", 15, value);
  }
  if (decimal_ != '.') {
    for (int i = 0; i < n; ++i) {
      if (buffer[i] == '.') buffer[i] = decimal_;
    }
  }
  out.SetEqualTo(buffer, static_cast<size_t>(n), 0);
}

std::string FCalc::FormatMessage(int message, const char* statement, size_t length) {
  const int count = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
  // Numbers outside the table and its null rows get the text of kIllegalSymbol.
  const char* format = message > 0 && message < count && kMessages[message] != nullptr
                           ? kMessages[message]
                           : kMessages[kIllegalSymbol];
  // The fixed part of each message is shorter than 128 characters, so the statement is not cut.
  std::vector<char> buffer(length + 128);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#endif
  // The length limits how much is read, so the statement needs no closing NUL. Formats without a
  // placeholder ignore both arguments.
  const int n = std::snprintf(buffer.data(), buffer.size(), format, static_cast<int>(length),
                              statement != nullptr ? statement : "");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  std::string text(buffer.data(), n < 0 ? 0 : std::min(static_cast<size_t>(n), buffer.size() - 1));
  for (char& c : text) {
    if (c == kFence) c = '"';
  }
  return text;
}

}  // namespace quorvel
