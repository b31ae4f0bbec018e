/*
 * Parses a text once into a sorted table of its tag openers, so that later passes can look up
 * tokens, encodings and conditional bounds instead of scanning again. Attribute values that
 * contain tags are parsed along with it, while the forms of block bodies are built on demand and
 * published atomically. A holder keeps the form beside its owner's text, and an offer makes a form
 * known to code further down the same thread, which gets it only if its own text is identical.
 */
#include "zml/parsed_text.h"

#include <algorithm>
#include <cstring>

#include "zml/keywords.h"
#include "zml/substitute.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml {

namespace {

// A depth and not a flag, so that the end of an inner scope leaves the outer one active.
thread_local int t_inPlaceScopes = 0;
// The innermost offer of this thread. Offers link to the one before them, so they must be
// destroyed in the reverse order of their creation.
thread_local ParsedFormOffer* t_offer = nullptr;

}  // namespace

ParsedText::ParsedText(const char* text, size_t length) : source_(text == nullptr ? "" : std::string(text, length)) {
  lineFeeds_ = static_cast<size_t>(std::count(source_.begin(), source_.end(), '\n'));
  // The in-place scanner reads each opener; so does this, once.
  ZoText copy;
  copy.SetEqualTo(source_.data(), source_.size(), 0);
  CTagIterator scanner(&copy, false);
  const char* const encodingName = keywords::AttributeName(keywords::kAttrEncoding);
  ZoText encoding;
  for (size_t from = 0; from < source_.size();) {
    const size_t at = FindTagOpener(source_.data(), source_.size(), from);
    if (at == std::string::npos) break;
    ParsedOpener opener;
    opener.at = at;
    scanner.Seek(at);
    // An opener that does not parse as a tag is still entered, with parsed left as it was, so the
    // table covers what the opener search finds.
    if (scanner.NextTag()) {
      const MetaTagTokens& tokens = scanner.GetTokens();
      opener.parsed = true;
      opener.tagLength = tokens.tagLength;
      opener.firstToken = static_cast<uint32_t>(tokens_.size());
      opener.count = static_cast<uint16_t>(tokens.count);
      for (int i = 0; i < tokens.count; ++i)
        tokens_.push_back({tokens.start[i], tokens.length[i], tokens.nameLength[i], tokens.named[i]});
      const ZoText& name = scanner.GetName();
      opener.slot = TagRegistry::SlotOf(name.GetTextEx(), name.GetUsableDataSize());
      // A conditional's branches are found once, not on every evaluation.
      ConditionBounds bounds;
      // The bounds count from the opener and not from the start of source_.
      if (FindConditionBounds(source_.data() + at, source_.size() - at, name, tokens.count,
                              tokens.tagLength, bounds)) {
        opener.condition = static_cast<int32_t>(conditions_.size());
        conditions_.push_back(bounds);
      }
      if (scanner.GetAttribute(encodingName, 0, encoding, true)) {
        opener.encodingGiven = true;
        opener.encodingCode = GetEncodingCode(encoding.GetTextEx(), encoding.GetUsableDataSize());
      }
      // The nested forms of one opener lie side by side in nested_, so a first index and a count
      // are enough to find them.
      opener.firstNested = static_cast<uint32_t>(nested_.size());
      for (int i = 1; i < tokens.count; ++i) {
        // This start is a marker and not an offset into source_, so it must be skipped before the
        // pointer is formed.
        if (tokens.start[i] == MetaTagTokens::kVarKeyword) continue;
        const char* chars = source_.data() + tokens.start[i];
        if (FindTagOpener(chars, tokens.length[i], 0) == std::string::npos) continue;
        scanner.TokenValue(i, encoding);
        nested_.push_back(std::make_unique<const ParsedText>(encoding.GetData(), encoding.GetUsableDataSize()));
        ++opener.nestedCount;
      }
    }
    openers_.push_back(opener);
    // Moving on by one character, not by the tag's length, also finds openers inside this tag's
    // attributes. It keeps the table in ascending order as well, which FirstAtOrAfter needs for
    // its binary search.
    from = at + 1;
  }
  openers_.shrink_to_fit();
  tokens_.shrink_to_fit();
  conditions_.shrink_to_fit();
  // One slot for each opener, at the same index, so this has to wait until the table is complete.
  blocks_ = std::make_unique<std::atomic<const ParsedText*>[]>(openers_.size());
  for (size_t i = 0; i < openers_.size(); ++i) blocks_[i].store(nullptr, std::memory_order_relaxed);
}

ParsedText::~ParsedText() {
  for (size_t i = 0; i < openers_.size(); ++i) delete blocks_[i].load();
}

std::shared_ptr<const ParsedText> ParsedText::Parse(const char* text, size_t length) {
  return std::make_shared<const ParsedText>(text, length);
}

bool ParsedText::Matches(const char* text, size_t length) const {
  if (length != source_.size()) return false;
  return length == 0 || (text != nullptr && std::memcmp(text, source_.data(), length) == 0);
}

const ParsedOpener* ParsedText::FirstAtOrAfter(size_t from) const {
  const auto found = std::lower_bound(openers_.begin(), openers_.end(), from,
                                      [](const ParsedOpener& opener, size_t at) { return opener.at < at; });
  return found == openers_.end() ? nullptr : &*found;
}

// Copies an opener's tokens with their starts moved back by shift: a start of 45 with a shift of
// 40 becomes 5. The marker start is no position and is copied unchanged.
void ParsedText::CopyTokens(const ParsedOpener& opener, MetaTagTokens& out, ptrdiff_t shift) const {
  out.count = opener.count;
  out.tagLength = opener.tagLength;
  for (int i = 0; i < opener.count; ++i) {
    const Token& token = tokens_[opener.firstToken + static_cast<size_t>(i)];
    out.start[i] = token.start == MetaTagTokens::kVarKeyword
                       ? token.start
                       : static_cast<size_t>(static_cast<ptrdiff_t>(token.start) - shift);
    out.length[i] = token.length;
    out.named[i] = token.named;
    out.nameLength[i] = token.nameLength;
  }
}

const ParsedText* ParsedText::FindNested(const ParsedOpener& opener, const char* text, size_t length) const {
  for (size_t i = 0; i < opener.nestedCount; ++i) {
    const ParsedText* form = nested_[opener.firstNested + i].get();
    if (form->Matches(text, length)) return form;
  }
  return nullptr;
}

// Returns the form of the block body that belongs to opener, building it on the first call. The
// opener must be an element of this text's own table, since its address gives the slot.
const ParsedText* ParsedText::BlockForm(const ParsedOpener& opener, const char* body, size_t length) const {
  const size_t index = static_cast<size_t>(&opener - openers_.data());
  if (index >= openers_.size()) return nullptr;
  std::atomic<const ParsedText*>& slot = blocks_[index];
  const ParsedText* form = slot.load(std::memory_order_acquire);
  if (form == nullptr) {
    auto built = std::make_unique<const ParsedText>(body, length);
    // Two threads may build at once: the first one published is kept.
    if (slot.compare_exchange_strong(form, built.get(), std::memory_order_acq_rel)) form = built.release();
  }
  // The slot keeps the first body it was given; a different body gets null and never replaces it.
  return form->Matches(body, length) ? form : nullptr;
}

// Nested forms and block forms built so far are included, so the figure can grow after parsing.
size_t ParsedText::Footprint() const {
  size_t bytes = sizeof(*this) + source_.capacity() + openers_.capacity() * sizeof(ParsedOpener) +
                 tokens_.capacity() * sizeof(Token) + conditions_.capacity() * sizeof(ConditionBounds);
  for (const auto& form : nested_) bytes += form->Footprint();
  for (size_t i = 0; i < openers_.size(); ++i) {
    if (const ParsedText* block = blocks_[i].load()) bytes += block->Footprint();
  }
  return bytes;
}

ParsedFormHolder& ParsedFormHolder::operator=(const ParsedFormHolder&) {
  // The owner's text changes with the assignment: parse it again.
  delete form_.exchange(nullptr);
  // The next Get counts as a first use again. No thread may still use a pointer from an earlier
  // Get, because the old form has just been deleted.
  used_ = false;
  return *this;
}

ParsedFormHolder::~ParsedFormHolder() { delete form_.load(); }

const ParsedText* ParsedFormHolder::Get(const char* text, size_t length) const {
  const ParsedText* form = form_.load(std::memory_order_acquire);
  if (form != nullptr) return form;
  // The first call only notes the use and returns null, the second builds the form, and later ones
  // find it above. A text used once is thus never parsed. The text is not compared here, so it
  // must stay the same until the owner is assigned.
  if (!used_.exchange(true, std::memory_order_relaxed)) return nullptr;
  auto built = std::make_unique<const ParsedText>(text, length);
  // Two threads may build at once: the first one published is kept.
  const ParsedText* expected = nullptr;
  if (form_.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel)) return built.release();
  return expected;
}

ParsedFormOffer::ParsedFormOffer(const ParsedText* form) : form_(form), opener_(nullptr), outer_(t_offer) {
  t_offer = this;
}

// Without an opener the form is dropped too; otherwise Find would compare with the whole text
// instead of the opener's nested values.
ParsedFormOffer::ParsedFormOffer(const ParsedText* form, const ParsedOpener* opener)
    : form_(opener != nullptr ? form : nullptr), opener_(opener), outer_(t_offer) {
  t_offer = this;
}

ParsedFormOffer::~ParsedFormOffer() { t_offer = outer_; }

// Only the innermost offer is asked: one without a form hides those outside it.
const ParsedText* ParsedFormOffer::Find(const char* text, size_t length) {
  const ParsedFormOffer* offer = t_offer;
  if (offer == nullptr || offer->form_ == nullptr) return nullptr;
  if (offer->opener_ != nullptr) return offer->form_->FindNested(*offer->opener_, text, length);
  return offer->form_->Matches(text, length) ? offer->form_ : nullptr;
}

InPlaceScanScope::InPlaceScanScope() { ++t_inPlaceScopes; }
InPlaceScanScope::~InPlaceScanScope() { --t_inPlaceScopes; }
bool InPlaceScanScope::Active() { return t_inPlaceScopes != 0; }

}  // namespace quorvel::zml
