#pragma once
// The reference text that stands for a variable that is no text:
// <@__REF name=NAME userref=KEY [XPTH=path | XPTR=path]>. It is read as a
// metatag: quotes nest, a '>' outside quotes and nested tags ends it,
// attribute names ignore case and values lose one pair of quotes.

#include <cstddef>

#include "string/zo_text.h"

namespace quorvel::variable {

struct ReferenceTag {
  size_t start = 0;   // offset of "<@__REF" in the text
  size_t length = 0;  // length of the whole tag
  ZoText name;        // attribute "name", else the first attribute
  ZoText userRef;     // attribute "userRef", else the second attribute
  ZoText xpath;       // attribute "XPTH"
  ZoText xpointer;    // attribute "XPTR"
  bool hasXPath = false;
  bool hasXPointer = false;
};

// Finds the first reference tag in text; false when there is none.
bool FindReferenceTag(const ZoText& text, ReferenceTag& tag);

// False when text holds no '<', so no reference tag: most names and values
// are told apart without a scan or a ReferenceTag.
bool MayHoldReferenceTag(const ZoText& text);

// Replaces every reference tag in text by the name of its variable, for text
// that leaves the server: a reference carries the key of its scope, which
// for the user scope is the user's reference cookie. Gives the number
// replaced.
size_t NameReferences(ZoText& text);

}  // namespace quorvel::variable
