#pragma once
// The worker the pool runs until the request subsystem supplies its own:
// it takes no connections and runs the services' maintenance when it is
// its turn, so that the pool, its start and its stop work as they will.
#include "core/worker.h"

namespace quorvel {
class Application;
}

namespace quorvel::server {

class IdleWorker : public Worker {
 public:
  explicit IdleWorker(Application& application) : application_(application) {}
  bool Process() override;

 private:
  Application& application_;
};

}  // namespace quorvel::server
