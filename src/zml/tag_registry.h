#pragma once
// A registry of the built-in tags, owned by its engine: one entry per
// keyword of the tag keyword catalogue, the keyword's tag object (or null).
// Tag classes register their makers by class name before the registry is
// filled; it is filled once, by Build, and read without locks afterwards.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

  TagRegistry();
  ~TagRegistry();
  TagRegistry(const TagRegistry&) = delete;
  TagRegistry& operator=(const TagRegistry&) = delete;

  // Registers the maker of a tag class by the name the keyword table gives
  // it ("VarTag"); every keyword of that class gets an object of its own.
  // False once the registry is filled, for a class the table does not name,
  // or for a second maker of the same class.
  bool RegisterClass(const char* className, Factory factory);

  // The object of a tag name (any case); null for a keyword without a tag
  // class, for a name that is no keyword and before Build.
  zml::Tag* Find(const std::string& name) const { return Find(name.data(), name.size()); }
  zml::Tag* Find(const char* name, size_t length) const { return AtSlot(SlotOf(name, length)); }
  // The object of a keyword slot (SlotOf); null for kNoSlot.
  zml::Tag* AtSlot(int slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < tags_.size() ? tags_[static_cast<size_t>(slot)].get() : nullptr;
  }

  // Fills the registry unless it is filled already; registration ends here.
  void Build();
  // Deletes every object and empties the registry.
  void Release();
  // Number of entries (one per keyword of the table) once filled.
  size_t GetCount() const { return tags_.size(); }

  // A keyword's place in the table, the same in every registry, so that a
  // parsed text can keep it for any registry; kNoSlot for a name (any case)
  // that is no keyword of the table.
  static constexpr int kNoSlot = -1;
  static int SlotOf(const char* name, size_t length);
  // The class that the keyword of a catalogue ordinal has; null for none.
  static const char* ClassOfKeyword(int ordinal);

private:
  mutable std::mutex registerLock_;
  std::map<std::string, Factory> factories_;
  bool built_ = false;
  // By slot; filled once by Build and read without locks afterwards.
  std::vector<std::unique_ptr<zml::Tag>> tags_;
};

}  // namespace quorvel
