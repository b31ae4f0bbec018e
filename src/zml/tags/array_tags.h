#pragma once
// The array manipulation tags: rows added to and deleted from a stored
// array, transposition, splitting a text into an array, and the tags that
// sort, reduce, combine, filter and map arrays through the tag unit's array
// operations.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(AddRowsTag);    // @ADDROWS
QUORVEL_TAG_CLASS(DelRowsTag);    // @DELROWS
QUORVEL_TAG_CLASS(TransposeTag);  // @TRANSPOSE
QUORVEL_TAG_CLASS(TokenizeTag);   // @TOKENIZE
QUORVEL_TAG_CLASS(SortTag);       // @SORT
QUORVEL_TAG_CLASS(DistinctTag);   // @DISTINCT
QUORVEL_TAG_CLASS(UnionTag);      // @UNION
QUORVEL_TAG_CLASS(IntersectTag);  // @INTERSECT
QUORVEL_TAG_CLASS(FilterTag);     // @FILTER
QUORVEL_TAG_CLASS(MapTag);        // @MAP

void RegisterArrayTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
