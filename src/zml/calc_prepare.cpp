// Fencing of metatags, @@ shortcuts and quoted strings before substitution,
// so that values that come from metatags never become operators.

#include <string>

#include "zml/calc.h"

namespace quorvel {

namespace {

inline bool IsQuote(char c) { return c == '\'' || c == '"'; }
inline char OtherQuote(char c) { return c == '"' ? '\'' : '"'; }
inline bool IsShortcutChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// Copies the text once, character by character, through a small state machine and puts kFence
// around each operand: <@a> + 'b' comes out as the tag between two fences, the plus, and b between
// two fences in place of its quotes.
class Preparer {
public:
  Preparer(const char* in, size_t n) : in_(in), n_(n) { out_.reserve(2 * n + 1); }

  std::string Run() {
    for (size_t i = 0; i < n_; ++i) {
      const char c = in_[i];
      switch (state_) {
        case kPlain:
          i = Plain(i);
          break;
        case kTag:
          // Quotes inside a tag are copied, and until they close, '<' and '>' do not count towards
          // the depth.
          if (IsQuote(c)) {
            out_ += c;
            OpenQuote(c, kTag);
          } else {
            out_ += c;
            if (c == '<') {
              ++depth_;
            } else if (c == '>' && --depth_ == 0) {
              CloseFence();
              state_ = kPlain;
            }
          }
          break;
        case kShortcut:
          if (IsShortcutChar(static_cast<unsigned char>(c))) {
            out_ += c;
          } else if (c == '[') {
            out_ += c;
            state_ = kSubscript;
            // depth_ now counts square brackets. A tag and a subscript are never open together, so
            // they share the counter.
            depth_ = 1;
          } else if (IsQuote(c)) {
            // A string right behind a shortcut becomes an operand of its own, with a new fence.
            CloseFence();
            out_ += FCalc::kFence;
            ++opened_;
            OpenQuote(c, kPlain);
          } else {
            CloseFence();
            state_ = kPlain;
            // The character that ends the shortcut may itself begin an operand, so it goes through
            // Plain again.
            i = Plain(i);
          }
          break;
        case kSubscript:
          out_ += c;
          if (IsQuote(c)) {
            OpenQuote(c, kSubscript);
          } else if (c == '[') {
            ++depth_;
          } else if (c == ']' && --depth_ == 0) {
            CloseFence();
            state_ = kPlain;
          }
          break;
        case kQuoted:
          i = Quoted(i);
          break;
      }
    }
    // A shortcut has no closing character, so one that reaches the end of the text gets its fence
    // here.
    if (state_ == kShortcut) CloseFence();
    // A single fenced operand that is the whole text stands bare.
    if (opened_ == 1 && out_.size() >= 2 && out_.front() == FCalc::kFence &&
        out_.back() == FCalc::kFence) {
      out_.pop_back();
      out_.erase(0, 1);
    }
    return std::move(out_);
  }

private:
  enum State { kPlain, kTag, kShortcut, kSubscript, kQuoted };

  // Returns the index of the last character it used; the loop in Run goes on behind it.
  size_t Plain(size_t i) {
    const char c = in_[i];
    const char next = i + 1 < n_ ? in_[i + 1] : 0;
    if (IsQuote(c)) {
      out_ += FCalc::kFence;
      ++opened_;
      OpenQuote(c, kPlain);
    } else if (c == '<' && (next == '@' || (next == '/' && i + 2 < n_ && in_[i + 2] == '@'))) {
      OpenFence();
      out_ += c;
      state_ = kTag;
      depth_ = 1;
    } else if (c == '@' && next == '@') {
      OpenFence();
      out_ += "@@";
      state_ = kShortcut;
      return i + 1;
    } else {
      out_ += c;
    }
    return i;
  }

  // Quotes nest by alternating characters: the other quote opens a level, the current one closes
  // it. In "a 'b' c" the single quotes move the depth from 1 to 2 and back, and only the last
  // double quote ends the string.
  size_t Quoted(size_t i) {
    const char c = in_[i];
    // At the outer level an escaped quote or backslash becomes a control byte, so it neither
    // closes nor nests anything. Before other characters the backslash is dropped.
    if (c == '\\' && quoteDepth_ == 1 && i + 1 < n_) {
      const char escaped = in_[i + 1];
      out_ += escaped == '\'' ? '\x02' : escaped == '"' ? '\x03' : escaped == '\\' ? '\x04' : escaped;
      return i + 1;
    }
    if (!IsQuote(c)) {
      out_ += c;
      return i;
    }
    if (c != quoteChar_) {
      ++quoteDepth_;
      quoteChar_ = c;
      out_ += c;
      return i;
    }
    if (--quoteDepth_ > 0) {
      // The enclosing level is of the other character.
      quoteChar_ = OtherQuote(c);
      out_ += c;
      return i;
    }
    // A string that is an operand ends with a fence; inside a tag or subscript the quote belongs
    // to that text and stays.
    out_ += quoteReturn_ == kPlain ? FCalc::kFence : c;
    state_ = quoteReturn_;
    return i;
  }

  void OpenQuote(char c, State back) {
    quoteDepth_ = 1;
    quoteChar_ = c;
    quoteReturn_ = back;
    state_ = kQuoted;
  }

  // A tag or shortcut right behind another one joins its operand.
  void OpenFence() {
    // Applies only if the closing fence is the last character written. <@a><@b> thus gives one
    // pair of fences, and opened_ stays 1. Strings do not set lastClose_, so a tag behind one
    // starts its own operand.
    if (lastClose_ != std::string::npos && lastClose_ + 1 == out_.size()) {
      out_.pop_back();
      lastClose_ = std::string::npos;
      return;
    }
    out_ += FCalc::kFence;
    ++opened_;
  }

  void CloseFence() {
    out_ += FCalc::kFence;
    lastClose_ = out_.size() - 1;
  }

  const char* in_;
  size_t n_;
  std::string out_;
  State state_ = kPlain;
  State quoteReturn_ = kPlain;
  int depth_ = 0;
  int quoteDepth_ = 0;
  char quoteChar_ = 0;
  // Fences opened, not counting joined operands; Run strips the outer pair only when this is 1.
  int opened_ = 0;
  size_t lastClose_ = std::string::npos;
};

}  // namespace

void FCalc::PrepareExpression(ZoText& text) {
  const size_t n = text.GetUsableDataSize();
  if (n == 0) return;
  // The result is built in a separate string because Preparer reads from the text's own buffer.
  const std::string out = Preparer(text.GetTextEx(), n).Run();
  text.SetEqualTo(out.data(), out.size(), 0);
}

}  // namespace quorvel
