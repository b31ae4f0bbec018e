#include "zml/parsed_text.h"

#include <algorithm>
#include <cstring>

#include "zml/keywords.h"
#include "zml/substitute.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml {

namespace {

thread_local int t_inPlaceScopes = 0;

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
    if (scanner.NextTag()) {
      const MetaTagTokens& tokens = scanner.GetTokens();
      opener.parsed = true;
      opener.tagLength = tokens.tagLength;
      opener.firstToken = static_cast<uint32_t>(tokens_.size());
      opener.count = static_cast<uint16_t>(tokens.count);
      for (int i = 0; i < tokens.count; ++i) tokens_.push_back({tokens.start[i], tokens.length[i], tokens.named[i]});
      const ZoText& name = scanner.GetName();
      opener.tag = TagRegistry::Find(name.GetTextEx(), name.GetUsableDataSize());
      if (scanner.GetAttribute(encodingName, 0, encoding, true)) {
        opener.encodingGiven = true;
        opener.encodingCode = GetEncodingCode(encoding.GetTextEx(), encoding.GetUsableDataSize());
      }
    }
    openers_.push_back(opener);
    from = at + 1;
  }
  openers_.shrink_to_fit();
  tokens_.shrink_to_fit();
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
  }
}

size_t ParsedText::Footprint() const {
  return sizeof(*this) + source_.capacity() + openers_.capacity() * sizeof(ParsedOpener) +
         tokens_.capacity() * sizeof(Token);
}

InPlaceScanScope::InPlaceScanScope() { ++t_inPlaceScopes; }
InPlaceScanScope::~InPlaceScanScope() { --t_inPlaceScopes; }
bool InPlaceScanScope::Active() { return t_inPlaceScopes != 0; }

}  // namespace quorvel::zml
