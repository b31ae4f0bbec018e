#pragma once
// The parsed form of a text: every place where the tag scanner can stop, what
// it reads there and which tag object and ENCODING word that gives, worked
// out once. Substituting the same text again replays it instead of scanning.
// Built whole before anyone reads it and never changed afterwards, so one
// parsed form is shared by all threads without a lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

struct MetaTagTokens;

namespace zml {

class Tag;

// One opener ("<@", "</@", "@@") of the text and what the scanner reads there.
struct ParsedOpener {
  size_t at = 0;
  size_t tagLength = 0;
  // Index of the first of count tokens in the form's token list.
  uint32_t firstToken = 0;
  uint16_t count = 0;
  // False: no complete tag stands here and the scan ends, as it does in place.
  bool parsed = false;
  // The ENCODING attribute was given, and its code.
  bool encodingGiven = false;
  int encodingCode = 0;
  // The built-in tag of the name; null for other names (custom tags are
  // looked up per request).
  Tag* tag = nullptr;
};

class ParsedText {
public:
  ParsedText(const char* text, size_t length);
  ParsedText(const ParsedText&) = delete;
  ParsedText& operator=(const ParsedText&) = delete;

  static std::shared_ptr<const ParsedText> Parse(const char* text, size_t length);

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
  // Bytes held, for the cache's size figure.
  size_t Footprint() const;

private:
  struct Token {
    size_t start;
    size_t length;
    bool named;
  };

  std::string source_;
  std::vector<ParsedOpener> openers_;
  std::vector<Token> tokens_;
  size_t lineFeeds_ = 0;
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
