#pragma once
// What the actions need of the tag language engine: substitution of the
// metatags of a text, and the calculator for conditions. The engine installs
// its link at start-up. Without one, texts keep their metatags and no
// condition can be evaluated (-24).
#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zaf {

class TagEngineLink {
 public:
  virtual ~TagEngineLink() = default;
  // Replaces every metatag of the whole text by its result; script selects
  // the engine's script form.
  virtual void SubstituteMetaTags(Request& request, ZoText& text, bool script) = 0;
  // Fences the expression for the calculator, substitutes its metatags and
  // evaluates it in place with the request's decimal, currency and
  // thousands characters. 0 on success; otherwise the text is "0" and -24
  // has been recorded on the request.
  virtual int Calculate(Request& request, ZoText& expression) = 0;
};

// Installed once at start-up; null uninstalls.
void SetTagEngineLink(TagEngineLink* link);
TagEngineLink* GetTagEngineLink();

void SubstituteMetaTags(Request* request, ZoText& text, bool script = false);
int Calculate(Request* request, ZoText& expression);

}  // namespace quorvel::zaf
