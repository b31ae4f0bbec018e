#pragma once
// The worker the pool runs until the request subsystem supplies its own: it
// serves the queued connections over ZOSP like any worker (takes one, reads
// it, counts it, answers, releases it), but since nothing can process a
// request yet, every answer is the error of a server that cannot process
// regular requests (or the run phase's own refusal), with the status 503.
#include <array>

#include "core/worker.h"
#include "server/request_adapter.h"
#include "server/request_host.h"

namespace quorvel {
class Application;
}

namespace quorvel::server {

class StandInWorker : public Worker, public RequestHost {
 public:
  static constexpr unsigned kConnectionWait = 500;   // ms on the queue
  static constexpr unsigned kIdleInterval = 30000;   // ms, for idle-flag workers
  static constexpr int kAttributeCount = 27;

  StandInWorker(Application& application, ConnectionSource* source);

  bool Process() override;
  void Reset() override;

  // RequestHost.
  void SetRequestAttribute(int index, const char* characters, unsigned long length) override;
  void SetHeadRequest(bool head) override { head_ = head; }
  bool IsHeadRequest() const override { return head_; }
  bool IsHeadSent() const override { return headSent_; }
  void SetHeadSent(bool sent) override { headSent_ = sent; }
  void SetRoutingPrefix(const ZoText&) override {}
  void SetClientName(const ZoText&) override {}
  void SetRequestPaths(const RequestPaths&) override {}
  void GetResponseHead(ZoText& head) override;
  const ZoData& GetOutput() override { return output_; }
  int GetDebugLevel() override { return 0; }
  void WriteDebugLog(const ZoText&, int, bool) override {}

  // The answer to a request refused with the error code.
  static void BuildErrorPage(int error, ZoText& page);

 private:
  void Serve();

  Application& application_;
  RequestAdapter adapter_;
  std::array<ZoText, kAttributeCount> attributes_;
  bool head_ = false;
  bool headSent_ = false;
  ZoText output_;
};

}  // namespace quorvel::server
