// The date and time parsers over any text: the general parser with each of
// its grammars (ISO, ODBC, numeric, textual), and strptime with a format.
// The input is "format NUL text"; without a NUL the whole input is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "datetime/yvmts.h"

using namespace quorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  YVMtsInitParsers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string format = split == std::string::npos ? "" : input.substr(0, split);
  const std::string text = split == std::string::npos ? input : input.substr(split + 1);
  // The parsers read zero-terminated text: a NUL inside ends it.
  const char* t = text.c_str();

  YVMts ts;
  std::memset(&ts, 0, sizeof ts);
  YVMtsParse(t, &ts);
  YVMtsParseISO(t, &ts);
  YVMtsParseODBC(t, &ts);
  YVMtsParseNumeric(t, &ts);
  YVMtsParseTextual(t, &ts);

  if (!format.empty()) {
    std::tm tm;
    std::memset(&tm, 0, sizeof tm);
    YVMtsScanFault fault = YVMtsScanFault::kForm;
    const char* end = YVMtsStrptime(t, format.c_str(), &tm, &fault);
    if (end != nullptr && (end < t || end > t + std::strlen(t))) __builtin_trap();
    // A text is read exactly when no fault is given.
    if ((end != nullptr) != (fault == YVMtsScanFault::kNone)) __builtin_trap();
  }
  return 0;
}
