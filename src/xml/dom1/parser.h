#pragma once
// XML text to tree. Names and values enter the tree as UTF-8, whatever the
// file's own encoding, so no character is lost.
#include <string>

#include "xml/dom1/document.h"

namespace quorvel::xml::dom1 {

// Where and why a text did not parse: the parser's line and column (both
// from 1) and its reason.
struct ParseFailure {
  unsigned long line = 0;
  unsigned long column = 0;
  std::string reason;
};

// A new document owned by the caller; null when text is null, the XML is
// not well-formed, its encoding is unknown, or building the tree failed
// (then failure, when given, tells where and why).
Document* ParseDocument(const char* text, int length, bool noLock, ParseFailure* failure);
Document* ParseDocument(const char* text, int length, bool noLock);
Document* ParseDocument(const char* text, int length);

// A new empty document; null when memory runs out.
Document* CreateDocument(bool noLock);

}  // namespace quorvel::xml::dom1
