#pragma once
// Decides and expands one conditional of the IF family (@IF, @IFEQUAL,
// @IFEMPTY, @IFNOTEMPTY with their @ELSEIF forms, @ELSE and closers).

#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

class CTagIterator;
class Request;

// out holds the text from the conditional's tag to the end of the text
// being substituted and receives the result; a1 and a2 receive the tag's
// first and second attribute values; *length is the caller's tag length and
// becomes the length of the whole block in the block form. htmlContext and
// sql are the tag's HTML-context flag and SQL flag, handed to the
// substitution of the chosen branch. False (out and *length unchanged) when
// out holds no @IF... tag or the block has no closer.
bool EvaluateCondition(Request* request, ZoText& out, ZoText& a1, ZoText& a2, size_t* length,
                       bool htmlContext, bool sql);

// The same for the conditional at the iterator's current tag, read in place
// without a copy of the rest of the text: out receives the result and the
// iterator's tag length covers the whole block in the block form.
bool EvaluateCondition(Request* request, CTagIterator& it, ZoText& out, ZoText& a1, ZoText& a2,
                       bool htmlContext, bool sql);

}  // namespace quorvel
