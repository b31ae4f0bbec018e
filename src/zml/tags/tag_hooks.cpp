#include "zml/tags/tag_hooks.h"

#include <atomic>

namespace quorvel::zml::tags {

namespace {
std::atomic<IncludeFileReader> g_includeReader{nullptr};
}  // namespace

void SetIncludeFileReader(IncludeFileReader reader) { g_includeReader.store(reader); }

int ReadIncludeFile(Request& request, const ZoText& name, ZoText& contents) {
  const IncludeFileReader reader = g_includeReader.load();
  if (reader == nullptr) return -2;
  return reader(request, name, contents);
}

}  // namespace quorvel::zml::tags

#include "request/request.h"

namespace quorvel::zml::tags {

namespace {
std::atomic<MethodParameterCheck> g_parameterCheck{nullptr};
}  // namespace

void SetMethodParameterCheck(MethodParameterCheck check) { g_parameterCheck.store(check); }

bool IsMethodParameter(Request& request, const ZoText& name, bool writable) {
  void* call = request.GetCurrentMethodCall();
  const MethodParameterCheck check = g_parameterCheck.load();
  return call != nullptr && check != nullptr && check(request, call, name, writable);
}

}  // namespace quorvel::zml::tags
