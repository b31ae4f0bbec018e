#pragma once
// The substitution engine: evaluates every metatag of a text in place,
// encodes each result as the tag's ENCODING asks and puts it in the tag's
// place.

#include <cstddef>

#include "codec/encode_decode.h"
#include "string/zo_text.h"
#include "zml/tag.h"

namespace quorvel {

class CTagIterator;
class Request;

// The end offset that stands for the whole text.
constexpr size_t kWholeText = 4294967295u;

// Only tags that begin before end are evaluated. Values-only: tags with
// effects or control flow decline. HTML caller: the text ends up in HTML.
void SubstituteMetaTags(Request* request, ZoText& text, size_t end, bool valuesOnly,
                        bool htmlCaller, bool renderAsText, bool sql);
// The same with the call's flags in a record that the tags may change.
void SubstituteMetaTags(Request* request, ZoText& text, size_t end, bool valuesOnly,
                        bool htmlCaller, zml::SubstitutionFlags& flags);

namespace zml {
class ParsedText;
}  // namespace zml

// The same from text's parsed form: parsed (may be null) is used when it
// describes text's bytes, and the result is the one the in-place scan gives.
void SubstituteMetaTags(Request* request, ZoText& text, size_t end, bool valuesOnly,
                        bool htmlCaller, zml::SubstitutionFlags& flags,
                        const zml::ParsedText* parsed);

struct MetaTagPassOptions;
// The results pass of the engine: results HTML-encoded for
// ENCODERESULTSHTML (the HTML-caller flag), request text neutralised for
// error pages.
void SubstituteResultPass(Request& request, ZoText& text, const MetaTagPassOptions& options);

namespace zml {

// The code of an ENCODING word (whole word, any case; codec::Encoding); 0 for
// any other text.
int GetEncodingCode(const char* word, size_t length);

// Substitutions nested deeper than this on one thread record -20 and stop: a
// value that names itself through a META encoding would otherwise recurse
// without end.
constexpr int kMaxTagNesting = 512;

// Evaluates every metatag of one of the request's templates (whole text,
// not in an HTML caller). Templates come back with the same bytes on every
// request; the thread keeps the parsed forms of the last few seen twice.
void SubstituteTemplateText(Request& request, ZoText& text, bool valuesOnly, bool renderAsText);

}  // namespace zml
}  // namespace quorvel
