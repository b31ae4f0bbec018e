#include "server/idle_worker.h"

#include "core/application.h"

namespace quorvel::server {

bool IdleWorker::Process() {
  while (!IsStopRequested()) {
    // The wait a worker spends on the connection queue.
    Sleep(500);
    if (!IsStopRequested()) application_.RunServiceMaintenance(this);
  }
  return true;
}

}  // namespace quorvel::server
