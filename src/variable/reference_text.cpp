/*
 * Finds reference tags in a text and can replace them by the variable names they carry.
 * FindReferenceTag looks for an opener, lets ReadTokens split what follows into attributes up to
 * the closing '>', then picks the values by attribute name or position. NameReferences runs it on
 * a short window at each opener and splices the name in. An opener that never closes counts as
 * ordinary text, and the search goes on behind it.
 */
#include "variable/reference_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "string/ascii_class.h"
#include "string/ascii_compare.h"

namespace quorvel::variable {

namespace {

constexpr const char kOpener[] = "<@__REF";
constexpr size_t kOpenerLength = sizeof kOpener - 1;
// Reading gives up before a 32nd token, so a tag holds at most 31.
constexpr int kMaxTokens = 32;

struct Token {
  std::string text;
  // Set by an '=' outside quotes, brackets and nested tags; text still keeps the attribute's name
  // and the '='.
  bool named = false;
};

// Reads the tokens after the tag name up to the closing '>'; false when the
// tag does not close (then it is no tag).
bool ReadTokens(const char* text, size_t length, size_t from, std::vector<Token>& tokens,
                size_t* end) {
  size_t i = from;
  while (i < length) {
    while (i < length && IsAsciiSpace(text[i])) ++i;
    if (i >= length) return false;
    if (text[i] == '>') {
      *end = i + 1;
      return true;
    }
    if (static_cast<int>(tokens.size()) + 1 >= kMaxTokens) return false;
    Token token;
    std::string quotes;  // open quoted parts, innermost last
    int depth = 0;       // nested tags
    int brackets = 0;
    for (; i < length; ++i) {
      const char c = text[i];
      // A space or '>' ends a token only at the top level, so name="a > b" stays one token.
      // Neither is consumed here: the outer loop skips the space or takes the '>' as the end of
      // the tag.
      const bool top = quotes.empty() && depth == 0 && brackets == 0;
      if (top && IsAsciiSpace(c)) break;
      if (top && c == '>') break;
      if (c == '"' || c == '\'') {
        // The other quote sign inside an open quote starts a nested part, which must close before
        // the outer one can.
        if (!quotes.empty() && quotes.back() == c)
          quotes.pop_back();
        else
          quotes.push_back(c);
      } else if (quotes.empty()) {
        if (c == '=' && depth == 0 && brackets == 0) {
          token.named = true;
        } else if (c == '[' && depth == 0) {
          ++brackets;
        } else if (c == ']' && depth == 0 && brackets > 0) {
          --brackets;
        } else if (c == '<' && brackets == 0 && i + 1 < length &&
                   (text[i + 1] == '@' || (text[i + 1] == '/' && i + 2 < length && text[i + 2] == '@'))) {
          // Only "<@" and "</@" nest, so a plain '<' in a value does not claim the '>' that ends
          // the tag.
          ++depth;
        } else if (c == '>' && brackets == 0 && depth > 0) {
          --depth;
        }
      }
      token.text.push_back(c);
    }
    tokens.push_back(std::move(token));
  }
  return false;
}

ZoText Unquoted(const std::string& value) {
  ZoText text(value.c_str());
  text.StripQuotes();
  return text;
}

}  // namespace

bool MayHoldReferenceTag(const ZoText& text) {
  const size_t length = text.GetUsableDataSize();
  return length != 0 && std::memchr(text.GetData(), '<', length) != nullptr;
}

// Writes tag only on success. For "x<@__REF a b>" start is 1, length 12, name "a" and userRef "b".
bool FindReferenceTag(const ZoText& text, ReferenceTag& tag) {
  const char* data = text.GetTextEx();
  const size_t length = text.GetUsableDataSize();
  for (size_t at = 0; at + kOpenerLength <= length; ++at) {
    if (data[at] != '<' || _strnicmp(data + at, kOpener, kOpenerLength) != 0) continue;
    const size_t after = at + kOpenerLength;
    // Rules out longer tag names that merely begin with the opener.
    if (after < length && !IsAsciiSpace(data[after]) && data[after] != '>') continue;
    std::vector<Token> tokens;
    size_t end = 0;
    if (!ReadTokens(data, length, after, tokens, &end)) continue;
    tag = ReferenceTag();
    tag.start = at;
    tag.length = end - at;
    // By name first, else by position (attributes count from 1).
    auto lookup = [&](const char* name, size_t position, ZoText& out) {
      const size_t n = std::strlen(name);
      for (const Token& token : tokens) {
        if (token.named && token.text.size() > n && token.text[n] == '=' &&
            _strnicmp(token.text.c_str(), name, n) == 0) {
          out = Unquoted(token.text.substr(n + 1));
          return true;
        }
      }
      // Position 0 means by name only, so the two path attributes have no fallback.
      if (position == 0 || position > tokens.size()) return false;
      const Token& token = tokens[position - 1];
      // The fallback ignores what the attribute is called: "<@__REF foo=N>" gives the name N.
      out = Unquoted(token.named ? token.text.substr(token.text.find('=') + 1) : token.text);
      return true;
    };
    lookup("name", 1, tag.name);
    lookup("userRef", 2, tag.userRef);
    tag.hasXPath = lookup("XPTH", 0, tag.xpath);
    tag.hasXPointer = lookup("XPTR", 0, tag.xpointer);
    return true;
  }
  return false;
}

size_t NameReferences(ZoText& text) {
  // A reference the server wrote is short; the window keeps a text full of
  // openers that never close from costing a scan to its end for each.
  constexpr size_t kLongestReference = 4096;
  size_t replaced = 0;
  size_t at = 0;
  while (at + kOpenerLength <= text.GetUsableDataSize()) {
    // Fetched anew each round, since ReplaceText changes the text that data points into.
    const char* data = text.GetTextEx();
    const size_t length = text.GetUsableDataSize();
    const void* found = memmem(data + at, length - at, "<@", 2);
    if (found == nullptr) break;
    at = static_cast<size_t>(static_cast<const char*>(found) - data);
    if (_strnicmp(data + at, kOpener, kOpenerLength) != 0) {
      at += 2;
      continue;
    }
    const ZoText window(data + at, std::min(length - at, kLongestReference));
    ReferenceTag tag;
    // A tag found further on in the window is left for its own round, where at points to it.
    if (!FindReferenceTag(window, tag) || tag.start != 0) {
      at += kOpenerLength;
      continue;
    }
    text.ReplaceText(at, tag.length, tag.name);
    // Going on behind the inserted name means it is not scanned again: "Hi <@__REF cart K>!"
    // becomes "Hi cart!" and at moves from 3 to 7.
    at += tag.name.GetUsableDataSize();
    ++replaced;
  }
  return replaced;
}

}  // namespace quorvel::variable
