#pragma once
// The request as the server's services see it: the service-request
// interface over one Request. The identity, path and log operations are the
// request's own and are forwarded to it; the output flags only the results
// generator reads live here. The request owns it and hands it out as
// Services().
#include "request/service_request.h"

namespace quorvel {

class Request;

class RequestServices final : public ServiceRequest {
 public:
  explicit RequestServices(Request& request) : request_(request) {}
  RequestServices(const RequestServices&) = delete;
  RequestServices& operator=(const RequestServices&) = delete;

  // The request these services are of.
  Request& GetRequest() const { return request_; }

  // --- identity and timing ---
  void GetRequestAttribute(int index, ZoText& out) override;
  void GetUserReference(ZoText& out) override;
  long GetThreadId() override;
  bool GetTimer(const char* name, unsigned* start) override;

  // --- debug log and errors ---
  int GetDebugLevel() override;
  void WriteDebugLog(const ZoText& line, int level, bool forced) override;
  void AddError(int code, const char* detail) override;
  size_t GetErrorCount() override;

  // --- connector and path texts ---
  bool HasConnection() override;
  bool GetNetworkFile(const ZoText& path, ZoData& contents) override;
  void GetClientName(ZoText& out) override;
  void GetWebRoot(ZoText& out) override;
  void GetDomain(ZoText& out) override;
  void GetCurrentDirectory(ZoText& out) override;
  void GetVirtualDirectoryPrefix(ZoText& out) override;
  void GetBaseDirectory(ZoText& out) override;
  void GetTimestampFormat(ZoText& out) override;

  // --- tag engine and variables ---
  void SubstituteMetaTags(ZoText& text, const MetaTagPass& pass) override;
  int GetVariableText(const ZoText& name, ZoText& out) override;

  // --- output state ---
  bool IsWebServiceCall() override;
  bool IsClassMethodCall() override;
  bool GetReplaceOutput() override { return replaceOutput_; }
  void SetReplaceOutput(bool replace) override { replaceOutput_ = replace; }
  bool HasClearedErrors() override { return clearedErrors_; }
  void ClearOutputFlags() override {
    replaceOutput_ = false;
    clearedErrors_ = false;
  }
  // The request noting that its errors were cleared during the run.
  void NoteErrorsCleared() { clearedErrors_ = true; }
  void SetNextAction(zaf::ActionNode* action) override;
  void GetDefaultErrorText(ZoText& out) override;
  ApplicationFile* GetCurrentActionFile() override;

 private:
  Request& request_;
  bool replaceOutput_ = false;
  bool clearedErrors_ = false;
};

// The request behind a service request, or null when the service request is
// not a request's (a stand-in, a start-up read).
Request* RequestOf(ServiceRequest* request);

}  // namespace quorvel
