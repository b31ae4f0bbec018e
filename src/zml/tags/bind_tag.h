#pragma once
// @BIND: inside a direct-DBMS action, binds a variable's value as a
// parameter (or an output parameter) of the statement instead of writing it
// into the SQL text.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(BindTag);  // @BIND

void RegisterBindTag();

}  // namespace quorvel::zml::tags
