#include "zml/tags/server_info_tags.h"

#include "request/request.h"
#include "zaf/execution_stack.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

enum class AppFilePart { kPath, kName, kDirectory };

// The running application file's part: the frame nearest the top that runs
// one (a class method's frame is passed over). False, with nothing, when the
// request runs no file at all.
bool ReadAppFile(Request* request, AppFilePart part, ZoText& out) {
  out.Clear();
  const zaf::ExecutionStack* stack = request->GetActionStack();
  if (stack == nullptr || !stack->HasCurrentFile()) return false;
  const zaf::ExecutionStack::Frame* frame = stack->ApplicationFileFrame();
  if (frame == nullptr) return true;
  switch (part) {
    case AppFilePart::kPath:
      out = frame->Path();
      break;
    case AppFilePart::kDirectory:
      out = frame->directory;
      break;
    case AppFilePart::kName:
      out = frame->Path();
      if (frame->directory.GetUsableDataSize() > 0) out.ReplaceOccurrence(frame->directory, ZoText(), 1, true);
      break;
  }
  return true;
}

}  // namespace

QUORVEL_TAG_EVALUATE(AppFileTag) { return ReadAppFile(request, AppFilePart::kPath, *out); }

QUORVEL_TAG_EVALUATE(AppFileNameTag) {
  ReadAppFile(request, AppFilePart::kName, *out);
  return true;
}

QUORVEL_TAG_EVALUATE(AppFilePathTag) {
  ReadAppFile(request, AppFilePart::kDirectory, *out);
  return true;
}

void RegisterServerInfoTags() {
  TagRegistry::RegisterClass("AppFileTag", &MakeTag<AppFileTag>);
  TagRegistry::RegisterClass("AppFileNameTag", &MakeTag<AppFileNameTag>);
  TagRegistry::RegisterClass("AppFilePathTag", &MakeTag<AppFilePathTag>);
}

}  // namespace quorvel::zml::tags
