/*
 * Turns the text of a finished action into the page that is sent back. Generate is the entry: when
 * the request holds errors it hands over to GenerateErrorOutput, otherwise it runs one metatag
 * pass over a non-empty text in place. The error path first looks for a configured handling and
 * falls back to an error template. The request carries the state between the steps: its error
 * count, its replace-output flag and the next action.
 */
#include "request/default_html.h"

#include "codec/encode_decode.h"
#include "request/application_file.h"
#include "request/service_request.h"
#include "resource/error_codes.h"

namespace quorvel {

void NeutraliseRequestText(ZoText& text) {
  codec::EncodeDecode(&text).Encode(codec::EncodeDecode::kHtml);
  // Must follow the encoding: done first, the '&' of the entity would itself be encoded, and "a@b"
  // would end as "a&amp;#64;b" instead of "a&#64;b".
  text.ReplaceAll(ZoText("@"), ZoText("&#64;"), true);
}

HTMLResultsGenerator::HTMLResultsGenerator(ServiceRequest* request,
                                           const ActionSpecification* action, const void* results)
    : results_(results), action_(action), request_(request) {}

HTMLResultsGenerator::~HTMLResultsGenerator() = default;

// Dereferences request_ unchecked, so callers test it first. A failed variable lookup counts as
// off.
bool HTMLResultsGenerator::EncodeResults() {
  const ApplicationFile* file = request_->GetCurrentActionFile();
  if (file && file->GetKind() == kClassFile) return false;
  ZoText value;
  if (request_->GetVariableText(ZoText("ENCODERESULTSHTML"), value) != 0) return false;
  return value == "true";
}

// Errors win over text already produced. The result is kErrorOutput even when GenerateErrorOutput
// leaves the text alone, as for a web service call.
int HTMLResultsGenerator::Generate(ZoText& text) {
  if (!request_) return 0;
  int result = 0;
  if (request_->GetErrorCount() > 0) {
    GenerateErrorOutput(text);
    result = kErrorOutput;
  } else if (text.GetSize() > 0) {
    MetaTagPass pass;
    pass.htmlEncode = EncodeResults();
    pass.showVariables = true;
    // A page that is the action's output text is substituted from its form.
    pass.parsedForm = action_ != nullptr ? action_->GetParsedOutput() : nullptr;
    request_->SubstituteMetaTags(text, pass);
  }
  request_->ClearOutputFlags();
  return result;
}

void HTMLResultsGenerator::GenerateErrorOutput(ZoText& text) {
  if (!request_ || request_->IsWebServiceCall()) return;
  ApplicationFile* file = request_->GetCurrentActionFile();
  const ErrorHandling* handling = nullptr;
  // The action's own setting hides the file's; the file is asked only when the action has none.
  if (action_ && action_->GetErrorHandling().kind != ErrorHandling::kNotSet) {
    handling = &action_->GetErrorHandling();
  } else if (file && file->GetErrorHandling().kind != ErrorHandling::kNotSet) {
    handling = &file->GetErrorHandling();
  }
  if (handling) {
    switch (handling->kind) {
      case ErrorHandling::kShowText:
        text = handling->text;
        return;
      case ErrorHandling::kGoToAction: {
        text.Clear();
        // The name is looked up in the current file; without a file, or without such an action,
        // the request gets a not-found error and the text stays empty.
        zaf::ActionNode* next = file ? file->FindAction(handling->text) : nullptr;
        if (next) {
          request_->SetNextAction(next);
        } else {
          request_->AddError(kErrNotFound, handling->text.GetTextEx());
        }
        return;
      }
      case ErrorHandling::kShowNothing:
        text.Clear();
        return;
      default:
        // An unknown kind shows the error output as if none were set.
        break;
    }
  }

  ZoText errorText;
  if (action_) action_->GetErrorOutput(errorText);
  if (errorText.GetSize() == 0) {
    // A class method call without error text of its own keeps the output it had; other requests
    // get the default text.
    if (request_->IsClassMethodCall()) return;
    request_->GetDefaultErrorText(errorText);
  }
  if (errorText.GetSize() == 0) return;

  // Two passes, so that tags which the first pass produces are evaluated
  // too; what the request sent is neutralised in both, so it never runs.
  MetaTagPass first;
  first.neutraliseRequestText = true;
  request_->SetReplaceOutput(false);
  request_->SubstituteMetaTags(errorText, first);
  // Asked after the first pass, so a template that cleared the errors there is appended to the
  // page instead of replacing it. The flag is read again only after the second pass.
  request_->SetReplaceOutput(!request_->HasClearedErrors());
  MetaTagPass second;
  second.neutraliseRequestText = true;
  // Encoding waits for this pass: in the first it would also encode tags that the second is meant
  // to evaluate.
  second.htmlEncode = EncodeResults();
  second.showVariables = true;
  request_->SubstituteMetaTags(errorText, second);

  if (request_->GetReplaceOutput()) {
    text = errorText;
  } else {
    text += errorText;
  }
}

}  // namespace quorvel
