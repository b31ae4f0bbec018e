/*
 * Filters blocks of header lines, splitting them at CR LF and copying the kept lines with their
 * line ends unchanged. One filter drops malformed lines and reports their names to the caller; the
 * other drops the fields that belong to the connection.
 */
#include "connector/common/response_fields.h"

#include <algorithm>

#include "net/client_http_response_parser.h"
#include "string/ascii_class.h"

namespace quorvel::connector {

namespace {

// The most characters of a left-out line that are named.
constexpr size_t kNamedLength = 64;

bool IsSoundLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsFieldName(line.substr(0, colon))) return false;
  // The explicit length keeps the NUL in the searched set. A lone CR or LF can still be in the
  // line, since only the pair splits lines.
  return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

bool IsFieldName(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsHttpTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string SoundHeaderLines(std::string_view block, std::vector<std::string>& dropped) {
  std::string kept;
  kept.reserve(block.size());
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find("\r\n", start);
    const size_t next = end == std::string_view::npos ? block.size() : end + 2;
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(start, end - start);
    // Empty lines stay, so a blank line that ends the head survives.
    if (line.empty() || IsSoundLine(line)) {
      kept.append(block.substr(start, next - start));
    } else {
      // Without a delimiter the search gives npos, and the minimum becomes 64; "Bad Name: x" is
      // reported as "Bad Name".
      const size_t named = std::min(line.find_first_of(std::string_view(":\r\n\0", 4)), kNamedLength);
      dropped.emplace_back(line.substr(0, named));
    }
    start = next;
  }
  return kept;
}

std::string WithoutConnectionFields(std::string_view block) {
  std::string kept;
  kept.reserve(block.size());
  size_t start = 0;
  while (start < block.size()) {
    const size_t end = block.find("\r\n", start);
    const size_t next = end == std::string_view::npos ? block.size() : end + 2;
    const std::string_view line = block.substr(start, next - start);
    const size_t colon = line.find(':');
    // A line without a colon, such as a status line or the closing blank line, is kept.
    if (colon == std::string_view::npos || !net::IsConnectionOwnedField(line.substr(0, colon))) kept.append(line);
    start = next;
  }
  return kept;
}

}  // namespace quorvel::connector
