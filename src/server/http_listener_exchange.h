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
  bool composedHead = false;  // the head came (it waits in `m_head` until framed)
  int status = 200;

  // One message of the server's answer: its head (once; a user-reference
  // cookie gets routingPrefix) or a piece of its body. With more, the rest
  // of the answer has arrived already. False ends the exchange: a head that
  // does not parse or comes twice, or a browser that is gone.
  bool Message(unsigned type, const char* text, size_t length, const char* routingPrefix, bool more);
  // The head as the browser gets it, without fields of the connection or
  // the framing; serverCloses: the server asked for the close.
  void ComposeHead(std::string head, bool serverCloses = false);
  // With more, the piece waits (up to a bound) to leave with the rest, so
  // that a whole answer leaves in one write, framed by its length.
  bool WriteBody(const char* text, size_t length, bool more);
  // After the server's last message: the answer's end (its length when the
  // whole body is still in hand, else the last chunk).
  void Finish();
  // An answer of which nothing went out yet becomes the error page of the
  // client's failure code; one already begun breaks off, and the browser
  // sees the connection close.
  void Fail(net::zo_hclient_t* client, unsigned code);

 private:
  // Frames the head for a body of bodyLength bytes (-1: not known yet) and
  // puts it before what is held of the body.
  void Frame(long long bodyLength);
  // Adds a piece of the body to `m_out` in the framing chosen.
  void AppendBody(const char* text, size_t length);
  // Hands what is composed to the connection; waits while the browser has
  // too much left to read. False once the browser is gone.
  bool Push();
  void End(bool keepAlive, bool cutShort);

  AnswerChannel& m_channel;
  const std::function<void()>& m_notify;
  const std::atomic<bool>& m_stopping;
  bool m_wroteAnything = false;
  bool m_failed = false;
  bool m_framed = false;        // the head is in `m_out` or on its way
  bool m_serverCloses = false;
  std::string m_head;
  // Before the framing: the body held back, so that a small answer leaves
  // whole with its length in one write. After it: framed bytes not pushed.
  std::string m_out;
};

// Sets a request's attributes and body from the forwarded request (the body
// moves into the request), as every road to the server sends them.
bool FillRequest(net::zo_hrequest_t* request, ForwardRequest& forward);

}  // namespace quorvel::server::http_listener
