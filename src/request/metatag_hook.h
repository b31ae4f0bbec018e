#pragma once
// The request evaluates templates (the error page, the header block, date
// formats, user keys) through the tag language engine, which lives in a
// library above this one. The engine installs its entry here at start-up;
// until then texts are left as they are.
#include "string/zo_text.h"

namespace quorvel {

class Request;

// Evaluates every metatag of text in place for the request.
using MetaTagSubstituter = void (*)(Request& request, ZoText& text, bool valuesOnly,
                                    bool renderAsText);

void SetMetaTagSubstituter(MetaTagSubstituter substituter);
MetaTagSubstituter GetMetaTagSubstituter();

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
  // The text's parsed form (null: the text is scanned in place); used only
  // where it describes the text's bytes.
  const ParsedTextForm* parsedForm = nullptr;
};
using MetaTagPassSubstituter = void (*)(Request& request, ZoText& text,
                                        const MetaTagPassOptions& options);

// Without a pass substituter the plain one runs (whole text, values-only
// off, render-as-text on) and the options are not applied.
void SetMetaTagPassSubstituter(MetaTagPassSubstituter substituter);
MetaTagPassSubstituter GetMetaTagPassSubstituter();

}  // namespace quorvel
