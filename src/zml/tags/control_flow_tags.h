#pragma once
// The control-flow tags: conditionals, counted and conditional loops, the
// switch, the exits from a loop and from the request, file inclusion,
// comments, literal text, the truth values and a pause.

#include <memory>

#include "zml/tags/tag_support.h"

namespace quorvel::zml {
class ParsedText;
}  // namespace quorvel::zml

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(IfOrIfEqualOrIfEmptyTag);  // @IF, @IFEQUAL, @IFEMPTY, @IFNOTEMPTY
QUORVEL_TAG_CLASS(ForLoopTag);               // @FOR
QUORVEL_TAG_CLASS(WhileLoopTag);             // @WHILE
QUORVEL_TAG_CLASS(SwitchTag);                // @SWITCH
QUORVEL_TAG_CLASS(BreakTag);                 // @BREAK
QUORVEL_TAG_CLASS(ContinueTag);              // @CONTINUE
QUORVEL_TAG_CLASS(ExitTag);                  // @EXIT
QUORVEL_TAG_CLASS(StopTag);                  // @STOP
QUORVEL_TAG_CLASS(IncludeTag);               // @INCLUDE
QUORVEL_TAG_CLASS(CommentTag);               // @COMMENT
QUORVEL_TAG_CLASS(CommentShortcutTag);       // @!
QUORVEL_TAG_CLASS(ExcludeTag);               // @EXCLUDE
QUORVEL_TAG_CLASS(LiteralTag);               // @LITERAL
QUORVEL_TAG_CLASS(TrueTag);                  // @TRUE
QUORVEL_TAG_CLASS(FalseTag);                 // @FALSE
QUORVEL_TAG_CLASS(SleepTag);                 // @SLEEP

// One run of a loop tag's body, pass by pass, with the loop rules that the
// row, column and error loops share: the row-loop frame, the values-only
// pre-pass, pushing partial output, the exit, break and continue flags, a
// pass that records an error, and the request's time limit.
class LoopRun {
public:
  enum class Step { kGoOn, kEnd, kTimedOut };

  // The passes of a counted loop: from start to stop by step, ascending or
  // descending; start = stop gives one pass. False for a step of 0 or one
  // against the direction: no pass at all.
  struct Range {
    int64_t from = 0;
    int64_t to = 0;
    int64_t by = 1;
    bool ascending = true;
    bool Holds(int64_t counter) const { return ascending ? counter <= to : counter >= to; }
  };
  static bool MakeRange(int32_t start, int32_t stop, int32_t step, Range& range);

  // Pushes the loop's frame (variable may be null; the frame gives it back)
  // and marks the request as in a loop.
  LoopRun(Request& request, CTagIterator& it, variable::Variable* frameVariable);
  // Pops the frame and clears the in-loop flag unless an outer loop owns it.
  ~LoopRun();
  LoopRun(const LoopRun&) = delete;
  LoopRun& operator=(const LoopRun&) = delete;

  // Substitutes the body once with the values-only flag set.
  void PrePass(ZoText& body);
  // Every n-th pass sends the output so far (0: never).
  void SetPushCount(unsigned long n);
  // A row loop goes on after a pass that recorded an error; the other
  // loops end there.
  void SetEndOnErrors(bool end) { endOnErrors_ = end; }
  // The frame's counter (signed, as the loop counts).
  int32_t GetCounter() const;
  void SetCounter(int32_t counter);
  // One pass over body; kEnd when the loop must end after it.
  Step Pass(const ZoText& body, bool renderAsText, bool htmlCaller = false);
  ZoText& Output() { return output_; }

private:
  Request& request_;
  CTagIterator& it_;
  size_t frameIndex_;
  bool wasInLoop_;
  size_t errorCount_;
  bool endOnErrors_ = true;
  unsigned long pushCount_ = 0;
  unsigned long countdown_ = 0;
  ZoText work_;
  ZoText output_;
  // The body is parsed once: kept with the page's form when the loop tag
  // came from one, else for all passes after the first.
  const ParsedText* sharedBody_ = nullptr;
  unsigned passes_ = 0;
  std::shared_ptr<const ParsedText> parsedBody_;
  TimeLimit timeLimit_;
};

void RegisterControlFlowTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
