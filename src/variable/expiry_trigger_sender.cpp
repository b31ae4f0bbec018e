#include "variable/expiry_trigger_sender.h"

#include "net/http_requester.h"

namespace quorvel::variable {

namespace {
// How long the thread sleeps between looks at an empty queue.
constexpr unsigned kIdleWaitMs = 500;
}  // namespace

ExpiryTriggerSender::ExpiryTriggerSender(int requesterLimit, net::UrlFetchHost* host)
    : requesterLimit_(requesterLimit), host_(host) {}

ExpiryTriggerSender::~ExpiryTriggerSender() {
  // An owner that did not stop the thread stops it here; one that gave the
  // object up to a busy thread never destroys it.
  if (IsRunning()) Stop(kRequestTimeoutMs, nullptr);
  wake_.DestroyEvent();
  mutex_.Destroy();
}

bool ExpiryTriggerSender::Start() {
  if (!wake_.IsCreated() && !wake_.CreateEvent()) return false;
  {
    MutexLock lock(mutex_);
    accepting_ = true;
  }
  if (StartNewThread() == 0) return true;
  MutexLock lock(mutex_);
  accepting_ = false;
  return false;
}

bool ExpiryTriggerSender::Enqueue(const ZoText& url, const ZoText& userReference) {
  {
    MutexLock lock(mutex_);
    if (!accepting_) return false;
    queue_.emplace_back(url, userReference);
  }
  wake_.SetEvent();
  return true;
}

size_t ExpiryTriggerSender::GetQueuedCount() {
  MutexLock lock(mutex_);
  return queue_.size();
}

bool ExpiryTriggerSender::Stop(unsigned ms, size_t* dropped) {
  {
    MutexLock lock(mutex_);
    accepting_ = false;
  }
  SetStopRequested(true);
  wake_.SetEvent();
  const bool ended = !IsRunning() || WaitForThread(ms) == Thread::Ended;
  MutexLock lock(mutex_);
  if (!ended) abandoned_ = true;
  if (dropped != nullptr) *dropped = queue_.size();
  queue_.clear();
  return ended;
}

bool ExpiryTriggerSender::Process() {
  for (;;) {
    std::pair<ZoText, ZoText> item;
    {
      MutexLock lock(mutex_);
      if (abandoned_) return true;
      if (queue_.empty()) {
        if (IsStopRequested()) return true;
      } else {
        item = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (item.first.GetSize() == 0) {
      wake_.WaitForEvent(kIdleWaitMs);
      continue;
    }
    Send(item.first, item.second, requesterLimit_, host_);
  }
}

bool ExpiryTriggerSender::Send(const ZoText& url, const ZoText& userReference, int requesterLimit,
                               net::UrlFetchHost* host) {
  HttpRequester requester(host, requesterLimit);
  if (!requester.SetUrl(url.GetTextEx())) return false;
  requester.ApplyDefaults();
  if (userReference.GetSize() > 0) {
    ZoText cookie;
    cookie.Format("%s=%s", kUserReferenceCookie, userReference.GetTextEx());
    requester.SetCookie(cookie.GetTextEx());
  }
  requester.GetSocket().SetReadWriteTimeout(kRequestTimeoutMs);
  if (requester.SendRequest() < 0) return false;
  // https ran its whole exchange above. For http the answer's first bytes
  // are awaited, so that the page runs to its end before the connection
  // goes; what it says is not used.
  if (!requester.IsHttps()) requester.GetSocket().IsSocketReadable(kRequestTimeoutMs);
  return true;
}

}  // namespace quorvel::variable
