/*
 * Checks the text that enters the leaves of a statement tree and walks the value nodes. The leaf
 * constructors that take text test or escape it before the object exists, so a visitor can rely on
 * what the getters return. Leaves are then reported with WalkLeaf, while nodes with parts pass
 * their children's visits to Walk.
 */
#include "cppq/sql99/value_nodes.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "cppq/sql99/walk.h"

namespace quorvel::cppq::sql99 {

bool IsRegularIdentifier(const std::string& name) {
  // Letters and underscores start it; letters, digits, underscores and
  // combining marks follow (Unicode identifier properties over UTF-8).
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  // ICU's U8_NEXT works with 32-bit offsets. Converting back exposes a size that did not fit:
  // 4294967301 bytes would become 5, which no longer equals name.size().
  const int32_t length = static_cast<int32_t>(name.size());
  if (length == 0 || name.size() != static_cast<size_t>(length)) return false;
  int32_t offset = 0;
  bool first = true;
  while (offset < length) {
    UChar32 c;
    // Reads one code point and moves offset past it, which is what ends the loop; c is negative
    // for malformed UTF-8.
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) return false;  // not UTF-8
    // The underscore is named because ID_START does not include it. A digit is only ID_CONTINUE,
    // so "a1" passes and "1a" fails at its first character.
    const bool allowed = c == '_' || u_hasBinaryProperty(c, first ? UCHAR_ID_START : UCHAR_ID_CONTINUE);
    if (!allowed) return false;
    first = false;
  }
  return true;
}

bool IsExactNumericLiteral(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point, so ".5" and "3." pass but "." and "+" do not.
  size_t digits = 0;
  auto skipDigits = [&] {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
      ++digits;
    }
  };
  skipDigits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    skipDigits();
  }
  // Reaching the end rules out leftovers: "-0.5" ends at i = 4 with two digits, while "1.2.3"
  // stops at the second point with i = 3 of 5.
  return digits > 0 && i == text.size();
}

RegularIdentifier::RegularIdentifier(const std::string& name) : Node(name) {
  if (!IsRegularIdentifier(name)) RefuseText("a regular SQL identifier", name);
}

void RegularIdentifier::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

DelimitedIdentifier::DelimitedIdentifier(const std::string& name) : Node(name) { RefuseNul("the SQL name", name); }

void DelimitedIdentifier::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

ExactNumericLiteral::ExactNumericLiteral(const std::string& text) : text_(text) {
  if (!IsExactNumericLiteral(text)) RefuseText("an exact number", text);
}

void ExactNumericLiteral::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

CharacterStringLiteral::CharacterStringLiteral(const std::string& text) {
  RefuseNul("the SQL string", text);
  size_t begin = 0;
  size_t end = text.size();
  // The size test keeps a lone quote from counting as both opening and closing quote; it is
  // doubled below instead. The text '' gives an empty body.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    ++begin;
    --end;
  }
  body_.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    // Adds the extra quote before the original one, so O'Brien grows from 7 to 8 characters.
    if (text[i] == '\'') body_ += '\'';
    body_ += text[i];
  }
}

void CharacterStringLiteral::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

const Asterisk Asterisk::kConstant;
const PlusSign PlusSign::kConstant;
const MinusSign MinusSign::kConstant;
const Solidus Solidus::kConstant;
void Asterisk::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }
void PlusSign::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }
void MinusSign::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }
void Solidus::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

const SetFunctionSpecification::CountAsterisk SetFunctionSpecification::CountAsterisk::kConstant;

// A leaf: no COUNT word or Asterisk token is visited, so the visitor must write the whole call.
void SetFunctionSpecification::CountAsterisk::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

VerbatimValue::VerbatimValue(const std::string& text) : text_(text) { RefuseNul("the SQL text", text); }

void VerbatimValue::Accept(Visitor& visitor) const { WalkLeaf(visitor, *this); }

void Factor::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { primary_->Accept(visitor); });
}

void Term::Multiplication::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] {
    // The left operand is a Term and may itself be a product, so a * b * c nests to the left and
    // is still visited in written order.
    GetLeft()->Accept(visitor);
    Asterisk::kConstant.Accept(visitor);
    GetRight()->Accept(visitor);
  });
}

void ReferenceValueExpression::Accept(Visitor& visitor) const {
  Walk(visitor, *this, [&] { primary_->Accept(visitor); });
}

}  // namespace quorvel::cppq::sql99
