#include "zml/unclosed_blocks.h"

#include "string/ascii_compare.h"
#include "zml/evaluate_condition.h"
#include "zml/tag_iterator.h"

namespace quorvel::zml {

namespace {

// The tags other than the conditionals whose evaluation needs a body; the
// conditionals are told by their own bounds.
constexpr const char* kBodyTags[] = {"@FOR",   "@WHILE", "@SWITCH", "@ROWS",      "@FOREACH",   "@COLS",
                                     "@COMMENT", "@EXCLUDE", "@DEBUG", "@ERRORS", "@OBJECTS", "@DOMINSERT",
                                     "@DOMREPLACE"};

bool IsBodyTag(const ZoText& name) {
  for (const char* tag : kBodyTags) {
    if (_stricmp(name.GetTextEx(), tag) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<UnclosedBlock> FindUnclosedBlocks(const ZoText& text, size_t limit) {
  std::vector<UnclosedBlock> found;
  ZoText work(text);
  CTagIterator it(&work, true);
  while (found.size() < limit && it.NextTag()) {
    const ZoText& name = it.GetName();
    const size_t at = it.GetPosition();
    bool closed = true;
    ConditionBounds bounds;
    if (FindConditionBounds(work.GetTextEx() + at, work.GetUsableDataSize() - at, name, it.GetTokens().count,
                            it.GetTagLength(), bounds)) {
      closed = bounds.found;
    } else if (IsBodyTag(name)) {
      // Asked of an iterator of its own: finding the body moves past it,
      // and the tags inside are to be looked at too.
      CTagIterator probe(&work, false);
      probe.Seek(at);
      size_t start = 0, length = 0;
      closed = !probe.NextTag() || probe.GetPosition() != at || probe.FindBlockContent(&start, &length);
    }
    if (!closed) found.push_back({std::string(name.GetTextEx(), name.GetUsableDataSize()),
                                  static_cast<unsigned>(it.GetLineNumber())});
    // On behind the tag: the tags in its attribute values are no blocks of
    // the text, and reading each of them again would cost as much as the
    // tag's length for every one.
    it.Seek(at + it.GetTagLength());
  }
  return found;
}

}  // namespace quorvel::zml
