/*
 * Holds one process-wide factory; creation reads it once, so the null test and the call use the
 * same pointer.
 */
#include "server/custom_tag_set.h"

#include <atomic>

namespace quorvel::server {

namespace {
std::atomic<CustomTagSetFactory> g_factory{nullptr};
}

void SetCustomTagSetFactory(CustomTagSetFactory factory) { g_factory.store(factory); }

std::unique_ptr<CustomTagSet> CreateCustomTagSet() {
  const CustomTagSetFactory factory = g_factory.load();
  return factory ? factory() : nullptr;
}

}  // namespace quorvel::server
