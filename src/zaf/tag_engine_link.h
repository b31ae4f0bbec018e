#pragma once
// What the actions need of the tag language engine: substitution of the
// metatags of a text, and the calculator for conditions, through the
// request's TemplateEngine (request/template_engine.h). Without a request or
// an engine, texts are left as they are.
#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zaf {

void SubstituteMetaTags(Request* request, ZoText& text, bool script = false);
void SubstituteSqlMetaTags(Request* request, ZoText& text, bool backslashes);
// 0 on success; otherwise the text is "0" and the error is recorded.
int Calculate(Request* request, ZoText& expression);

}  // namespace quorvel::zaf
