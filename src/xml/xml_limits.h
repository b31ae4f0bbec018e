#pragma once
// What an XML text may make the readers build, whoever wrote it. Deeper
// nesting would exhaust the stack of the code that walks a tree (copies,
// writers, destructors); unbounded entity expansion would let a few
// kilobytes stand for gigabytes.
#include <cstddef>

namespace quorvel::xml {

// Elements of DOM documents and SOAP envelopes nested deeper than this are
// refused (libxml2's own limit).
inline constexpr unsigned kMaxElementDepth = 256;

// The same for the program's own tree, which application files nest deeply
// (groups in groups); its loaders walk it without recursion.
inline constexpr unsigned kMaxTreeDepth = 10000;

// The characters a document's text and attribute values may hold beyond the
// length of the XML text itself: only entity expansion and attribute
// defaults make a document longer than its text.
inline constexpr size_t kMaxExpansionCharacters = size_t{1} << 20;

}  // namespace quorvel::xml
