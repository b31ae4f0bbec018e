#pragma once
// Start-up of the action framework: the registry gets its core action kinds;
// the server's resource cache gets its application-file objects from an
// ActionFileFactory. Called before the first request is served
// (server::InstallActions adds the other folders' kinds).

#include <memory>

#include "request/application_file.h"

namespace quorvel::zaf {

namespace protect {
class KeySource;
}

// Makes action files: the server's resource service reads application and
// class files into them.
class ActionFileFactory : public ApplicationFileFactory {
 public:
  // keys: where the files find their keys; null for the built-in ones.
  explicit ActionFileFactory(protect::KeySource* keys = nullptr) : keys_(keys) {}
  std::shared_ptr<ApplicationFile> Create(int kind) override;

 private:
  protect::KeySource* keys_;
};

void InstallActionFramework();

}  // namespace quorvel::zaf
