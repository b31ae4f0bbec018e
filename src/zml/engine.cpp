/*
 * Serves a request's template work by passing each call on to the substitution functions and the
 * calculator, adding only the flags, the quoting scope and the order of steps each needs.
 */
#include "zml/engine.h"

#include "request/request.h"
#include "request/request_application.h"
#include "zml/calc.h"
#include "zml/sql_quotes.h"
#include "zml/substitute.h"

namespace quorvel::zml {

const Engine* Engine::Of(Request& request) {
  // The cast gives null when the application's engine is of another class, so callers must test
  // the result.
  return dynamic_cast<const Engine*>(request.GetApplication().GetTemplateEngine());
}

void Engine::SubstituteTemplate(Request& request, ZoText& text, bool valuesOnly, bool renderAsText) {
  zml::SubstituteTemplateText(request, text, valuesOnly, renderAsText);
}

void Engine::SubstitutePass(Request& request, ZoText& text, const MetaTagPassOptions& options) {
  SubstituteResultPass(request, text, options);
}

void Engine::Substitute(Request& request, ZoText& text, bool script) {
  quorvel::SubstituteMetaTags(&request, text, kWholeText, false, false, script, false);
}

void Engine::SubstituteSql(Request& request, ZoText& text, bool backslashes) {
  SubstitutionFlags flags;
  flags.sql = true;
  {
    // The quoting mode holds for this block only. The marks it leaves in the text are resolved
    // after the substitution, once all values are in place.
    SqlStatementScope scope(backslashes ? SqlQuoting::kBackslashes : SqlQuoting::kMarkedDoubleQuotes);
    quorvel::SubstituteMetaTags(&request, text, kWholeText, false, false, flags);
  }
  if (!backslashes) ResolveDoubleQuoteMarks(text);
}

int Engine::Calculate(Request& request, ZoText& expression) {
  // Prepared before the tags are replaced, so the preparation sees the expression as written and
  // not the values.
  FCalc::PrepareExpression(expression);
  quorvel::SubstituteMetaTags(&request, expression, kWholeText, false, false, false, false);
  FCalc calculator(&request, request.DecimalChar(), request.CurrencyChar(), request.ThousandsChar());
  return calculator.Evaluate(expression);
}

}  // namespace quorvel::zml
