#pragma once
// One request's answer on its way from the server to the browser: the head
// the browser gets, the framing of the body and the hand-over into the
// connection's answer channel. Both roads to the server use it: the ZOSP
// exchange on a forwarding thread and a worker of this process answering
// in-process.
#include <atomic>
#include <functional>
#include <string>

#include "net/client_api.h"
#include "server/http_listener_core.h"
#include "server/http_listener_framing.h"

namespace quorvel::server::http_listener {

class Exchange {
 public:
  Exchange(AnswerChannel& channel, const std::function<void()>& notify, const std::atomic<bool>& stopping)
      : m_channel(channel), m_notify(notify), m_stopping(stopping) {}
  // What the browser's request allows, from the forwarded request.
  explicit Exchange(const ForwardRequest& forward, AnswerChannel& channel, const std::function<void()>& notify,
                    const std::atomic<bool>& stopping);

  BrowserRequest request;
  ResponseFraming framing;
  bool composedHead = false;  // the head is in `m_out` or on its way
  int status = 200;

  // One message of the server's answer: its head (once; a user-reference
  // cookie gets routingPrefix) or a piece of its body. With more, the rest
  // of the answer has arrived already. False ends the exchange: a head that
  // does not parse or comes twice, or a browser that is gone.
  bool Message(unsigned type, const char* text, size_t length, const char* routingPrefix, bool more);
  void ComposeHead(std::string head);
  // With more, the piece waits (up to a bound) to leave with the rest, so
  // that a whole answer and its last chunk reach the browser in one write.
  bool WriteBody(const char* text, size_t length, bool more);
  // After the server's last message: the last chunk, and whether the body
  // was as long as the head said.
  void Finish();
  // An answer of which nothing went out yet becomes the error page of the
  // client's failure code; one already begun breaks off, and the browser
  // sees the connection close.
  void Fail(net::zo_hclient_t* client, unsigned code);

 private:
  // Hands what is composed to the connection; waits while the browser has
  // too much left to read. False once the browser is gone.
  bool Push();
  void End(bool keepAlive, bool cutShort);

  AnswerChannel& m_channel;
  const std::function<void()>& m_notify;
  const std::atomic<bool>& m_stopping;
  bool m_wroteAnything = false;
  bool m_failed = false;
  long long m_bodyBytes = 0;
  // The head waits for the first piece of the body, so that a small answer
  // leaves in one write.
  std::string m_out;
};

// Sets a request's attributes and body from the forwarded request (the body
// moves into the request), as every road to the server sends them.
bool FillRequest(net::zo_hrequest_t* request, ForwardRequest& forward);

}  // namespace quorvel::server::http_listener
