/*
 * Reads a data-source definition from the application file, resolves its texts for the running
 * request and executes one statement on a connection. The shared specification keeps the texts as
 * the file gave them, while the resolved ones go into a single slot per thread, which BeginRun
 * refills at the start of a run. Pool key, connection matching, connection creation and database
 * selection read that slot through Resolve. The generator copies bound parameters to the request,
 * executes the statement and fetches the rows into the caller's array.
 */
#include "zaf/actions/database/data_source_action.h"

#include <memory>
#include <new>

#include "crypto/same_secret.h"
#include "data_source/data_source.h"
#include "request/request.h"
#include "system/event_log.h"
#include "variable/array.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"
#include "zaf/protect/protection.h"

namespace quorvel::zaf::actions {

using data_source::DataSource;
using data_source::DataSourceDescriptor;
using xml::dom1::Element;

namespace {

// The data-source texts of the action last resolved on this thread. One
// worker thread runs one request at a time and its actions one after
// another, so the request's connection choice, the pool's key and the new
// connection all see the texts of the action being run.
struct ResolvedDataSource {
  // Only compared with the address of the asking specification, never dereferenced. Null marks the
  // slot as empty.
  const void* owner = nullptr;
  // Also kept for comparison only. A later request could be placed at the same address and look
  // identical, a case covered by BeginRun clearing owner.
  const Request* request = nullptr;
  DataSourceDescriptor descriptor;
};

ResolvedDataSource& ThreadResolution() {
  thread_local ResolvedDataSource resolved;
  return resolved;
}

// An unset switch counts as on; a text other than "on" turns substitution off, and the file's
// texts are then used as written. MatchesDataSource reads the same switch more strictly: there an
// unset one does not count as on.
bool SubstitutionOn(Request* request) {
  if (request == nullptr) return false;
  ZoText value;
  ReadFeatureSwitch(request, ZoText("passThroughSwitch"), value);
  return value.GetUsableDataSize() == 0 || value == "on";
}

void ResolveText(Request* request, bool substitute, const ZoText& text, ZoText& out) {
  out = text;
  if (substitute) SubstituteMetaTags(request, out);
}

bool SameIgnoringCase(const ZoText& a, const ZoText& b) { return a.Equals(b, false); }

}  // namespace

DataSourceAction::Specification::Specification(const Specification& other)
    : Action::Specification(other), fDescriptor(other.fDescriptor) {}

bool DataSourceAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && Action::Specification::Equals(other) && fDescriptor == that->fDescriptor;
}

// Returns a reference into the thread's slot, so resolving another specification on this thread
// changes what an earlier caller still refers to. Example: after BeginRun(R) on action A, both
// Resolve(null) and Resolve(R) on A return the stored texts without substituting again; a call on
// action B then replaces them, and the next call on A has to substitute afresh.
const DataSourceDescriptor& DataSourceAction::Specification::Resolve(Request* request) const {
  ResolvedDataSource& slot = ThreadResolution();
  // Without a request (the pool's key, the service's look-ups) the texts of
  // the run under way serve.
  if (slot.owner == this && (request == nullptr || slot.request == request)) return slot.descriptor;
  if (request == nullptr) request = GetCurrentRequest();
  // Built in a local and stored only after the last substitution, so the slot never holds a
  // mixture of two actions' texts.
  DataSourceDescriptor resolved(fDescriptor);
  const bool substitute = SubstitutionOn(request);
  ZoText type;
  ResolveText(request, substitute, fDescriptor.fDSType, type);
  // The kind is looked up from the substituted name, so a metatag can choose it. MakeDependency,
  // in contrast, looks up the name as written.
  resolved.fTypeCode = DataSourceDescriptor::TypeCodeOfName(type);
  ResolveText(request, substitute, fDescriptor.fHost, resolved.fEvaluatedHost);
  ResolveText(request, substitute, fDescriptor.fDatabase, resolved.fEvaluatedDatabase);
  ResolveText(request, substitute, fDescriptor.fUserName, resolved.fEvaluatedUserName);
  ResolveText(request, substitute, fDescriptor.fPassword, resolved.fEvaluatedPassword);
  slot.owner = this;
  slot.request = request;
  slot.descriptor = resolved;
  return slot.descriptor;
}

void DataSourceAction::Specification::BeginRun(Request* request) const {
  // Each run resolves afresh: the texts may depend on the request.
  ThreadResolution().owner = nullptr;
  Resolve(request);
}

DataSourceDescriptor* DataSourceAction::Specification::GetDataSourceDescriptor() const {
  // The cast exposes the thread's slot, not the shared specification: a change made through this
  // pointer lasts only until the slot is next filled and is not seen by other threads.
  return const_cast<DataSourceDescriptor*>(&Resolve(nullptr));
}

bool DataSourceAction::Specification::GetPoolKey(ZoText& out) const {
  Resolve(nullptr).GetPoolKey(out);
  return true;
}

TDependency* DataSourceAction::Specification::MakeDependency() const {
  // The kind as the file writes it: a type given by a metatag is the
  // default kind here and makes no dependency.
  const TypeCode kind = DataSourceDescriptor::TypeCodeOfName(fDescriptor.fDSType);
  if (kind == data_source::kTypeDefault || fDescriptor.fDSN == "") return nullptr;
  // Null is also the result when the allocation fails, so both callers hand on null in three
  // cases: default kind, empty DSN and no memory.
  return new (std::nothrow) TDataSourceDependency(kind, fDescriptor.fDSN);
}

bool DataSourceAction::Specification::CollectDependencies(TDependencySet& set) const {
  return CollectDependency(set, MakeDependency());
}

int DataSourceAction::Specification::AddDependencies(TDependencyList& list) const {
  return AddDependency(list, MakeDependency());
}

DataSource* DataSourceAction::Specification::CreateDataSource(const data_source::DataSourceKinds& kinds,
                                                              Request* request) const {
  return Resolve(request).CreateDataSource(kinds, request);
}

// A looser test than MatchesDataSource: user name and password are not looked at, so connections
// to one host under different users pass alike.
bool DataSourceAction::Specification::IsSameDataSource(DataSource* connection) const {
  if (connection == nullptr) return false;
  const DataSourceDescriptor& resolved = Resolve(nullptr);
  return connection->GetTypeCode() == resolved.fTypeCode && SameIgnoringCase(connection->GetName(), resolved.fEvaluatedHost);
}

bool DataSourceAction::Specification::MatchesDataSource(DataSource* connection, Request* request) const {
  if (connection == nullptr) return false;
  const DataSourceDescriptor& resolved = Resolve(request);
  if (connection->GetTypeCode() != resolved.fTypeCode) return false;
  if (request != nullptr) {
    ZoText passThrough;
    ReadFeatureSwitch(request, ZoText("passThroughSwitch"), passThrough);
    // Credentials taken from the request are not shared through a
    // connection unless the switch says so.
    if (!(passThrough == "on") && (!SameIgnoringCase(fDescriptor.fUserName, resolved.fEvaluatedUserName) ||
                                   !SameIgnoringCase(fDescriptor.fPassword, resolved.fEvaluatedPassword))) {
      // Comparing the file's text with the resolved one shows whether a tag supplied it. With the
      // switch unset, a user name tag that yields "ann" ends here even if the connection was
      // opened for "ann", while a plain "ann" in the file goes on to the comparison below.
      return false;
    }
  }
  // The password is compared whole whatever else differs.
  const bool password = SameSecret(connection->GetPassword(), resolved.fEvaluatedPassword);
  return SameIgnoringCase(connection->GetName(), resolved.fEvaluatedHost) &&
         SameIgnoringCase(connection->GetUserName(), resolved.fEvaluatedUserName) && password;
}

void DataSourceAction::Specification::SelectDatabase(DataSource* connection, Request* request) const {
  if (connection == nullptr) return;
  // The resolved text: a Database given by a metatag names the database,
  // not the tag. The driver takes it as a value or a quoted identifier.
  const ZoText database = Resolve(request).fEvaluatedDatabase;
  const int rc = connection->UseDatabase(database);
  // Without a request there is nowhere to record a failure, so the method then ends just as it
  // does on success.
  if (rc == 0 || request == nullptr) return;
  request->AddError(rc, database.GetTextEx());
  connection->ReportErrors();
}

void DataSourceAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Data Source] ";
  detail.Clear();
}

// Appends the host as the file writes it: one given by a metatag shows up as the tag, because
// nothing is resolved for the label.
void DataSourceAction::Specification::AppendHost(ZoText& detail) const { detail += fDescriptor.fHost; }

int DataSourceAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                 Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrBadFormat;
  ZoText development, identifier;
  action->getAttributeValue("UseDevelopmentDataSource", development);
  if (development == "True") {
    action->getAttributeValue("DSID", identifier);
  } else {
    action->getAttributeValue("DeploymentDSID", identifier);
    // DSID is the fallback only if UseDevelopmentDataSource is missing or empty as well. With
    // "False" and no DeploymentDSID the identifier stays empty, and the action is read without a
    // data source.
    if (identifier.GetUsableDataSize() == 0 && development.GetUsableDataSize() == 0) {
      action->getAttributeValue("DSID", identifier);
    }
  }
  if (identifier.GetUsableDataSize() == 0) {
    return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
  }
  Element* definition =
      dataSources != nullptr ? xml::dom1::FindElementByAttribute(dataSources, "ID", identifier) : nullptr;
  // An identifier that matches no definition fails the read, whereas an action with no identifier
  // at all was accepted above.
  if (definition == nullptr) return kErrCorrupt;

  xml::dom1::GetChildElementText(definition, "DSType", fDescriptor.fDSType);
  if (fDescriptor.fDSType.GetUsableDataSize() == 0) {
    // The default is stored in the specification itself, so resolution and dependencies later see
    // ODBC as though the file had named it.
    fDescriptor.fDSType = "ODBC";
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "DataSource::TypeId not defined in Datasource[ID=\"%s\"]. Default to ODBC",
                      identifier.GetTextEx());
  }
  xml::dom1::GetChildElementText(definition, "DSN", fDescriptor.fDSN);
  xml::dom1::GetChildElementText(definition, "DBMS", fDescriptor.fDBMS);
  xml::dom1::GetChildElementText(definition, "Host", fDescriptor.fHost);
  xml::dom1::GetChildElementText(definition, "Database", fDescriptor.fDatabase);
  if (Element* user = xml::dom1::FindChildElement(definition, "UserInfo")) {
    ZoText userName;
    ZoText password;
    xml::dom1::GetChildElementText(user, "UserName", userName);
    xml::dom1::GetChildElementText(user, "Password", password);
    // Both values are deciphered in place before either is stored, so a failure leaves the
    // descriptor's credentials unset by this read.
    if (user->getAttribute("Encrypted", "True") &&
        !protect::DecodeEncipheredValues("A data source's UserInfo", {&userName, &password})) {
      return kErrCorrupt;
    }
    fDescriptor.SetUserName(userName.GetTextEx());
    fDescriptor.SetPassword(password.GetTextEx());
  }
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// ---- Generator ----

DataSourceAction::Generator::Generator(Request* request, const Specification* specification,
                                       DataSource* connection)
    : Action::Generator(request, specification, connection, nullptr) {}

void DataSourceAction::Generator::Prepare() {
  Action::Generator::Prepare();
  // A subclass that gives up while building its text leaves this empty statement behind rather
  // than the one from an earlier Prepare.
  fStatement.Clear();
  fMaxRows.Clear();
}

int DataSourceAction::Generator::Execute() {
  if (fRequest != nullptr && fConnection != nullptr) {
    // The request receives its own copies, taken before the statement runs, so they show the
    // values as they were bound. They are appended; entries already in the list stay.
    BoundParamList& list = fRequest->Actions().GetBoundParameters();
    for (const auto& parameter : fConnection->GetBoundParameters()) {
      auto copy = std::make_unique<BoundParam>();
      copy->value.SetEqualTo(parameter->value.GetTextEx(), parameter->value.GetUsableDataSize());
      copy->typeCode = TypeCodeText(parameter->typeCode);
      copy->direction = parameter->direction;
      copy->precision = static_cast<int>(parameter->size);
      copy->scale = static_cast<int>(parameter->scale);
      copy->name = parameter->name;
      list.Append(std::move(copy));
    }
  }
  if (fConnection == nullptr) return kErrGeneral;
  return fConnection->Execute(fStatement);
}

variable::Array* DataSourceAction::Generator::FetchResults(variable::Array* results, int& code) {
  code = 0;
  // With nothing to fetch from or into, code stays 0 and the array is returned untouched, so a 0
  // does not prove that a fetch took place.
  if (fConnection == nullptr || results == nullptr) return results;
  fConnection->SetResultTarget(results);
  code = fConnection->FetchAll();
  // The connection may live longer than the caller's array and must not keep pointing at it. The
  // reset also runs when the fetch reported an error.
  fConnection->SetResultTarget(nullptr);
  return results;
}

}  // namespace quorvel::zaf::actions
