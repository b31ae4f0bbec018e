#pragma once
// The parsed form of a text: every place where the tag scanner can stop, what
// it reads there and which tag object and ENCODING word that gives, worked
// out once. Substituting the same text again replays it instead of scanning.
// Built whole before anyone reads it and never changed afterwards, so one
// parsed form is shared by all threads without a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "request/template_engine.h"
#include "zml/evaluate_condition.h"

namespace quorvel {

struct MetaTagTokens;

namespace zml {

// One opener ("<@", "</@", "@@") of the text and what the scanner reads there.
struct ParsedOpener {
  size_t at = 0;
  size_t tagLength = 0;
  // Index of the first of count tokens in the form's token list.
  uint32_t firstToken = 0;
  uint16_t count = 0;
  // The forms of the attribute values that hold tags (index and count in
  // the form's nested list).
  uint32_t firstNested = 0;
  uint16_t nestedCount = 0;
  // False: no complete tag stands here and the scan ends, as it does in place.
  bool parsed = false;
  // The ENCODING attribute was given, and its code.
  bool encodingGiven = false;
  int encodingCode = 0;
  // The keyword slot of the name (TagRegistry::SlotOf), which gives the
  // built-in tag in the engine's registry; -1 for other names (custom tags
  // are looked up per request).
  int slot = -1;
  // For a conditional with a block: its bounds' index in the form; else -1.
  int32_t condition = -1;
};

class ParsedText : public ParsedTextForm {
public:
  ParsedText(const char* text, size_t length);
  ~ParsedText();
  ParsedText(const ParsedText&) = delete;
  ParsedText& operator=(const ParsedText&) = delete;

  static std::shared_ptr<const ParsedText> Parse(const char* text, size_t length);
  // The form handed through the request layer (null stays null).
  static const ParsedText* Of(const ParsedTextForm* form) { return static_cast<const ParsedText*>(form); }

  size_t Length() const { return source_.size(); }
  size_t LineFeeds() const { return lineFeeds_; }
  // The form describes exactly these bytes.
  bool Matches(const char* text, size_t length) const;
  // The first opener at or after offset from; null when none follows.
  const ParsedOpener* FirstAtOrAfter(size_t from) const;
  // The opener's tokens as the scanner reads them, at offsets shift lower
  // (the text they are used for begins shift bytes later than the source).
  void CopyTokens(const ParsedOpener& opener, MetaTagTokens& out, ptrdiff_t shift) const;
  size_t OpenerCount() const { return openers_.size(); }
  // The form of one of the opener's attribute values (unquoted, as the
  // tags read them) that has exactly these bytes; null for none.
  const ParsedText* FindNested(const ParsedOpener& opener, const char* text, size_t length) const;
  // The form of the block body of the opener's tag: built from body at the
  // first call and kept with this form; null when body has other bytes.
  const ParsedText* BlockForm(const ParsedOpener& opener, const char* body, size_t length) const;
  // Where the block of the opener's conditional divides and ends; null for
  // an opener of another tag.
  const ConditionBounds* ConditionBoundsOf(const ParsedOpener& opener) const {
    return opener.condition >= 0 ? &conditions_[static_cast<size_t>(opener.condition)] : nullptr;
  }
  // Bytes held, for the cache's size figure.
  size_t Footprint() const;

private:
  struct Token {
    size_t start;
    size_t length;
    size_t nameLength;
    bool named;
  };

  std::string source_;
  std::vector<ParsedOpener> openers_;
  std::vector<Token> tokens_;
  std::vector<ConditionBounds> conditions_;
  std::vector<std::unique_ptr<const ParsedText>> nested_;
  // Per opener: its block body's form once a block tag asked for it.
  std::unique_ptr<std::atomic<const ParsedText*>[]> blocks_;
  size_t lineFeeds_ = 0;
};

// The parsed form of a text that its owner keeps unchanged (an action's
// output of a cached application file): parsed at the second use, so that
// an owner used once (a file read for one request) never pays for it, then
// shared by every thread; the owner's copy starts without one.
class ParsedFormHolder {
public:
  ParsedFormHolder() = default;
  ParsedFormHolder(const ParsedFormHolder&) {}
  ParsedFormHolder& operator=(const ParsedFormHolder&);
  ~ParsedFormHolder();

  // The form of text: null at the first call, then the one built at the
  // second.
  const ParsedText* Get(const char* text, size_t length) const;

private:
  mutable std::atomic<const ParsedText*> form_{nullptr};
  mutable std::atomic<bool> used_{false};
};

// Forms that the substitution takes up for a text handed to it without one,
// when the text has exactly their bytes: the attribute values of the tag
// being evaluated, or a cached page's form. The innermost offer of the
// thread is the one looked at.
class ParsedFormOffer {
public:
  explicit ParsedFormOffer(const ParsedText* form);
  // The attribute values of the opener of form (both may be null: no offer).
  ParsedFormOffer(const ParsedText* form, const ParsedOpener* opener);
  ~ParsedFormOffer();
  ParsedFormOffer(const ParsedFormOffer&) = delete;
  ParsedFormOffer& operator=(const ParsedFormOffer&) = delete;

  static const ParsedText* Find(const char* text, size_t length);

private:
  const ParsedText* form_;
  const ParsedOpener* opener_;
  ParsedFormOffer* outer_;
};

// While one lives on the thread, substitution scans every text in place and
// ignores parsed forms: the comparison road of the tests.
class InPlaceScanScope {
public:
  InPlaceScanScope();
  ~InPlaceScanScope();
  InPlaceScanScope(const InPlaceScanScope&) = delete;
  InPlaceScanScope& operator=(const InPlaceScanScope&) = delete;

  static bool Active();
};

}  // namespace zml
}  // namespace quorvel
