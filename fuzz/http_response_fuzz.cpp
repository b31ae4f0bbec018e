// The HTTP response head parser of the connectors over any bytes: the
// status line, then the header fields, each field selected and copied.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/client_http_response_parser.h"

using namespace quorvel::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser reads zero-terminated text, as the header message gives it.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* begin = text.c_str();
  const char* end = begin + std::strlen(begin);
  THTTPResponse response;
  const char* fields = response.ParseHttpStatusLine(begin);
  if (fields != nullptr && (fields < begin || fields > end)) __builtin_trap();
  response.ParseHttpHeaderFields(fields != nullptr ? fields : begin);
  for (size_t i = 0; i < response.GetFieldCount(); ++i) {
    const THTTPHeaderField& field = response.GetField(i);
    if (field.nameLength > 0 && (field.name < begin || field.name + field.nameLength > end)) __builtin_trap();
    if (field.valueLength > 0 && (field.value < begin || field.value + field.valueLength > end))
      __builtin_trap();
    response.SelectField(static_cast<unsigned>(i));
  }
  response.SelectField(static_cast<unsigned>(response.GetFieldCount()));
  // Field by field from the start, as a connector may also read them.
  THTTPResponse single;
  const char* p = begin;
  for (int n = 0; p != nullptr && *p != '\0' && n <= static_cast<int>(size); ++n) {
    const char* next = single.ParseHttpHeaderField(p);
    if (next != nullptr && (next <= p || next > end)) __builtin_trap();
    p = next;
  }
  return 0;
}
