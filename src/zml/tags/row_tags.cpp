/*
 * Evaluates the tags that loop over rows and columns and the tags that read cells, positions and
 * counts. Loops and readers meet in the request's stack of loop frames: RowsTag hands its array to
 * a LoopRun, ColsTag moves currentColumn in the top frame, and the cell and position tags look at
 * that stack while a loop body is being substituted. Outside a row loop, cells come from row 1 of
 * the current result set. An evaluator leaves its text in out and returns false when it has no
 * result to give, which for several of them includes a call with valuesOnly set.
 */
#include "zml/tags/row_tags.h"

#include <cstdlib>
#include <string>

#include "request/request.h"
#include "request/row_loop_frame.h"
#include "variable/held_variable.h"
#include "variable/row_source.h"
#include "variable/variable_store_service.h"
#include "zaf/action.h"
#include "zaf/action_run.h"
#include "zaf/execution_stack.h"
#include "zaf/type_code.h"
#include "zml/substitute.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"
#include "zml/tags/control_flow_tags.h"

namespace quorvel::zml::tags {

namespace {

using variable::HeldVariable;
using variable::RowSource;

// A named attribute substituted, or the default when it is absent.
void ReadSubstitutedOr(Request* request, CTagIterator* it, const char* name, ZoText& out,
                       const char* fallback) {
  if (ReadAttribute(it, name, 0, out)) {
    Substitute(request, out);
  } else {
    // The fallback is taken literally, without substitution. It applies only when ReadAttribute
    // fails, so a text that substitutes to nothing does not bring it back.
    out = fallback;
  }
}

// Narrows by a plain cast: a number outside the 32-bit range is not clamped to its ends.
int32_t ReadInt32(const ZoText& text) { return static_cast<int32_t>(ReadInteger(text)); }

// The frame of the innermost running loop; null when none runs.
const RowsLoopFrame* TopFrame(Request* request) {
  const auto& stack = request->Actions().GetRowLoopStack();
  // The pointer leads into the vector itself, so it must not be kept across anything that pushes
  // or pops a loop frame.
  return stack.empty() ? nullptr : &stack.back();
}

// The frame of the innermost running loop that walks rows; null when none.
const RowsLoopFrame* InnermostRowFrame(Request* request) {
  const auto& stack = request->Actions().GetRowLoopStack();
  // Walks from the top of the stack down and skips frames without rows. A cell tag in a plain loop
  // nested in a row loop therefore still reads the outer loop's row, while TopFrame would give the
  // plain loop's frame.
  for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame) {
    if (frame->rows != nullptr) return &*frame;
  }
  return nullptr;
}

const zaf::Action::Specification* CurrentAction(Request* request) {
  zaf::ActionRun* run = zaf::ActionRun::Of(request);
  return run != nullptr ? run->GetActionStack().CurrentAction() : nullptr;
}

const zaf::Action::Generator* CurrentGenerator(Request* request) {
  zaf::ActionRun* run = zaf::ActionRun::Of(request);
  return run != nullptr ? run->GetCurrentGenerator() : nullptr;
}

bool IsSearchOrDirect(const zaf::Action::Specification* action) {
  // Accepting null here lets MaxRowsTag pass on the current action unchecked.
  if (action == nullptr) return false;
  const zaf::TypeCode type = action->GetTypeCode();
  return type == zaf::kTypeSearch || type == zaf::kTypeCustom;
}

// One cell of the current row: of the innermost row loop, else row 1 of the
// current result set; formatted by FORMAT with the label.
bool LookUpCell(Request* request, CTagIterator* it, size_t column, const char* label, ZoText* out) {
  if (const RowsLoopFrame* frame = InnermostRowFrame(request)) {
    // A column outside the rows gives an empty cell, unformatted.
    if (column < 1 || column > frame->rows->GetColumnCount()) return true;
    // The loop counter serves directly as the row number, so a loop with START 3 reads row 3 on
    // its first pass.
    frame->rows->GetCellText(frame->counter, column, *out);
  } else if (CurrentGenerator(request) != nullptr) {
    if (!Tag::GetResultCell(request, *out, 1, column)) return false;
  }
  // Also reached when there is neither a row loop nor a generator; out is then formatted as the
  // caller passed it in.
  ApplyFormatAttribute(request, it, *out, label);
  return true;
}

// The position of a column part among the current search's columns (or
// else the data source's); 0 when it is not there.
int FindColumnPosition(Request* request, const zaf::Action::Specification* action,
                       const std::string* qualifier, const std::string* table,
                       const std::string& column, const std::string& name) {
  // A null pointer tells the lookups that the part was not given at all, which is different from a
  // part that is empty.
  const char* q = qualifier != nullptr ? qualifier->c_str() : nullptr;
  const char* t = table != nullptr ? table->c_str() : nullptr;
  if (action->GetTypeCode() == zaf::kTypeSearch) {
    if (const zaf::Action::Generator* generator = CurrentGenerator(request)) {
      const int position = generator->FindColumnIndex(q, t, column.c_str(), name.c_str());
      // Only a negative index falls through to the data source. A 0 from the generator is returned
      // as it is, and callers take it as not found.
      if (position >= 0) return position;
    }
  }
  data_source::DataSource* source = request->Actions().GetCurrentDataSource();
  RequestDataSources* sources = request->GetDataSources();
  if (source == nullptr || sources == nullptr) return 0;
  return sources->FindColumn(*source, q, t, column.c_str());
}

// The column that a name of the form [qualifier.][table.]column stands for.
int FindNamedColumn(Request* request, const zaf::Action::Specification* action, ZoText name) {
  // The name is a by-value parameter, so lowering its case leaves the caller's text alone.
  name.LowerCase();
  const std::string whole(name.GetTextEx(), name.GetUsableDataSize());
  const size_t lastDot = whole.rfind('.');
  const std::string column = lastDot == std::string::npos ? whole : whole.substr(lastDot + 1);
  std::string qualifier;
  std::string table;
  bool hasQualifier = false;
  bool hasTable = false;
  if (lastDot != std::string::npos) {
    const size_t firstDot = whole.find('.');
    hasTable = true;
    // Two different dots mean a qualifier is present. The first dot ends it and the last one
    // starts the column, so "a.b.c.d" gives qualifier "a", table "b.c" and column "d"; with a
    // single dot, "t.c" gives table "t" and column "c".
    if (firstDot != lastDot) {
      hasQualifier = true;
      qualifier = whole.substr(0, firstDot);
      table = whole.substr(firstDot + 1, lastDot - firstDot - 1);
    } else {
      table = whole.substr(0, lastDot);
    }
  }

  // The SQL-99 search names its tables in its own way; its column cache
  // gives the text that stands for a table.
  std::string key;
  // A column may be wrapped in a function call, which leaves the call's opening text in the first
  // part. For "max(s.t.c)" the qualifier is "max(s" and the key becomes "s". Without a qualifier
  // the key stays empty, and the cache is asked for that empty key.
  if (hasQualifier) {
    const size_t bracket = qualifier.rfind('(');
    key = bracket == std::string::npos ? qualifier : qualifier.substr(bracket + 1);
  }
  const ColumnCache& cache = request->Actions().GetColumnCache();
  if (cache.HasKey(key)) {
    std::string prefix;
    std::string rest = table;
    // The same wrapping can sit in the table part when there is no qualifier. "count(distinct t"
    // splits after the blank into prefix "count(distinct " and rest "t"; "max(t" has no blank and
    // splits after the bracket into "max(" and "t".
    const size_t bracket = rest.rfind('(');
    if (bracket != std::string::npos) {
      size_t blank = rest.find(' ', bracket);
      if (blank == std::string::npos) blank = bracket;
      prefix = rest.substr(0, blank + 1);
      rest = rest.substr(blank + 1);
    }
    if (hasQualifier) {
      const size_t open = qualifier.find('(');
      if (open != std::string::npos) prefix = qualifier.substr(0, open + 1) + prefix;
    }
    // The replacement stands for qualifier and table together, so the lookup gets a null
    // qualifier. The call text cut off above is put back in front: "max(s.t.c)" with a replacement
    // R is looked up as table "max(R" and column "c)".
    if (const std::string* replacement = cache.Find(key, rest)) {
      const std::string replaced = prefix + *replacement;
      const int position = FindColumnPosition(request, action, nullptr, &replaced, column, whole);
      if (position != 0) return position;
    }
  }
  // Reached when the cache has no replacement or the replaced name was not found; the parts are
  // then tried as they were written.
  return FindColumnPosition(request, action, hasQualifier ? &qualifier : nullptr,
                            hasTable ? &table : nullptr, column, whole);
}

// @NUMROWS and @NUMCOLS: a count of the named array, else of the current
// result set, else of the innermost loop's rows.
bool WriteCount(Request* request, CTagIterator* it, ZoText* out, bool rows) {
  const auto count = [rows](const RowSource& source) {
    return rows ? source.GetRowCount() : source.GetColumnCount();
  };
  VariableStoreService* service = request->GetVariableService();
  ZoText name;
  // Naming an array settles the source. If it cannot be found or has no rows to offer, the result
  // is empty text and not a count from the result set or the loop.
  if (ReadAttribute(it, "ARRAY", 0, name)) {
    Substitute(request, name);
    if (service == nullptr) return true;
    HeldVariable found(service->FindVariable(name, ZoText(), request));
    if (found && found->GetRowSource() != nullptr) {
      out->Format("%zu", count(*found->GetRowSource()));
    }
    return true;
  }
  if (service != nullptr) {
    const ZoText resultSet(request->Actions().GetResultSetName());
    HeldVariable found(service->FindVariable(resultSet, ZoText(), request));
    if (found && found->GetRowSource() != nullptr) {
      out->Format("%zu", count(*found->GetRowSource()));
      return true;
    }
  }
  const RowsLoopFrame* frame = TopFrame(request);
  // Looks at the top frame only. Inside a plain loop that is nested in a row loop this writes 0,
  // since the outer rows are not searched for.
  out->Format("%zu", frame != nullptr && frame->rows != nullptr ? count(*frame->rows) : size_t{0});
  return true;
}

// The leading digits of a text as an unsigned number; 0 without any.
unsigned long LeadingUnsigned(const ZoText& text) {
  const char* p = text.GetTextEx();
  // strtoul would skip leading blanks and accept a sign, turning "-5" into a huge number. Testing
  // the first character makes "-5" and " 25" give 0, while "25 rows" gives 25.
  if (*p < '0' || *p > '9') return 0;
  return std::strtoul(p, nullptr, 10);
}

// The attributes are handed on as written, without substitution here, and the %d in the default
// labels is still unfilled at that point. Missing SEARCH, POST and IMAGE attributes are passed on
// as empty texts.
bool WriteNavigation(Request* request, CTagIterator* it, ZoText* out, bool forward) {
  ZoText label, argument, search, post, image;
  if (!ReadAttribute(it, "FORMAT", 0, label)) {
    label = forward ? "Next %d Matches" : "Previous %d Matches";
  }
  if (!ReadAttribute(it, "NAME", 1, argument)) argument = "start";
  ReadAttribute(it, "SEARCH", 2, search);
  ReadAttribute(it, "POST", 3, post);
  ReadAttribute(it, "IMAGE", 4, image);
  request->WriteNavigationForm(*out, label, argument, search, post, image, forward);
  return true;
}

}  // namespace

// ---- loops ------------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(RowsTag) {
  if (valuesOnly) return false;
  ZoText body;
  if (!it->GetBlockContent(body)) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope, push;
  if (ReadAttribute(it, "ARRAY", 0, name)) {
    Substitute(request, name);
  } else {
    name = request->Actions().GetResultSetName();
  }
  ReadSubstituted(request, it, "SCOPE", 0, scope);
  ReadSubstituted(request, it, "PUSH", 0, push);
  // Saved before the flag is cleared, because each pass over the body needs the caller's context
  // and not the one reported for the finished loop.
  const bool htmlCaller = *htmlContext;
  *htmlContext = false;
  if (IsEmpty(name)) return true;
  HeldVariable found(service->FindVariable(name, scope, request));
  if (!found || found->GetRowSource() == nullptr) return true;
  // The reference has to be taken before release() empties the holder. It stays usable through the
  // loop because the frame then holds the variable.
  const RowSource& rows = *found->GetRowSource();
  // The frame gives the variable back when the loop ends.
  LoopRun run(*request, *it, found.release());
  run.SetEndOnErrors(false);

  ZoText start, step, stop;
  ReadSubstitutedOr(request, it, "START", start, "1");
  ReadSubstitutedOr(request, it, "STEP", step, "1");
  // An empty STOP means the last row, just like a missing one. The test comes before substitution,
  // so a STOP that only becomes empty through substitution is read as a number instead.
  if (!ReadAttribute(it, "STOP", 0, stop) || IsEmpty(stop)) {
    stop.Format("%zu", rows.GetRowCount());
  } else {
    Substitute(request, stop);
  }
  LoopRun::Range range;
  // A range that MakeRange refuses is no error: the tag succeeds with empty output.
  if (!LoopRun::MakeRange(ReadInt32(start), ReadInt32(stop), ReadInt32(step), range)) return true;
  run.PrePass(body);
  run.SetPushCount(ReadUnsigned(push));
  // The 64-bit counter lets a step be added near the 32-bit limit without overflow. With 6 rows,
  // START 2, STOP 9 and STEP 3, the passes run for 2 and 5, and 8 ends the loop. The row bound
  // lets 0 through.
  for (int64_t counter = range.from; range.Holds(counter); counter += range.by) {
    // The rows bound the counter whatever STOP says.
    if (counter < 0 || static_cast<uint64_t>(counter) > rows.GetRowCount()) break;
    run.SetCounter(static_cast<int32_t>(counter));
    const LoopRun::Step next = run.Pass(body, flags->renderAsText, htmlCaller);
    // A timeout drops everything gathered so far, whereas kEnd leaves the loop normally and the
    // run's output is still delivered.
    if (next == LoopRun::Step::kTimedOut) return false;
    if (next == LoopRun::Step::kEnd) break;
  }
  *out = run.Output();
  return true;
}

QUORVEL_TAG_EVALUATE(ColsTag) {
  if (valuesOnly) return false;
  std::vector<RowsLoopFrame>& stack = request->Actions().GetRowLoopStack();
  // The top frame itself must have rows; a row loop further down the stack is not enough.
  if (stack.empty() || stack.back().rows == nullptr) {
    request->AddError(kErrNoRowsLoop, nullptr);
    return false;
  }
  ZoText body;
  if (!it->GetBlockContent(body)) return false;
  // An index is kept and not a reference, because loops in the body may push frames and make the
  // vector move its elements.
  const size_t frameIndex = stack.size() - 1;
  // Remembered so that an enclosing loop is still marked as running afterwards. From here to the
  // restore below there must be no early return.
  const bool wasInLoop = request->Actions().IsInLoop();
  request->Actions().SetInLoop(true);
  ZoText start, step, stop;
  ReadSubstitutedOr(request, it, "START", start, "1");
  ReadSubstitutedOr(request, it, "STEP", step, "1");
  if (!ReadAttribute(it, "STOP", 0, stop) || IsEmpty(stop)) {
    stop.Format("%zu", stack[frameIndex].rows->GetColumnCount());
  } else {
    Substitute(request, stop);
  }
  // Held in 64 bits so that adding the step to the column cannot overflow.
  const int64_t last = ReadInt32(stop);
  const int64_t by = ReadInt32(step);
  const bool htmlCaller = *htmlContext;
  TimeLimit limit(*request);
  ZoText work;
  ZoText output;
  bool timedOut = false;
  int64_t column = ReadInt32(start);
  // Fetches the stack anew on each call, for the same reason that only the index is kept.
  const auto setColumn = [&] {
    request->Actions().GetRowLoopStack()[frameIndex].currentColumn =
        static_cast<size_t>(static_cast<int32_t>(column));
  };
  // The column has to be in the frame before the first pass, since the body may ask for it. STOP
  // is not capped at the column count here; LookUpCell leaves cells beyond the last column empty.
  setColumn();
  // A step below 1 would never reach the stop.
  while (by > 0 && last >= column) {
    // Substitution rewrites its text in place, so each pass works on a fresh copy of the body.
    work = body;
    SubstituteMetaTags(request, work, kWholeText, false, htmlCaller, flags->renderAsText, false);
    // Appended before the flags are looked at, so what a pass produced ahead of an exit or break
    // is kept.
    output += work;
    ActionState& actions = request->Actions();
    // The exit flag stays set for the code further out, while a break is cleared because it ends
    // this loop only.
    if (actions.GetExitFlag()) {
      it->TruncateAfterCurrentTag();
      break;
    }
    if (actions.GetBreakFlag()) {
      actions.SetBreakFlag(false);
      break;
    }
    // Cleared so that it does not carry over into the next pass.
    if (actions.GetContinueFlag()) actions.SetContinueFlag(false);
    if (limit.Stop()) {
      timedOut = true;
      break;
    }
    column += by;
    setColumn();
  }
  request->Actions().SetInLoop(wasInLoop);
  // Tested after the loop mark is restored, so a timeout leaves that state as it was found. The
  // gathered output is dropped.
  if (timedOut) return false;
  *out = output;
  *htmlContext = false;
  return true;
}

// ---- cells --------------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(ColTag) {
  if (valuesOnly) return false;
  ZoText number;
  // The default is itself a tag. The substitution that follows turns it into the current column's
  // number.
  if (!ReadAttribute(it, "NUM", 1, number)) number = "<@CURCOL>";
  Substitute(request, number);
  return LookUpCell(request, it, ReadUnsigned(number), "COL", out);
}

QUORVEL_TAG_EVALUATE(ColumnTag) {
  if (valuesOnly) return false;
  ZoText name;
  if (ReadAttribute(it, "NAME", 1, name)) Substitute(request, name);
  const zaf::Action::Specification* action = CurrentAction(request);
  // Without a current action the tag fails, but an action of another type succeeds with empty
  // text.
  if (action == nullptr) return false;
  if (!IsSearchOrDirect(action)) return true;
  // A name that is not found gives column 0, which LookUpCell turns into an empty cell inside a
  // row loop.
  const size_t column = IsEmpty(name) ? request->Actions().GetCurrentColumn()
                                      : static_cast<size_t>(FindNamedColumn(request, action, name));
  return LookUpCell(request, it, column, "COLUMN", out);
}

// ---- positions and counts -------------------------------------------------------------

QUORVEL_TAG_EVALUATE(CurRowTag) {
  if (valuesOnly) return false;
  // Takes the counter of whatever loop is innermost, whether it walks rows or not.
  const RowsLoopFrame* frame = TopFrame(request);
  out->Format("%d", frame != nullptr ? static_cast<int32_t>(frame->counter) : 0);
  return true;
}

QUORVEL_TAG_EVALUATE(CurColTag) {
  if (valuesOnly) return false;
  out->Format("%d", static_cast<int32_t>(request->Actions().GetCurrentColumn()));
  return true;
}

QUORVEL_TAG_EVALUATE(AbsRowTag) {
  if (valuesOnly) return false;
  const RowsLoopFrame* frame = TopFrame(request);
  if (frame == nullptr) {
    *out = "0";
    return true;
  }
  int64_t row = static_cast<int32_t>(frame->counter);
  ZoText start;
  request->Actions().GetStartRow(start);
  Substitute(request, start);
  // The start row counts from 1, hence the minus 1: start row 21 and loop row 3 give 23. With no
  // start row the loop's own counter is the answer.
  if (!IsEmpty(start)) row += static_cast<int64_t>(ReadUnsigned(start)) - 1;
  out->Format("%lld", static_cast<long long>(row));
  return true;
}

QUORVEL_TAG_EVALUATE(NumRowsTag) {
  if (valuesOnly) return false;
  return WriteCount(request, it, out, true);
}

QUORVEL_TAG_EVALUATE(NumColsTag) {
  if (valuesOnly) return false;
  return WriteCount(request, it, out, false);
}

QUORVEL_TAG_EVALUATE(StartRowTag) {
  if (valuesOnly) return false;
  ZoText start;
  request->Actions().GetStartRow(start);
  Substitute(request, start);
  unsigned long row = ReadUnsigned(start);
  // Rows count from 1, so a start that reads as 0 is reported as row 1.
  if (row == 0) row = 1;
  out->Format("%lu", row);
  return true;
}

QUORVEL_TAG_EVALUATE(MaxRowsTag) {
  if (valuesOnly) return false;
  ZoText text;
  const zaf::Action::Specification* action = CurrentAction(request);
  // For other actions, or none, the text stays empty and the result is 0.
  if (IsSearchOrDirect(action)) action->GetMaxRows(text);
  Substitute(request, text);
  out->Format("%lu", LeadingUnsigned(text));
  return true;
}

QUORVEL_TAG_EVALUATE(TotalRowsTag) {
  data_source::DataSource* source = request->Actions().GetCurrentDataSource();
  RequestDataSources* sources = request->GetDataSources();
  // Writes -1 when there is no data source to ask, which keeps that case apart from a total of 0.
  out->Format("%d", source != nullptr && sources != nullptr ? sources->GetTotalRowCount(*source) : -1);
  return true;
}

// ---- the output so far ------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(CurrentResultsTag) {
  // Takes the request's buffer as it stands now. Text that a running column loop has gathered is
  // not in it yet, because ColsTag delivers its output only at the end.
  const ZoData& output = request->GetOutputBuffer();
  out->SetEqualTo(output.GetData(), output.GetUsableDataSize(), 0);
  return true;
}

QUORVEL_TAG_EVALUATE(PurgeResultsTag) {
  // For the same reason, the text gathered by a column loop around this tag survives the purge.
  request->GetOutputBuffer().Clear();
  return true;
}

// ---- paging buttons ----------------------------------------------------------------------

QUORVEL_TAG_EVALUATE(NextTag) {
  if (valuesOnly) return false;
  return WriteNavigation(request, it, out, true);
}

QUORVEL_TAG_EVALUATE(PrevTag) {
  if (valuesOnly) return false;
  return WriteNavigation(request, it, out, false);
}

// Pairs each class name, as text, with the factory for that class. The compiler cannot check the
// text against the type, so a new or renamed class needs care here.
void RegisterRowTags(TagRegistry& registry) {
  registry.RegisterClass("RowsTag", &MakeTag<RowsTag>);
  registry.RegisterClass("ColsTag", &MakeTag<ColsTag>);
  registry.RegisterClass("ColTag", &MakeTag<ColTag>);
  registry.RegisterClass("ColumnTag", &MakeTag<ColumnTag>);
  registry.RegisterClass("CurRowTag", &MakeTag<CurRowTag>);
  registry.RegisterClass("CurColTag", &MakeTag<CurColTag>);
  registry.RegisterClass("AbsRowTag", &MakeTag<AbsRowTag>);
  registry.RegisterClass("NumRowsTag", &MakeTag<NumRowsTag>);
  registry.RegisterClass("NumColsTag", &MakeTag<NumColsTag>);
  registry.RegisterClass("StartRowTag", &MakeTag<StartRowTag>);
  registry.RegisterClass("MaxRowsTag", &MakeTag<MaxRowsTag>);
  registry.RegisterClass("TotalRowsTag", &MakeTag<TotalRowsTag>);
  registry.RegisterClass("CurrentResultsTag", &MakeTag<CurrentResultsTag>);
  registry.RegisterClass("PurgeResultsTag", &MakeTag<PurgeResultsTag>);
  registry.RegisterClass("NextTag", &MakeTag<NextTag>);
  registry.RegisterClass("PrevTag", &MakeTag<PrevTag>);
}

}  // namespace quorvel::zml::tags
