#include "zml/evaluate_condition.h"

#include <cstring>

#include "request/request.h"
#include "string/ascii_compare.h"
#include "zml/calc.h"
#include "zml/keywords.h"
#include "zml/parsed_text.h"
#include "zml/substitute.h"
#include "zml/tag_iterator.h"

namespace quorvel {

namespace {

enum ConditionKind { kIf, kIfEqual, kIfEmpty, kIfNotEmpty, kOther };

ConditionKind KindOf(const ZoText& name) {
  const char* text = name.GetTextEx();
  const size_t n = name.GetUsableDataSize();
  if (Is(text, n, zml::keywords::kIf)) return kIf;
  if (Is(text, n, zml::keywords::kIfEqual)) return kIfEqual;
  if (Is(text, n, zml::keywords::kIfEmpty)) return kIfEmpty;
  if (Is(text, n, zml::keywords::kIfNotEmpty)) return kIfNotEmpty;
  return kOther;
}

// Value of the token at index: after the first '=' of a named token, else
// the whole token, as written.
void RawValue(const CTagIterator& it, int index, ZoText& out) {
  out.Clear();
  const char* p;
  size_t n;
  if (!it.PeekToken(index, &p, &n)) return;
  if (it.IsNamedToken(index)) {
    const char* eq = static_cast<const char*>(std::memchr(p, '=', n));
    if (eq != nullptr) {
      n -= static_cast<size_t>(eq + 1 - p);
      p = eq + 1;
    }
  }
  out.SetEqualTo(p, n, 0);
}

bool IsInlineIf(CTagIterator& it) {
  ZoText scratch;
  return it.GetAttribute("TRUE", 0, scratch, false) || it.GetAttribute("FALSE", 0, scratch, false);
}

// A text over characters of another text, let go of before its destructor
// could clear the first of them.
struct TextView {
  TextView(const char* start, size_t length) {
    text.SetBuffer(const_cast<char*>(start), length + 1, length + 1);
  }
  ~TextView() { text.ReleaseBuffer(nullptr, nullptr); }
  TextView(const TextView&) = delete;
  TextView& operator=(const TextView&) = delete;
  ZoText text;
};

// The catalogue ordinal of the next IF-family tag, 1 at the end. Only tag
// names are read: what the branches hold is left for the branch taken.
int NextIfFamilyOrdinal(CTagIterator& it) {
  while (it.NextTag()) {
    const ZoText& name = it.GetName();
    const int ordinal = zml::keywords::IfFamilyOrdinal(name.GetTextEx(), name.GetUsableDataSize());
    if (ordinal > 0) return ordinal;
  }
  return 1;
}

// Walks the IF-family tags after the conditional's tag; false without a
// closer of the conditional.
bool FindBounds(ZoText& text, size_t after, ConditionBounds& bounds) {
  CTagIterator it(&text, false);
  it.Seek(after);
  int depth = 1;
  for (;;) {
    const int kind = NextIfFamilyOrdinal(it);
    switch (kind) {
      case 1:
        return false;
      case zml::keywords::kIf:
        if (!IsInlineIf(it)) ++depth;
        break;
      case zml::keywords::kIfEqual:
      case zml::keywords::kIfEmpty:
      case zml::keywords::kIfNotEmpty:
        ++depth;
        break;
      case zml::keywords::kElse:
      case zml::keywords::kElseIf:
      case zml::keywords::kElseIfEmpty:
      case zml::keywords::kElseIfNotEmpty:
      case zml::keywords::kElseIfEqual:
        if (depth == 1 && bounds.dividerLen == 0) {
          bounds.dividerPos = it.GetPosition();
          bounds.dividerLen = it.GetTagLength();
          bounds.dividerKind = kind;
        }
        break;
      case zml::keywords::kEndIfClose:
      case zml::keywords::kEndIf:
      case zml::keywords::kEndIfEqualClose:
        if (--depth == 0) {
          bounds.closerPos = it.GetPosition();
          bounds.closerLen = it.GetTagLength();
          return true;
        }
        break;
      default:
        break;
    }
  }
}

// Substitutes a branch or value for display; from the form of the page's
// conditional (null: none) when it has one for these bytes.
void ExpandBranch(Request* request, ZoText& text, bool htmlCaller, bool sql,
                  const zml::ParsedText* form = nullptr, const zml::ParsedOpener* opener = nullptr) {
  zml::SubstitutionFlags flags;
  flags.renderAsText = true;
  flags.sql = sql;
  const zml::ParsedText* branch =
      form != nullptr ? form->BlockForm(*opener, text.GetData(), text.GetUsableDataSize()) : nullptr;
  SubstituteMetaTags(request, text, kWholeText, false, htmlCaller, flags, branch);
}

bool Decide(Request* request, ConditionKind kind, ZoText& a1, ZoText& a2) {
  switch (kind) {
    case kIf: {
      // The attribute's own quotes go, as for @CALC, so that quoted text
      // operands inside them reach the preparation as operands.
      a1.StripQuotes();
      FCalc::PrepareExpression(a1);
      SubstituteMetaTags(request, a1, kWholeText, false, false, false, false);
      FCalc calc(request, request->DecimalChar(), request->CurrencyChar(),
                 request->ThousandsChar());
      if (calc.Evaluate(a1) != 0) return false;
      return !(a1 == "0");
    }
    case kIfEqual: {
      FCalc calc(request, request->DecimalChar(), request->CurrencyChar(),
                 request->ThousandsChar());
      a1.StripQuotes();
      a2.StripQuotes();
      SubstituteMetaTags(request, a1, kWholeText, false, false, false, false);
      SubstituteMetaTags(request, a2, kWholeText, false, false, true, false);
      return calc.Compare(a1, a2) == 0;
    }
    case kIfEmpty:
    case kIfNotEmpty:
      a1.StripQuotes();
      SubstituteMetaTags(request, a1, kWholeText, false, false, true, false);
      return (a1.GetUsableDataSize() == 0) == (kind == kIfEmpty);
    default:
      return false;
  }
}

// The conditional at the start of rest (read only); the result goes to
// result. With form and opener, rest holds the bytes of the form from the
// opener on: the bounds and the branch's form come from it.
bool Expand(Request* request, ZoText& rest, ZoText& result, ZoText& a1, ZoText& a2,
            size_t* length, bool htmlContext, bool sql, const zml::ParsedText* form = nullptr,
            const zml::ParsedOpener* opener = nullptr) {
  CTagIterator it(&rest, false);
  ZoText name(zml::keywords::Text(zml::keywords::kIf));
  if (!it.FindTagByPrefix(name)) return false;
  const ConditionKind kind = KindOf(name);
  const size_t tagStart = it.GetPosition();
  const size_t tagEnd = tagStart + it.GetTagLength();
  RawValue(it, 1, a1);
  RawValue(it, 2, a2);

  if (kind == kIf && it.GetTokenCount() - 1 >= 2) {
    ZoText whenTrue, whenFalse;
    it.GetAttribute("TRUE", 0, whenTrue, true);
    it.GetAttribute("FALSE", 0, whenFalse, true);
    ZoText expression(a1);
    ZoText unused(a2);
    result = Decide(request, kind, expression, unused) ? whenTrue : whenFalse;
    ExpandBranch(request, result, false, false);
    return true;
  }

  const ConditionBounds* known =
      form != nullptr && tagStart == 0 ? form->ConditionBoundsOf(*opener) : nullptr;
  ConditionBounds bounds;
  if (known != nullptr) {
    if (!known->found) return false;
    bounds = *known;
  } else if (!FindBounds(rest, tagEnd, bounds)) {
    return false;
  }

  ZoText first(a1);
  ZoText second(a2);
  const bool holds = Decide(request, kind, first, second);

  const char* text = rest.GetTextEx();
  const size_t trueEnd = bounds.dividerLen != 0 ? bounds.dividerPos : bounds.closerPos;
  result.Clear();
  if (holds) {
    result.SetEqualTo(text + tagEnd, trueEnd - tagEnd, 0);
  } else if (bounds.dividerLen != 0) {
    const size_t afterDivider = bounds.dividerPos + bounds.dividerLen;
    if (bounds.dividerKind != zml::keywords::kElse) {
      // The @ELSEIF forms become a conditional of their own.
      result.SetEqualTo(text + bounds.dividerPos, bounds.dividerLen, 0);
      result.ReplaceOccurrence(ZoText("@ELSEIF"), ZoText("@IF"), 1, false);
      result.Append(text + afterDivider, bounds.closerPos - afterDivider);
      result += "</@IF>";
    } else {
      result.SetEqualTo(text + afterDivider, bounds.closerPos - afterDivider, 0);
    }
  }
  *length = bounds.closerPos + bounds.closerLen - tagStart;
  // The branch after the divider keeps its form with the divider's opener,
  // so that each branch taken has one.
  const zml::ParsedOpener* branch = opener;
  if (known != nullptr && !holds && bounds.dividerLen != 0) {
    const size_t at = opener->at + bounds.dividerPos;
    branch = form->FirstAtOrAfter(at);
    if (branch != nullptr && branch->at != at) branch = nullptr;
  }
  if (result.GetUsableDataSize() != 0)
    ExpandBranch(request, result, htmlContext, sql, branch != nullptr ? form : nullptr, branch);
  return true;
}

}  // namespace

bool FindConditionBounds(const char* text, size_t length, const ZoText& name, int tokenCount,
                         size_t tagLength, ConditionBounds& bounds) {
  const ConditionKind kind = KindOf(name);
  // An @IF with TRUE and FALSE values has no block.
  if (kind == kOther || (kind == kIf && tokenCount - 1 >= 2)) return false;
  TextView view(text, length);
  bounds = ConditionBounds();
  bounds.found = FindBounds(view.text, tagLength, bounds);
  return true;
}

bool EvaluateCondition(Request* request, ZoText& out, ZoText& a1, ZoText& a2, size_t* length,
                       bool htmlContext, bool sql) {
  if (request == nullptr || length == nullptr) return false;
  ZoText result;
  if (!Expand(request, out, result, a1, a2, length, htmlContext, sql)) return false;
  out = result;
  return true;
}

bool EvaluateCondition(Request* request, CTagIterator& it, ZoText& out, ZoText& a1, ZoText& a2,
                       bool htmlContext, bool sql) {
  ZoData* text = it.GetText();
  const char* start = it.GetTagStart();
  if (request == nullptr || text == nullptr || start == nullptr) return false;
  // The rest of the text, read where it stands.
  const size_t rest = text->GetUsableDataSize() - it.GetPosition();
  TextView view(start, rest);
  size_t length = it.GetTagLength();
  if (!Expand(request, view.text, out, a1, a2, &length, htmlContext, sql, it.GetParsedForm(),
              it.GetParsedOpener()))
    return false;
  it.SetTagLength(length);
  return true;
}

}  // namespace quorvel
