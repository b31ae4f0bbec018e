#pragma once
// The metatag scanner: walks a text from tag to tag in place. Tokens are
// offset/length pairs into the scanned text; only the tag name is copied.

#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

namespace zml {
class ParsedText;
struct ParsedOpener;
}  // namespace zml

// Token layout of one tag as ParseMetaTag reads it.
struct MetaTagTokens {
  static constexpr int kCapacity = 32;
  // Start offset of a token that stands for the catalogue's @VAR (token 0 of
  // an @@ shortcut) rather than for characters of the text.
  static constexpr size_t kVarKeyword = static_cast<size_t>(-1);

  int count = 0;
  size_t start[kCapacity];  // offset from the beginning of the text
  size_t length[kCapacity];
  bool named[kCapacity];
  // Characters before the token's first '=' (npos: none), so that an
  // attribute is found by its name's length before any letter is compared.
  size_t nameLength[kCapacity];
  size_t tagLength = 0;
};

// Reads the tag that begins at text[offset] ('<' of "<@"/"</@", or the first
// '@' of "@@"); false when no complete tag stands there.
bool ParseMetaTag(const char* text, size_t textLength, size_t offset, MetaTagTokens& tokens);

// Offset of the first "<@", "</@" or "@@" at or after from; npos when none.
size_t FindTagOpener(const char* text, size_t textLength, size_t from);

class CTagIterator {
public:
  explicit CTagIterator(ZoData* text);
  // countLines false: an iterator that only navigates and never asks for
  // line numbers skips counting the text's lines.
  CTagIterator(ZoData* text, bool countLines);
  // An iterator that replays parsed (null: scans in place); parsed must
  // describe the text's bytes as they are now.
  CTagIterator(ZoData* text, const zml::ParsedText* parsed);
  virtual ~CTagIterator();
  CTagIterator(const CTagIterator&) = delete;
  CTagIterator& operator=(const CTagIterator&) = delete;

  bool NextTag();
  // The parsed form's record of the current tag; null when it was scanned
  // in place.
  const zml::ParsedOpener* GetParsedOpener() const { return current_; }
  // The form that record belongs to; null with it.
  const zml::ParsedText* GetParsedForm() const { return current_ != nullptr ? parsed_ : nullptr; }
  const MetaTagTokens& GetTokens() const { return tokens_; }
  // The owner replaced removed characters at position with inserted ones.
  void NoteReplaced(size_t position, size_t removed, size_t inserted);
  ZoText& GetName() const { return const_cast<ZoText&>(name_); }
  int GetTokenCount() const { return tokens_.count; }
  size_t GetPosition() const { return position_; }
  const char* GetTagStart() const;
  size_t GetTagLength() const { return tokens_.tagLength; }
  // Lets a block tag's result replace its whole block (the IF family).
  void SetTagLength(size_t length) { tokens_.tagLength = length; }
  // The whole tag's text; at most limit characters of it.
  ZoText& GetTagText(ZoText& out, size_t limit = static_cast<size_t>(-1)) const;
  size_t GetLineNumber() const;

  // By position (from 1, negative from the end) and/or by name (ignoring case).
  bool GetAttribute(const ZoText& name, int position, ZoText& out, bool unquote);
  bool GetAttribute(const char* name, int position, ZoText& out, bool unquote);
  bool GetToken(int index, ZoText& out) const;
  bool IsNamedToken(int index) const;

  void Seek(size_t offset);
  void Rewind() { Seek(0); }

  bool FindTag(const ZoText& name);
  bool FindTagByPrefix(ZoText& name);
  bool FindTagByPrefixWithArgs(ZoText& name, ZoText& a1, ZoText& a2, ZoText& a3);
  bool NextTagWithArgs(ZoText& a1, ZoText& a2);
  int NextIfFamilyTag(ZoText& a1, ZoText& a2);
  bool FindIfBlockBounds(ZoText& a1, ZoText& a2, size_t* elsePos, size_t* elseLen, size_t* endPos,
                         size_t* endLen);
  bool GetBlockContent(ZoText& out);
  // The same without the copy: where the body stands in the text.
  bool FindBlockContent(size_t* start, size_t* length);
  void TruncateAfterCurrentTag();
  void DiscardScanned();

  // The scanned text (its owner may change it between calls).
  ZoData* GetText() const { return text_; }
  // Characters of token i (0 = name) without copying; false outside the tokens.
  bool PeekToken(int index, const char** chars, size_t* length) const;
  // The value rule of the *WithArgs operations: after the first '=' of a
  // named token, else the whole token; unquoted.
  void TokenValue(int index, ZoText& out) const;

private:
  const char* Chars() const;
  size_t Length() const;
  int NormalizeIndex(int index) const;

  ZoData* text_;
  bool hasTag_ = false;
  size_t position_ = 0;
  size_t textLength_ = 0;
  bool restart_ = true;
  MetaTagTokens tokens_;
  ZoText name_;
  size_t lineCount_ = 1;
  // Replay: from validFrom_ on the text holds the parsed form's bytes from
  // validFrom_ + shift_ on, up to both ends.
  const zml::ParsedText* parsed_ = nullptr;
  size_t validFrom_ = 0;
  ptrdiff_t shift_ = 0;
  const zml::ParsedOpener* current_ = nullptr;
};

}  // namespace quorvel
