#pragma once
// The display form of a variable: a text as itself, an array as delimited
// markup (an HTML table unless the tag or the application says otherwise),
// an object as a marker with its identity, a document as its XML text.

#include "string/zo_text.h"

namespace quorvel {

class CTagIterator;
class Request;

// it is the tag being evaluated (its attributes may override the array
// markup); name and scope name the variable, or name is a reference text;
// out receives the display form (for a document it holds the tag's
// reference text on entry). False, out unchanged, when there is no such
// variable; false with an error recorded when a document cannot be shown.
bool RenderVariable(Request* request, CTagIterator& it, const ZoText& name, const ZoText& scope,
                    ZoText& out, bool* htmlContext);

}  // namespace quorvel
