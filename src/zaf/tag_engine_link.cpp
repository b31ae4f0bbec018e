#include "zaf/tag_engine_link.h"

#include <atomic>

#include "request/request.h"
#include "zaf/request_access.h"
#include "zaf/zaf_errors.h"
#include "zml/calc.h"
#include "zml/substitute.h"

namespace quorvel::zaf {

namespace {

class EngineLink : public TagEngineLink {
 public:
  void SubstituteMetaTags(Request& request, ZoText& text, bool script) override {
    quorvel::SubstituteMetaTags(&request, text, kWholeText, false, false, script, false);
  }
  void SubstituteSqlMetaTags(Request& request, ZoText& text, bool backslashes) override {
    zml::SubstitutionFlags flags;
    flags.sql = true;
    flags.sqlBackslashes = backslashes;
    quorvel::SubstituteMetaTags(&request, text, kWholeText, false, false, flags);
  }
  int Calculate(Request& request, ZoText& expression) override {
    FCalc::PrepareExpression(expression);
    quorvel::SubstituteMetaTags(&request, expression, kWholeText, false, false, false, false);
    FCalc calculator(&request, request.DecimalChar(), request.CurrencyChar(), request.ThousandsChar());
    return calculator.Evaluate(expression);
  }
};

EngineLink g_engineLink;
std::atomic<TagEngineLink*> g_installed{nullptr};

}  // namespace

void SetTagEngineLink(TagEngineLink* link) { g_installed.store(link); }

TagEngineLink* GetTagEngineLink() {
  TagEngineLink* installed = g_installed.load();
  return installed ? installed : &g_engineLink;
}

void SubstituteMetaTags(Request* request, ZoText& text, bool script) {
  if (request) GetTagEngineLink()->SubstituteMetaTags(*request, text, script);
}

void SubstituteSqlMetaTags(Request* request, ZoText& text, bool backslashes) {
  if (request) GetTagEngineLink()->SubstituteSqlMetaTags(*request, text, backslashes);
}

int Calculate(Request* request, ZoText& expression) {
  if (request) return GetTagEngineLink()->Calculate(*request, expression);
  // Without a request there is nothing to evaluate against.
  expression = "0";
  return kErrExpression;
}

}  // namespace quorvel::zaf
