#pragma once
// The server's resource cache gets its application-file objects, which read
// their trees with the application's action kinds, from an ActionFileFactory.

#include <memory>

#include "request/application_file.h"

namespace quorvel::zaf {

namespace protect {
class KeySource;
}
class ActionRegistry;

// Makes action files: the server's resource service reads application and
// class files into them.
class ActionFileFactory : public ApplicationFileFactory {
 public:
  // actions: the kinds the files read their trees with; keys: where the
  // files find their keys (null for the built-in ones). Both outlive the
  // factory's files.
  explicit ActionFileFactory(const ActionRegistry& actions, protect::KeySource* keys = nullptr)
      : actions_(actions), keys_(keys) {}
  std::shared_ptr<ApplicationFile> Create(int kind) override;

 private:
  const ActionRegistry& actions_;
  protect::KeySource* keys_;
};

}  // namespace quorvel::zaf
