#pragma once
// @BIND: inside a direct-DBMS action, binds a variable's value as a
// parameter (or an output parameter) of the statement instead of writing it
// into the SQL text.

#include "zml/tags/tag_support.h"

namespace quorvel::zaf::actions {

QUORVEL_TAG_CLASS(BindTag);  // @BIND

// The tags that belong to the database actions, registered at start-up
// beside the built-in tags.
void RegisterDatabaseTags(TagRegistry& registry);

}  // namespace quorvel::zaf::actions
