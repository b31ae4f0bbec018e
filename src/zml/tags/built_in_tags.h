#pragma once
// Registers the classes of the built-in tags with an engine's tag registry,
// before the engine fills it.

namespace quorvel {
class TagRegistry;
}  // namespace quorvel

namespace quorvel::zml::tags {

void RegisterBuiltInTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
