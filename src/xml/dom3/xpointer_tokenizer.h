#pragma once

#include <cstdint>
#include <string>

namespace quorvel::xml::dom3 {

// Splits an XPointer path into tokens at ".", "(", "," and ")"; a "." inside
// parentheses belongs to the token. Copies are independent, so each branch of
// a path can go on from the same place.
class XPointerTokenizer {
public:
  enum Kind { kNone, kRoot, kOrigin, kId, kChild, kDescendant, kAll, kElementType, kWord, kEnd };

  static constexpr const char* kDelimiters = ".(,)";

  // The path up to its terminating zero byte.
  explicit XPointerTokenizer(const char* path);

  // Reads the next non-empty token; kEnd when none is left.
  Kind NextToken(const char* delimiters = kDelimiters);

  Kind GetLastKind() const { return m_lastKind; }
  const std::string& GetToken() const { return m_token; }

private:
  std::string m_buffer;
  size_t m_cursor = 0;
  Kind m_lastKind = kNone;
  int32_t m_depth = 0;
  std::string m_token;
};

}  // namespace quorvel::xml::dom3
