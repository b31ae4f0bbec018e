/*
 * Evaluates the tags that report and check errors, write debug and log lines and measure time. The
 * tags keep their state in the Request: thrown errors and failed assertions go onto its error
 * list, which the error tags show, walk or clear. The assertion tags come in pairs that share a
 * helper and differ in the outcome they want; the helpers report through FailAssertion and return
 * true even then, so a failure shows only in the list. Most evaluators return false at once when
 * valuesOnly is set. RegisterErrorTags must run before the registry can make any of these tags.
 */
#include "zml/tags/error_tags.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "request/default_html.h"
#include "request/request.h"
#include "request/tag_result_filter.h"
#include "system/event_log.h"
#include "system/tick_clock.h"
#include "variable/array.h"
#include "zml/calc.h"
#include "zml/substitute.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

// The calculator gets the request's own decimal, currency and thousands characters, so assertions
// read numbers as the rest of the request does.
FCalc MakeCalc(Request* request) {
  return FCalc(request, request->DecimalChar(), request->CurrencyChar(), request->ThousandsChar());
}

// A whole text that is one base-10 number; false for anything else.
bool ReadWholeLong(const ZoText& text, long* value) {
  // On failure the caller's value is left untouched.
  if (IsEmpty(text)) return false;
  const char* start = text.GetTextEx();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would look like a new one.
  errno = 0;
  const long parsed = std::strtol(start, &end, 10);
  // The number must reach the end of the text: "1500" is taken, but "1500ms" stops after 4 of its
  // 6 characters and is refused.
  if (errno != 0 || end == start || static_cast<size_t>(end - start) != text.GetUsableDataSize()) {
    return false;
  }
  *value = parsed;
  return true;
}

// Records a failed assertion: with MESSAGE (substituted) as its detail when
// that is given and not empty, else with the tag's own detail.
void FailAssertion(Request* request, CTagIterator* it, int messagePosition, const ZoText& detail) {
  // MESSAGE is read only once an assertion has failed, so tags inside it do not run for one that
  // holds.
  ZoText message;
  ReadSubstituted(request, it, "MESSAGE", messagePosition, message);
  request->AddError(kErrAssertionFailed, (IsEmpty(message) ? detail : message).GetTextEx());
}

// The truth of an assertion's value: empty is false, a number is true when
// above 0, the word "false" is false, any other text is true.
bool IsTrue(Request* request, const ZoText& value) {
  if (IsEmpty(value)) return false;
  FCalc calc = MakeCalc(request);
  char* end = nullptr;
  const double number = calc.ParseNumber(value.GetTextEx(), &end);
  // Only a value that is a number to its last character is judged as one: "0.5" is true, "0" and
  // "-1" are false.
  if (end == value.GetTextEx() + value.GetUsableDataSize()) return number > 0;
  return !(value.GetUsableDataSize() == 5 && value == "false");
}

// @ASSERTEMPTY and @ASSERTNOTEMPTY.
bool AssertEmptiness(Request* request, CTagIterator* it, bool wantEmpty) {
  ZoText value;
  // The attribute's presence is tested before substitution. A missing VALUE therefore fails even
  // @ASSERTEMPTY, while one that is given and comes out empty passes it.
  if (!ReadAttribute(it, "VALUE", 1, value)) {
    FailAssertion(request, it, 2, ZoText("missing actual value"));
    return true;
  }
  Substitute(request, value);
  // One test serves both tags. With "abc" under @ASSERTEMPTY the detail becomes "abc is not
  // empty".
  if (IsEmpty(value) != wantEmpty) {
    ZoText detail(value);
    detail += wantEmpty ? " is not empty" : " is empty";
    FailAssertion(request, it, 2, detail);
  }
  return true;
}

// @ASSERTEQUALS and @ASSERTNOTEQUALS.
bool AssertEquality(Request* request, CTagIterator* it, bool wantEqual) {
  // MESSAGE has position 3 here, after the two values, and position 2 in the assertions with one
  // value.
  ZoText expected, actual;
  if (!ReadAttribute(it, "VALUE1", 1, expected)) {
    FailAssertion(request, it, 3, ZoText("missing expected value"));
    return true;
  }
  if (!ReadAttribute(it, "VALUE2", 2, actual)) {
    FailAssertion(request, it, 3, ZoText("missing actual value"));
    return true;
  }
  // Both attributes are known to be there before either is substituted, so a missing one keeps the
  // tags in the other from running.
  Substitute(request, expected);
  Substitute(request, actual);
  FCalc calc = MakeCalc(request);
  // The calculator compares, not a plain text test. Values 3 and 4 fail @ASSERTEQUALS with "3 !=
  // 4"; 3 and 3 fail @ASSERTNOTEQUALS with "3 == 3".
  if ((calc.Compare(expected, actual) == 0) != wantEqual) {
    ZoText detail(expected);
    detail += wantEqual ? " != " : " == ";
    detail += actual;
    FailAssertion(request, it, 3, detail);
  }
  return true;
}

// @ASSERTTRUE and @ASSERTFALSE.
bool AssertTruth(Request* request, CTagIterator* it, bool wantTrue) {
  ZoText value;
  if (!ReadAttribute(it, "VALUE", 1, value)) {
    FailAssertion(request, it, 2, ZoText("missing actual value"));
    return true;
  }
  // The value of @ASSERTTRUE is an expression's operand: quoted parts and
  // the results of its tags stay whole.
  if (wantTrue) FCalc::PrepareExpression(value);
  // Substitution has to follow the preparation, which needs to see the tags themselves and not
  // their results.
  Substitute(request, value);
  if (IsTrue(request, value) != wantTrue) {
    ZoText detail(value);
    detail += wantTrue ? " is false" : " is true";
    FailAssertion(request, it, 2, detail);
  }
  return true;
}

}  // namespace

// ---- the error list --------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(ErrorTag) {
  ZoText part;
  ReadAttribute(it, "PART", 1, part);
  request->GetErrorField(part, *out);
  return true;
}

QUORVEL_TAG_EVALUATE(ErrorsTag) {
  // Without its closing tag the body is empty, and the errors still go.
  ZoText body;
  it->GetBlockContent(body);
  // The flag is saved and put back after the walk, so an outer loop around this tag is still seen
  // as one.
  const bool wasInLoop = request->Actions().IsInLoop();
  request->Actions().SetInLoop(true);
  // While a pass runs, the error it shows is the first of the list.
  const size_t count = request->GetErrorCount();
  // The count above is taken once, so errors added by the body do not lengthen the walk: with 2
  // errors at the start, 2 passes run.
  ZoText work;
  TError shown;
  for (size_t i = 0; i < count; ++i) {
    // Substitution changes the text in place, so each pass starts from a fresh copy of the body.
    work = body;
    SubstituteMetaTags(request, work, kWholeText, false, true, true, false);
    *out += work;
    // Taken only after its pass, which moves the next error to the front. The walk thus uses up
    // the errors it shows.
    request->TakeFirstError(shown);
  }
  request->Actions().SetInLoop(wasInLoop);
  return true;
}

QUORVEL_TAG_EVALUATE(ClearErrorsTag) {
  if (valuesOnly) return false;
  request->ClearErrors();
  // The status is reset with the list, so the response does not go on reporting an error that has
  // been cleared.
  request->SetHttpStatus("200", "OK");
  return true;
}

QUORVEL_TAG_EVALUATE(ThrowErrorTag) {
  if (valuesOnly) return false;
  ZoText number, description;
  ReadSubstituted(request, it, "NUMBER", 1, number);
  ReadSubstituted(request, it, "DESCRIPTION", 2, description);
  // Reads the leading number only: "12abc" gives 12, and a text without digits gives 0.
  const long code = std::strtol(number.GetTextEx(), nullptr, 10);
  // A code that does not fit in 32 bits becomes 0 instead of being cut to some other code.
  const int32_t code32 = code < INT32_MIN || code > INT32_MAX ? 0 : static_cast<int32_t>(code);
  request->AddError(kErrorClassApplication, code32, 0, description.GetTextEx(), "");
  return true;
}

// ---- assertions -------------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(AssertEmptyTag) {
  if (valuesOnly) return false;
  return AssertEmptiness(request, it, true);
}

QUORVEL_TAG_EVALUATE(AssertNotEmptyTag) {
  if (valuesOnly) return false;
  return AssertEmptiness(request, it, false);
}

QUORVEL_TAG_EVALUATE(AssertEqualsTag) {
  if (valuesOnly) return false;
  return AssertEquality(request, it, true);
}

QUORVEL_TAG_EVALUATE(AssertNotEqualsTag) {
  if (valuesOnly) return false;
  return AssertEquality(request, it, false);
}

QUORVEL_TAG_EVALUATE(AssertTrueTag) {
  if (valuesOnly) return false;
  return AssertTruth(request, it, true);
}

QUORVEL_TAG_EVALUATE(AssertFalseTag) {
  if (valuesOnly) return false;
  return AssertTruth(request, it, false);
}

// ---- debugging ----------------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(DebugTag) {
  ZoText body;
  if (!it->GetBlockContent(body)) return false;
  // Tags in the body run only when debug output is wanted; otherwise the block yields nothing and
  // has no effect.
  if (request->IsLogToResults() || request->IsDebugOn()) {
    SubstituteMetaTags(request, body, kWholeText, valuesOnly, *htmlContext, true, sqlState[0] != 0);
    *out = body;
  }
  *htmlContext = false;
  return true;
}

QUORVEL_TAG_EVALUATE(DumpDebugTag) {
  if (valuesOnly) return false;
  ZoText value, level;
  ReadSubstituted(request, it, "VALUE", 1, value);
  ReadSubstituted(request, it, "LEVEL", 0, level);
  if (IsEmpty(level)) level = "Info";
  if (IsEmpty(value)) value = "(empty)";
  // Both texts are arguments of the format, so a percent sign in them is printed as it is. LEVEL
  // only appears in the text; the event itself stays EVENT_INFO.
  ReportSystemEvent(EVENT_INFO, CATEGORY_DEBUG, "User %s Message: %s", level.GetTextEx(),
                    value.GetTextEx());
  return true;
}

QUORVEL_TAG_EVALUATE(PurgeDebugTag) {
  request->PurgeDebugRows();
  return true;
}

QUORVEL_TAG_EVALUATE(MetaStackTraceTag) {
  if (valuesOnly) return false;
  // An empty stack gives empty output, not an array without rows.
  if (request->GetMetaStack().empty()) return true;
  variable::Array trace("", "", nullptr, 0, 2);
  request->FillMetaStackTrace(&trace);
  // The table's markup stays in an error page, but the tag texts in it are
  // shown as text there, never read as tags by the page's second pass.
  if ((request->GetTagResultFilters() & kFilterRequestText) != 0) {
    ZoText cell;
    // Rows count from 1 up to and including GetRows. Column 2 holds the tag texts, so only that
    // column is rewritten.
    for (size_t row = 1; row <= trace.GetRows(); ++row) {
      trace.GetCellText(row, 2, cell);
      NeutraliseRequestText(cell);
      trace.SetCell(row, 2, cell);
    }
  }
  return ReturnAsTempVariable(&trace, *it, *out, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(IsMetaStackTraceTag) {
  if (valuesOnly) return false;
  *out = request->GetMetaStack().empty() ? "0" : "1";
  return true;
}

QUORVEL_TAG_EVALUATE(LogMessageTag) {
  if (valuesOnly) return false;
  ZoText message, level, type;
  ReadSubstituted(request, it, "MESSAGE", 1, message);
  // LOGATLEVEL is a second name for the same attribute and counts only when LOGGINGLEVEL is
  // missing.
  if (!ReadAttribute(it, "LOGGINGLEVEL", 2, level)) ReadAttribute(it, "LOGATLEVEL", 2, level);
  Substitute(request, level);
  ReadSubstituted(request, it, "TYPE", 3, type);
  unsigned long wanted = ReadUnsigned(level);
  // A missing level or 0 counts as 1, so a debug level of 0 logs nothing.
  if (wanted == 0) wanted = 1;
  if (IsEmpty(message)) return true;
  const int debugLevel = request->GetDebugLevel();
  // The negative case is tested first because the cast would turn -1 into a huge level that
  // passes. At debug level 2, messages of levels 1 and 2 are written and those of level 3 are
  // dropped.
  if (debugLevel < 0 || static_cast<unsigned long>(debugLevel) < wanted) return true;
  // The message is a value, never a format.
  ZoText line("[User Message] ");
  line += message;
  request->LogMessage(line, static_cast<int>(wanted), type == "EVENT");
  return true;
}

QUORVEL_TAG_EVALUATE(TimerTag) {
  if (valuesOnly) return false;
  ZoText name, value;
  ReadAttributeTwice(it, "NAME", 0, name);
  Substitute(request, name);
  if (IsEmpty(name)) name = "ELAPSED";
  // The presence of VALUE, even an empty one, decides between setting the timer and reading it.
  const bool setting = ReadAttributeTwice(it, "VALUE", 0, value);
  const unsigned now = GetTickCountEx();
  if (setting) {
    Substitute(request, value);
    long elapsed = 0;
    // A VALUE that is not a whole number starts the timer at 0. With the clock at 5000, a VALUE of
    // 1500 stores 3500 as the start, and a read at 5200 gives 1700.
    if (!ReadWholeLong(value, &elapsed)) elapsed = 0;
    // The timer reads the given milliseconds at once.
    request->SetTimer(name.GetTextEx(), now - static_cast<unsigned>(elapsed));
    return true;
  }
  unsigned start = 0;
  if (request->GetTimer(name.GetTextEx(), &start)) {
    // The unsigned difference stays right when the tick counter wraps: a start of 4294967290 and a
    // clock of 10 give 16. The signed cast lets a timer set to -500 read as negative at first. An
    // unknown timer gives empty output.
    out->Format("%ld", static_cast<long>(static_cast<int32_t>(now - start)));
  }
  return true;
}

void RegisterErrorTags(TagRegistry& registry) {
  registry.RegisterClass("ErrorTag", &MakeTag<ErrorTag>);
  registry.RegisterClass("ErrorsTag", &MakeTag<ErrorsTag>);
  registry.RegisterClass("ClearErrorsTag", &MakeTag<ClearErrorsTag>);
  registry.RegisterClass("ThrowErrorTag", &MakeTag<ThrowErrorTag>);
  registry.RegisterClass("AssertEmptyTag", &MakeTag<AssertEmptyTag>);
  registry.RegisterClass("AssertNotEmptyTag", &MakeTag<AssertNotEmptyTag>);
  registry.RegisterClass("AssertEqualsTag", &MakeTag<AssertEqualsTag>);
  registry.RegisterClass("AssertNotEqualsTag", &MakeTag<AssertNotEqualsTag>);
  registry.RegisterClass("AssertTrueTag", &MakeTag<AssertTrueTag>);
  registry.RegisterClass("AssertFalseTag", &MakeTag<AssertFalseTag>);
  registry.RegisterClass("DebugTag", &MakeTag<DebugTag>);
  registry.RegisterClass("DumpDebugTag", &MakeTag<DumpDebugTag>);
  registry.RegisterClass("PurgeDebugTag", &MakeTag<PurgeDebugTag>);
  registry.RegisterClass("MetaStackTraceTag", &MakeTag<MetaStackTraceTag>);
  registry.RegisterClass("IsMetaStackTraceTag", &MakeTag<IsMetaStackTraceTag>);
  registry.RegisterClass("LogMessageTag", &MakeTag<LogMessageTag>);
  registry.RegisterClass("TimerTag", &MakeTag<TimerTag>);
}

}  // namespace quorvel::zml::tags
