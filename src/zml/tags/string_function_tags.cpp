/*
 * Evaluates the tags that change, measure, search, encode and test text, together with the random
 * number, calculator and format tags. The usual path is the same: attributes are read from the tag
 * iterator by name and position, tags inside them are substituted, the value is worked on, and the
 * result goes to out. Case mapping, trimming, filtering and length all run through
 * EvaluateTextOperation, and the three number tests share IsNumberValue. Separators for numbers
 * and the random engine come from the request. Bad arguments are recorded as errors on the
 * request, often while the tag still returns true with some text.
 */
#include "zml/tags/string_function_tags.h"

#include <boost/cregex.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "codec/encode_decode.h"
#include "request/request.h"
#include "string/ascii_compare.h"
#include "zml/calc.h"
#include "zml/substitute.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

// The error class under which FunPadTag records its three argument errors.
constexpr int kClassInternal = 0;

// STR (position 1, unquoted twice) substituted with rendering.
void ReadRenderedTwice(Request* request, CTagIterator* it, const char* name, int position,
                       ZoText& out) {
  ReadAttributeTwice(it, name, position, out);
  SubstituteRendered(request, out);
}

// CHARSET: by name only, rendered.
ZoText ReadCharset(Request* request, CTagIterator* it) {
  // Without the attribute the empty text is returned and handed on as the character set.
  ZoText charset;
  if (ReadAttribute(it, "CHARSET", 0, charset)) SubstituteRendered(request, charset);
  return charset;
}

// The longest value, 18446744073709551615, has 20 digits, so 32 bytes hold it with its end mark.
void WriteNumber(ZoText& out, unsigned long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llu", value);
  out = buffer;
}

// Plain range tests are used in place of isalpha, so the result does not depend on the locale and
// bytes above 127 do not count as letters.
bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Uses the request's own decimal, currency and thousands characters, so the same text may be a
// number in one request and not in another.
FCalc MakeCalc(Request* request) {
  return FCalc(request, request->DecimalChar(), request->CurrencyChar(), request->ThousandsChar());
}

// The shared test of the three number tags: a value that FCalc reads as a
// number and that is no truth word.
bool IsNumberValue(Request* request, const ZoText& value) {
  // Empty text and the two truth words are turned away before FCalc is asked, so its view of them
  // does not matter.
  if (IsEmpty(value) || value == "true" || value == "false") return false;
  return MakeCalc(request).IsNumber(value);
}

// Looks for the character itself and not at the value: with "." as decimal character "12.0" counts
// as having one. If the request has no decimal character the answer is false, so IsDecimalTag
// gives 0 and IsIntTag accepts every value that passes as a number.
bool HasDecimalCharacter(Request* request, const ZoText& value) {
  const ZoText& decimal = request->DecimalChar();
  if (IsEmpty(decimal)) return false;
  return value.HasCharFrom(decimal.GetTextEx());
}

// Case mapping, trimming, filtering and counting share one shape: read STR
// (and CHARS), change it in the character set, give it back.
enum class TextOperation { kUpper, kLower, kTrim, kLTrim, kRTrim, kOmit, kKeep, kLength };

// Reads STR, then CHARS for the two filter operations alone, then CHARSET, and applies one
// operation to the text. With valuesOnly set it returns false before anything is read.
bool EvaluateTextOperation(TextOperation operation, bool valuesOnly, ZoText* out,
                           CTagIterator* it, Request* request) {
  if (valuesOnly) return false;
  ZoText text;
  ReadRenderedTwice(request, it, "STR", 1, text);
  ZoText chars;
  if (operation == TextOperation::kOmit || operation == TextOperation::kKeep)
    ReadRenderedTwice(request, it, "CHARS", 2, chars);
  const ZoText charset = ReadCharset(request, it);
  switch (operation) {
    case TextOperation::kUpper: text.UpperCase(charset); break;
    case TextOperation::kLower: text.LowerCase(charset); break;
    case TextOperation::kTrim:
      // The flag picks the side: true trims the end, as kRTrim does, and false the start, as
      // kLTrim does. Both calls together make the full trim.
      text.TrimSpaces(true, charset);
      text.TrimSpaces(false, charset);
      break;
    case TextOperation::kLTrim: text.TrimSpaces(false, charset); break;
    case TextOperation::kRTrim: text.TrimSpaces(true, charset); break;
    // Omit and keep are the same filter with the flag turned round: true drops the characters
    // listed in CHARS, false keeps only those.
    case TextOperation::kOmit: text.Filter(chars, true, charset); break;
    case TextOperation::kKeep: text.Filter(chars, false, charset); break;
    // Returns from inside the switch, because the assignment after it would overwrite the number
    // with the text.
    case TextOperation::kLength: WriteNumber(*out, text.GetCharCount(charset)); return true;
  }
  *out = text;
  return true;
}

// A number of @RANDOM as "%llu" reads it, with the sign rules of the tag.
unsigned long long ReadBound(const ZoText& text, unsigned long long fallback) {
  const char* p = text.GetTextEx();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  // A negative bound becomes 0, so "-5" reads as 0 and not as a wrapped large number.
  if (*p == '-') return 0;
  const char* digits = *p == '+' ? p + 1 : p;
  // Text without a leading digit, after white space and an optional plus, gives the caller's
  // default.
  if (!IsAsciiDigit(static_cast<unsigned char>(*digits))) return fallback;
  unsigned long long value = 0;
  bool overflow = false;
  for (; IsAsciiDigit(static_cast<unsigned char>(*digits)); ++digits) {
    // The limit is 4294967290. Once the value is above it, a further digit must exceed 32 bits, so
    // adding stops while the loop goes on to find the end of the digits. The largest value ever
    // built is 42949672909, which fits easily; without the stop a long run of digits would wrap
    // round.
    if (value > 429496729ull * 10) overflow = true;
    if (!overflow) value = value * 10 + static_cast<unsigned>(*digits - '0');
  }
  // A minus directly behind the digits also makes the bound 0, as in "12-".
  if (*digits == '-') return 0;
  // Caps at the largest 32-bit value. "4294967296" does not set overflow, since only 429496729
  // stood before its last digit, and is caught by the second test.
  if (overflow || value > 4294967295ull) return 4294967295ull;
  return value;
}

// Replaces each match of a POSIX extended expression by a literal text;
// only the n-th when n is not 0. False when the expression does not compile.
bool ReplaceByExpression(ZoText& text, const ZoText& expression, const ZoText& replacement,
                         long n) {
  boost::regex_tA compiled;
  // On failure text has not been touched, and the caller turns the false into an error.
  if (boost::regcompA(&compiled, expression.GetTextEx(), boost::REG_EXTENDED) != 0) return false;
  // The matching runs on a copy, and text is replaced only once the whole result has been built.
  const std::string subject(text.GetTextEx(), text.GetUsableDataSize());
  std::string result;
  size_t at = 0;
  long count = 0;
  boost::regmatch_t match;
  // at marks how much of the subject has already gone to the result. As every search starts afresh
  // there, "^" matches again after each hit: replacing "^a" by "x" in "aab" gives "xxb".
  while (at < subject.size()) {
    // Each search treats the rest as a new subject.
    if (boost::regexecA(&compiled, subject.c_str() + at, 1, &match, 0) != 0) break;
    // An empty match would leave at where it is and loop for ever, so it ends the search. "x*" on
    // "abc" matches nothing at position 0 and the text stays as it was.
    if (match.rm_so < 0 || match.rm_eo <= match.rm_so) break;
    const size_t start = at + static_cast<size_t>(match.rm_so);
    const size_t end = at + static_cast<size_t>(match.rm_eo);
    ++count;
    // The text between the last match and this one is copied unchanged.
    result.append(subject, at, start - at);
    // With n = 2, "-" replaced by "+" in "a-b-c": the first match is copied back, the second is
    // replaced, the loop stops, and the tail is added to give "a-b+c". A negative n never equals
    // count, so nothing is replaced.
    if (n == 0 || count == n) {
      result.append(replacement.GetTextEx(), replacement.GetUsableDataSize());
    } else {
      result.append(subject, start, end - start);
    }
    at = end;
    if (n != 0 && count == n) break;
  }
  // Adds what follows the last match, or the whole subject when there was none.
  if (at < subject.size()) result.append(subject, at, std::string::npos);
  // Every way out of the loop passes here, so the compiled expression is released exactly once.
  boost::regfreeA(&compiled);
  text.SetEqualTo(result.data(), result.size(), 0);
  return true;
}

}  // namespace

QUORVEL_TAG_EVALUATE(FunStrLenTag) {
  return EvaluateTextOperation(TextOperation::kLength, valuesOnly, out, it, request);
}

// Removes the characters of CHARS from STR: "a-b-c" with "-" becomes "abc".
QUORVEL_TAG_EVALUATE(FunStripTag) {
  return EvaluateTextOperation(TextOperation::kOmit, valuesOnly, out, it, request);
}

// The reverse of FunStripTag: "a-b-c" with CHARS "-" keeps only "--".
QUORVEL_TAG_EVALUATE(FunFilterTag) {
  return EvaluateTextOperation(TextOperation::kKeep, valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(FunUpperTag) {
  return EvaluateTextOperation(TextOperation::kUpper, valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(FunLowerTag) {
  return EvaluateTextOperation(TextOperation::kLower, valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(FunTrimTag) {
  return EvaluateTextOperation(TextOperation::kTrim, valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(FunLTrimTag) {
  return EvaluateTextOperation(TextOperation::kLTrim, valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(FunRTrimTag) {
  return EvaluateTextOperation(TextOperation::kRTrim, valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(FunLeftTag) {
  if (valuesOnly) return false;
  ZoText text, count;
  ReadRenderedTwice(request, it, "STR", 1, text);
  ReadAttributeTwice(it, "NUMCHARS", 2, count);
  Substitute(request, count);
  const ZoText charset = ReadCharset(request, it);
  // A negative count read as unsigned asks for everything.
  const size_t n = static_cast<size_t>(static_cast<unsigned long>(ReadInteger(count)));
  // A count of 0 returns without writing, so out stays as the caller passed it.
  if (n == 0) return true;
  text.Truncate(0, n, charset);
  *out = text;
  return true;
}

QUORVEL_TAG_EVALUATE(FunRightTag) {
  if (valuesOnly) return false;
  ZoText text, count;
  ReadRenderedTwice(request, it, "STR", 1, text);
  ReadAttributeTwice(it, "NUMCHARS", 2, count);
  Substitute(request, count);
  const ZoText charset = ReadCharset(request, it);
  const long n = ReadInteger(count);
  if (n == 0) return true;
  // Counted in characters of the charset, because the cut below takes its start and length in the
  // same unit. For "abcdef", 2 gives start 4 and length 2, "ef"; -2 gives start 2 and length 4,
  // "cdef", which drops the first two characters.
  const long c = static_cast<long>(text.GetCharCount(charset));
  // Out-of-range positions wrap to huge values, which the cut treats as
  // beyond the end.
  if (n > 0)
    text.Truncate(static_cast<size_t>(c - n), static_cast<size_t>(n), charset);
  else
    text.Truncate(static_cast<size_t>(-n), static_cast<size_t>(c + n), charset);
  *out = text;
  return true;
}

QUORVEL_TAG_EVALUATE(FunSubstringTag) {
  if (valuesOnly) return false;
  ZoText text, start, count;
  ReadAttribute(it, "STR", 1, text);
  SubstituteRendered(request, text);
  ReadAttribute(it, "START", 2, start);
  Substitute(request, start);
  const bool counted = ReadAttribute(it, "NUMCHARS", 3, count);
  if (counted) Substitute(request, count);
  const ZoText charset = ReadCharset(request, it);
  const size_t s = ReadUnsigned(start);
  // Without NUMCHARS the length runs to the end of the text: for "abcdef" and START 3 it is 6 + 1
  // - 3 = 4, giving "cdef". The size in bytes is at least the number of characters, so the rest is
  // covered in a multibyte character set too.
  const size_t k = counted ? ReadUnsigned(count) : text.GetUsableDataSize() + 1 - s;
  // START counts from 1, so 0 names no position. In this case, and with a length of 0, out is left
  // unwritten.
  if (s == 0 || k == 0) return true;
  text.Truncate(s - 1, k, charset);
  *out = text;
  return true;
}

QUORVEL_TAG_EVALUATE(FunPadTag) {
  if (valuesOnly) return false;
  ZoText text, fill, count, position;
  ReadAttribute(it, "STR", 1, text);
  // The defaults are a space as the fill and the end as the side. The default length of "0" is
  // refused further down, so NUMCHARS must in effect be given.
  if (!ReadAttribute(it, "CHAR", 0, fill)) fill = " ";
  if (!ReadAttribute(it, "NUMCHARS", 2, count)) count = "0";
  if (!ReadAttribute(it, "POSITION", 0, position)) position = "after";
  Substitute(request, text);
  Substitute(request, fill);
  Substitute(request, count);
  Substitute(request, position);
  const ZoText charset = ReadCharset(request, it);
  *out = text;
  // The fill must be one byte long, which rules out a multibyte character. From here on each error
  // returns true, and out already holds the unpadded text.
  if (fill.GetUsableDataSize() != 1) {
    request->AddError(kClassInternal, kErrPadCharacter, 0, "Invalid pad character", nullptr);
    return true;
  }
  const long n = ReadInteger(count);
  if (IsEmpty(count) || n <= 0) {
    request->AddError(kClassInternal, kErrPadLength, 0, "Invalid pad length", nullptr);
    return true;
  }
  bool atEnd = true;
  // A POSITION that is present but empty means the same as "after".
  if (!IsEmpty(position)) {
    if (position == "before") {
      atEnd = false;
    } else if (position != "after") {
      request->AddError(kClassInternal, kErrPadPosition, 0, "Invalid pad position", nullptr);
      return true;
    }
  }
  text.Pad(fill.GetTextEx(), static_cast<size_t>(n), atEnd, charset);
  *out = text;
  return true;
}

QUORVEL_TAG_EVALUATE(FunReplaceTag) {
  if (valuesOnly) return false;
  ZoText text;
  ReadAttribute(it, "STR", 1, text);
  // Tests the attribute as written, before substitution, so a STR that turns empty only through
  // substitution still goes on.
  if (IsEmpty(text)) return true;
  ZoText find, replacement, position, type;
  ReadAttributeTwice(it, "FINDSTR", 2, find);
  ReadAttributeTwice(it, "REPLACESTR", 3, replacement);
  ReadAttributeTwice(it, "POSITION", 4, position);
  ReadAttribute(it, "TYPE", 5, type);
  SubstituteRendered(request, text);
  SubstituteRendered(request, find);
  SubstituteRendered(request, replacement);
  Substitute(request, position);
  Substitute(request, type);
  // POSITION is the number of the occurrence to replace, and 0 stands for all of them, in the
  // plain and in the regex branch.
  const long n = ReadInteger(position);
  if (type == "regex") {
    if (!ReplaceByExpression(text, find, replacement, n)) {
      // A FINDSTR that does not compile is the one bad argument that makes this tag fail; out is
      // not written.
      request->AddError(kErrRegex, nullptr);
      return false;
    }
  } else if (!IsEmpty(find)) {
    // Reached only with a FINDSTR that is not empty; with an empty one the text passes through
    // unreplaced.
    if (n == 0)
      text.ReplaceAll(find, replacement, false);
    else
      text.ReplaceOccurrence(find, replacement, static_cast<size_t>(n), false);
  }
  // The format is applied whether or not anything was replaced.
  ApplyFormatAttribute(request, it, text, "VAR");
  *out = text;
  return true;
}

QUORVEL_TAG_EVALUATE(FunLocateTag) {
  if (valuesOnly) return false;
  ZoText text, find, start;
  ReadAttribute(it, "STR", 1, text);
  SubstituteRendered(request, text);
  ReadAttribute(it, "FINDSTR", 2, find);
  Substitute(request, find);
  const bool started = ReadAttribute(it, "START", 3, start);
  // There is nothing to look for, so an error is recorded and STR itself is returned in place of a
  // position.
  if (IsEmpty(find)) {
    request->AddError(kErrTagArguments, "FindStr");
    *out = text;
    return true;
  }
  size_t from = 0;
  if (started) {
    Substitute(request, start);
    const unsigned long s = ReadUnsigned(start);
    // START counts from 1 and the search from 0. A START of 0 becomes npos, which records the
    // index error, skips the search and gives 0.
    from = s == 0 ? ZoData::npos : static_cast<size_t>(s - 1);
    if (from == ZoData::npos || from > text.GetUsableDataSize()) {
      request->AddError(kErrInvalidIndex, "Start");
    }
  }
  const size_t at = from == ZoData::npos ? ZoData::npos : text.Pos(find.GetTextEx(), from, true);
  // The position counts from 1 at the start of the text, not from START: in "abcabc", "c" from
  // START 4 is searched from offset 3, found at 5 and reported as 6. That leaves 0 free for "not
  // found".
  WriteNumber(*out, at == ZoData::npos ? 0 : at + 1);
  return true;
}

QUORVEL_TAG_EVALUATE(FunURLEncodeTag) {
  if (valuesOnly) return false;
  // The text is read straight into out, and the encoder then works on it in place.
  ReadRenderedTwice(request, it, "STR", 1, *out);
  codec::EncodeDecode(out).Encode(codec::EncodeDecode::kUrl);
  return true;
}

QUORVEL_TAG_EVALUATE(FunURLDecodeTag) {
  if (valuesOnly) return false;
  ReadRenderedTwice(request, it, "STR", 1, *out);
  codec::EncodeDecode(out).Decode(codec::EncodeDecode::kUrl);
  return true;
}

QUORVEL_TAG_EVALUATE(FunHTMLEncodeTag) {
  *out = "@HTML: status unknown.";
  return true;
}

QUORVEL_TAG_EVALUATE(FunRandomTag) {
  if (valuesOnly) return false;
  ZoText high, low;
  // Without attributes the range is the full 32 bits. ReadBound gets the same values as fallbacks,
  // so a HIGH or LOW that is not a number acts as if it were missing.
  unsigned long long hi = 4294967295ull;
  unsigned long long lo = 0;
  if (ReadAttributeTwice(it, "HIGH", 1, high)) {
    Substitute(request, high);
    hi = ReadBound(high, hi);
  }
  if (ReadAttributeTwice(it, "LOW", 0, low)) {
    Substitute(request, low);
    lo = ReadBound(low, lo);
  }
  // The distribution needs its lower bound first. HIGH 3 with LOW 10 therefore draws from 3 to 10,
  // both ends included.
  if (lo > hi) std::swap(lo, hi);
  std::uniform_int_distribution<unsigned long long> draw(lo, hi);
  // Equal bounds give their value without a draw, so the engine does not advance. HIGH "-5" alone
  // reads as 0 and thus gives 0 each time.
  WriteNumber(*out, lo == hi ? lo : draw(request->GetRandomEngine()));
  return true;
}

QUORVEL_TAG_EVALUATE(AsciifyTag) {
  if (valuesOnly) return false;
  ZoText value;
  ReadAttributeTwice(it, "CHAR", 1, value);
  Substitute(request, value);
  // Only the first byte counts, so "AB" gives 65. The cast to unsigned keeps bytes above 127 from
  // turning negative, and empty text gives 0.
  WriteNumber(*out, IsEmpty(value) ? 0 : static_cast<unsigned char>(value.GetTextEx()[0]));
  return true;
}

QUORVEL_TAG_EVALUATE(CharifyTag) {
  if (valuesOnly) return false;
  ZoText code;
  ReadAttributeTwice(it, "CODE", 1, code);
  Substitute(request, code);
  const unsigned long value = ReadUnsigned(code);
  // Only codes 1 to 255 make a byte, 65 giving "A"; for others out is not written.
  if (value != 0 && value <= 255) *out = ZoText(static_cast<char>(value));
  *htmlContext = false;
  return true;
}

QUORVEL_TAG_EVALUATE(SQTag) {
  if (valuesOnly) return false;
  *out = "'";
  sqlState[0] = 0;
  return true;
}

QUORVEL_TAG_EVALUATE(DQTag) {
  if (valuesOnly) return false;
  *out = "\"";
  return true;
}

QUORVEL_TAG_EVALUATE(BSTag) {
  if (valuesOnly) return false;
  *out = "\\";
  return true;
}

QUORVEL_TAG_EVALUATE(CRLFTag) {
  *out = "\r\n";
  return true;
}

QUORVEL_TAG_EVALUATE(CalculateTag) {
  if (valuesOnly) return false;
  ZoText expression, precision;
  ReadAttribute(it, "EXPR", 1, expression);
  // Must run on the expression as written, before substitution puts values in place of the tags.
  FCalc::PrepareExpression(expression);
  Substitute(request, expression);
  ReadAttribute(it, "PRECISION", 0, precision);
  Substitute(request, precision);
  if (IsEmpty(expression)) return true;
  FCalc calc(request, precision, request->DecimalChar(), request->CurrencyChar(),
             request->ThousandsChar());
  // The expression serves as input and result. Evaluate reports success with 0, and only then is
  // the format applied; otherwise the text goes out unformatted.
  if (calc.Evaluate(expression) == 0) ApplyFormatAttribute(request, it, expression, "CALC");
  *out = expression;
  return true;
}

QUORVEL_TAG_EVALUATE(FormatTag) {
  if (valuesOnly) return false;
  ZoText text;
  if (!ReadAttribute(it, "STR", 1, text)) return true;
  SubstituteRendered(request, text);
  ZoText format, inputFormat;
  if (ReadAttribute(it, "FORMAT", 0, format)) {
    Substitute(request, format);
    // INFORMAT matters only together with FORMAT. If it is absent a null pointer is passed, which
    // keeps it apart from an INFORMAT that is empty.
    const bool hasInput = ReadAttribute(it, "INFORMAT", 0, inputFormat);
    if (hasInput) Substitute(request, inputFormat);
    Tag::ApplyFormat(request, text, format.GetTextEx(),
                     hasInput ? inputFormat.GetTextEx() : nullptr, "FORMAT");
  }
  *out = text;
  return true;
}

QUORVEL_TAG_EVALUATE(IsAlphaTag) {
  if (valuesOnly) return false;
  ZoText value;
  ReadAttributeTwice(it, "STR", 1, value);
  Substitute(request, value);
  bool alpha = !IsEmpty(value);
  if (alpha) {
    // Trims the end only, so "abc " passes as letters while " abc" fails at its first byte.
    value.TrimSpaces(true);
    const char* p = value.GetTextEx();
    for (size_t i = 0; i < value.GetUsableDataSize(); ++i) {
      if (!IsAsciiLetter(static_cast<unsigned char>(p[i]))) {
        alpha = false;
        break;
      }
    }
  }
  *out = alpha ? "1" : "0";
  return true;
}

QUORVEL_TAG_EVALUATE(AlphanumTag) {
  if (valuesOnly) return false;
  ZoText value, others;
  ReadAttributeTwice(it, "STR", 1, value);
  Substitute(request, value);
  ReadAttributeTwice(it, "OTHERCHARS", 0, others);
  Substitute(request, others);
  bool ok = !IsEmpty(value);
  const char* p = value.GetTextEx();
  const char* allowed = others.GetTextEx();
  const size_t allowedLength = others.GetUsableDataSize();
  for (size_t i = 0; ok && i < value.GetUsableDataSize(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (IsAsciiLetter(c) || IsAsciiDigit(c)) continue;
    // Bytes that are neither letters nor digits must appear in OTHERCHARS: with "-_" the value
    // "a-1" passes and "a b" does not. Nothing is trimmed here, so a space counts unless it is
    // listed.
    ok = allowedLength != 0 && std::memchr(allowed, c, allowedLength) != nullptr;
  }
  *out = ok ? "1" : "0";
  return true;
}

QUORVEL_TAG_EVALUATE(IsNumTag) {
  if (valuesOnly) return false;
  ZoText value;
  ReadAttributeTwice(it, "VALUE", 1, value);
  Substitute(request, value);
  *out = IsNumberValue(request, value) ? "1" : "0";
  return true;
}

// Judges the spelling and not the amount: with "." as decimal character "12" gives 1 and "12.0"
// gives 0.
QUORVEL_TAG_EVALUATE(IsIntTag) {
  if (valuesOnly) return false;
  ZoText value;
  ReadAttributeTwice(it, "STR", 1, value);
  Substitute(request, value);
  *out = IsNumberValue(request, value) && !HasDecimalCharacter(request, value) ? "1" : "0";
  return true;
}

// The counterpart of IsIntTag: for a value that passes IsNumberValue exactly one of the two gives
// 1, and for other text both give 0.
QUORVEL_TAG_EVALUATE(IsDecimalTag) {
  if (valuesOnly) return false;
  ZoText value;
  ReadAttributeTwice(it, "STR", 1, value);
  Substitute(request, value);
  *out = IsNumberValue(request, value) && HasDecimalCharacter(request, value) ? "1" : "0";
  return true;
}

// The registry finds these tags by class name, so each string has to match the class whose factory
// stands beside it.
void RegisterStringFunctionTags(TagRegistry& registry) {
  registry.RegisterClass("FunStrLenTag", &MakeTag<FunStrLenTag>);
  registry.RegisterClass("FunStripTag", &MakeTag<FunStripTag>);
  registry.RegisterClass("FunFilterTag", &MakeTag<FunFilterTag>);
  registry.RegisterClass("FunUpperTag", &MakeTag<FunUpperTag>);
  registry.RegisterClass("FunLowerTag", &MakeTag<FunLowerTag>);
  registry.RegisterClass("FunLeftTag", &MakeTag<FunLeftTag>);
  registry.RegisterClass("FunRightTag", &MakeTag<FunRightTag>);
  registry.RegisterClass("FunSubstringTag", &MakeTag<FunSubstringTag>);
  registry.RegisterClass("FunReplaceTag", &MakeTag<FunReplaceTag>);
  registry.RegisterClass("FunLocateTag", &MakeTag<FunLocateTag>);
  registry.RegisterClass("FunTrimTag", &MakeTag<FunTrimTag>);
  registry.RegisterClass("FunLTrimTag", &MakeTag<FunLTrimTag>);
  registry.RegisterClass("FunRTrimTag", &MakeTag<FunRTrimTag>);
  registry.RegisterClass("FunPadTag", &MakeTag<FunPadTag>);
  registry.RegisterClass("FunURLEncodeTag", &MakeTag<FunURLEncodeTag>);
  registry.RegisterClass("FunURLDecodeTag", &MakeTag<FunURLDecodeTag>);
  registry.RegisterClass("FunHTMLEncodeTag", &MakeTag<FunHTMLEncodeTag>);
  registry.RegisterClass("FunRandomTag", &MakeTag<FunRandomTag>);
  registry.RegisterClass("AsciifyTag", &MakeTag<AsciifyTag>);
  registry.RegisterClass("CharifyTag", &MakeTag<CharifyTag>);
  registry.RegisterClass("SQTag", &MakeTag<SQTag>);
  registry.RegisterClass("DQTag", &MakeTag<DQTag>);
  registry.RegisterClass("BSTag", &MakeTag<BSTag>);
  registry.RegisterClass("CRLFTag", &MakeTag<CRLFTag>);
  registry.RegisterClass("CalculateTag", &MakeTag<CalculateTag>);
  registry.RegisterClass("FormatTag", &MakeTag<FormatTag>);
  registry.RegisterClass("IsAlphaTag", &MakeTag<IsAlphaTag>);
  registry.RegisterClass("AlphanumTag", &MakeTag<AlphanumTag>);
  registry.RegisterClass("IsNumTag", &MakeTag<IsNumTag>);
  registry.RegisterClass("IsIntTag", &MakeTag<IsIntTag>);
  registry.RegisterClass("IsDecimalTag", &MakeTag<IsDecimalTag>);
}

}  // namespace quorvel::zml::tags
