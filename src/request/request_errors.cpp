// The request's error list: recording with the catalogue's texts, handler
// statuses, the fields that @ERROR reads, tag notes and the error page.
#include <cstdio>

#include "codec/secret_mask.h"
#include "request/request.h"
#include "request/request_application.h"
#include "resource/error_catalogue.h"
#include "resource/error_codes.h"
#include "resource/string_catalogue.h"
#include "variable/array.h"
#include "variable/reference_text.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

// Keyword ordinals (text group 12900) of the fields @ERROR reads.
enum ErrorFieldWord : int {
  // IsFieldWord looks these numbers up in the text group, so they must stay in step with its
  // order.
  kWordClass = 14,
  kWordAppFileName = 15,
  kWordAppFilePath = 16,
  kWordPosition = 17,
  kWordNumber1 = 18,
  kWordNumber2 = 19,
  kWordMessage1 = 20,
  kWordMessage2 = 21,
  kWordErrorMessage = 227,
  kWordHelpMessage = 228,
};

// A word missing from the resources matches no field, and the null is never compared with.
bool IsFieldWord(const ZoText& field, int ordinal) {
  const char* word = GetStringResource(12900u, ordinal);
  return word != nullptr && field == word;
}

// Leaves number1 alone, so the code that has no catalogue entry is still reported.
void FillUnknown(TError& error) {
  error.errorClass = kErrorClassInternal;
  error.number2 = 0;
  error.message1 = "Unknown error";
  error.message2 = "Error text missing";
  error.errorMessage = "Unknown error";
  error.helpMessage.Clear();
}

// Fills the record from the catalogue entry of code; false (the "Unknown
// error" record) when the catalogue has none.
bool FillFromCatalogue(int code, TError& error) {
  // Starting from a fresh record keeps texts of an earlier use out. For a known code errorMessage
  // stays empty here; FillErrorFromCatalogue formats it.
  error = TError();
  error.number1 = code;
  const ErrorCatalogueEntry* entry = FindErrorDescription(code);
  if (entry == nullptr) {
    FillUnknown(error);
    return false;
  }
  error.errorClass = entry->errorClass;
  error.number2 = entry->subclass;
  error.message1 = entry->message1;
  error.message2 = entry->message2;
  error.helpMessage = entry->helpMessage;
  return true;
}

}  // namespace

// args must match the detailFormat of the code's entry. For an unknown code they are not read and
// the "Unknown error" texts stay. The second lookup needs no null test, as the same code was just
// found.
void FillErrorFromCatalogue(Request* /*request*/, int code, TError& error, va_list args) {
  if (!FillFromCatalogue(code, error)) return;
  const ErrorCatalogueEntry* entry = FindErrorDescription(code);
  if (entry->detailFormat != nullptr && entry->detailFormat[0] != '\0') {
    error.errorMessage.VArgFormat(entry->detailFormat, args);
  }
}

// The other recording methods here end in this one. It changes the caller's record, rewriting its
// texts and filling in position and file, before a copy joins the list.
void Request::AddError(TError& error) {
  // The caches are flushed first, so that their memory is freed before the texts below are built.
  if (error.number1 == kErrOutOfMemory) application_.FlushAllCaches();
  // Error texts reach the page: a variable is named there, never referred
  // to with its scope's key.
  for (ZoText* text : {&error.message1, &error.message2, &error.errorMessage}) variable::NameReferences(*text);
  error.position.Clear();
  error.appFileName.Clear();
  error.appFilePath.Clear();
  if (actionRun_ != nullptr) {
    if (actionRun_->HasCurrentAction() && actionRun_->CurrentActionHasPosition()) {
      actionRun_->GetCurrentActionName(error.position);
      if (actions_.GetCurrentMethodCall() != nullptr) {
        error.position.AppendFormat(" ( Method: %s )", actions_.GetRunningMethodName().GetTextEx());
      }
    }
    ZoText path;
    actionRun_->GetCurrentFilePath(path);
    actionRun_->GetCurrentFileDirectory(error.appFilePath);
    // The directory is taken as a prefix of the path: "/app/a.taf" with "/app/" skips 5 characters
    // and leaves "a.taf". With no directory the whole path is the name.
    const size_t skip = error.appFilePath.GetSize();
    if (path.GetSize() > skip) {
      error.appFileName.Append(path.GetTextEx() + skip, path.GetSize() - skip);
    } else if (skip == 0) {
      error.appFileName = path;
    }
  }
  errors_.push_back(error);

  if (IsDebugOn() || application_.GetLoggingLevel() > 0) {
    ZoText line("[Error] ");
    if (error.number1 != 0) line.AppendFormat("%d ", error.number1);
    if (error.number2 != 0) line.AppendFormat("%d ", error.number2);
    // The formatted message stands in for the two others; only when it is empty are message1 and
    // message2 written. Numbers that are 0 are left out above.
    if (error.errorMessage.GetSize() != 0) {
      line += error.errorMessage;
      line += " ";
    } else {
      if (error.message1.GetSize() != 0) {
        line += error.message1;
        line += " ";
      }
      if (error.message2.GetSize() != 0) {
        line += error.message2;
        line += " ";
      }
    }
    WriteDebugLog(line, 1, false);
  }
  // Recording an error replaces whatever status was set before; SetHttpStatus must come afterwards
  // to answer with another one.
  statusCode_ = "500";
  reasonPhrase_ = "Application Server Error";
}

// Takes no format arguments, so the entry's detail format is not used. A null detail keeps the
// catalogue's second message.
void Request::AddError(int code, const char* detail) {
  TError error;
  FillFromCatalogue(code, error);
  if (detail != nullptr) error.message2 = detail;
  AddError(error);
}

void Request::AddErrorFormat(int code, ...) {
  va_list args;
  va_start(args, code);
  VAddErrorFormat(code, args);
  va_end(args);
}

void Request::VAddErrorFormat(int code, va_list args) {
  TError error;
  FillErrorFromCatalogue(this, code, error, args);
  AddError(error);
}

// The variable arguments fill the catalogue's format, not detail, which is used as it stands.
void Request::AddErrorFormatDetail(int code, const char* detail, ...) {
  va_list args;
  va_start(args, detail);
  VAddErrorFormatDetail(code, detail, args);
  va_end(args);
}

void Request::VAddErrorFormatDetail(int code, const char* detail, va_list args) {
  TError error;
  FillErrorFromCatalogue(this, code, error, args);
  // The filled message stands as the first message, so that the error page
  // shows the detail beneath it.
  if (error.errorMessage.GetSize() != 0) {
    error.message1 = error.errorMessage;
    // Emptied so that AddError logs message1 and message2; a message left here would keep the
    // detail out of the log line.
    error.errorMessage.Clear();
  }
  if (detail != nullptr) error.message2 = detail;
  AddError(error);
}

// Bypasses the catalogue: the class, the numbers and the texts are the caller's own, with null
// texts taken as empty.
void Request::AddError(int errorClass, int code, int number2, const char* message1,
                       const char* message2) {
  TError error;
  error.errorClass = errorClass;
  error.number1 = code;
  error.number2 = number2;
  error.message1 = message1 != nullptr ? message1 : "";
  error.message2 = message2 != nullptr ? message2 : "";
  AddError(error);
}

// Points into the list itself, so the result must not be used once TakeFirstError or ClearErrors
// has removed the entry. Null for an index past the end.
const TError* Request::GetError(size_t index) const {
  return index < errors_.size() ? &errors_[index] : nullptr;
}

// Reads the oldest error only. The result is empty when there is no error or the field is unknown.
void Request::GetErrorField(const ZoText& field, ZoText& out) const {
  out.Clear();
  if (errors_.empty()) return;
  const TError& error = errors_.front();
  if (IsFieldWord(field, kWordClass)) {
    // Classes count from 0 and the text group from 1, so class 2 reads ordinal 3. A class outside
    // the known range gives no text.
    if (error.errorClass >= 0 && error.errorClass <= kErrorClassLDAP) {
      GetStringResource(13000, error.errorClass + 1, out);
    }
  } else if (IsFieldWord(field, kWordAppFileName)) {
    out = error.appFileName;
  } else if (IsFieldWord(field, kWordAppFilePath)) {
    out = error.appFilePath;
  } else if (IsFieldWord(field, kWordPosition)) {
    out = error.position;
  } else if (IsFieldWord(field, kWordMessage1)) {
    out = error.message1;
  } else if (IsFieldWord(field, kWordMessage2)) {
    out = error.message2;
  } else if (IsFieldWord(field, kWordErrorMessage)) {
    out = error.errorMessage;
  } else if (IsFieldWord(field, kWordHelpMessage)) {
    out = error.helpMessage;
  } else if (IsFieldWord(field, kWordNumber1)) {
    out.Format("%d", error.number1);
  } else if (IsFieldWord(field, kWordNumber2)) {
    out.Format("%d", error.number2);
  }
}

// Hands out errors oldest first and removes them, so calling it until it returns false empties the
// list.
bool Request::TakeFirstError(TError& out) {
  if (errors_.empty()) return false;
  out = errors_.front();
  errors_.pop_front();
  return true;
}

// Besides emptying the list, this tells the services and resets the stop flag and clean-run state
// of the actions, which emptying errors_ alone would leave set.
void Request::ClearErrors() {
  errors_.clear();
  services_.NoteErrorsCleared();
  actions_.SetStopFlag(false);
  actions_.SetCleanRun(true);
}

void Request::SetHttpStatus(const char* code, const char* reason) {
  statusCode_ = code != nullptr ? code : "";
  reasonPhrase_ = reason != nullptr ? reason : "";
}

void Request::NoteTag(const ZoText& tagName, const ZoText& tagText, int lineNumber) {
  // Once the stack is full, further tags are dropped, so the earliest notes are the ones kept.
  if (metaStack_.size() < kMetaStackDepth) {
    TagNote note;
    note.tagName = tagName;
    if (tagText.GetSize() > kMetaStackTextLimit) {
      note.tagText.SetEqualTo(tagText.GetTextEx(), kMetaStackTextLimit, 0);
      note.tagText += "...";
    } else {
      note.tagText = tagText;
    }
    // Masking the stored copy covers both of its readers, WriteMetaStack and FillMetaStackTrace.
    codec::MaskSecretAssignments(note.tagText);
    note.lineNumber = lineNumber;
    note.nestingDepth = tagNestingDepth_;
    metaStack_.push_back(std::move(note));
  }
  // Stands outside the depth check so that the outermost tag clears the flag even when its note
  // was dropped.
  if (tagNestingDepth_ == 0) tagNoteFlag_ = false;
}

// Fills two columns, the padded line number and the tag text, one row a note, with rows counted
// from 1. A false result after a failed cell may leave the array partly filled.
bool Request::FillMetaStackTrace(variable::Array* array) const {
  if (array == nullptr || metaStack_.empty()) return false;
  array->SetDimensions(0, 2);
  size_t row = 0;
  for (const TagNote& note : metaStack_) {
    if (!array->AddRows(1)) return false;
    ++row;
    ZoText line;
    line.Format("%04d", note.lineNumber);
    if (array->SetCell(row, 1, line) != variable::Array::kCellDone) return false;
    if (array->SetCell(row, 2, note.tagText) != variable::Array::kCellDone) return false;
  }
  return true;
}

// Gives an empty text for an empty path, a file that cannot be opened and a failed read alike, so
// callers test only the size.
void ReadFileText(ZoText& out, const ZoText& path) {
  out.Clear();
  if (path.GetSize() == 0) return;
  std::FILE* file = std::fopen(path.GetTextEx(), "rb");
  if (file == nullptr) return;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.Append(buffer, n);
  // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
  // before the file is closed. A partial text is then discarded.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) out.Clear();
}

// Looks for a file name in the application's scope, then in the system scope, and falls back to
// the built-in page. If the application names a file that is empty or unreadable, the built-in
// page follows directly; the system's file is not tried.
void Request::GetErrorPageTemplate(ZoText& out) {
  out.Clear();
  VariableStoreService* service = GetVariableService();
  if (service != nullptr) {
    ZoText file;
    bool looked = false;
    if (applicationKey_.GetSize() != 0) {
      looked = service->GetProtectedVariableText(this, ZoText("defaultErrorFile"), applicationKey_,
                                                 file) == 0 &&
               file.GetSize() != 0;
    }
    if (!looked) {
      looked = service->GetProtectedVariableText(this, ZoText("defaultErrorFile"),
                                                 ZoText("system"), file) == 0 &&
               file.GetSize() != 0;
    }
    if (looked) ReadFileText(out, file);
  }
  if (out.GetSize() == 0) GetTypedStringResource(kResourceTypeHtml, 0, out);
}

}  // namespace quorvel
