// The embedded HTTP listener's road to this process's own server: the
// request goes to a worker through the server's queue as a connection whose
// request read takes the attributes from the browser's request (after the
// same connector steps a ZOSP client takes), and whose answer messages go
// straight into the browser's connection. No socket, no forwarding thread
// and no acknowledgement lies between them.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>

#include "net/client_api.h"
#include "net/socket.h"
#include "net/zosp_client.h"
#include "net/zosp_client_error.h"
#include "net/zosp_refusal.h"
#include "net/zosp_request.h"
#include "net/zosp_server.h"
#include "server/http_listener.h"
#include "server/http_listener_core.h"
#include "server/http_listener_exchange.h"
#include "system/event_log.h"
#include "system/tick_clock.h"

namespace quorvel::server::http_listener {

namespace {

// The bytes of a length field on the wire, which count towards a message's
// limit as they would over ZOSP.
constexpr uint64_t kLengthBytes = 4;

class InProcessConnection final : public net::ZospServer {
 public:
  InProcessConnection(Core& core, IoThread& thread, std::shared_ptr<ConnectionBase> owner,
                      std::shared_ptr<ForwardRequest> forward, std::shared_ptr<AnswerChannel> channel)
      : m_core(core),
        m_thread(thread),
        m_owner(std::move(owner)),
        m_forward(std::move(forward)),
        m_channel(std::move(channel)),
        m_notify([connection = m_owner.get(), thread = &m_thread] {
          boost::asio::post(thread->context, [kept = connection->shared_from_this()] { kept->Drain(); });
        }),
        m_exchange(*m_forward, *m_channel, m_notify, core.Stopping()) {
    m_core.InProcessStarted();
  }

  ~InProcessConnection() override {
    // One that no worker took waited longer than it may, or was stranded by
    // the server's stop; one a worker left without its end failed, as a
    // dropped ZOSP connection.
    if (!m_read) {
      Refuse(WaitExpired(GetTickCountEx()) ? net::RefusalKind::kBusy : net::RefusalKind::kStopping);
    } else if (!m_finished) {
      Fail();
    }
    // The last hold on the browser's connection goes on its own thread.
    boost::asio::post(m_thread.context, [kept = std::move(m_owner)] {});
    m_core.InProcessEnded();
  }

  // The refusal as the server sends it and a ZOSP client passes it on when
  // it has no other server: without the refusal field.
  void Refuse(net::RefusalKind kind) {
    m_read = m_finished = true;
    const std::string head = net::WithoutRefusalField(net::RefusalHead(kind));
    const char* page = net::RefusalPage(kind);
    if (m_exchange.Message(net::ZOSP_HEADER, head.c_str(), head.size(), nullptr, false) &&
        m_exchange.Message(net::ZOSP_BODY, page, std::strlen(page), nullptr, true)) {
      m_exchange.Finish();
    } else {
      m_exchange.Fail(nullptr, net::ZospClientError::kDispatch);
    }
  }

  // The request waits for a worker until then.
  void WaitUntil(unsigned limit) {
    m_deadline = GetTickCountEx() + limit;
    m_waitLimited = limit > 0;
  }
  bool WaitExpired(unsigned now) const override {
    return m_waitLimited && !m_read && static_cast<int>(now - m_deadline) >= 0;
  }

  unsigned SetReadWriteTimeout(unsigned) override { return 0; }

  bool ReadZospRequest(uint64_t& fileTime) override {
    if (m_read) return false;  // one request per connection
    m_read = true;
    net::ZospRequest request;
    if (!FillRequest(reinterpret_cast<net::zo_hrequest_t*>(&request), *m_forward)) return false;
    // The steps a ZOSP client takes before it sends; one server, so no
    // routing cookie.
    fileTime = net::RequestFileTime(request);
    net::AdjustUserReferences(request);
    const ZoText routing;
    net::SetServerCookies(request, net::ServerCookies(request, HttpListener::kClientName, routing), routing);

    // The limits every connection of the server has, counted as on the wire.
    const net::ZospLimits& limits = GetLimits();
    uint64_t used = 2 * kLengthBytes;  // the file time and the body's length
    const auto admit = [&](size_t length) {
      if (length > limits.field || used + length > limits.message) return false;
      used += length + kLengthBytes;
      return true;
    };
    const ZoData& body = request.GetPostArgs();
    const size_t bodyLength = body.GetUsableDataSize();
    if (bodyLength <= limits.field && used + bodyLength <= limits.message) {
      used += bodyLength;
      ZoData& kept = RequestBody();
      kept.Clear();
      if (bodyLength > 0) {
        if (!kept.SetBufferSize(bodyLength) || kept.GetAllocatedSize() < bodyLength) return false;
        std::memcpy(kept.GetData(), body.GetData(), bodyLength);
        kept.SetUsableDataSize(bodyLength);
      }
    } else {
      // Answered with 413 by the worker, as a body read past.
      SetRefusedBodyLength(bodyLength);
    }
    collect::AttributeList& attributes = RequestAttributes();
    for (int id = 0; id < net::ZOSP_REQ_PARAM_COUNT; ++id) {
      const collect::Attribute& sent = *request.GetParamAttribute(static_cast<net::ZospReqParamID>(id));
      const ZoText& value = sent.getValueText();
      if (!admit(sent.getName().GetSize()) || !admit(value.GetSize())) return false;
      if (std::strlen(value.GetTextEx()) == value.GetSize()) {
        attributes.appendAttribute(sent);
      } else {
        // As a read off the wire leaves it: a value ends at its first NUL.
        attributes.appendAttribute(collect::Attribute(sent.getName().GetTextEx(), value.GetTextEx()));
      }
    }
    // Every id once, in its order, as the request names them.
    IndexAttributesInOrder();
    return true;
  }

  bool WriteZospMessage(unsigned type, const ZoData& text, bool hold) override {
    if (m_finished) return false;
    const bool first = !m_answered;
    m_answered = true;
    bool written;
    if (type == net::ZOSP_HEADER) {
      // A head goes as a terminated text; a refusal's own field never
      // reaches the browser.
      std::string head(text.GetData() != nullptr ? text.GetData() : "", text.GetUsableDataSize());
      if (first && net::IsRefusalHead(head)) head = net::WithoutRefusalField(head);
      written = m_exchange.Message(type, head.c_str(), head.size(), nullptr, hold);
    } else {
      written = m_exchange.Message(type, text.GetData(), text.GetUsableDataSize(), nullptr, hold);
    }
    if (written) return true;
    Fail();
    return false;
  }

  bool EndZospRequest() override {
    if (m_finished) return false;
    m_finished = true;
    if (m_exchange.composedHead) {
      m_exchange.Finish();
    } else {
      Fail();
    }
    // Never kept: its one request is answered.
    Invalidate();
    return true;
  }

  bool GetNetworkFile(const ZoText& path, ZoData& contents) override {
    if (path.GetSize() == 0 || m_finished) return false;
    ZoText file = path;
    if (net::ParseFilePaths()) net::ZospClient::FileToNativePath(file);
    return net::ReadFileBelowRoot(ZoText(m_core.GetSettings().documentRoot.c_str()), file, GetLimits().field,
                                  contents);
  }

  bool CollectArrivedAcknowledgements() override { return true; }

 protected:
  long readFromTransport(void*, unsigned long) override { return -1; }
  long writeToTransport(const void*, unsigned long) override { return -1; }

 private:
  // The client's failure page for an answer that broke off, as a ZOSP
  // client makes it (the stanza's own error page when it names one).
  void Fail() {
    m_finished = true;
    net::ClientHandles handles;
    handles.client = net::ZoClientCreateConnection(0);
    net::GetClientError().SetError(net::ZospClientError::kDispatch, nullptr);
    m_exchange.Fail(handles.client, net::ZospClientError::kDispatch);
  }

  Core& m_core;
  IoThread& m_thread;
  std::shared_ptr<ConnectionBase> m_owner;
  std::shared_ptr<ForwardRequest> m_forward;
  std::shared_ptr<AnswerChannel> m_channel;
  const std::function<void()> m_notify;
  Exchange m_exchange;
  bool m_read = false;      // a worker took the request
  bool m_waitLimited = false;
  unsigned m_deadline = 0;  // tick until which it waits for a worker
  bool m_answered = false;  // a message of the answer came
  bool m_finished = false;  // the answer ended (or failed)
};

// Whether the client's server list is this process's server alone: one
// entry (no failover, no user-reference routing) whose host and port reach
// it.
bool NamesOnlyOwnServer(const std::string& list, const OwnServer& own) {
  const std::vector<std::string> entries = net::ZospClient::SplitServerList(list.c_str());
  if (entries.size() != 1) return false;
  const net::ZospClient::ServerEntry entry = net::ZospClient::ParseServerEntry(entries.front());
  ZoText address;
  if (entry.host.empty() || net::Socket::castToIP(entry.host.c_str(), address, false) == nullptr) return false;
  const long port = std::strtol(entry.port.c_str(), nullptr, 10);
  return port > 0 && port <= 65535 && own.IsReachedAt(address.GetTextEx(), static_cast<unsigned short>(port));
}

}  // namespace

bool ForwardInProcess(Core& core, IoThread& thread, const std::shared_ptr<ConnectionBase>& connection,
                      const std::shared_ptr<ForwardRequest>& request, const std::shared_ptr<AnswerChannel>& channel) {
  OwnServer* own = core.GetSettings().ownServer;
  if (own == nullptr) return false;
  // The list may change while the server runs (clients.ini is re-read):
  // each loop looks at it per request and decides again when it changed.
  std::string list = net::ClientStanzaValue("QUORVEL_SERVER");
  if (!thread.serverListRead || list != thread.serverList) {
    thread.ownServerOnly = NamesOnlyOwnServer(list, *own);
    thread.serverList = std::move(list);
    thread.serverListRead = true;
  }
  if (!thread.ownServerOnly) return false;
  // The requests wait for a worker, whatever the queue limit of the
  // connectors (they have no other server), within their time limit and
  // as many at most as wait for a forwarding thread, so that a flood does
  // not hold its bodies without bound.
  const size_t waiting = core.InProcessCount();
  const bool crowded = waiting >= ForwardPool::kMostWaiting;
  auto made = std::make_unique<InProcessConnection>(core, thread, connection, request, channel);
  InProcessConnection* in = made.get();
  in->WaitUntil(own->WaitLimit());
  std::unique_ptr<net::ZospServer> queued = std::move(made);
  net::RefusalKind refusal = net::RefusalKind::kBusy;
  if (crowded) {
    core.Crowded().Report(EVENT_WARNING, CATEGORY_RUNTIME,
                          "HTTP Listener: %zu requests wait for the server already; a further one was answered 503",
                          waiting);
  }
  // Refused, it answers as the server's refusal would.
  if (crowded || !own->Queue(queued, refusal)) in->Refuse(refusal);
  return true;
}

}  // namespace quorvel::server::http_listener
