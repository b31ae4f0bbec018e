/*
 * Reads a script action and hands its text back, metatags substituted, as a single result cell;
 * the script is not run here. The specification turns the type name into a language code, and the
 * generator prepares the text, checks that the language is permitted and then writes the cell.
 * Prepare has to come before FetchResults, because the text is empty until then and an empty text
 * yields no cell.
 */
#include "zaf/actions/script_action.h"

#include "variable/array.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

bool ScriptAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* script = dynamic_cast<const Specification*>(&other);
  return script && fLanguage == script->fLanguage && fBlock == script->fBlock &&
         SameText(fScript, script->fScript) && SameText(fScope, script->fScope);
}

std::unique_ptr<Action::Generator> ScriptAction::Specification::CreateGenerator(Request* request,
                                                                                data_source::DataSource*) const {
  return std::make_unique<ScriptAction::Generator>(request, this);
}

void ScriptAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Script Action] ";
  detail.Clear();
}

int ScriptAction::Specification::ReadElement(xml::dom1::Document* document, xml::dom1::Element* action,
                                             xml::dom1::Element* outputs, xml::dom1::Element* dataSources,
                                             const Action::NameMangler& mangler) {
  if (!action) return kErrBadFormat;
  ZoText type;
  action->getAttributeValue("Type", type);
  // A missing or empty Type counts as JavaScript. An unknown name rejects the action before its
  // script is read.
  if (type.GetUsableDataSize() == 0 || type == "JavaScript") {
    fLanguage = kJavaScript;
  } else if (type == "AppleScript") {
    fLanguage = kAppleScript;
  } else if (type == "VBScript") {
    fLanguage = kVBScript;
  } else {
    return kErrCorrupt;
  }
  fBlock = action->getAttribute("Block", "True");
  xml::dom1::GetChildElementText(action, "Script", fScript);
  xml::dom1::GetChildElementText(action, "Scope", fScope);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

ScriptAction::Generator::Generator(Request* request, const Specification* specification)
    : Action::Generator(request, specification, nullptr, nullptr), fScriptSpecification(specification) {}

void ScriptAction::Generator::Prepare() {
  Action::Generator::Prepare();
  // Substitution works on the generator's own copy, so the specification keeps its metatags.
  fText = fScriptSpecification->GetScript();
  SubstituteMetaTags(fRequest, fText, true);
}

int ScriptAction::Generator::Execute() {
  // The other two languages can be read and compared, but they fail here, before the switch is
  // looked up.
  if (fScriptSpecification->GetLanguage() != kJavaScript) return kErrFeatureDisabled;
  ZoText enabled;
  ReadFeatureSwitch(fRequest, "javaScriptSwitch", enabled);
  // An unset switch permits the script; "off", or any other text that is not "on", refuses it.
  if (enabled.GetUsableDataSize() > 0 && !(enabled == "on")) {
    RecordError(fRequest, kErrFeatureDisabled, "Javascript is not available");
    return kErrFeatureDisabled;
  }
  return 0;
}

variable::Array* ScriptAction::Generator::FetchResults(variable::Array* results, int& code) {
  code = 0;
  // With no text the array goes back as it came, with code 0 and no row added.
  if (fText.GetUsableDataSize() == 0 || !results) return results;
  results->AddColumns(1);
  results->AddRows(1);
  // Cells count from 1, and the row and column must be added before the cell can be set. On
  // failure the null result comes with a nonzero code.
  if (results->SetCell(1, 1, fText.GetTextEx(), fText.GetUsableDataSize()) != variable::Array::kCellDone) {
    code = kErrArraySubscript;
    return nullptr;
  }
  return results;
}

}  // namespace quorvel::zaf::actions
