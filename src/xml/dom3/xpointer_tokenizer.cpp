/*
 * Cuts a path into tokens one call at a time and classifies each by its exact text, with cursor
 * and parenthesis depth kept between calls.
 */
#include "xml/dom3/xpointer_tokenizer.h"

#include <cstring>

namespace quorvel::xml::dom3 {

namespace {

XPointerTokenizer::Kind KindOf(const std::string& token) {
  if (token == "root") return XPointerTokenizer::kRoot;
  if (token == "origin") return XPointerTokenizer::kOrigin;
  if (token == "id") return XPointerTokenizer::kId;
  if (token == "child") return XPointerTokenizer::kChild;
  if (token == "descendant") return XPointerTokenizer::kDescendant;
  if (token == "all") return XPointerTokenizer::kAll;
  if (token == "#element") return XPointerTokenizer::kElementType;
  return XPointerTokenizer::kWord;
}

}  // namespace

XPointerTokenizer::XPointerTokenizer(const char* path) : m_buffer(path != nullptr ? path : "") {}

XPointerTokenizer::Kind XPointerTokenizer::NextToken(const char* delimiters) {
  m_token.clear();
  while (m_cursor < m_buffer.size()) {
    const char c = m_buffer[m_cursor++];
    // child(1,a.b) gives "child", "1" and "a.b", since the dot is read at depth 1.
    const bool delimiter = std::strchr(delimiters, c) != nullptr && !(c == '.' && m_depth > 0);
    if (!delimiter) {
      m_token += c;
      continue;
    }
    // Only characters in the delimiter set change the depth; when reading up to ")", a "(" joins
    // the token uncounted.
    if (c == '(') ++m_depth;
    if (c == ')') --m_depth;
    // Two delimiters in a row, such as ")" and ".", make no token.
    if (!m_token.empty()) break;
  }
  // The end of the path also closes a token; later calls return kEnd.
  m_lastKind = m_token.empty() ? kEnd : KindOf(m_token);
  return m_lastKind;
}

}  // namespace quorvel::xml::dom3
