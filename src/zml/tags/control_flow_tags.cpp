/*
 * Evaluates the tags that decide which parts of a page run, how often, and when evaluation ends. A
 * loop tag creates a LoopRun, which pushes a row-loop frame, then calls PrePass and SetPushCount
 * once and Pass for each round; the destructor takes the frame away. Break, continue, exit and
 * stop work through flags in the request's ActionState: the tag sets a flag and may cut off the
 * text being scanned, and Pass reads the flags after substituting the body. A conditional cuts its
 * surrounding text too, so that the signal reaches the loop from nested blocks.
 */
#include "zml/tags/control_flow_tags.h"

#include <cstdlib>

#include "posix/os_clock.h"
#include "request/request.h"
#include "request/row_loop_frame.h"
#include "system/tick_clock.h"
#include "variable/variable.h"
#include "zml/calc.h"
#include "zml/evaluate_condition.h"
#include "zml/keywords.h"
#include "zml/parsed_text.h"
#include "zml/substitute.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"
#include "zml/tags/tag_hooks.h"

namespace quorvel::zml::tags {

namespace {

// Keyword ordinals of catalogue group 12900.
constexpr int kComment = 102;
constexpr int kCommentClose = 103;
constexpr int kCase = 269;

// Longest pause of @SLEEP in milliseconds.
constexpr unsigned long kLongestSleep = 2147483647ul;
// Longest single wait within @SLEEP in milliseconds, which bounds how late a stop of the pause is
// noticed.
constexpr unsigned kNap = 100;

// A text that does not start with a number reads as 0, so a STEP like that is refused by MakeRange
// unless start and stop are equal.
int32_t ReadInt32(const ZoText& text) { return static_cast<int32_t>(std::atol(text.GetTextEx())); }

FCalc MakeCalc(Request* request) {
  return FCalc(request, request->DecimalChar(), request->CurrencyChar(), request->ThousandsChar());
}

}  // namespace

// ---- loop rules ----------------------------------------------------------------

LoopRun::LoopRun(Request& request, CTagIterator& it, variable::Variable* frameVariable)
    : request_(request),
      it_(it),
      wasInLoop_(request.Actions().IsInLoop()),
      errorCount_(request.GetErrorCount()),
      timeLimit_(request) {
  // The initializers above have already saved the in-loop mark and the error count, which must
  // happen before this loop changes the mark or runs its body.
  RowsLoopFrame frame;
  frame.variable = frameVariable;
  frame.rows = frameVariable != nullptr ? frameVariable->GetRowSource() : nullptr;
  request.Actions().GetRowLoopStack().push_back(frame);
  // The frame is remembered by its index, which stays right while inner loops push and pop above
  // it.
  frameIndex_ = request.Actions().GetRowLoopStack().size() - 1;
  request.Actions().SetInLoop(true);
}

LoopRun::~LoopRun() {
  auto& stack = request_.Actions().GetRowLoopStack();
  // Inner loops pop their own frames first; the stack holds ours on top.
  while (stack.size() > frameIndex_) request_.Actions().PopRowLoop();
  // Only the outermost loop clears the mark; an inner one that did so would turn a later break in
  // the outer body into a tag without effect.
  if (!wasInLoop_) request_.Actions().SetInLoop(false);
}

// Runs once ahead of the rounds and changes the body in place, so what is resolved here is not
// evaluated again in each pass.
void LoopRun::PrePass(ZoText& body) {
  const ParsedText* form = it_.GetParsedForm();
  if (form != nullptr) form = form->BlockForm(*it_.GetParsedOpener(), body.GetData(), body.GetUsableDataSize());
  SubstitutionFlags flags;
  SubstituteMetaTags(&request_, body, kWholeText, true, false, flags, form);
  // A pre-pass that changed nothing leaves the body the form describes.
  if (form != nullptr && form->Matches(body.GetData(), body.GetUsableDataSize())) sharedBody_ = form;
}

// Sets how many passes lie between two pushes of output; a countdown of 0 means that Pass does not
// push.
void LoopRun::SetPushCount(unsigned long n) {
  pushCount_ = n;
  // A HEAD request never pushes.
  countdown_ = request_.IsHeadRequest() ? 0 : n;
}

int32_t LoopRun::GetCounter() const {
  return static_cast<int32_t>(request_.Actions().GetRowLoopStack()[frameIndex_].counter);
}

// The frame keeps an unsigned counter. A negative value is widened by sign first and survives the
// round trip: -1 is stored as the largest size_t and GetCounter reads -1 again.
void LoopRun::SetCounter(int32_t counter) {
  request_.Actions().GetRowLoopStack()[frameIndex_].counter =
      static_cast<size_t>(static_cast<int64_t>(counter));
}

// Accepts only a step that leads from start towards stop: 1 to 10 by 3 and 5 to 1 by -1 pass,
// while 5 to 1 by 1 is refused. Equal ends are taken with whatever step was given, and the step
// becomes 1, since a step of 0 would never leave the stop value.
bool LoopRun::MakeRange(int32_t start, int32_t stop, int32_t step, Range& range) {
  range.from = start;
  range.to = stop;
  range.by = step;
  if (start == stop) {
    range.ascending = true;
    range.by = 1;
  } else if (start < stop && step > 0) {
    range.ascending = true;
  } else if (stop < start && step < 0) {
    range.ascending = false;
  } else {
    return false;
  }
  return true;
}

LoopRun::Step LoopRun::Pass(const ZoText& body, bool renderAsText, bool htmlCaller) {
  if (work_.GetUsableDataSize() == 0) work_.SetBufferSize(body.GetUsableDataSize() + 1);
  // Substitution works in place, so each pass starts from a fresh copy and leaves the body as it
  // was.
  work_ = body;
  const ParsedText* form = sharedBody_;
  if (form == nullptr || !form->Matches(body.GetData(), body.GetUsableDataSize())) {
    // Parsing is put off until the second pass that has no shared form, so a loop that runs once
    // does not pay for it. Until then parsedBody_ is empty and the pass runs without a form.
    if (++passes_ == 2) parsedBody_ = ParsedText::Parse(body.GetData(), body.GetUsableDataSize());
    form = parsedBody_.get();
  }
  SubstitutionFlags flags;
  flags.renderAsText = renderAsText;
  SubstituteMetaTags(&request_, work_, kWholeText, false, htmlCaller, flags, form);
  output_ += work_;

  // With a push count of 3, passes 3, 6 and 9 send. The countdown moves only while pushing is
  // allowed, because that test comes first.
  if (request_.Actions().IsPushResultsAllowed() && countdown_ != 0 && --countdown_ == 0 &&
      !request_.IsHeadRequest()) {
    // The pieces are joined in page order: output already buffered, the text in front of this tag,
    // then what the loop has made. All three are dropped after sending, or the client would get
    // them twice.
    ZoData& buffer = request_.GetOutputBuffer();
    ZoText sent;
    sent.SetEqualTo(buffer.GetData(), buffer.GetUsableDataSize(), 0);
    sent.Append(it_.GetText()->GetData(), it_.GetPosition());
    sent += output_;
    request_.SendData(sent);
    output_.Clear();
    buffer.Clear();
    it_.DiscardScanned();
    countdown_ = pushCount_;
  }

  ActionState& actions = request_.Actions();
  // The exit flag is left set here, so an enclosing loop ends on it as well. Cutting the text
  // after the loop tag keeps the rest of the page from being evaluated.
  if (actions.GetExitFlag() || (endOnErrors_ && request_.GetErrorCount() > errorCount_)) {
    it_.TruncateAfterCurrentTag();
    return Step::kEnd;
  }
  // A break is used up by the innermost loop, so the enclosing one goes on.
  if (actions.GetBreakFlag()) {
    actions.SetBreakFlag(false);
    return Step::kEnd;
  }
  // The continue tag has already cut off the rest of the body, so all that is left is to clear its
  // flag for the next pass.
  if (actions.GetContinueFlag()) actions.SetContinueFlag(false);
  if (timeLimit_.Stop()) return Step::kTimedOut;
  return Step::kGoOn;
}

// ---- conditionals ---------------------------------------------------------------

QUORVEL_TAG_EVALUATE(IfOrIfEqualOrIfEmptyTag) {
  if (valuesOnly) return false;
  ZoText first, second;
  if (!EvaluateCondition(request, *it, *out, first, second, *htmlContext, sqlState[0] != 0))
    return false;
  *htmlContext = false;
  sqlState[0] = 0;
  const ActionState& actions = request->Actions();
  // A break, continue or exit inside the chosen branch cut only the branch's own text. Cutting
  // here as well passes it one level outwards, and nested conditionals repeat this up to the loop
  // body.
  if (actions.GetExitFlag() || actions.GetBreakFlag() || actions.GetContinueFlag())
    it->TruncateAfterCurrentTag();
  return true;
}

// ---- loops ----------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(ForLoopTag) {
  if (valuesOnly) return false;
  ZoText body;
  if (!it->GetBlockContent(body)) return false;
  ZoText start, stop, step, push;
  // With no attributes the range is 1 to 0 by 1, which MakeRange refuses, so the body does not
  // run.
  if (ReadAttribute(it, "START", 0, start)) Substitute(request, start); else start = "1";
  if (ReadAttribute(it, "STOP", 0, stop)) Substitute(request, stop); else stop = "0";
  if (ReadAttribute(it, "STEP", 0, step)) Substitute(request, step); else step = "1";
  if (ReadAttribute(it, "PUSH", 0, push)) Substitute(request, push);
  LoopRun::Range range;
  // A range that cannot reach its stop is no error: the tag succeeds without a pass and without
  // pushing a frame.
  if (!LoopRun::MakeRange(ReadInt32(start), ReadInt32(stop), ReadInt32(step), range)) {
    *htmlContext = false;
    return true;
  }
  LoopRun run(*request, *it, nullptr);
  run.PrePass(body);
  run.SetPushCount(ReadUnsigned(push));
  // The counter runs in 64 bits so that a stop near the 32-bit limits ends.
  for (int64_t counter = range.from; range.Holds(counter); counter += range.by) {
    run.SetCounter(static_cast<int32_t>(counter));
    const LoopRun::Step next = run.Pass(body, flags->renderAsText);
    // A timeout gives up the output gathered so far; an ordinary end keeps it.
    if (next == LoopRun::Step::kTimedOut) return false;
    if (next == LoopRun::Step::kEnd) break;
  }
  *out = run.Output();
  *htmlContext = false;
  return true;
}

QUORVEL_TAG_EVALUATE(WhileLoopTag) {
  if (valuesOnly) return false;
  ZoText body;
  if (!it->GetBlockContent(body)) return false;
  LoopRun run(*request, *it, nullptr);
  run.PrePass(body);
  ZoText push, expression;
  if (ReadAttribute(it, "PUSH", 2, push)) Substitute(request, push);
  // EXPR is read without substitution, since its tags have to be evaluated anew in each round.
  ReadAttribute(it, "EXPR", 1, expression);
  run.SetPushCount(ReadUnsigned(push));
  FCalc calc = MakeCalc(request);
  ZoText condition;
  for (;;) {
    // Raised before the condition is built, so the condition sees the same counter as the body of
    // its round.
    run.SetCounter(run.GetCounter() + 1);
    // Preparing, substituting and evaluating all change the text, so the unchanged expression is
    // copied each time.
    condition = expression;
    FCalc::PrepareExpression(condition);
    Substitute(request, condition);
    if (IsEmpty(condition)) break;
    // Evaluate leaves its result in condition. A nonzero return ends the loop just as a result of
    // 0 does, and the output so far is kept.
    if (calc.Evaluate(condition) != 0 || condition == "0") break;
    const LoopRun::Step next = run.Pass(body, flags->renderAsText);
    if (next == LoopRun::Step::kTimedOut) return false;
    if (next == LoopRun::Step::kEnd) break;
  }
  *out = run.Output();
  *htmlContext = false;
  return true;
}

// ---- switch ---------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(SwitchTag) {
  if (valuesOnly) return false;
  ZoText expression;
  ReadAttribute(it, "EXPR", 1, expression);
  Substitute(request, expression);
  ZoText body;
  if (!it->GetBlockContent(body) || IsEmpty(body)) return false;
  FCalc calc = MakeCalc(request);
  // The cases of a parsed page are walked from the body's form, kept with
  // the tag's opener.
  const ParsedText* page = InPlaceScanScope::Active() ? nullptr : it->GetParsedForm();
  const ParsedText* cases =
      page != nullptr ? page->BlockForm(*it->GetParsedOpener(), body.GetData(), body.GetUsableDataSize())
                      : nullptr;
  CTagIterator walk(&body, cases);
  // Cases inside a comment are passed over. The depth follows nested comments, and a closing tag
  // without an opening one is ignored.
  int commentDepth = 0;
  while (walk.NextTag()) {
    if (TagIs(&walk, kComment)) {
      ++commentDepth;
      continue;
    }
    if (TagIs(&walk, kCommentClose)) {
      if (commentDepth > 0) --commentDepth;
      continue;
    }
    if (commentDepth > 0) continue;
    // Outside comments only case tags may stand directly in the body; another tag makes the whole
    // switch fail.
    if (!TagIs(&walk, kCase)) return false;
    ZoText value;
    ReadAttribute(&walk, "VALUE", 1, value);
    // A case's body is skipped unread unless its value matches.
    size_t bodyStart = 0;
    size_t bodyLength = 0;
    if (!walk.FindBlockContent(&bodyStart, &bodyLength)) return false;
    const ParsedOpener* opener = walk.GetParsedOpener();
    // The opener is fetched first, while the walk still stands on this case. The jump has to clear
    // the case's body, because a tag met inside it would fail the kCase test above.
    walk.Seek(walk.GetPosition() + walk.GetTagLength());
    value.StripQuotes();
    {
      // The block limits the offered form to the value's substitution, so it is withdrawn before
      // the case body runs.
      ParsedFormOffer offer(cases, opener);
      SubstituteRendered(request, value);
    }
    // The first match wins, and the values and bodies of later cases are not evaluated.
    if (calc.Compare(expression, value) == 0) {
      ZoText caseBody;
      caseBody.SetEqualTo(body.GetData() + bodyStart, bodyLength, 0);
      SubstitutionFlags rendered;
      rendered.renderAsText = true;
      SubstituteMetaTags(request, caseBody, kWholeText, false, false, rendered,
                         opener != nullptr ? cases->BlockForm(*opener, caseBody.GetData(),
                                                              caseBody.GetUsableDataSize())
                                           : nullptr);
      *out = caseBody;
      return true;
    }
  }
  return true;
}

// ---- exits ----------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(BreakTag) {
  if (valuesOnly) return false;
  // Outside a loop the tag does nothing. A flag set there would stay behind and end the next loop
  // after its first pass.
  if (request->Actions().IsInLoop()) {
    it->TruncateAfterCurrentTag();
    request->Actions().SetBreakFlag(true);
  }
  return true;
}

QUORVEL_TAG_EVALUATE(ContinueTag) {
  if (valuesOnly) return false;
  if (request->Actions().IsInLoop()) {
    it->TruncateAfterCurrentTag();
    request->Actions().SetContinueFlag(true);
  }
  return true;
}

// Works inside and outside loops.
QUORVEL_TAG_EVALUATE(ExitTag) {
  if (valuesOnly) return false;
  it->TruncateAfterCurrentTag();
  request->Actions().SetExitFlag(true);
  return true;
}

QUORVEL_TAG_EVALUATE(StopTag) {
  if (valuesOnly) return false;
  ActionState& actions = request->Actions();
  // The text is cut and the break flag raised only within a loop; the exit and stop flags are set
  // in both cases.
  if (actions.IsInLoop()) {
    it->TruncateAfterCurrentTag();
    actions.SetBreakFlag(true);
  }
  actions.SetExitFlag(true);
  actions.SetStopFlag(true);
  return true;
}

// ---- files, comments, literals ----------------------------------------------------

QUORVEL_TAG_EVALUATE(IncludeTag) {
  if (valuesOnly) return false;
  ZoText name, literal;
  ReadAttribute(it, "FILE", 1, name);
  Substitute(request, name);
  if (!IsEmpty(name)) {
    // Holds the parsed form alive until the substitution below is done with it.
    std::shared_ptr<const ParsedText> form;
    // A file that cannot be read leaves empty output but a successful tag, and it is logged only
    // when debugging is on.
    if (ReadIncludeFile(*request, name, *out, &form) != 0) {
      out->Clear();
      if (request->GetDebugLevel() > 0)
        request->WriteDebugLogF("[Warning] @INCLUDE: File Not Found: %s", name.GetTextEx());
    } else {
      if (ReadAttribute(it, "LITERAL", 0, literal)) Substitute(request, literal);
      if (literal != "true") {
        SubstitutionFlags inner;
        inner.renderAsText = true;
        inner.sql = sqlState[0] != 0;
        SubstituteMetaTags(request, *out, kWholeText, false, *htmlContext, inner, form.get());
      }
    }
  }
  *htmlContext = false;
  // Both contexts were handed to the inner substitution; they are cleared for an empty name or an
  // unread file too.
  sqlState[0] = 0;
  return true;
}

// Reads the block and drops it. Unlike most tags here it also runs in values-only mode, and it
// fails only when the block cannot be read.
QUORVEL_TAG_EVALUATE(CommentTag) {
  ZoText body;
  return it->GetBlockContent(body);
}

QUORVEL_TAG_EVALUATE(CommentShortcutTag) { return true; }

QUORVEL_TAG_EVALUATE(ExcludeTag) {
  if (valuesOnly) return false;
  ZoText body;
  if (!it->GetBlockContent(body)) return false;
  // The body runs for its effects, such as variables it sets; the result stays in the local text
  // and out is not written.
  SubstituteMetaTags(request, body, kWholeText, false, *htmlContext, true, sqlState[0] != 0);
  *htmlContext = false;
  return true;
}

QUORVEL_TAG_EVALUATE(LiteralTag) {
  if (valuesOnly) {
    // Puts the tag's own text back so that it survives until the real pass. If its value came out
    // now, tags written in it would be evaluated by the later substitution.
    it->GetTagText(*out);
    return true;
  }
  ReadAttribute(it, "VALUE", 1, *out);
  return true;
}

QUORVEL_TAG_EVALUATE(TrueTag) {
  if (valuesOnly) return false;
  *out = "1";
  return true;
}

QUORVEL_TAG_EVALUATE(FalseTag) {
  if (valuesOnly) return false;
  *out = "0";
  return true;
}

QUORVEL_TAG_EVALUATE(SleepTag) {
  if (valuesOnly) return false;
  ZoText value;
  ReadAttribute(it, "VALUE", 1, value);
  Substitute(request, value);
  if (IsEmpty(value)) {
    request->AddError(kErrTagArguments, "Value is not defined");
    return false;
  }
  const unsigned long ms = ReadUnsigned(value);
  // A pause of 0 or one above the limit is skipped at once and still counts as success.
  if (ms == 0 || ms > kLongestSleep) return true;
  // Waits in naps so that a stop of the worker, the request's time limit or
  // the server's mark of a timed-out request ends the pause early.
  TimeLimit limit(*request);
  const unsigned begin = GetTickCountEx();
  for (;;) {
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10 gives
    // 16.
    const unsigned elapsed = GetTickCountEx() - begin;
    if (elapsed >= ms || request->IsStopRequested() || request->GetTimeoutState() != kTimeoutRunning) break;
    unsigned nap = static_cast<unsigned>(ms - elapsed);
    if (nap > kNap) nap = kNap;
    // The nap is cut to the time the request has left, so the pause does not run past the limit by
    // a whole nap.
    const uint32_t left = limit.Left();
    if (left == 0) break;
    if (nap > left) nap = left;
    MilliSleep(nap);
  }
  // Only the time limit makes the tag fail; a pause ended early by a stop request still returns
  // true.
  if (limit.Stop()) return false;
  return true;
}

// Registers each tag class of this file under its name as a text, together with the factory that
// makes it.
void RegisterControlFlowTags(TagRegistry& registry) {
  registry.RegisterClass("IfOrIfEqualOrIfEmptyTag", &MakeTag<IfOrIfEqualOrIfEmptyTag>);
  registry.RegisterClass("ForLoopTag", &MakeTag<ForLoopTag>);
  registry.RegisterClass("WhileLoopTag", &MakeTag<WhileLoopTag>);
  registry.RegisterClass("SwitchTag", &MakeTag<SwitchTag>);
  registry.RegisterClass("BreakTag", &MakeTag<BreakTag>);
  registry.RegisterClass("ContinueTag", &MakeTag<ContinueTag>);
  registry.RegisterClass("ExitTag", &MakeTag<ExitTag>);
  registry.RegisterClass("StopTag", &MakeTag<StopTag>);
  registry.RegisterClass("IncludeTag", &MakeTag<IncludeTag>);
  registry.RegisterClass("CommentTag", &MakeTag<CommentTag>);
  registry.RegisterClass("CommentShortcutTag", &MakeTag<CommentShortcutTag>);
  registry.RegisterClass("ExcludeTag", &MakeTag<ExcludeTag>);
  registry.RegisterClass("LiteralTag", &MakeTag<LiteralTag>);
  registry.RegisterClass("TrueTag", &MakeTag<TrueTag>);
  registry.RegisterClass("FalseTag", &MakeTag<FalseTag>);
  registry.RegisterClass("SleepTag", &MakeTag<SleepTag>);
}

}  // namespace quorvel::zml::tags
