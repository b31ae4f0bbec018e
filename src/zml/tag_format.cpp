// FORMAT and INFORMAT applied to a tag's result.

#include <cstring>
#include <ctime>
#include <string>

#include "datetime/yvmts.h"
#include "request/request.h"
#include "string/ascii_compare.h"
#include "zml/tag.h"
#include "zml/value_format.h"

namespace quorvel::zml {

namespace {

constexpr char kDateTimePrefix[] = "datetime:";

bool IsDateTimeFormat(const char* format) {
  return _strnicmp(format, kDateTimePrefix, sizeof kDateTimePrefix - 1) == 0;
}

void Warn(Request* request, const char* label, const std::string& rest) {
  if (request->GetDebugLevel() < 1) return;
  request->WriteDebugLogF("[Warning] %s%s", label, rest.c_str());
}

// How a text reads with a strftime-style pattern: wholly, in the
// pattern's form with a field out of range, or not.
enum class PatternReading { kWhole, kOutOfRange, kOther };

PatternReading ReadWith(const ZoText& text, const ZoText& pattern) {
  if (pattern.GetUsableDataSize() == 0) return PatternReading::kOther;
  std::tm fields{};
  YVMtsScanFault fault = YVMtsScanFault::kNone;
  const char* rest = YVMtsStrptime(text.GetTextEx(), pattern.GetTextEx(), &fields, &fault);
  if (fault == YVMtsScanFault::kRange) return PatternReading::kOutOfRange;
  return rest != nullptr && *rest == 0 ? PatternReading::kWhole : PatternReading::kOther;
}

// The input format of a date-time text that came without one; false when
// no reading of it is known. The text may be rewritten in a known pattern.
bool DetectInputFormat(Request* request, ZoText& text, std::string& inputFormat) {
  ZoText pattern;
  void (Request::*readers[])(ZoText&) = {&Request::GetDateFormat, &Request::GetTimeFormat,
                                         &Request::GetTimestampFormat};
  for (auto reader : readers) {
    (request->*reader)(pattern);
    switch (ReadWith(text, pattern)) {
      case PatternReading::kWhole:
        inputFormat = std::string(kDateTimePrefix) + pattern.GetTextEx();
        return true;
      // In a request format's form with a field out of range: no date, as
      // the date tags read it, and not one in another form either.
      case PatternReading::kOutOfRange: return false;
      case PatternReading::kOther: break;
    }
  }
  YVMts stamp{};
  if (YVMtsParse(text.GetTextEx(), &stamp) == 4) return false;
  std::string bare;
  if (stamp.ts_datevalid) bare = "%Y-%m-%d";
  if (stamp.ts_timevalid) bare += stamp.ts_datevalid ? " %H:%M:%S" : "%H:%M:%S";
  if (bare.empty()) return false;
  std::tm fields{};
  if (YVMtsToTm(&fields, &stamp, true) == 0) return false;
  char rewritten[100];
  const size_t n = YVMtsStrftime(rewritten, sizeof rewritten, bare.c_str(), &fields);
  if (n == 0) return false;
  text.SetEqualTo(rewritten, n, 0);
  inputFormat = kDateTimePrefix + bare;
  return true;
}

}  // namespace

bool Tag::ApplyFormat(Request* request, ZoText& text, const char* format, const char* inputFormat,
                      const char* label) {
  if (request == nullptr || format == nullptr || label == nullptr ||
      text.GetUsableDataSize() == 0)
    return false;
  std::string detected;
  ZoText rewritten;
  const ZoText* source = &text;
  if (inputFormat == nullptr && IsDateTimeFormat(format)) {
    rewritten = text;
    if (!DetectInputFormat(request, rewritten, detected)) {
      Warn(request, label, ": input date unrecognized, text not formatted");
      return false;
    }
    inputFormat = detected.c_str();
    source = &rewritten;
  }
  const Formatter formatter(format, inputFormat);
  if (formatter.GetIndex() < 0) {
    Warn(request, label,
         std::string(": FORMAT=\"") + format + "\" unrecognized, text not formatted");
    return false;
  }
  std::string out;
  const size_t length = source->GetUsableDataSize();
  const int status = formatter.Apply(source->GetTextEx(), length, 2 * (length + 1) + 62, out);
  if (status != kFormatDone) {
    Warn(request, label, std::string(FormatStatusMessage(status)) + ", text not formatted");
    return false;
  }
  text.SetEqualTo(out.data(), out.size(), 0);
  return true;
}

bool Tag::ApplyDateTimeFormat(Request* request, ZoText& text, const char* format,
                              const char* inputPattern, const char* label) {
  if (request == nullptr || format == nullptr || inputPattern == nullptr || label == nullptr)
    return false;
  const std::string input = std::string(kDateTimePrefix) + inputPattern;
  if (IsDateTimeFormat(format)) return ApplyFormat(request, text, format, input.c_str(), label);
  if (Formatter(format, nullptr).GetIndex() >= 0)
    return ApplyFormat(request, text, format, nullptr, label);
  const std::string bare = std::string(kDateTimePrefix) + format;
  return ApplyFormat(request, text, bare.c_str(), input.c_str(), label);
}

}  // namespace quorvel::zml
