#include "zaf/tag_engine_link.h"

#include <atomic>

#include "zaf/request_access.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf {

namespace {
std::atomic<TagEngineLink*> g_engine{nullptr};
}

void SetTagEngineLink(TagEngineLink* link) { g_engine.store(link); }
TagEngineLink* GetTagEngineLink() { return g_engine.load(); }

void SubstituteMetaTags(Request* request, ZoText& text, bool script) {
  TagEngineLink* engine = GetTagEngineLink();
  if (engine && request) engine->SubstituteMetaTags(*request, text, script);
}

int Calculate(Request* request, ZoText& expression) {
  TagEngineLink* engine = GetTagEngineLink();
  if (engine && request) return engine->Calculate(*request, expression);
  // Nothing can evaluate the expression: it fails like a bad one.
  expression = "0";
  RecordError(request, kErrExpression, "no calculator is installed");
  return kErrExpression;
}

}  // namespace quorvel::zaf
