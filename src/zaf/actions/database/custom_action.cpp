/*
 * Runs SQL text written in an application file on a database connection. The specification holds
 * that text and its settings and is passed by pointer to the generators it creates, so it has to
 * outlive them. A generator is used in the order Prepare, Execute, FetchResults: the statement is
 * built, then run inside its row window, and then rows and output parameters are collected. The
 * bound variables recorded along the way tell the last step where the output values belong.
 */
#include "zaf/actions/database/custom_action.h"

#include "data_source/data_source.h"
#include "request/request.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/actions/database/row_window.h"
#include "zaf/actions/database/sql_text.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;

bool CustomAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && DataSourceAction::Specification::Equals(other) && SameText(fSQL, that->fSQL) &&
         SameText(fMaxRows, that->fMaxRows) && SameText(fStartRow, that->fStartRow) &&
         SameText(fEncodeSQL, that->fEncodeSQL);
}

bool CustomAction::Specification::EncodesSQL() const {
  // Escaping is the safe default: only an explicit "false" turns it off.
  return !(fEncodeSQL == "false");
}

std::unique_ptr<Action::Generator> CustomAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  return std::make_unique<Generator>(request, this, connection);
}

void CustomAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Direct DBMS Action] ";
  detail = ": ";
  AppendHost(detail);
}

int CustomAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                              Element* dataSources, const Action::NameMangler& mangler) {
  // None of these four elements is required: the results of the look-ups are ignored, and only the
  // base's code decides whether the read succeeded.
  xml::dom1::GetChildElementText(action, "Custom", fSQL);
  xml::dom1::GetChildElementText(action, "StartRow", fStartRow);
  xml::dom1::GetChildElementText(action, "MaxRows", fMaxRows);
  xml::dom1::GetChildElementText(action, "EncodeSQL", fEncodeSQL);
  return DataSourceAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// ---- Generator ----

CustomAction::Generator::Generator(Request* request, const Specification* specification,
                                   data_source::DataSource* connection)
    : DataSourceAction::Generator(request, specification, connection), fCustom(specification) {}

void CustomAction::Generator::Prepare() {
  DataSourceAction::Generator::Prepare();
  // Has to come before the substitution, because @BIND tags evaluated there add to the list.
  // Entries left from an earlier Prepare would shift the positions that FetchResults relies on.
  fVariables.clear();
  fStatement = fCustom->GetSQL();
  if (fRequest == nullptr) return;
  if (fCustom->EncodesSQL()) {
    // The escaping depends on the connection, since some servers read a backslash inside a string
    // literal as an escape character and others as plain text.
    SubstituteSqlMetaTags(fRequest, fStatement, sql::ReadsBackslashEscapes(fConnection));
  } else {
    SubstituteMetaTags(fRequest, fStatement);
  }
  fRequest->Actions().SetStartRow(ResolveStartRow(fRequest, fCustom->GetStartRow()));
}

int CustomAction::Generator::Execute() {
  ZoText maxRows;
  fCustom->GetMaxRows(maxRows);
  ApplyRowWindow(fRequest, fConnection, fCustom->GetStartRow(), maxRows, fMaxRows);
  return DataSourceAction::Generator::Execute();
}

variable::Array* CustomAction::Generator::FetchResults(variable::Array* results, int& code) {
  variable::Array* fetched = DataSourceAction::Generator::FetchResults(results, code);
  if (fConnection == nullptr || fRequest == nullptr) return fetched;
  for (size_t i = 0; i < fVariables.size(); ++i) {
    ZoText value;
    // The position in fVariables doubles as the parameter index, counted from 0: the second bound
    // variable asks for index 1. A variable whose parameter yields no output value is left as it
    // was.
    if (!fConnection->GetOutputParameter(i, value)) continue;
    fVariables[i]->value = value;
    AssignVariableText(fRequest, fVariables[i]->name, fVariables[i]->scope, value);
  }
  return fetched;
}

void CustomAction::Generator::AddBoundVariable(const ZoText& name, const ZoText& scope, const ZoText& value) {
  auto description = std::make_unique<VarDesc>();
  description->name = name;
  description->scope = scope;
  description->value = value;
  fVariables.push_back(std::move(description));
}

}  // namespace quorvel::zaf::actions
