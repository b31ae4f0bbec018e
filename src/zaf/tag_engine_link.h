#pragma once
// What the actions need of the tag language engine: substitution of the
// metatags of a text, and the calculator for conditions. The engine itself
// serves unless another link is installed (tests put a stand-in here).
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
  // thousands characters. 0 on success; otherwise the text is "0" and the
  // calculator has recorded its error on the request.
  virtual int Calculate(Request& request, ZoText& expression) = 0;
};

// Null returns to the engine.
void SetTagEngineLink(TagEngineLink* link);
TagEngineLink* GetTagEngineLink();

void SubstituteMetaTags(Request* request, ZoText& text, bool script = false);
int Calculate(Request* request, ZoText& expression);

}  // namespace quorvel::zaf
