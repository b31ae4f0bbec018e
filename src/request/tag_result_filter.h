#pragma once
// Passes of the tag engine whose tag results are filtered: error pages,
// whose two passes must never run or show what the request sent, and the
// header block, whose values must never start a header line of their own.
#include "request/template_engine.h"
#include "string/zo_text.h"

namespace quorvel {

class Request;

enum TagResultFilter : unsigned {
  // Results are HTML-encoded and their '@' written as "&#64;", so no later
  // pass reads them as tags.
  kFilterRequestText = 1u,
  // CR and LF are removed from results, so no value adds a header line.
  kFilterHeaderValue = 2u,
};

// Applies the request's filters to the final result of one tag. Tags that
// only arrange the text around their body (conditions, loops, comments,
// includes) and the tags that write whole header lines keep their results:
// the tags inside their bodies were filtered in their own right. A result
// the tag has HTML-encoded by its own ENCODING holds no tag any more and is
// not encoded a second time.
void FilterTagResult(Request& request, const ZoText& tagName, ZoText& result, bool htmlEncoded = false);

// Sets filters on the request for the life of the object.
class TagResultFilterScope {
 public:
  TagResultFilterScope(Request& request, unsigned filters);
  ~TagResultFilterScope();
  TagResultFilterScope(const TagResultFilterScope&) = delete;
  TagResultFilterScope& operator=(const TagResultFilterScope&) = delete;

 private:
  Request& request_;
  unsigned saved_;
};

}  // namespace quorvel
