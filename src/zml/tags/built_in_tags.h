#pragma once
// Registers the classes of the built-in tags with the tag registry. The
// server calls it once at start-up, before the engine fills the registry.

namespace quorvel::zml::tags {

void RegisterBuiltInTags();

}  // namespace quorvel::zml::tags
