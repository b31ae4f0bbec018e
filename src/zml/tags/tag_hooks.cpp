#include "zml/tags/tag_hooks.h"

#include <atomic>

#include "resource/error_codes.h"

namespace quorvel::zml::tags {

namespace {
std::atomic<IncludeFileReader> g_includeReader{nullptr};
}  // namespace

void SetIncludeFileReader(IncludeFileReader reader) { g_includeReader.store(reader); }

int ReadIncludeFile(Request& request, const ZoText& name, ZoText& contents,
                    std::shared_ptr<const ParsedText>* form) {
  if (form != nullptr) form->reset();
  const IncludeFileReader reader = g_includeReader.load();
  if (reader == nullptr) return kErrNotFound;
  return reader(request, name, contents, form);
}

}  // namespace quorvel::zml::tags

#include "request/method_call_view.h"
#include "request/request.h"
#include "resource/error_codes.h"

namespace quorvel::zml::tags {

bool IsMethodParameter(Request& request, const ZoText& name, bool writable) {
  const auto* call = static_cast<const MethodCallView*>(request.GetCurrentMethodCall());
  if (call == nullptr) return false;
  return writable ? call->IsWritableArgument(name) : call->IsReadableArgument(name);
}

}  // namespace quorvel::zml::tags
