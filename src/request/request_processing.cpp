// One request between reading and answering: the checks that let it run,
// its application and domain, its arguments and cookies, the application
// file on the execution stack, the action loop, and what is closed at the
// end. Also how each action gets its data source and generator, and how a
// transaction spans actions.
#include <cstring>

#include "net/zosp_refusal.h"
#include "request/default_html.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_error_codes.h"
#include "request/soap_endpoint.h"
#include "resource/error_codes.h"
#include "system/event_log.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zaf/execution_stack.h"

namespace quorvel {

namespace {

constexpr char kIllegalRequest[] =
    "<h2>Illegal Request</h2><hr />The request was not processed because it has a corrupt "
    "structure.";

unsigned ReadUnsigned(Request& request, const char* name) {
  ZoText value;
  request.ReadSetting(name, value);
  return static_cast<unsigned>(value.GetTextAsULong());
}

const zaf::Action::Specification* AsAction(const ActionSpecification* action) {
  return dynamic_cast<const zaf::Action::Specification*>(action);
}

}  // namespace

zaf::ExecutionStack* Request::GetActionStack() const {
  return dynamic_cast<zaf::ExecutionStack*>(executionStack_.get());
}

void Request::SetOutputText(const char* text) {
  output_.Clear();
  output_.Replace(0, 0, text, std::strlen(text));
}

void Request::ProcessRequest() {
  ZoText path(attributes_[kAttrPathArgs]);
  if (path.GetSize() == 0) {
    SetOutputText(kIllegalRequest);
    return;
  }
  announcedFile_ = path;
  domainName_ = attributes_[kAttrServerName];
  application_.MapDomain(attributes_[kAttrServerName], domainName_);
  application_.FindApplicationKey(applicationKey_, path, domainName_);
  int refusal = 0;
  if (!application_.CheckServerState(path, refusal)) {
    // Nothing of the request ran: the connector may send it to another
    // server, and a browser or balancer may try again later.
    const net::RefusalKind kind = refusal == kErrorStartingUp     ? net::RefusalKind::kStarting
                                  : refusal == kErrorShuttingDown ? net::RefusalKind::kStopping
                                                                  : net::RefusalKind::kNotServing;
    SetOutputText(net::RefusalPage(kind));
    refusalHead_ = net::RefusalHead(kind).c_str();
    return;
  }
  ComputeDomainKey();
  if (variable::VariableStore* store = GetWorkerStore()) cookieMark_ = store->NextSequenceNumber();
  ParseSearchArguments();
  ParsePostArguments();
  ParseCookies();

  VariableStoreService* service = GetVariableService();
  ZoText user;
  GetUserReference(user);
  if (service != nullptr && user.GetSize() != 0) service->TouchSharedKey(user);
  ReadDebugSettings();

  SoapEndpoint* webService = application_.GetWebService();
  actions_.SetWebServiceRequest(webService != nullptr && webService->IsWebServiceRequest(path));
  zaf::ExecutionStack* stack = GetActionStack();
  if (stack != nullptr) {
    stack->Start(path, ReadUnsigned(*this, "returnDepth"), ReadUnsigned(*this, "maxActions"));
  } else {
    // Without the action framework nothing can run the file.
    AddError(kErrApplicationFile, path.GetTextEx());
  }
  WriteApplicationFileLine(ZoText("START "), true, true);
  if (!errors_.empty()) {
    if (actions_.IsWebServiceRequest()) {
      WriteSoapOutput();
    } else {
      WriteErrorPage();
    }
    return;
  }

  stack->NextAction(&nextAction_);
  WriteUserVariables();
  RunActions();

  RequestDataSources* link = GetDataSources();
  if (link != nullptr && actions_.HoldsDataSourceOutsideTransaction()) {
    link->ReleaseDataSource(*actions_.GetCurrentDataSource(), *this);
  }
  if (actions_.HoldsDataSourceOutsideTransaction()) actions_.SetCurrentDataSource(nullptr);
  if (actions_.IsTransactionOpen()) {
    if (link != nullptr && actions_.GetTransactionDataSource() != nullptr) {
      ReleaseDataSources(true);
    } else {
      ZoText file;
      GetCurrentFileName(file);
      ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                        "Unable to rollback transaction. Application file: %s", file.GetTextEx());
    }
  }

  WriteUserVariables();
  WriteRequestVariables();
  WriteMetaStack();
  GetUserReference(user);
  if (service != nullptr && user.GetSize() != 0) service->TouchSharedKey(user);
  if (actions_.IsWebServiceRequest()) {
    WriteSoapOutput();
  } else if (debugRows_.GetDataSize() != 0) {
    AppendDebugTable();
  }
  WriteApplicationFileLine(ZoText("END "), false, true);
}

bool Request::PrepareAction() {
  zaf::ExecutionStack* stack = GetActionStack();
  zaf::Action::Specification* action = stack != nullptr ? stack->CurrentAction() : nullptr;
  if (action == nullptr) return errors_.empty();
  const zaf::TypeCode type = action->GetTypeCode();
  action->BeginRun(this);
  if (type == zaf::kTypeBeginTransaction && actions_.IsTransactionOpen()) {
    AddError(kErrTransactionOpen, nullptr);
    return false;
  }
  if (type == zaf::kTypeEndTransaction && !actions_.IsTransactionOpen()) {
    AddError(kErrNoTransaction, nullptr);
    return false;
  }

  RequestDataSources* link = GetDataSources();
  const bool needsNone = action->MatchesDataSource(nullptr, this);
  const size_t errorsBefore = errors_.size();
  if (type == zaf::kTypeBeginTransaction && actions_.GetCurrentDataSource() != nullptr &&
      action->MatchesDataSource(actions_.GetCurrentDataSource(), this)) {
    actions_.SetTransactionOpen(true);
    actions_.SetTransactionDataSource(actions_.GetCurrentDataSource());
  } else if (type == zaf::kTypeEndTransaction) {
    actions_.SetCurrentDataSource(actions_.GetTransactionDataSource());
  } else if (actions_.IsTransactionOpen() && actions_.GetTransactionDataSource() != nullptr && !needsNone &&
             action->MatchesDataSource(actions_.GetTransactionDataSource(), this)) {
    actions_.SetCurrentDataSource(actions_.GetTransactionDataSource());
  } else if (actions_.GetCurrentDataSource() != nullptr &&
             action->MatchesDataSource(actions_.GetCurrentDataSource(), this)) {
    // The connection of the previous action serves this one too.
  } else {
    if (actions_.HoldsDataSourceOutsideTransaction() && link != nullptr) {
      link->ReleaseDataSource(*actions_.GetCurrentDataSource(), *this);
    }
    actions_.SetCurrentDataSource(nullptr);
    if (!needsNone && link != nullptr) actions_.SetCurrentDataSource(link->AcquireDataSource(*action, *this));
    if (actions_.GetCurrentDataSource() != nullptr && type == zaf::kTypeBeginTransaction) {
      actions_.SetTransactionOpen(true);
      actions_.SetTransactionDataSource(actions_.GetCurrentDataSource());
    }
  }
  // Whichever way the connection came (kept from the previous action, the
  // transaction's, or from the pool, where another request may have left
  // it in another database), it runs the action in the action's database.
  if (data_source::DataSource* source = actions_.GetCurrentDataSource()) {
    if (!needsNone) action->SelectDatabase(source, this);
    if (link != nullptr) link->ResetForStatement(*source);
  }

  currentGenerator_.reset();
  if (actions_.GetCurrentDataSource() == nullptr && !needsNone) {
    RecordActionFailure(kErrCannotConnect, errorsBefore);
    return false;
  }
  if (action->KeepsGenerator()) {
    for (auto it = heldGenerators_.begin(); it != heldGenerators_.end(); ++it) {
      const zaf::Action::Specification* owner = (*it)->GetSpecification();
      if (owner != nullptr && owner->GetKey() == action->GetKey()) {
        currentGenerator_ = std::move(*it);
        heldGenerators_.erase(it);
        if (stack->IsFirstVisit()) currentGenerator_->Restart();
        break;
      }
    }
  }
  if (!currentGenerator_) currentGenerator_ = action->CreateGenerator(this, actions_.GetCurrentDataSource());
  return errors_.empty();
}

bool Request::FinishAction(const ActionSpecification* next) {
  resultsGenerator_.reset();
  if (currentGenerator_) {
    if (currentGenerator_->IsKept()) {
      heldGenerators_.push_back(std::move(currentGenerator_));
    } else {
      currentGenerator_.reset();
    }
  }
  if (actions_.GetCurrentDataSource() == nullptr) return true;
  const zaf::Action::Specification* nextAction = AsAction(next);
  if (nextAction != nullptr && !actions_.IsStopped() &&
      nextAction->MatchesDataSource(actions_.GetCurrentDataSource(), this)) {
    return true;
  }
  RequestDataSources* link = GetDataSources();
  if (actions_.GetCurrentDataSource() != actions_.GetTransactionDataSource() && link != nullptr) {
    link->ReleaseDataSource(*actions_.GetCurrentDataSource(), *this);
  }
  actions_.SetCurrentDataSource(nullptr);
  return true;
}

void Request::ReleaseGenerators() {
  heldGenerators_.clear();
  currentGenerator_.reset();
  resultsGenerator_.reset();
}

std::unique_ptr<HTMLResultsGenerator> RequestApplication::CreateResultsGenerator(
    Request& request, const ActionSpecification* action, const void* dataSource) {
  return std::make_unique<HTMLResultsGenerator>(&request.Services(), action, dataSource);
}

}  // namespace quorvel
