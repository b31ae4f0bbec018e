// One request between reading and answering: the checks that let it run,
// its application and domain, its arguments and cookies, the application
// file run by the request's action run, and what is written at the end.
#include <cstring>

#include "net/zosp_refusal.h"
#include "request/default_html.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/request_error_codes.h"
#include "request/soap_endpoint.h"
#include "resource/error_codes.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

constexpr char kIllegalRequest[] =
    "<h2>Illegal Request</h2><hr />The request was not processed because it has a corrupt "
    "structure.";

}  // namespace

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
  if (actionRun_ == nullptr) {
    // Without the action framework nothing can run the file.
    AddError(kErrApplicationFile, path.GetTextEx());
    WriteApplicationFileLine(ZoText("START "), true, true);
    WriteErrorPage();
    return;
  }
  if (!actionRun_->Run(path)) return;

  WriteUserVariables();
  WriteRequestVariables();
  WriteMetaStack();
  GetUserReference(user);
  if (service != nullptr && user.GetSize() != 0) service->TouchSharedKey(user);
  if (actions_.IsWebServiceRequest()) {
    actionRun_->WriteSoapOutput();
  } else if (debugRows_.GetDataSize() != 0) {
    AppendDebugTable();
  }
  WriteApplicationFileLine(ZoText("END "), false, true);
}

std::unique_ptr<HTMLResultsGenerator> RequestApplication::CreateResultsGenerator(
    Request& request, const ActionSpecification* action, const void* dataSource) {
  return std::make_unique<HTMLResultsGenerator>(&request.Services(), action, dataSource);
}

}  // namespace quorvel
