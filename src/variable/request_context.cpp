#include "variable/request_context.h"

#include <atomic>

namespace quorvel::variable {

namespace {
std::atomic<CurrentRequestProvider> g_provider{nullptr};
}

void SetCurrentRequestProvider(CurrentRequestProvider provider) { g_provider.store(provider); }

RequestContext* GetCurrentRequestContext() {
  const CurrentRequestProvider provider = g_provider.load();
  return provider != nullptr ? provider() : nullptr;
}

}  // namespace quorvel::variable
