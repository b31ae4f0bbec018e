/*
 * Begins and ends a database transaction around the actions of a request. The begin happens while
 * a connection is being chosen: CreateDataSource sets it up on a new connection, MatchesDataSource
 * starts it on one that is already there, and the begin action's generator then has nothing to
 * execute. The end action works the other way round: its generator takes the connection that the
 * request holds for the transaction, and its Execute commits or rolls back. The request's
 * transaction-open flag ties the two together, since it blocks a second begin until the end action
 * clears it.
 */
#include "zaf/actions/database/transaction_action.h"

#include "data_source/data_source.h"
#include "request/request.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using data_source::DataSource;
using xml::dom1::Element;

// ---- begin ----

bool OpenTransactionAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && DataSourceAction::Specification::Equals(other) && fIsolation == that->fIsolation &&
         static_cast<uint8_t>(fBeginFlag) == static_cast<uint8_t>(that->fBeginFlag);
}

DataSource* OpenTransactionAction::Specification::CreateDataSource(const data_source::DataSourceKinds& kinds,
                                                                   Request* request) const {
  DataSource* connection = DataSourceAction::Specification::CreateDataSource(kinds, request);
  // Set before the connection is handed out, so the transaction is already asked for when it
  // opens. A null from the base class is passed on.
  if (connection != nullptr) connection->BeginTransaction(fBeginFlag != 0, fIsolation);
  return connection;
}

bool OpenTransactionAction::Specification::MatchesDataSource(DataSource* connection, Request* request) const {
  // A begin within an open transaction is refused (-16) before it touches
  // any connection.
  if (request != nullptr && request->Actions().IsTransactionOpen()) return false;
  // Both tests come before BeginTransaction, so a connection that is turned down has not been
  // changed.
  if (!DataSourceAction::Specification::MatchesDataSource(connection, request) ||
      !connection->CanBeginTransaction()) {
    return false;
  }
  // Begun already when the previous action's end offered it this connection.
  if (connection->IsInTransaction()) return true;
  connection->BeginTransaction(fBeginFlag != 0, fIsolation);
  // This connection is already in use, so the isolation is applied at once; CreateDataSource has
  // no such step because its connection opens later.
  connection->ApplyIsolation();
  return true;
}

std::unique_ptr<Action::Generator> OpenTransactionAction::Specification::CreateGenerator(
    Request* request, DataSource* connection) const {
  // The commit argument is of no consequence here, because this generator's Execute does not look
  // at it.
  return std::make_unique<TransactionAction::Generator>(request, this, connection, false);
}

void OpenTransactionAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Open Transaction] ";
  detail = ": ";
  AppendHost(detail);
}

int OpenTransactionAction::Specification::ReadElement(xml::dom1::Document* document, Element* action,
                                                      Element* outputs, Element* dataSources,
                                                      const Action::NameMangler& mangler) {
  ZoText isolation;
  xml::dom1::GetChildElementText(action, "Isolation", isolation);
  if (isolation.GetUsableDataSize() == 0 || isolation == "Exclusive") {
    fIsolation = kExclusive;
  } else if (isolation == "Uncommitted") {
    fIsolation = kUncommitted;
  } else {
    // Returns before the base class reads its part, and fIsolation keeps the value it had.
    return kErrCorrupt;
  }
  return DataSourceAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// ---- end ----

bool CloseTransactionAction::Specification::Equals(const Action::Specification& other) const {
  const auto* that = dynamic_cast<const Specification*>(&other);
  return that != nullptr && DataSourceAction::Specification::Equals(other) && fEndType == that->fEndType;
}

std::unique_ptr<Action::Generator> CloseTransactionAction::Specification::CreateGenerator(Request* request,
                                                                                          DataSource*) const {
  // The connection passed in is ignored, as the work to be ended was done on the request's own
  // transaction connection. Without a request, or when it holds none, the generator gets null,
  // which its Execute allows for.
  DataSource* connection = request != nullptr ? request->Actions().GetTransactionDataSource() : nullptr;
  return std::make_unique<CloseTransactionGenerator>(request, this, connection, IsCommit());
}

void CloseTransactionAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Close Transaction] ";
  detail = IsCommit() ? "with commit : " : "with rollback : ";
  AppendHost(detail);
}

int CloseTransactionAction::Specification::ReadElement(xml::dom1::Document* document, Element* action,
                                                       Element* outputs, Element* dataSources,
                                                       const Action::NameMangler& mangler) {
  ZoText type;
  xml::dom1::GetChildElementText(action, "EndType", type);
  // A missing end type means commit, so a rollback has to be spelled out.
  if (type.GetUsableDataSize() == 0 || type == "Commit") {
    fEndType = kCommit;
  } else if (type == "Rollback") {
    fEndType = kRollback;
  } else {
    return kErrCorrupt;
  }
  return DataSourceAction::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// ---- generators ----

TransactionAction::Generator::Generator(Request* request, const DataSourceAction::Specification* specification,
                                        DataSource* connection, bool commit)
    : DataSourceAction::Generator(request, specification, connection), fCommit(commit) {}

int CloseTransactionGenerator::Execute() {
  if (fConnection != nullptr) fConnection->EndTransaction(fCommit);
  // Cleared after the connection has ended its transaction, and also when there was no connection;
  // otherwise MatchesDataSource would go on refusing every later begin in this request.
  if (fRequest != nullptr) fRequest->Actions().SetTransactionOpen(false);
  return 0;
}

}  // namespace quorvel::zaf::actions
