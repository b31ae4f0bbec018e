#pragma once
// Sends the expiry-trigger requests of expired keys from a thread of its
// own, so that a slow trigger URL never holds a variable store's lock nor
// delays the thread that removed the key.
#include <cstddef>
#include <deque>
#include <utility>

#include "net/url_fetch_host.h"
#include "string/zo_text.h"
#include "system/event.h"
#include "system/mutex.h"
#include "system/thread.h"

namespace quorvel::variable {

class ExpiryTriggerSender : public Thread {
public:
  // How long one trigger request may take to connect, send and be answered.
  static constexpr unsigned kRequestTimeoutMs = 30000;
  static constexpr const char* kUserReferenceCookie = "Quorvel_UserReference";

  // requesterLimit: the live HTTP requesters each request waits for (the
  // number of worker threads) while the host limits URL threads; the host
  // (none: no limit, the system's authorities) outlives the sender.
  ExpiryTriggerSender(int requesterLimit, net::UrlFetchHost* host);
  ~ExpiryTriggerSender() override;

  bool Start();
  // Queues one request; false when the sender does not run.
  bool Enqueue(const ZoText& url, const ZoText& userReference);
  // Sends what is queued and ends, waiting up to ms. False when the thread
  // is still busy then: it stops after the request in flight, unsent ones
  // are counted in dropped, and the object must be left to the thread.
  bool Stop(unsigned ms, size_t* dropped);
  size_t GetQueuedCount();

  // One GET of url (http or https, certificates checked) with the user
  // reference as cookie when one is given; the answer is awaited but not
  // used. False when the URL is refused or the request cannot be sent.
  static bool Send(const ZoText& url, const ZoText& userReference, int requesterLimit, net::UrlFetchHost* host);

  bool Process() override;

private:
  int requesterLimit_;
  net::UrlFetchHost* host_;
  Mutex mutex_{Mutex::Private};
  std::deque<std::pair<ZoText, ZoText>> queue_;
  bool accepting_ = false;
  bool abandoned_ = false;
  Event wake_{false, false};
};

}  // namespace quorvel::variable
