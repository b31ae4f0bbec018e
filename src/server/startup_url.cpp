/*
 * Runs a single HTTP fetch whose answer is thrown away. Prepare creates and fills the requester,
 * then Run sends it, polls for the answer and closes it. Call Run only after Prepare has returned
 * true, because a refused URL still leaves a requester behind.
 */
#include "server/startup_url.h"

#include <chrono>
#include <thread>

#include "net/http_requester.h"
#include "string/zo_data.h"
#include "system/tick_clock.h"

namespace quorvel::server {

StartupUrlRequest::StartupUrlRequest(net::UrlFetchHost* host) : host_(host) {}
StartupUrlRequest::~StartupUrlRequest() = default;

bool StartupUrlRequest::Prepare(const ZoText& url, const ZoText& userAgent, const ZoText& from) {
  // No limit on the number of live requesters.
  requester_ = std::make_unique<HttpRequester>(host_);
  if (url.GetSize() == 0 || !requester_->SetUrl(url.GetTextEx())) return false;
  requester_->SetUserAgent(userAgent.GetTextEx());
  requester_->SetFrom(from.GetTextEx());
  return true;
}

bool StartupUrlRequest::Run(unsigned timeoutMs) {
  if (!requester_) return false;
  int result = requester_->SendRequest();
  if (result >= 0) {
    const unsigned sent = GetTickCountEx();
    for (;;) {
      ZoData answer;
      result = requester_->ReadResponse(answer, 1, false, 0);
      // Only "nothing yet" is worth another try.
      if (result != HttpRequester::kNothingToRead) break;
      // The time is checked after each try, so a time-out of 0 still reads once, and 250 ms gives
      // tries at about 0, 100, 200 and 300 ms.
      if (GetTickCountEx() - sent >= timeoutMs) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  requester_->Close();
  return result >= 0;
}

}  // namespace quorvel::server
