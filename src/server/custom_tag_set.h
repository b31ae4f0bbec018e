#pragma once
// What the application registry needs of a custom tag package set. The tag
// engine's set derives from CustomTagSet and installs a factory; until one
// is installed applications have no custom tags.
#include <memory>

namespace quorvel::server {

class CustomTagSet {
 public:
  virtual ~CustomTagSet() = default;
  // Loads every package of the directory (null: the previous directory
  // again); 0 on success, -2000 when there is no directory.
  virtual int Load(const char* directory) = 0;
  // Whether an enabled tag of that name (any case) is defined.
  virtual bool HasTag(const char* name) const = 0;
  virtual void SetGlobal(bool global) = 0;
};

using CustomTagSetFactory = std::unique_ptr<CustomTagSet> (*)();
void SetCustomTagSetFactory(CustomTagSetFactory factory);
// A new empty set; null without a factory.
std::unique_ptr<CustomTagSet> CreateCustomTagSet();

}  // namespace quorvel::server
