/*
 * Turns a value's text into formatted text under a format string made of a prefix and a
 * specification. The constructor expands a named format, finds the prefix and checks as much of
 * the specification as it can. It sets index_ only when that succeeds, so a bad format shows up as
 * index -1 and later as a status from Apply. Apply dispatches on index_ to one of four formatters,
 * which rely on what the constructor established and don't check it again. Apply is const and
 * fills a string the caller owns, so one Formatter can serve many values.
 */
#include "zml/value_format.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <vector>

#include "datetime/yvmts.h"
#include "string/ascii_class.h"
#include "string/ascii_compare.h"
#include "string/case_tables.h"

namespace quorvel::zml {

namespace {

// Setting bit 0x20 folds capitals onto small letters, so one range test excludes both cases.
inline bool IsPunct(unsigned char c) { return c > 32 && c < 127 && !IsAsciiDigit(static_cast<char>(c)) &&
                                              !((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool StartsNoCase(const char* text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return std::strlen(text) >= n && _strnicmp(text, prefix, n) == 0;
}

struct NamedFormat {
  const char* name;
  const char* specification;
};

// Sorted by name, ignoring case.
const NamedFormat kNamedFormats[] = {
    {"datetime:email", "datetime:%a, %d %b %Y %H:%M:%S +0000"},
    {"datetime:http", "datetime:%a, %d %b %Y %H:%M:%S UTC"},
    {"datetime:rfc850", "datetime:%A, %d-%b-%y %H:%M:%S GMT"},
    {"datetime:sql-date", "datetime:{ d '%Y-%m-%d' }"},
    {"datetime:sql-time", "datetime:{ t '%H:%M:%S' }"},
    {"datetime:sql-ts", "datetime:{ ts '%Y-%m-%d %H:%M:%S' }"},
    {"num:CA-accounting", "num:3-*,\\,,2,.,$ ,,($ ,)"},
    {"num:comma-float", "num:3-*,\\,,,.,,,-,"},
    {"num:comma-integer", "num:3-*,\\,,0,,,,-,"},
    {"num:simple-float", "num:,,,.,,,-,"},
    {"num:simple-integer", "num:,,0,,,,-,"},
    {"num:US-accounting", "num:3-*,\\,,2,.,$ ,,($ ,)"},
};

const char* const kPrefixes[] = {"case:", "datetime:", "misc:", "num:", "tel:", "text:"};

constexpr size_t kTextFieldLimit = 15;
// NumberSpec::grouping has 17 places, so 15 sizes and the end mark behind them fit.
constexpr int kGroupLimit = 15;

// The conversions a datetime: pattern may use.
bool IsDateTimeLetter(char c) { return c != 0 && std::strchr("aAbBcdHIjmMpSUwWxXyY", c) != nullptr; }
// The conversions that print a number, from which "#" strips leading zeros. The test for 0 is
// needed because strchr also finds the terminator.
bool IsNumericLetter(char c) { return c != 0 && std::strchr("dHIjmMSUwWyY", c) != nullptr; }

// Letting only digits through keeps out the signs and leading blanks strtol would accept; errno
// then reports a number too large for a long.
bool ParseWholeNumber(const std::string& text, long* value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsAsciiDigit(c)) return false;
  }
  errno = 0;
  *value = std::strtol(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

// Goes through the table in order and stops at the first name sorting behind the text, so a new
// entry must keep the order or it may not be found. The result isn't expanded again.
std::string ExpandNamedFormat(const char* text) {
  if (text == nullptr) return std::string();
  for (const auto& named : kNamedFormats) {
    const int order = _stricmp(named.name, text);
    if (order == 0) return named.specification;
    if (order > 0) break;
  }
  return text;
}

// Counts all fields but stores only the first capacity of them, so a caller detects a surplus by
// comparing count with its capacity. Empty text gives one empty field. On failure count is left
// alone, though some fields may already be written.
bool SplitFormatFields(const std::string& text, char separator, std::string* fields, int capacity,
                       int* count) {
  int n = 0;
  std::string field;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside quotes a backslash is an ordinary character; only the same kind of quote ends the
    // run.
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        field += c;
    } else if (c == '\\') {
      if (++i >= text.size()) return false;
      field += text[i];
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == separator) {
      if (n < capacity) fields[n] = field;
      ++n;
      field.clear();
    } else {
      field += c;
    }
  }
  if (quote != 0) return false;
  if (n < capacity) fields[n] = field;
  *count = n + 1;
  return true;
}

std::unique_ptr<NumberSpec> ParseNumberSpec(const std::string& specification) {
  std::string fields[8];
  int count = 0;
  if (!SplitFormatFields(specification, ',', fields, 8, &count) || count != 8) return nullptr;
  auto spec = std::make_unique<NumberSpec>();
  if (!fields[0].empty()) {
    // The sizes run from the right: "3-2" is stored as 3, 2, 127 and makes 12,34,567 of 1234567,
    // while "3-*" is stored as 3, 0 and repeats the 3.
    std::string entries[kGroupLimit];
    int n = 0;
    if (!SplitFormatFields(fields[0], '-', entries, kGroupLimit, &n) || n > kGroupLimit)
      return nullptr;
    for (int i = 0; i < n; ++i) {
      if (entries[i] == "*") {
        // The star repeats the size before it, so it can't come first, and nothing may follow it.
        if (i == 0 || i != n - 1) return nullptr;
        spec->grouping[i] = 0;
        continue;
      }
      long size;
      // 0 and 127 have meanings of their own in the array, hence sizes from 1 to 126.
      if (!ParseWholeNumber(entries[i], &size) || size < 1 || size > 126) return nullptr;
      spec->grouping[i] = static_cast<uint8_t>(size);
      // The end mark is set behind each size and overwritten by the next entry, if there is one.
      spec->grouping[i + 1] = 127;
    }
  }
  for (int i : {1, 3, 4, 5, 6, 7}) {
    if (fields[i].size() > kTextFieldLimit) return nullptr;
  }
  spec->separator = fields[1];
  // An empty field leaves precision at -1, which keeps the fraction of the input.
  if (!fields[2].empty()) {
    long precision;
    if (!ParseWholeNumber(fields[2], &precision) || precision > 1000) return nullptr;
    spec->precision = static_cast<int>(precision);
  }
  spec->decimalPoint = fields[3];
  spec->positivePrefix = fields[4];
  spec->positiveSuffix = fields[5];
  spec->negativePrefix = fields[6];
  spec->negativeSuffix = fields[7];
  return spec;
}

const char* FormatStatusMessage(int status) {
  switch (status) {
    case kFormatStringError:
      return ": format string error";
    case kFormatTooLong:
      return ": formatted output excessively long";
    case kFormatInputInvalid:
      return ": input text not valid";
    default:
      return ": formatting error";
  }
}

// ---- Formatter ---------------------------------------------------------------

Formatter::Formatter(const char* format, const char* inputFormat)
    : format_(ExpandNamedFormat(format)) {
  // Without an input format inputFormat_ stays empty, and a datetime: format is then not
  // recognized.
  if (inputFormat != nullptr) inputFormat_ = ExpandNamedFormat(inputFormat);
  int row = -1;
  for (int i = 0; i < 6; ++i) {
    if (StartsNoCase(format_.c_str(), kPrefixes[i])) {
      row = i;
      break;
    }
  }
  if (row < 0) return;
  specification_ = format_.substr(std::strlen(kPrefixes[row]));
  const char* spec = specification_.c_str();
  switch (row) {
    case kCase:
      // Only these whole words pass, which lets ApplyCase tell them apart by their first letter.
      if (_stricmp(spec, "upper") == 0 || _stricmp(spec, "lower") == 0 ||
          _stricmp(spec, "word") == 0)
        index_ = kCase;
      break;
    case kDateTime:
      // ApplyDateTime skips the prefix of inputFormat_ by its length and depends on this test. The
      // pattern itself is checked there, at each call.
      if (inputFormat != nullptr && StartsNoCase(inputFormat_.c_str(), "datetime:"))
        index_ = kDateTime;
      break;
    case kNumber:
      // index_ becomes kNumber only with a parsed specification, so ApplyNumber may dereference
      // number_.
      number_ = ParseNumberSpec(specification_);
      if (number_) index_ = kNumber;
      break;
    case kTelephone:
      // Both countries share the styles and their output; the three characters skipped are the
      // country and its hyphen.
      if (StartsNoCase(spec, "us-") || StartsNoCase(spec, "ca-")) {
        const char* style = spec + 3;
        if (_stricmp(style, "short") == 0)
          telephoneStyle_ = 1;
        else if (_stricmp(style, "long") == 0)
          telephoneStyle_ = 2;
        else if (_stricmp(style, "intl") == 0)
          telephoneStyle_ = 3;
        else if (_stricmp(style, "hyphen") == 0)
          telephoneStyle_ = 4;
        if (telephoneStyle_ != 0) index_ = kTelephone;
      }
      break;
    default:
      break;  // misc: and text: have no valid specification
  }
}

// After a status other than kFormatDone, out may hold part of a result and is not to be used.
int Formatter::Apply(const char* in, size_t length, size_t limit, std::string& out) const {
  out.clear();
  switch (index_) {
    case kCase:
      return ApplyCase(in, length, limit, out);
    case kDateTime:
      return ApplyDateTime(in, length, limit, out);
    case kNumber:
      return ApplyNumber(in, length, limit, out);
    case kTelephone:
      return ApplyTelephone(in, length, limit, out);
    default:
      return kFormatStringError;
  }
}

int Formatter::ApplyCase(const char* in, size_t length, size_t limit, std::string& out) const {
  // The text must be shorter than limit: 10 characters need a limit of 11.
  if (length >= limit) return kFormatTooLong;
  const char mode = static_cast<char>(i18n::k2lower[static_cast<unsigned char>(specification_[0])]);
  out.assign(in, length);
  bool runStart = true;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (mode) {
      case 'u':
        c = static_cast<char>(i18n::k2upper[u]);
        break;
      case 'l':
        c = static_cast<char>(i18n::k2lower[u]);
        break;
      case 'w':
        // Only white space starts a new word, so "o'neil-smith" becomes "O'neil-smith".
        if (IsAsciiSpace(u)) {
          runStart = true;
        } else {
          c = static_cast<char>(runStart ? i18n::k2upper[u] : i18n::k2lower[u]);
          runStart = false;
        }
        break;
      default:
        return kFormatCaseLetter;
    }
  }
  return kFormatDone;
}

int Formatter::ApplyDateTime(const char* in, size_t length, size_t limit, std::string& out) const {
  const char* pattern = specification_.c_str();
  // The whole pattern is checked before the input is read, so a bad pattern gives the same status
  // for any input. A "%" at the end stops on the terminator, which is no conversion letter, and
  // the loop returns before stepping past it.
  for (const char* p = pattern; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (*p == '#') ++p;
    if (!IsDateTimeLetter(*p)) return kFormatStringError;
  }
  const std::string input(in, length);
  const char* inputPattern = inputFormat_.c_str() + std::strlen("datetime:");
  std::tm parsed{};
  YVMtsScanFault fault = YVMtsScanFault::kNone;
  const char* rest = YVMtsStrptime(input.c_str(), inputPattern, &parsed, &fault);
  // Month 13 or hour 24 is no date: the input is refused, never moved into range.
  if (fault == YVMtsScanFault::kRange) return kFormatInputInvalid;
  // Input that doesn't match the input pattern, or goes on behind it, counts as a format string
  // error; kFormatInputInvalid is kept for values out of range or not convertible.
  if (rest == nullptr || *rest != 0) return kFormatStringError;
  YVMts stamp{};
  if (YVMtsFromTm(&stamp, &parsed) == 0) return kFormatInputInvalid;
  std::tm fields{};
  if (YVMtsToTm(&fields, &stamp, false) == 0) return kFormatInputInvalid;

  char piece[256];
  for (const char* p = pattern; *p != 0; ++p) {
    if (*p != '%') {
      out += *p;
    } else if (p[1] == '%') {
      out += '%';
      ++p;
    } else {
      ++p;
      const bool alternate = *p == '#';
      if (alternate) ++p;
      const char letter = *p;
      const char* conversion = nullptr;
      char simple[3] = {'%', letter, 0};
      // "%#c" and "%#x" stand for long forms spelled out here: 5 March 2024 under "%#x" gives
      // "Tuesday, March 5, 2024".
      if (alternate && letter == 'c')
        conversion = "%A, %B %#d, %Y %H:%M:%S";
      else if (alternate && letter == 'x')
        conversion = "%A, %B %#d, %Y";
      if (conversion != nullptr) {
        // The long forms hold one day number without leading zeros.
        std::string expanded;
        for (const char* q = conversion; *q != 0; ++q) {
          if (q[0] == '%' && q[1] == '#') {
            const char inner[3] = {'%', q[2], 0};
            if (YVMtsStrftime(piece, sizeof piece, inner, &fields) == 0) return kFormatTooLong;
            const char* digits = piece;
            while (digits[0] == '0' && digits[1] != 0) ++digits;
            expanded += digits;
            q += 2;
          } else if (q[0] == '%') {
            const char inner[3] = {'%', q[1], 0};
            if (YVMtsStrftime(piece, sizeof piece, inner, &fields) == 0) return kFormatTooLong;
            expanded += piece;
            ++q;
          } else {
            expanded += *q;
          }
        }
        out += expanded;
      } else {
        if (YVMtsStrftime(piece, sizeof piece, simple, &fields) == 0) return kFormatTooLong;
        const char* text = piece;
        // The last digit stays, so "00" becomes "0". With other letters "#" changes nothing.
        if (alternate && IsNumericLetter(letter)) {
          while (text[0] == '0' && text[1] != 0) ++text;
        }
        out += text;
      }
    }
    // Checked after each step so that a long pattern stops early; the stricter test behind the
    // loop also refuses an empty result.
    if (out.size() > limit) return kFormatTooLong;
  }
  if (out.empty() || out.size() >= limit) return kFormatTooLong;
  return kFormatDone;
}

// Works on the decimal digits as text, so long numbers lose nothing to floating point. Surplus
// fraction digits are cut, not rounded: 2.999 with precision 2 gives 2.99.
int Formatter::ApplyNumber(const char* in, size_t length, size_t limit, std::string& out) const {
  const NumberSpec& spec = *number_;
  std::string number;
  const std::string input(in, length);
  // An "e" anywhere in the input selects this branch, which refuses trailing text: "12 metres"
  // fails here, while "12 kg" takes the other branch and gives 12.
  if (input.find_first_of("eE") != std::string::npos) {
    char* end;
    errno = 0;
    const double value = std::strtod(input.c_str(), &end);
    if (end == input.c_str()) return kFormatInputInvalid;
    while (IsAsciiSpace(static_cast<unsigned char>(*end))) ++end;
    if (*end != 0 || !std::isfinite(value)) return kFormatInputInvalid;
    const double magnitude = std::fabs(value);
    if (magnitude > 1e80) return kFormatInputInvalid;
    int decimals = 6;
    // Keeps about 15 significant digits of a small number: for 2.5e-5 the floor is 4, giving 19
    // decimals. With the bounds of 1e80 and 80 decimals the text fits the buffer.
    if (magnitude > 0 && magnitude < 1)
      decimals = 15 + static_cast<int>(std::floor(-std::log10(magnitude)));
    if (decimals > 80) return kFormatInputInvalid;
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    number = buffer;
  } else {
    size_t i = 0;
    while (i < length && IsAsciiSpace(static_cast<unsigned char>(in[i]))) ++i;
    // Takes the first run of non-blank characters, at most 99, and ignores what follows.
    size_t j = i;
    while (j < length && !IsAsciiSpace(static_cast<unsigned char>(in[j])) && j - i < 99) ++j;
    number.assign(in + i, j - i);
  }

  const bool negative = !number.empty() && number[0] == '-';
  size_t p = negative ? 1 : 0;
  const size_t integerStart = p;
  while (p < number.size() && IsAsciiDigit(number[p])) ++p;
  const std::string integer = number.substr(integerStart, p - integerStart);
  std::string fraction;
  if (p < number.size() && number[p] == '.') {
    const size_t fractionStart = ++p;
    while (p < number.size() && IsAsciiDigit(number[p])) ++p;
    fraction = number.substr(fractionStart, p - fractionStart);
  }
  // ".5" and "5." pass; an empty text, a lone "-" or "." and anything left over do not.
  if (p != number.size() || (integer.empty() && fraction.empty())) return kFormatInputInvalid;

  // The minus sign itself is not copied; it appears only if the negative prefix or suffix supplies
  // one.
  const std::string& prefix = negative ? spec.negativePrefix : spec.positivePrefix;
  const std::string& suffix = negative ? spec.negativeSuffix : spec.positiveSuffix;
  const size_t precision = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : fraction.size();

  // Group lengths from the right.
  std::vector<size_t> groups;
  size_t remaining = integer.size();
  uint8_t size = 0;
  // For 1234567 and "3-*" this collects 3 and 3 and leaves 1. A 0 entry keeps g in place, so the
  // last size repeats without running off the array.
  for (int g = 0; remaining > 0;) {
    const uint8_t entry = spec.grouping[g];
    if (entry == 127) break;
    if (entry != 0) {
      size = entry;
      ++g;
    }
    // Stopping when the size reaches what remains keeps at least one digit in front, so no number
    // starts with a separator: 123 stays 123.
    if (size == 0 || size >= remaining) break;
    groups.push_back(size);
    remaining -= size;
  }
  const size_t separators = groups.size();
  const size_t needed = prefix.size() + suffix.size() + spec.decimalPoint.size() + precision +
                        integer.size() + separators * spec.separator.size();
  // needed is the exact length of the result, and it is tested before anything is written.
  if (limit < needed + 1) return kFormatTooLong;

  out.reserve(needed);
  out += prefix;
  out.append(integer, 0, remaining);
  size_t at = remaining;
  // Groups were collected from the right, so they are written from last to first.
  for (size_t g = groups.size(); g-- > 0;) {
    out += spec.separator;
    out.append(integer, at, groups[g]);
    at += groups[g];
  }
  // Written even when no fraction digits follow; a format for whole numbers has to leave this
  // field empty.
  out += spec.decimalPoint;
  if (spec.precision >= 0) {
    out.append(fraction, 0, std::min(fraction.size(), precision));
    if (fraction.size() < precision) out.append(precision - fraction.size(), '0');
  } else {
    out += fraction;
  }
  out += suffix;
  return kFormatDone;
}

int Formatter::ApplyTelephone(const char* in, size_t length, size_t limit, std::string& out) const {
  // The length of each style's result plus one, indexed by style: "555-1234" has 8 characters and
  // needs 9.
  static const size_t kMinimum[] = {0, 9, 15, 16, 15};
  if (limit < kMinimum[telephoneStyle_]) return kFormatTooLong;
  std::string digits;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (IsAsciiDigit(static_cast<char>(c)))
      digits += static_cast<char>(c);
    else if (!IsPunct(c) && !IsAsciiSpace(c))
      return kFormatInputInvalid;
  }
  // The short style does without an area code; digits in front of the last seven are accepted but
  // not shown.
  const size_t lowest = telephoneStyle_ == 1 ? 7 : 10;
  if (digits.size() < lowest || digits.size() > 11) return kFormatInputInvalid;
  // Right-aligns the digits in 11 places so that each part has a fixed offset: 2125551234 gets one
  // blank in front, which becomes country code 1. Blanks left in the area code occur only in the
  // short style, which doesn't print it.
  std::string frame = std::string(11 - digits.size(), ' ') + digits;
  if (frame[0] == ' ') frame[0] = '1';
  const char* country = frame.c_str();
  const char* area = country + 1;
  const char* exchange = country + 4;
  const char* line = country + 7;
  char buffer[32];
  switch (telephoneStyle_) {
    case 1:
      std::snprintf(buffer, sizeof buffer, "%.3s-%.4s", exchange, line);
      break;
    case 2:
      std::snprintf(buffer, sizeof buffer, "(%.3s) %.3s-%.4s", area, exchange, line);
      break;
    case 3:
      std::snprintf(buffer, sizeof buffer, "+%c %.3s %.3s-%.4s", *country, area, exchange, line);
      break;
    default:
      std::snprintf(buffer, sizeof buffer, "%c-%.3s-%.3s-%.4s", *country, area, exchange, line);
      break;
  }
  out = buffer;
  return kFormatDone;
}

}  // namespace quorvel::zml
