// Debug output of a request: the debug level, the one write that every debug
// line goes through, and the sections the request writes itself.
#include <cctype>
#include <cstdarg>
#include <ctime>

#include "codec/encode_decode.h"
#include "codec/secret_mask.h"
#include "request/request.h"
#include "request/request_application.h"
#include "system/event_log.h"
#include "system/exceptions.h"
#include "system/thread.h"
#include "variable/array.h"
#include "variable/variable.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

using codec::kSecretMask;
// Shorter configuration passwords are not scrubbed from lines: replacing a
// letter or two everywhere would garble the log without hiding anything.
constexpr size_t kScrubMinimum = 4;

// Carries the growing text through the untyped data pointer of ForEachVariable;
// WriteVariablesSection keeps it on its stack for one walk.
struct SectionWalk {
  ZoText text;
};

// Callback of ForEachVariable; data must be the SectionWalk that WriteVariablesSection passed,
// since the cast checks nothing. A variable color holding red adds "color=red; ". A skipped
// variable returns true just as an added one does.
bool AppendVariable(variable::Variable* variable, void* data) {
  auto* walk = static_cast<SectionWalk*>(data);
  const ZoText& name = variable->Name();
  // Names that begin with an underscore stay out of the section. The size is tested first, so that
  // a first character is read only from a name that has one.
  if (name.GetSize() != 0 && name.GetTextEx()[0] == '_') return true;
  ZoText value;
  // The name alone decides: for a secret-looking one the value is not even fetched, and the mask
  // stands in its place.
  if (codec::LooksLikeSecretName(name)) {
    value = kSecretMask;
  } else {
    variable->GetDescription(value);
  }
  walk->text += name;
  walk->text += "=";
  walk->text += value;
  walk->text += "; ";
  return true;
}

}  // namespace

// debugMode_ has three states: 1 is on and -1 is off whatever the file says, while 0 leaves the
// choice to the current file, which means off when no action run exists.
bool Request::IsDebugOn() const {
  if (debugMode_ == 1) return true;
  return debugMode_ == 0 && actionRun_ != nullptr && actionRun_->IsCurrentFileDebugOn();
}

// Debug on counts as level 3 even when the application logs at 0, which opens the sections below
// that ask for level 1, 2 or 3.
int Request::GetDebugLevel() { return IsDebugOn() ? 3 : application_.GetLoggingLevel(); }

// With debug on the level is not compared at all, so this is true even for a level above the 3
// that GetDebugLevel reports.
bool Request::DebuggingApplies(int level) {
  return IsDebugOn() || application_.GetLoggingLevel() >= level;
}

// Both settings are reset before they are read, so a missing or unknown debugMode leaves 0 (the
// file decides) and a missing logToResults leaves the page output off.
void Request::ReadDebugSettings() {
  debugMode_ = 0;
  ZoText value;
  if (ReadSetting("debugMode", value)) {
    if (value == "ForceOn") {
      debugMode_ = 1;
    } else if (value == "ForceOff") {
      debugMode_ = -1;
    }
  }
  logToResults_ = false;
  if (ReadSetting("logToResults", value)) logToResults_ = value == "true";
}

// Masks a copy of the line, then offers it to the log and to the page, each under its own
// condition. The masking has to stay ahead of both writes, because both take the scrubbed copy. An
// empty line is dropped.
void Request::WriteDebugLog(const ZoText& line, int userReference, bool forced) {
  if (line.GetSize() == 0) return;
  // The configuration password never reaches the log or the page, whatever
  // a tag or an action wrote into the line.
  ZoText scrubbed(line);
  ZoText password;
  VariableStoreService* service = GetVariableService();
  // Read as the server itself: a request may not read the password.
  if (service != nullptr &&
      service->GetVariableText(nullptr, ZoText("configPasswd"), ZoText("system"), password) == 0 &&
      password.GetSize() >= kScrubMinimum) {
    scrubbed.ReplaceAll(password, ZoText(kSecretMask), true);
  }
  // Nor does a secret-looking assignment ("password=...", "api_key=...") that
  // a tag's text, a variable's value or a statement carries.
  codec::MaskSecretAssignments(scrubbed);
  // Forced opens the log at any logging level, but has no say over the page row below.
  if (application_.GetLoggingLevel() > 1 || forced) {
    // FormatLogLine appends to its buffer, so logLine_ must be empty beforehand; it is emptied
    // again afterwards so that FlushLogBuffer does not write the same line twice.
    logLine_.Clear();
    application_.FormatLogLine(*this, logLine_, scrubbed, userReference != 0);
    application_.WriteLog(logLine_, true);
    logLine_.Clear();
  }
  if (logToResults_ || IsDebugOn()) application_.FormatDebugRow(*this, scrubbed, debugRows_);
}

// The arguments must match the conversions in format. The result goes through WriteDebugLog
// unforced, and so gets its masking and level checks.
void Request::WriteDebugLogF(const char* format, ...) {
  ZoText line;
  va_list args;
  va_start(args, format);
  line.VArgFormat(format, args);
  va_end(args);
  WriteDebugLog(line, 1, false);
}

// The page row is independent of where the message goes next: it may be added even if nothing is
// logged. With toEventLog the system event log takes the place of the application's log, whatever
// the logging level.
void Request::LogMessage(const ZoText& text, int debugRow, bool toEventLog) {
  if (debugRow != 0 && (logToResults_ || IsDebugOn())) {
    application_.FormatDebugRow(*this, text, debugRows_);
  }
  if (toEventLog) {
    // The text is passed as an argument of "%s", so percent signs within it are not read as
    // conversions.
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "%s", text.GetTextEx());
    return;
  }
  if (application_.GetLoggingLevel() == 0) return;
  logLine_.Clear();
  application_.FormatLogLine(*this, logLine_, text, true);
  application_.WriteLog(logLine_, false);
  logLine_.Clear();
}

// Does nothing on an empty buffer, and empties it after the write, so calling it twice in a row
// writes once.
void Request::FlushLogBuffer() {
  if (logLine_.GetDataSize() == 0) return;
  application_.WriteLog(logLine_, true);
  logLine_.Clear();
}

// Replacing zero bytes at the current end appends, so the end is asked for anew before each piece.
// debugRows_ is kept, and a second call would append the same rows again.
void Request::AppendDebugTable() {
  static const char kOpen[] = "<table style=\"float:left;\">";
  static const char kClose[] = "</table>";
  // The subtraction leaves out the literal's terminating zero byte, which would otherwise land in
  // the page.
  output_.Replace(output_.GetDataSize(), 0, kOpen, sizeof kOpen - 1);
  output_.Replace(output_.GetDataSize(), 0, debugRows_.GetData(), debugRows_.GetDataSize());
  output_.Replace(output_.GetDataSize(), 0, kClose, sizeof kClose - 1);
}

void Request::NoteChangedVariable(const ZoText& scope, const ZoText& name, const ZoText& value) {
  // The qualified name reaches the free function; unqualified, the member of the same name would
  // hide it.
  quorvel::NoteChangedVariable(this, changedVariables_, scope, name, value);
}

// Writes the noted changes as one line of "key=value; " pieces and leaves the list as it is. An
// empty list writes nothing, not even the heading.
void Request::WriteChangedVariables() {
  if (changedVariables_.GetCount() == 0 || GetDebugLevel() < 1) return;
  ZoText line("[Changed Vars] ");
  for (const ChangedVariableList::Entry& changed : changedVariables_.Entries()) {
    line += changed.key;
    line += "=";
    line += codec::LooksLikeSecretName(changed.key) ? ZoText(kSecretMask) : changed.value;
    line += "; ";
  }
  WriteDebugLog(line, 1, false);
}

// Shows only the first row, with rows and columns counted from 1. Cells 7 and Smith give
// "[ActionResults] 7 Smith ".
void Request::WriteActionResults(variable::Array* results) {
  if (results == nullptr || GetDebugLevel() < 3) return;
  ZoText line("[ActionResults] ");
  ZoText cell;
  for (size_t column = 1; column <= results->GetColumns(); ++column) {
    results->GetCellText(1, column, cell);
    line += cell;
    line += " ";
  }
  WriteDebugLog(line, 1, false);
}

// The level is tested first, so the scope is not walked for a line nobody would see. A scope that
// is empty, or holds only names with a leading underscore, writes no heading either. Otherwise the
// line reads like "[user$ Vars] color=red; ".
void Request::WriteVariablesSection(const char* scopeName, const char* heading) {
  if (GetDebugLevel() < 3) return;
  VariableStoreService* service = GetVariableService();
  if (service == nullptr) return;
  SectionWalk walk;
  service->ForEachVariable(this, ZoText(scopeName), &AppendVariable, &walk);
  if (walk.text.GetSize() == 0) return;
  ZoText line;
  line.Format("%s %s", heading, walk.text.GetTextEx());
  WriteDebugLog(line, 1, false);
}

void Request::WriteUserVariables() { WriteVariablesSection("user", "[user$ Vars]"); }
void Request::WriteRequestVariables() { WriteVariablesSection("request", "[request$ Vars]"); }
void Request::WriteMethodVariables() { WriteVariablesSection("method", "[method$ Vars]"); }

void Request::WriteApplicationFileLine(const ZoText& label, bool withDetails, bool forced) {
  // Logging off (level 0) means the log gets nothing of the request, its
  // query string and posted fields least of all; debug output on the page
  // still shows the line.
  const bool logged = application_.GetLoggingLevel() > 0;
  if (!logged && !IsDebugOn() && !logToResults_) return;
  ZoText path;
  if (actionRun_ != nullptr) actionRun_->GetCurrentFilePath(path);
  ZoText line("[Application File]\t");
  line += label;
  line += "\t";
  line += path;
  if (withDetails) {
    ZoText name;
    application_.GetConfigurationName(name);
    line += "\t";
    line += name;
    line += "\t";
    // The request's arguments are added only with debug on or when the application asks for them
    // in its log; the configuration name above needs neither.
    if (IsDebugOn() || application_.IsLogArgumentsOn()) {
      const ZoText& search = attributes_[kAttrHttpSearchArgs];
      // A text shorter than two characters counts as no arguments, here and for the posted ones
      // below.
      if (search.GetSize() >= 2) {
        ZoText masked(search);
        codec::MaskSecretPairs(masked);
        line += " ";
        line += masked;
      }
      const ZoText& post = attributes_[kAttrPostArgs];
      if (post.GetSize() >= 2) {
        line += "\n";
        for (const ArgumentList::Entry& entry : postArguments_.Entries()) {
          ZoText value;
          // Only the first value of an argument is shown, and it is shortened when longer than
          // 100. An argument without values appears as "name=".
          if (codec::LooksLikeSecretName(entry.name)) {
            value = kSecretMask;
          } else if (!entry.values.empty()) {
            value = entry.values.front();
            if (value.GetSize() > 100) value.Truncate(0, 100);
          }
          line += "\t ";
          line += entry.name;
          line += "=";
          line += value;
          line += "\n";
        }
        // This is the length of the whole posted text, not of the shortened values listed above
        // it.
        line.AppendFormat("\n\tTotal Length of Postargs: %zu\n", post.GetSize());
      }
    }
  }
  // WriteDebugLog would log a forced line even at level 0, so forced is dropped when logging is
  // off. At level 1 it still takes effect.
  WriteDebugLog(line, 1, forced && logged);
}

// An empty label suppresses the line, whereas an empty detail merely leaves it ending in a space.
void Request::WriteActionLine(const ZoText& label, const ZoText& name, const ZoText& detail) {
  if (label.GetSize() == 0 || GetDebugLevel() < 2) return;
  ZoText line(label);
  line += name;
  line += " ";
  if (detail.GetSize() != 0) line += detail;
  WriteDebugLog(line, 1, false);
}

// Writes up to two separate lines; without bound values only the query line appears.
void Request::WriteQueryAndBoundValues(const ZoText& query, const ZoText& boundValues) {
  if (GetDebugLevel() < 3) return;
  ZoText line;
  line.Format("[Query] %s", query.GetTextEx());
  WriteDebugLog(line, 1, false);
  if (boundValues.GetSize() != 0) {
    line.Format("[BoundVals] %s", boundValues.GetTextEx());
    WriteDebugLog(line, 1, false);
  }
}

void Request::WriteMetaStack() {
  if (metaStack_.empty() || GetDebugLevel() < 1) return;
  for (const TagNote& note : metaStack_) {
    ZoText line;
    line.Format("[Meta Stack] (%04d): %s", note.lineNumber, note.tagText.GetTextEx());
    WriteDebugLog(line, 1, false);
  }
}

// One exception can carry several names, and each gets its own event and its own debug line. The
// debug line is forced, so it reaches the log even at level 0.
void Request::ReportSystemException(int severity, int category, ExOSException* exception) {
  if (exception == nullptr) return;
  unsigned threadId = 0;
  GetCurrentThread(threadId);
  for (int i = 0; i < exception->GetExceptionCount(); ++i) {
    ZoText code;
    exception->GetExceptionName(i, code);
    ZoText line;
    line.Format("System Exception at %08llx; Thread ID=%d; Code=%s;",
                static_cast<unsigned long long>(exception->GetExceptionAddress()),
                static_cast<int>(threadId), code.GetSize() != 0 ? code.GetTextEx() : "N/A");
    ReportSystemEvent(static_cast<TSysEventType>(severity),
                      static_cast<TSysEventCategory>(category), "%s", line.GetTextEx());
    WriteDebugLog(line, 1, true);
  }
}

// ---- the application's defaults for the log layout ----

void RequestApplication::FormatLogLine(Request& request, ZoData& out, const ZoText& message,
                                       bool useUserReference) {
  // Builds one tab-separated line that ends with the message and a newline. March 5, 2024 at
  // 9:07:03 starts it as "03/05/2024", a tab and "09:07:03.0"; tm_mon counts from 0 and tm_year
  // from 1900, hence the additions.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  ZoText line;
  line.Format("%02d/%02d/%d\t%02d:%02d:%02d.%d\t", local.tm_mon + 1, local.tm_mday,
              local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, 0);
  line += request.RequestAttribute(kAttrClientIp);
  line += "\t";
  // The tabs around this column are written either way, so leaving out the reference gives an
  // empty column instead of shifting the later ones.
  if (useUserReference) {
    // The user reference is the key to the user's variables: never in clear.
    ZoText reference;
    ZoText digest;
    request.GetUserReference(reference);
    DigestUserReference(reference, digest);
    line += digest;
  }
  unsigned threadId = 0;
  GetCurrentThread(threadId);
  unsigned start = 0;
  // Unsigned subtraction stays right when the tick counter wraps: a start of 4294967290 and a
  // present count of 10 give 16. Without an ELAPSED timer the column is 0.
  const unsigned elapsed = request.GetTimer("ELAPSED", &start) ? GetTickCountEx() - start : 0;
  line.AppendFormat("\t%u\t0\t%u\t\t", threadId, elapsed);
  line += message;
  line += "\n";
  // Appends to out without clearing it; emptying the buffer is the caller's part.
  out.Replace(out.GetDataSize(), 0, line.GetTextEx(), line.GetSize());
}

void RequestApplication::FormatDebugRow(Request& request, const ZoText& line, ZoData& rows) {
  ZoText section;
  ZoText rest(line);
  // A leading bracketed tag becomes the first cell: "[Query] select 1" splits into "[Query]" and "
  // select 1". Without a closing bracket the whole line stays in the last cell and the first is
  // empty.
  if (line.GetSize() != 0 && line.GetTextEx()[0] == '[') {
    const size_t close = line.Pos("]");
    if (close != ZoText::npos) {
      section.Append(line.GetTextEx(), close + 1);
      rest.Clear();
      rest.Append(line.GetTextEx() + close + 1, line.GetSize() - close - 1);
    }
  }
  // Both parts are encoded before the row's own tags are put around them; encoding the finished
  // row would turn those tags into visible text.
  codec::EncodeDecode(&section).Encode(codec::EncodeDecode::kHtml);
  codec::EncodeDecode(&rest).Encode(codec::EncodeDecode::kHtml);
  unsigned start = 0;
  const unsigned elapsed = request.GetTimer("ELAPSED", &start) ? GetTickCountEx() - start : 0;
  ZoText row;
  row.Format("<tr><td>%s</td><td>%u</td><td>%s</td></tr>", section.GetTextEx(), elapsed,
             rest.GetTextEx());
  rows.Replace(rows.GetDataSize(), 0, row.GetTextEx(), row.GetSize());
}

}  // namespace quorvel
