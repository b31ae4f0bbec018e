/*
 * Passes tag substitution and calculation on to the template engine of the request's application.
 * A null request or a missing engine turns the substitutions into no-ops and a calculation into an
 * error code.
 */
#include "zaf/tag_engine_link.h"

#include "request/request.h"
#include "request/request_application.h"
#include "request/template_engine.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf {

namespace {

TemplateEngine* EngineOf(Request* request) {
  return request != nullptr ? request->GetApplication().GetTemplateEngine() : nullptr;
}

}  // namespace

void SubstituteMetaTags(Request* request, ZoText& text, bool script) {
  if (TemplateEngine* engine = EngineOf(request)) engine->Substitute(*request, text, script);
}

void SubstituteSqlMetaTags(Request* request, ZoText& text, bool backslashes) {
  if (TemplateEngine* engine = EngineOf(request)) engine->SubstituteSql(*request, text, backslashes);
}

int Calculate(Request* request, ZoText& expression) {
  if (TemplateEngine* engine = EngineOf(request)) return engine->Calculate(*request, expression);
  // Without a request or an engine there is nothing to evaluate against.
  expression = "0";
  // The text is already "0" here, so it matches what a failed evaluation leaves behind.
  return kErrExpression;
}

}  // namespace quorvel::zaf
