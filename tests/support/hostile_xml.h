#pragma once
// XML texts built to exhaust a reader: deep nesting, many siblings, and
// entities that expand a short text into a long one.
#include <string>

namespace quorvel::test {

// depth elements named name, one inside the other, around inner.
inline std::string NestedElements(int depth, const std::string& inner = "", const std::string& name = "a") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<" + name + ">";
  text += inner;
  for (int i = 0; i < depth; ++i) text += "</" + name + ">";
  return text;
}

// <a> holding count empty <b/> elements.
inline std::string EmptySiblings(int count) {
  std::string text = "<a>";
  for (int i = 0; i < count; ++i) text += "<b/>";
  return text + "</a>";
}

// The internal subset "<!DOCTYPE root [...]>" of entities e0 (size
// characters) to e<levels>, each ten of the one before: e<n> stands for
// size * 10^n characters in few expansions.
inline std::string ExpandingEntities(const std::string& root, size_t size, int levels) {
  std::string text = "<!DOCTYPE " + root + " [<!ENTITY e0 \"" + std::string(size, 'x') + "\">";
  for (int level = 1; level <= levels; ++level) {
    text += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int k = 0; k < 10; ++k) text += "&e" + std::to_string(level - 1) + ";";
    text += "\">";
  }
  return text + "]>";
}

}  // namespace quorvel::test
