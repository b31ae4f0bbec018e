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

}  // namespace quorvel
