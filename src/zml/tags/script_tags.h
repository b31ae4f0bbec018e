#pragma once
// Custom tag packages listed and reloaded, JavaScript run in the request's
// script engine, and the two tags that are not offered (@JAVA, @DOCS).

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(CustomTag);            // @CUSTOMTAGS
QUORVEL_TAG_CLASS(ReloadCustomTagsTag);  // @RELOADCUSTOMTAGS
QUORVEL_TAG_CLASS(ScriptTag);            // @SCRIPT
QUORVEL_TAG_CLASS(JavaTag);              // @JAVA
QUORVEL_TAG_CLASS(DocsTag);              // @DOCS

void RegisterScriptTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
