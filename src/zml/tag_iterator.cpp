/*
 * Walks through the metatags of a text, splits the current one into tokens and hands out its
 * arguments, source text, line number and block bounds. NextTag moves to an opener and takes its
 * tokens from a parsed form while that still matches the text, otherwise from FindTagOpener and
 * ParseMetaTag; the lookups then read those tokens. Tokens are offsets into a text that may change
 * between tags, so read arguments before editing it. With a parsed form, report edits through
 * NoteReplaced; use Seek to choose where the scan resumes.
 */
#include "zml/tag_iterator.h"

#include <algorithm>
#include <cstring>

#include "resource/string_catalogue.h"
#include "string/ascii_class.h"
#include "string/case_tables.h"
#include "zml/keywords.h"
#include "zml/parsed_text.h"

namespace quorvel {

namespace {

// Outside brackets, a character such as a full stop or a blank ends a shortcut and stays in the
// text: "@@price." is the shortcut "@@price" and a stop.
inline bool IsShortcutChar(unsigned char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$';
}

// Reads n bytes of both arguments without looking for a terminator, so callers compare the lengths
// first.
inline bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (i18n::k2upper[static_cast<unsigned char>(a[i])] !=
        i18n::k2upper[static_cast<unsigned char>(b[i])])
      return false;
  }
  return true;
}

// Quoted parts nest with alternating quote characters: a quote equal to the
// innermost one closes it, the other opens a deeper part.
struct QuoteState {
  int depth = 0;
  char innermost = 0;
  void Take(char c) {
    if (depth > 0 && c == innermost) {
      --depth;
      // Neighbouring levels use different quotes, so the enclosing quote is simply the other one
      // and no stack is needed. In "a 'b' c" the depth runs 1, 2, 1, 0; at depth 0 innermost is
      // ignored.
      innermost = innermost == '"' ? '\'' : '"';
    } else {
      ++depth;
      innermost = c;
    }
  }
};

bool StartsXPathSelector(const char* p, const char* end) {
  static const char* const kPrefixes[] = {"XPATH=", "XPTH=", "XPOINTER=", "XPTR="};
  for (const char* prefix : kPrefixes) {
    const size_t n = std::strlen(prefix);
    if (static_cast<size_t>(end - p) >= n && EqualNoCase(p, prefix, n)) return true;
  }
  return false;
}

size_t CountLineFeeds(const char* text, size_t length) {
  size_t feeds = 0;
  const char* end = text + length;
  for (const char* p = text; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    ++feeds;
  }
  return feeds;
}

}  // namespace

// Gives the offset of the first "@@", "<@" or "</@" at or after from, or npos. The searches leave
// out the last byte, because an opener needs at least one more character and q[1] must stay inside
// the text.
size_t FindTagOpener(const char* text, size_t textLength, size_t from) {
  if (text == nullptr) return ZoData::npos;
  const char* end = text + textLength;
  const char* p = text + from;
  while (p + 1 < end) {
    // Jump to the next character that can begin an opener.
    const char* lt = static_cast<const char*>(std::memchr(p, '<', end - p - 1));
    const char* at = static_cast<const char*>(std::memchr(p, '@', end - p - 1));
    const char* q = lt == nullptr ? at : (at == nullptr || lt < at ? lt : at);
    if (q == nullptr) return ZoData::npos;
    if (*q == '@') {
      if (q[1] == '@') return static_cast<size_t>(q - text);
    } else if (q[1] == '@' || (q[1] == '/' && q + 2 < end && q[2] == '@')) {
      return static_cast<size_t>(q - text);
    }
    // A lone '<' or '@' is passed by one character, not two, so in "<<@" the opener at the second
    // '<' is still found.
    p = q + 1;
  }
  return ZoData::npos;
}

// Splits the tag at offset, which must be an opener. For <@ASSIGN NAME="x"> the tokens are @ASSIGN
// and NAME="x", the second with name length 4, and the tag length is 18. On failure count and
// tagLength stay 0, though token slots may have been written.
bool ParseMetaTag(const char* text, size_t textLength, size_t offset, MetaTagTokens& t) {
  t.count = 0;
  t.tagLength = 0;
  if (text == nullptr || offset >= textLength) return false;
  const char* const end = text + textLength;
  const char* p = text + offset;
  bool shortcut;
  if (*p == '@') {
    shortcut = true;
    p += 2;
  } else if (*p == '<') {
    shortcut = false;
    p += 1;
  } else {
    return false;
  }
  if (p > end) return false;
  // Starts at 1 and gains 1 at the end: for the long form these are '<' and '>', for a shortcut
  // the two '@', so "@@name" measures 6.
  size_t tagLength = 1;
  int count = 0;

  while (p < end) {
    if (count >= MetaTagTokens::kCapacity) return false;
    if (shortcut && count == 0) {
      // A shortcut gets the token layout of a long tag: the variable keyword first, then the name.
      // The keyword does not stand in the text, so its start is a marker for which PeekToken
      // supplies the characters.
      t.start[0] = MetaTagTokens::kVarKeyword;
      t.length[0] = 4;
      t.named[0] = false;
      t.nameLength[0] = ZoData::npos;
      count = 1;
    }
    const int k = count++;
    t.start[k] = static_cast<size_t>(p - text);
    t.length[k] = 0;
    t.named[k] = false;
    t.nameLength[k] = ZoData::npos;
    QuoteState quote;
    int brackets = 0;
    int nesting = 0;
    bool xpath = false;

    for (;;) {
      if (p >= end) {
        // The end of the text completes a shortcut, but a long tag without its '>' is no tag.
        if (!shortcut) return false;
        t.count = count;
        t.tagLength = tagLength + 1;
        return true;
      }
      const unsigned char c = static_cast<unsigned char>(*p);
      const bool topLevel = quote.depth == 0 && brackets == 0 && nesting == 0;
      // White space inside quotes, brackets or a nested tag belongs to the token, so NAME="a b"
      // stays one token.
      if (!shortcut && topLevel && IsAsciiSpace(c)) break;
      if (c == '=' && topLevel) {
        // An '=' inside quotes, brackets or a nested tag does not name the token: "a=b" in quotes
        // remains a positional argument.
        t.named[k] = true;
      } else if ((c == '"' || c == '\'') && (!shortcut || xpath)) {
        // Outside an XPath selector a shortcut does not track quotes: when "@@name" stands in
        // quotes, the closing quote belongs to the surrounding text and ends the shortcut.
        quote.Take(static_cast<char>(c));
      } else if (c == '[' && quote.depth == 0 && nesting == 0) {
        // From here to the next closing bracket quotes are tracked, so a ']' inside a quoted XPath
        // literal does not close the subscript.
        if (shortcut && !xpath && StartsXPathSelector(p + 1, end)) xpath = true;
        ++brackets;
      } else if (c == ']' && quote.depth == 0 && nesting == 0 && brackets > 0) {
        --brackets;
        xpath = false;
      } else if (shortcut) {
        if (topLevel && !IsShortcutChar(c)) {
          t.count = count;
          t.tagLength = tagLength + 1;
          return true;
        }
      } else if (quote.depth == 0 && brackets == 0) {
        if (c == '<' && p + 1 < end &&
            (p[1] == '@' || (p[1] == '/' && p + 2 < end && p[2] == '@'))) {
          // A nested closing tag counts as well, since it brings its own '>'. Without this count
          // the first inner '>' would end the outer tag.
          ++nesting;
        } else if (c == '>') {
          if (nesting > 0) {
            --nesting;
          } else {
            t.count = count;
            t.tagLength = tagLength + 1;
            return true;
          }
        }
      }
      // Taken at the first '=' on whatever level, so it can be set for a token that is not named;
      // GetAttribute tests named before it compares this length.
      if (c == '=' && t.nameLength[k] == ZoData::npos) t.nameLength[k] = t.length[k];
      ++t.length[k];
      ++tagLength;
      ++p;
    }

    // White space at top level ended the token (long form only).
    while (p < end && IsAsciiSpace(static_cast<unsigned char>(*p))) {
      ++tagLength;
      ++p;
    }
    // Tested before the next token is begun; otherwise the blank in "<@X >" would add an empty
    // token to the count.
    if (p < end && *p == '>') {
      t.count = count;
      t.tagLength = tagLength + 1;
      return true;
    }
  }
  return false;
}

// ---- CTagIterator -------------------------------------------------------------

CTagIterator::CTagIterator(ZoData* text) : CTagIterator(text, true) {}

CTagIterator::CTagIterator(ZoData* text, bool countLines) : text_(text) {
  tokens_.count = 0;
  tokens_.tagLength = 0;
  textLength_ = Length();
  // The line total is taken once, before the text is edited. Without countLines, GetLineNumber has
  // no total from this text to count back from.
  if (countLines) lineCount_ = CountLineFeeds(Chars(), textLength_) + 1;
}

CTagIterator::CTagIterator(ZoData* text, const zml::ParsedText* parsed) : text_(text) {
  tokens_.count = 0;
  tokens_.tagLength = 0;
  textLength_ = Length();
  // Just the length is compared, so the caller must pass the form of these very bytes. The pointer
  // is kept, so the form must outlive the iterator.
  if (parsed != nullptr && parsed->Length() == textLength_) {
    parsed_ = parsed;
    lineCount_ = parsed->LineFeeds() + 1;
  } else {
    lineCount_ = CountLineFeeds(Chars(), textLength_) + 1;
  }
}

CTagIterator::~CTagIterator() = default;

const char* CTagIterator::Chars() const {
  if (text_ == nullptr) return nullptr;
  return text_->GetData();
}

size_t CTagIterator::Length() const {
  if (text_ == nullptr || text_->GetData() == nullptr) return 0;
  return text_->GetUsableDataSize();
}

const char* CTagIterator::GetTagStart() const {
  if (!hasTag_) return nullptr;
  const char* chars = Chars();
  return chars == nullptr ? nullptr : chars + position_;
}

// Resumes one character after the start of the current tag, not after its end, so tags nested in
// its arguments are found too. To pass over the whole tag or a result put in its place, call Seek
// first.
bool CTagIterator::NextTag() {
  name_.Clear();
  current_ = nullptr;
  const size_t length = Length();
  if (length == 0) {
    hasTag_ = false;
    return false;
  }
  const char* chars = Chars();
  size_t from = position_;
  if (!restart_) ++from;
  position_ = from;
  textLength_ = length;
  if (from >= length) return false;
  size_t at;
  // shift_ is the form's offset minus the text's offset for the same byte. The form serves from
  // validFrom_ on, and the length test turns it off when an unreported edit has changed the text's
  // length.
  if (parsed_ != nullptr && from >= validFrom_ &&
      static_cast<ptrdiff_t>(length) + shift_ == static_cast<ptrdiff_t>(parsed_->Length())) {
    // The same bytes up to the end: the scan would find what the form holds.
    const zml::ParsedOpener* opener =
        parsed_->FirstAtOrAfter(static_cast<size_t>(static_cast<ptrdiff_t>(from) + shift_));
    if (opener == nullptr) return false;
    // An opener that does not parse ends the scan instead of being skipped, just as a failed
    // ParseMetaTag does in the other branch.
    if (!opener->parsed) {
      tokens_.count = 0;
      tokens_.tagLength = 0;
      return false;
    }
    parsed_->CopyTokens(*opener, tokens_, shift_);
    at = static_cast<size_t>(static_cast<ptrdiff_t>(opener->at) - shift_);
    current_ = opener;
  } else {
    at = FindTagOpener(chars, length, from);
    if (at == ZoData::npos) return false;
    if (!ParseMetaTag(chars, length, at, tokens_)) {
      tokens_.count = 0;
      return false;
    }
  }
  if (tokens_.count > 0) {
    const char* p;
    size_t n;
    PeekToken(0, &p, &n);
    // The name keeps its '@', and that of a closing tag its slash: "</@IF>" gives "/@IF". Names
    // handed to FindTag need the same form.
    name_.SetEqualTo(p, n, 0);
  }
  hasTag_ = true;
  restart_ = false;
  position_ = at;
  return true;
}

// The result points into the text and is not terminated at length; it goes stale when the text is
// edited.
bool CTagIterator::PeekToken(int index, const char** chars, size_t* length) const {
  index = NormalizeIndex(index);
  if (index < 0) return false;
  if (tokens_.start[index] == MetaTagTokens::kVarKeyword) {
    *chars = zml::keywords::Text(zml::keywords::kVar);
    *length = tokens_.length[index];
    return true;
  }
  const char* text = Chars();
  // Fails when the text has become too short for the token since it was parsed.
  if (text == nullptr || tokens_.start[index] + tokens_.length[index] > Length()) return false;
  *chars = text + tokens_.start[index];
  *length = tokens_.length[index];
  return true;
}

int CTagIterator::NormalizeIndex(int index) const {
  // Negative indexes count from the end: with 3 tokens, -1 is token 2 and -4 is invalid.
  if (index < 0) index += tokens_.count;
  if (index < 0 || index >= tokens_.count) return -1;
  return index;
}

ZoText& CTagIterator::GetTagText(ZoText& out, size_t limit) const {
  const char* start = GetTagStart();
  if (start == nullptr || tokens_.count == 0 || position_ + tokens_.tagLength > Length()) {
    out.Clear();
    return out;
  }
  // After FindBlockContent the tag length covers the body and the closing tag too, so the whole
  // block is returned, cut at limit.
  out.SetEqualTo(start, std::min<size_t>(tokens_.tagLength, limit), 0);
  return out;
}

size_t CTagIterator::GetLineNumber() const {
  if (!hasTag_) return lineCount_;
  const size_t length = Length();
  const size_t feeds =
      position_ < length ? CountLineFeeds(Chars() + position_, length - position_) : 0;
  return feeds < lineCount_ ? lineCount_ - feeds : 1;
}

// Tries the token at position first, then searches by name; position 0 means by name alone, and a
// negative one counts from the end. An unnamed token at position wins whatever name was asked for;
// a named one must match, unless no name is given. out is unchanged when false is returned.
bool CTagIterator::GetAttribute(const char* name, int position, ZoText& out, bool unquote) {
  const size_t nameLength = name == nullptr ? 0 : std::strlen(name);
  int skip = 0;
  const char* p;
  size_t n;
  bool found = false;
  if (position != 0) {
    if (position < 0) position += tokens_.count;
    if (position >= 1 && position < tokens_.count && PeekToken(position, &p, &n)) {
      skip = position;
      if (!tokens_.named[position]) {
        out.SetEqualTo(p, n, 0);
        found = true;
      } else if (nameLength > 0 && n > nameLength && p[nameLength] == '=' &&
                 EqualNoCase(p, name, nameLength)) {
        out.SetEqualTo(p + nameLength + 1, n - nameLength - 1, 0);
        found = true;
      } else if (nameLength == 0) {
        const char* eq = static_cast<const char*>(std::memchr(p, '=', n));
        if (eq != nullptr) {
          out.SetEqualTo(eq + 1, n - static_cast<size_t>(eq + 1 - p), 0);
          found = true;
        }
      }
    }
  }
  if (!found) {
    if (nameLength == 0) return false;
    const char* text = Chars();
    const size_t length = Length();
    // A name without '=' stands before a token's first '=', so only tokens
    // whose name is as long are compared.
    const bool byLength = std::memchr(name, '=', nameLength) == nullptr;
    for (int i = 1; i < tokens_.count; ++i) {
      if (i == skip || !tokens_.named[i]) continue;
      if (byLength && tokens_.nameLength[i] != nameLength) continue;
      const size_t start = tokens_.start[i];
      n = tokens_.length[i];
      if (text == nullptr || start == MetaTagTokens::kVarKeyword || start + n > length) continue;
      p = text + start;
      // The first of several equal names wins, and "NAME=" counts as present with an empty value.
      if (n > nameLength && p[nameLength] == '=' && EqualNoCase(p, name, nameLength)) {
        out.SetEqualTo(p + nameLength + 1, n - nameLength - 1, 0);
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  if (unquote) out.StripQuotes();
  return true;
}

bool CTagIterator::GetAttribute(const ZoText& name, int position, ZoText& out, bool unquote) {
  return GetAttribute(name.GetTextEx(), position, out, unquote);
}

bool CTagIterator::GetToken(int index, ZoText& out) const {
  const char* p;
  size_t n;
  if (!PeekToken(index, &p, &n)) return false;
  out.SetEqualTo(p, n, 0);
  return true;
}

bool CTagIterator::IsNamedToken(int index) const {
  index = NormalizeIndex(index);
  return index >= 0 && tokens_.named[index];
}

void CTagIterator::Seek(size_t offset) {
  position_ = offset;
  textLength_ = Length();
  // Makes NextTag examine offset itself; otherwise it would start one character later and miss a
  // tag that begins right there.
  restart_ = true;
}

bool CTagIterator::FindTag(const ZoText& name) {
  while (NextTag()) {
    if (name_.GetUsableDataSize() == name.GetUsableDataSize() &&
        EqualNoCase(name_.GetTextEx(), name.GetTextEx(), name.GetUsableDataSize()))
      return true;
  }
  return false;
}

// name is the prefix on entry and the full tag name found on return, so set it again before
// searching for the same prefix once more. An empty prefix matches the next tag of whatever name.
bool CTagIterator::FindTagByPrefix(ZoText& name) {
  const size_t n = name.GetUsableDataSize();
  while (NextTag()) {
    if (name_.GetUsableDataSize() >= n && EqualNoCase(name_.GetTextEx(), name.GetTextEx(), n)) {
      name = name_;
      return true;
    }
  }
  return false;
}

void CTagIterator::TokenValue(int index, ZoText& out) const {
  const char* p;
  size_t n;
  if (!PeekToken(index, &p, &n)) return;
  // Reads named without normalising index, so callers pass an index of 0 or more.
  if (tokens_.named[index]) {
    const char* eq = static_cast<const char*>(std::memchr(p, '=', n));
    if (eq != nullptr) {
      n -= static_cast<size_t>(eq + 1 - p);
      p = eq + 1;
    }
  }
  out.SetEqualTo(p, n, 0);
  out.StripQuotes();
}

bool CTagIterator::FindTagByPrefixWithArgs(ZoText& name, ZoText& a1, ZoText& a2, ZoText& a3) {
  a1.Clear();
  a2.Clear();
  if (!FindTagByPrefix(name)) return false;
  if (tokens_.count > 1) TokenValue(1, a1);
  if (tokens_.count > 2) TokenValue(2, a2);
  if (tokens_.count > 3) TokenValue(3, a3);
  return true;
}

bool CTagIterator::NextTagWithArgs(ZoText& a1, ZoText& a2) {
  a1.Clear();
  a2.Clear();
  if (!NextTag()) return false;
  if (tokens_.count > 1) TokenValue(1, a1);
  if (tokens_.count > 2) TokenValue(2, a2);
  return true;
}

int CTagIterator::NextIfFamilyTag(ZoText& a1, ZoText& a2) {
  while (NextTagWithArgs(a1, a2)) {
    const int ordinal = zml::keywords::IfFamilyOrdinal(name_.GetTextEx(), name_.GetUsableDataSize());
    // Kinds are the ordinals less one, which leaves 0 to report that no further tag of the family
    // was found.
    if (ordinal > 0) return ordinal - 1;
  }
  return 0;
}

bool CTagIterator::FindIfBlockBounds(ZoText& a1, ZoText& a2, size_t* elsePos, size_t* elseLen,
                                     size_t* endPos, size_t* endLen) {
  // Both counts start at 0, so the scan must still have the block's own opening tag ahead of it.
  // For open, open, close, else, close the else is met at 2 opened and 1 closed and is recorded;
  // the last close makes 2 and 2 and ends the block.
  int opened = 0;
  int closed = 0;
  *elseLen = 0;
  ZoText scratch;
  for (;;) {
    const int kind = NextIfFamilyTag(a1, a2);
    switch (kind) {
      case 0:
        return false;
      case 25:
        // With one of these attributes the tag opens no block, so counting it would leave the scan
        // waiting for a closing tag.
        if (GetAttribute("TRUE", 0, scratch, false) || GetAttribute("FALSE", 0, scratch, false))
          break;
        ++opened;
        break;
      case 26:
      case 27:
      case 28:
        ++opened;
        break;
      case 29:
      case 125:
      case 126:
      case 127:
      case 128:
        // Takes the first branch tag of the outermost block; those of inner blocks are met at a
        // difference above 1. A length still 0 at the end means there was none, and then *elsePos
        // is not set.
        if (opened - closed == 1 && *elseLen == 0) {
          *elsePos = position_;
          *elseLen = tokens_.tagLength;
        }
        break;
      case 30:
      case 31:
      case 32:
        ++closed;
        if (closed == opened) {
          *endPos = position_;
          *endLen = tokens_.tagLength;
          return true;
        }
        break;
      default:
        break;
    }
  }
}

bool CTagIterator::GetBlockContent(ZoText& out) {
  size_t start = 0;
  size_t length = 0;
  if (!FindBlockContent(&start, &length)) return false;
  out.SetEqualTo(Chars() + start, length, 0);
  return true;
}

bool CTagIterator::FindBlockContent(size_t* start, size_t* bodyLength) {
  if (!hasTag_ || tokens_.count == 0) return false;
  const char* text = Chars();
  const size_t length = Length();
  const size_t nameLength = name_.GetUsableDataSize();
  if (nameLength < 2 || position_ + tokens_.tagLength > length) return false;
  // Drops the leading '@': the scan looks for the bare name and then checks the characters before
  // it for "<@" or "</@".
  const char* s = name_.GetTextEx() + 1;
  const size_t sLength = nameLength - 1;
  const size_t p = position_ + tokens_.tagLength;
  int depth = 1;
  size_t i = 1;
  size_t closeAt = ZoData::npos;
  while (p + i < length) {
    const size_t at = p + i;
    // A letter right after the name means a longer keyword, so a search for FOR does not stop at
    // FORMAT.
    if (length - at >= sLength && EqualNoCase(text + at, s, sLength) &&
        (at + sLength >= length || !IsAsciiLetter(static_cast<unsigned char>(text[at + sLength])))) {
      if (text[at - 1] == '@' && text[at - 2] == '<') {
        // Blocks of the same name nest: in a<@X>b</@X>c</@X> the depth goes 2, 1, 0, and the last
        // closing tag ends the body.
        ++depth;
        i += sLength;
        continue;
      }
      if (at >= 3 && text[at - 1] == '@' && text[at - 2] == '/' && text[at - 3] == '<') {
        if (--depth == 0) {
          closeAt = at - 3;
          break;
        }
        i += sLength;
        continue;
      }
    }
    ++i;
  }
  if (closeAt == ZoData::npos || closeAt < p) return false;
  MetaTagTokens closing;
  if (!ParseMetaTag(text, length, closeAt, closing)) return false;
  *start = p;
  *bodyLength = closeAt - p;
  // Widens the current tag to the end of its closing tag, so that the block can be replaced as one
  // piece. A second call for the same tag would search behind the block, so call this or
  // GetBlockContent once per tag.
  tokens_.tagLength += (closeAt - p) + closing.tagLength;
  return true;
}

// Call it for each replacement, with position as an offset in the text before the edit. One of
// equal length would escape the length test in NextTag, and stale tokens would be used.
void CTagIterator::NoteReplaced(size_t position, size_t removed, size_t inserted) {
  if (parsed_ == nullptr) return;
  // What followed the replaced characters moves along with the form's bytes.
  const size_t kept = std::max(validFrom_, position + removed);
  // Replacing 8 characters at 10 by 3 in a fresh text gives kept 18, validFrom_ 13 and shift_ 5:
  // text offset 13 is offset 18 of the form.
  validFrom_ = kept - removed + inserted;
  shift_ += static_cast<ptrdiff_t>(removed) - static_cast<ptrdiff_t>(inserted);
}

void CTagIterator::TruncateAfterCurrentTag() {
  // The text now ends elsewhere than the form: tags are read in place.
  parsed_ = nullptr;
  current_ = nullptr;
  const size_t keep = position_ + tokens_.tagLength;
  // A text's terminator lies beyond its usable size and moves along.
  if (text_ != nullptr && keep < Length()) text_->Replace(keep, Length() - keep, nullptr, 0);
  textLength_ = Length();
  // The tag itself stays in the text, but its tokens are given up, so read its arguments before
  // this call.
  tokens_.count = 0;
}

void CTagIterator::DiscardScanned() {
  if (text_ != nullptr && position_ > 0) {
    text_->Replace(0, position_, nullptr, 0);
    // Must come before position_ is reset, since it reports how many characters went.
    NoteReplaced(0, position_, 0);
  }
  current_ = nullptr;
  // The current tag now begins at 0. The old token offsets no longer fit and are dropped; unless a
  // Seek is pending, NextTag goes on from character 1, past this opener.
  position_ = 0;
  tokens_.count = 0;
  textLength_ = Length();
}

}  // namespace quorvel
