#pragma once
// The tag language engine as the request layer sees it: the request
// evaluates its templates (the error page, the header block, date formats,
// user keys) and its results passes through it, and the actions substitute
// and calculate through it. The engine lives in a library above this one;
// the server builds it at start-up and hands it to requests through their
// RequestApplication. Without one, texts are left as they are.
#include "string/zo_text.h"

namespace quorvel {

class Request;

// The parsed form of a text, which the engine makes and reads; handed
// through here with the text it describes.
class ParsedTextForm {
protected:
  ~ParsedTextForm() = default;
};

// A pass of the server's services over a text (a page, an error page).
struct MetaTagPassOptions {
  // Results of the metatags are HTML-encoded (ENCODERESULTSHTML).
  bool htmlEncode = false;
  // Values that come from the request are neutralised, so that no later
  // pass reads them as tags and the page shows them as text.
  bool neutraliseRequestText = false;
  // The text goes to the browser: variables are shown, not referred to.
  bool showVariables = false;
  // The text's parsed form (null: the text is scanned in place); used only
  // where it describes the text's bytes.
  const ParsedTextForm* parsedForm = nullptr;
};

class TemplateEngine {
public:
  virtual ~TemplateEngine() = default;

  // Evaluates every metatag of one of the request's templates in place.
  // Values-only: tags with effects or control flow decline.
  virtual void SubstituteTemplate(Request& request, ZoText& text, bool valuesOnly,
                                  bool renderAsText) = 0;
  // A results pass over text with the pass's options.
  virtual void SubstitutePass(Request& request, ZoText& text, const MetaTagPassOptions& options) = 0;
  // Replaces every metatag of an action's text by its result; script
  // selects the engine's script form.
  virtual void Substitute(Request& request, ZoText& text, bool script) = 0;
  // The same for a text that becomes an SQL statement: every tag result is
  // SQL-escaped (quotes doubled, and backslashes doubled too when the DBMS
  // reads them as escapes; else double quotes doubled where they stand
  // inside a double-quoted part of the statement).
  virtual void SubstituteSql(Request& request, ZoText& text, bool backslashes) = 0;
  // Fences the expression for the calculator, substitutes its metatags and
  // evaluates it in place with the request's decimal, currency and
  // thousands characters. 0 on success; otherwise the text is "0" and the
  // calculator has recorded its error on the request.
  virtual int Calculate(Request& request, ZoText& expression) = 0;
};

}  // namespace quorvel
