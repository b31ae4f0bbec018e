/*
 * Keeps one process-wide factory and makes application files through it.
 */
#include "request/application_file.h"

#include <atomic>

namespace quorvel {

namespace {
std::atomic<ApplicationFileFactory> g_factory{nullptr};
}

void SetApplicationFileFactory(ApplicationFileFactory factory) { g_factory.store(factory); }

std::shared_ptr<ApplicationFile> CreateApplicationFile(int kind) {
  // Loaded once, so the null test and the call use the same factory.
  const ApplicationFileFactory factory = g_factory.load();
  return factory ? factory(kind) : nullptr;
}

}  // namespace quorvel
