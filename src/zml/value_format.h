#pragma once
// The FORMAT formatters: letter case, dates and times, numbers with
// grouping and signs, North American telephone numbers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "string/zo_text.h"

namespace quorvel::zml {

// Status of one application of a formatter.
enum FormatStatus : int {
  kFormatDone = 0,
  kFormatStringError = 1,
  kFormatTooLong = 2,
  kFormatInputInvalid = 3,
  kFormatCaseLetter = 5,
};

// The eight fields of a num: specification.
struct NumberSpec {
  // Group sizes from the right; 127 ends grouping, 0 repeats the size before.
  uint8_t grouping[17] = {127};
  std::string separator;
  int precision = -1;  // -1: as many fraction digits as the input has
  std::string decimalPoint;
  std::string positivePrefix;
  std::string positiveSuffix;
  std::string negativePrefix;
  std::string negativeSuffix;
};

class Formatter {
public:
  enum Row : int { kCase = 0, kDateTime = 1, kMisc = 2, kNumber = 3, kTelephone = 4, kText = 5 };

  // Named formats are expanded; index -1 when the format is unrecognized or
  // its specification invalid.
  Formatter(const char* format, const char* inputFormat);
  int GetIndex() const { return index_; }
  const std::string& GetFormat() const { return format_; }

  // Formats in into out, which may hold at most limit characters.
  int Apply(const char* in, size_t length, size_t limit, std::string& out) const;

private:
  int ApplyCase(const char* in, size_t length, size_t limit, std::string& out) const;
  int ApplyDateTime(const char* in, size_t length, size_t limit, std::string& out) const;
  int ApplyNumber(const char* in, size_t length, size_t limit, std::string& out) const;
  int ApplyTelephone(const char* in, size_t length, size_t limit, std::string& out) const;

  int index_ = -1;
  std::string format_;
  std::string inputFormat_;
  std::string specification_;  // the format after its prefix
  int telephoneStyle_ = 0;     // 1 short, 2 long, 3 intl, 4 hyphen
  std::unique_ptr<NumberSpec> number_;
};

// The specification of a named format, or the text itself.
std::string ExpandNamedFormat(const char* text);

// Splits text at unquoted separators (quotes dropped, backslash escapes);
// false for an unterminated quote or a backslash at the end.
bool SplitFormatFields(const std::string& text, char separator, std::string* fields, int capacity,
                       int* count);

// Parses the eight fields of a num: specification; null when invalid.
std::unique_ptr<NumberSpec> ParseNumberSpec(const std::string& specification);

// The warning text for a status (": input text not valid" ...).
const char* FormatStatusMessage(int status);

}  // namespace quorvel::zml
