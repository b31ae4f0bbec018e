#pragma once
// The tag keywords and attribute names that the engine itself compares,
// by their ordinals in the string catalogue.

#include <cstddef>

namespace quorvel::zml::keywords {

constexpr unsigned kKeywordGroup = 12900;
constexpr unsigned kAttributeGroup = 12902;
constexpr unsigned kReferenceGroup = 12904;

// Group 12900.
enum Keyword : int {
  kVar = 3,
  kHtml = 23,
  kUrl = 24,
  kMultiline = 25,
  kIf = 26,
  kIfEqual = 27,
  kIfEmpty = 28,
  kIfNotEmpty = 29,
  kElse = 30,
  kEndIfClose = 31,  // </@IF>
  kEndIf = 32,
  kEndIfEqualClose = 33,
  kMultilineHtml = 93,
  kMeta = 94,
  kMetaHtml = 95,
  kJson = 96,
  kArray = 98,
  kElseIf = 126,
  kElseIfEmpty = 127,
  kElseIfNotEmpty = 128,
  kElseIfEqual = 129,
  kJavaScript = 155,
  kNone = 156,
  kSql = 157,
  kDom = 204,
  kNullObject = 208,
  kCreateObject = 210,
  kObjectAt = 212,
  kCallMethod = 213,
  kCdata = 225,
  kUnHtml = 271,
};

// Group 12902.
enum Attribute : int {
  kAttrEncoding = 4,
  kAttrExpr = 5,
  kAttrName = 12,
  kAttrValue = 22,
  kAttrScope = 26,
  kAttrRows = 29,
  kAttrCols = 30,
  kAttrRdelim = 31,
  kAttrCdelim = 32,
};

// The catalogue text of a keyword of group 12900 (never null).
const char* Text(int ordinal);
// The catalogue text of an attribute name of group 12902 (never null).
const char* AttributeName(int ordinal);
// "@__REF", the tag name of reference texts.
const char* ReferenceTagName();

// Whether name (n characters) equals a keyword, ignoring case.
bool Is(const char* name, size_t n, int ordinal);

// The catalogue ordinal of an IF-family keyword (@IF ... @ELSEIFEQUAL, the
// order of the scanner's table), 0 for any other name.
int IfFamilyOrdinal(const char* name, size_t n);

}  // namespace quorvel::zml::keywords
