#pragma once
// The variable tags: reading, assigning, declaring, counting, appending,
// listing, describing, removing and serialising variables, and building
// arrays.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(VarTag);          // @VAR, @GETPARAM
QUORVEL_TAG_CLASS(AssignTag);       // @ASSIGN, @SET, @SETPARAM
QUORVEL_TAG_CLASS(VarInfoTag);      // @VARINFO
QUORVEL_TAG_CLASS(VarNamesTag);     // @VARNAMES
QUORVEL_TAG_CLASS(VarParamTag);     // @VARPARAM
QUORVEL_TAG_CLASS(PurgeTag);        // @PURGE
QUORVEL_TAG_CLASS(IncrementTag);    // @++, @--
QUORVEL_TAG_CLASS(NextValTag);      // @NEXTVAL
QUORVEL_TAG_CLASS(AppendTag);       // @APPEND
QUORVEL_TAG_CLASS(DefineTag);       // @DEFINE
QUORVEL_TAG_CLASS(SerializeTag);    // @SERIALIZE
QUORVEL_TAG_CLASS(DeserializeTag);  // @UNSERIALIZE
QUORVEL_TAG_CLASS(ArrayTag);        // @ARRAY

void RegisterVariableTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
