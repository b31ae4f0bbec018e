#pragma once
// Decides and expands one conditional of the IF family (@IF, @IFEQUAL,
// @IFEMPTY, @IFNOTEMPTY with their @ELSEIF forms, @ELSE and closers).

#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

class CTagIterator;
class Request;

// Where a conditional's block divides and ends, as offsets from the start
// of its tag.
struct ConditionBounds {
  bool found = false;     // false: the block has no closer
  size_t dividerPos = 0;
  size_t dividerLen = 0;  // 0: no divider at the conditional's level
  int dividerKind = 0;    // catalogue ordinal of the divider
  size_t closerPos = 0;
  size_t closerLen = 0;
};

// The bounds of the conditional whose tag (of tagLength characters) begins
// text, when it is one that has a block; false for any other tag.
bool FindConditionBounds(const char* text, size_t length, const ZoText& name, int tokenCount,
                         size_t tagLength, ConditionBounds& bounds);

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
