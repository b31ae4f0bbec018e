#pragma once
// Block tags (conditionals, loops, comments and the other tags that take a
// body up to their closing tag) that a text opens and never closes. The
// engine leaves such a tag as it is; a page's author hears of it once, when
// the page is read.

#include <cstdint>
#include <string>
#include <vector>

#include "string/zo_text.h"

namespace quorvel::zml {

struct UnclosedBlock {
  std::string tag;    // as written, without "<" and ">", e.g. "@FOR"
  unsigned line = 0;  // from 1
};

// The block tags of text, in order, whose closing tag is missing; at most
// limit of them.
std::vector<UnclosedBlock> FindUnclosedBlocks(const ZoText& text, size_t limit = SIZE_MAX);

}  // namespace quorvel::zml
