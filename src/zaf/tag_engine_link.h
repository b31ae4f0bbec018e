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
  // The same for a text that becomes an SQL statement: every tag result is
  // SQL-escaped (quotes doubled, and backslashes doubled too when the DBMS
  // reads them as escapes).
  virtual void SubstituteSqlMetaTags(Request& request, ZoText& text, bool backslashes) {
    static_cast<void>(backslashes);
    SubstituteMetaTags(request, text, false);
  }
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
void SubstituteSqlMetaTags(Request* request, ZoText& text, bool backslashes);
int Calculate(Request* request, ZoText& expression);

}  // namespace quorvel::zaf
