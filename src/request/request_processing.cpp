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
#include "resource/error_codes.h"
#include "system/event_log.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "web_service/web_service.h"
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

  web_service::WebService* webService = application_.GetWebService();
  webServiceRequest_ = webService != nullptr && webService->IsWebServiceRequest(path);
  zaf::ExecutionStack* stack = GetActionStack();
  if (stack != nullptr) {
    stack->Start(path, ReadUnsigned(*this, "returnDepth"), ReadUnsigned(*this, "maxActions"));
  } else {
    // Without the action framework nothing can run the file.
    AddError(kErrApplicationFile, path.GetTextEx());
  }
  WriteApplicationFileLine(ZoText("START "), true, true);
  if (!errors_.empty()) {
    if (webServiceRequest_) {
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
  if (link != nullptr && currentDataSource_ != nullptr && currentDataSource_ != transactionDataSource_) {
    link->ReleaseDataSource(*currentDataSource_, *this);
  }
  if (currentDataSource_ != transactionDataSource_) currentDataSource_ = nullptr;
  if (transactionOpen_) {
    if (link != nullptr && transactionDataSource_ != nullptr) {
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
  if (webServiceRequest_) {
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
  if (type == zaf::kTypeBeginTransaction && transactionOpen_) {
    AddError(kErrTransactionOpen, nullptr);
    return false;
  }
  if (type == zaf::kTypeEndTransaction && !transactionOpen_) {
    AddError(kErrNoTransaction, nullptr);
    return false;
  }

  RequestDataSources* link = GetDataSources();
  const bool needsNone = action->MatchesDataSource(nullptr, this);
  const size_t errorsBefore = errors_.size();
  if (type == zaf::kTypeBeginTransaction && currentDataSource_ != nullptr &&
      action->MatchesDataSource(currentDataSource_, this)) {
    transactionOpen_ = true;
    transactionDataSource_ = currentDataSource_;
  } else if (type == zaf::kTypeEndTransaction) {
    currentDataSource_ = transactionDataSource_;
  } else if (transactionOpen_ && transactionDataSource_ != nullptr && !needsNone &&
             action->MatchesDataSource(transactionDataSource_, this)) {
    currentDataSource_ = transactionDataSource_;
  } else if (currentDataSource_ != nullptr && action->MatchesDataSource(currentDataSource_, this)) {
    // The connection of the previous action serves this one too.
  } else {
    if (currentDataSource_ != nullptr && currentDataSource_ != transactionDataSource_ && link != nullptr) {
      link->ReleaseDataSource(*currentDataSource_, *this);
    }
    currentDataSource_ = nullptr;
    if (!needsNone && link != nullptr) currentDataSource_ = link->AcquireDataSource(*action, *this);
    if (currentDataSource_ != nullptr && type == zaf::kTypeBeginTransaction) {
      transactionOpen_ = true;
      transactionDataSource_ = currentDataSource_;
    }
  }
  // Whichever way the connection came (kept from the previous action, the
  // transaction's, or from the pool, where another request may have left
  // it in another database), it runs the action in the action's database.
  if (currentDataSource_ != nullptr && !needsNone) action->SelectDatabase(currentDataSource_, this);
  if (currentDataSource_ != nullptr && link != nullptr) link->ResetForStatement(*currentDataSource_);

  currentGenerator_.reset();
  if (currentDataSource_ == nullptr && !needsNone) {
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
  if (!currentGenerator_) currentGenerator_ = action->CreateGenerator(this, currentDataSource_);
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
  if (currentDataSource_ == nullptr) return true;
  const zaf::Action::Specification* nextAction = AsAction(next);
  if (nextAction != nullptr && !stopFlag_ && nextAction->MatchesDataSource(currentDataSource_, this)) {
    return true;
  }
  RequestDataSources* link = GetDataSources();
  if (currentDataSource_ != transactionDataSource_ && link != nullptr) {
    link->ReleaseDataSource(*currentDataSource_, *this);
  }
  currentDataSource_ = nullptr;
  return true;
}

void Request::ReleaseGenerators() {
  heldGenerators_.clear();
  currentGenerator_.reset();
  resultsGenerator_.reset();
}

std::unique_ptr<HTMLResultsGenerator> RequestApplication::CreateResultsGenerator(
    Request& request, const ActionSpecification* action, const void* dataSource) {
  return std::make_unique<HTMLResultsGenerator>(&request, action, dataSource);
}

}  // namespace quorvel
