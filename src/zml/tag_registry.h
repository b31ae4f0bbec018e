#pragma once
// The registry of the built-in tags: one entry per keyword of the tag
// keyword catalogue, the keyword upper-cased as key and the keyword's tag
// object (or null) as value. Tag classes register their makers by class
// name before the registry is filled; it is filled once, at the first
// look-up or at Build, and read without locks afterwards.

#include <cstddef>
#include <string>

namespace quorvel {

namespace zml {
class Tag;
}

// The maker of a tag class, for RegisterClass.
template <class T>
zml::Tag* MakeTag() {
  return new T;
}

class TagRegistry {
public:
  using Factory = zml::Tag* (*)();

  // Registers the maker of a tag class by the name the keyword table gives
  // it ("VarTag"); every keyword of that class gets an object of its own.
  // False once the registry is filled, for a class the table does not name,
  // or for a second maker of the same class.
  static bool RegisterClass(const char* className, Factory factory);

  // The object of a tag name (any case); null for a keyword without a tag
  // class and for a name that is no keyword.
  static zml::Tag* Find(const std::string& name);
  static zml::Tag* Find(const char* name, size_t length);

  // Fills the registry unless it is filled already.
  static void Build();
  // Deletes every object and empties the registry (at process exit).
  static void Release();
  // Number of entries.
  static size_t GetCount();
  // The class that the keyword of a catalogue ordinal has; null for none.
  static const char* ClassOfKeyword(int ordinal);
};

}  // namespace quorvel
