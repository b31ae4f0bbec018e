// One browser connection of the embedded HTTP listener: reads each request
// with the HTTP library's parser under the listener's time and size limits,
// answers plain files itself (sendfile on plain connections) and hands the
// server's documents to a forwarding thread. It holds no thread while it
// waits for the browser.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <optional>
#include <type_traits>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/client_api.h"
#include "net/zosp_protocol.h"
#include "server/http_listener.h"
#include "server/http_listener_core.h"
#include "server/http_listener_paths.h"
#include "system/event_log.h"

namespace quorvel::server::http_listener {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Plain = tcp::socket;
using Secure = asio::ssl::stream<tcp::socket>;

// The most the server takes in one field of a request: the body's limit.
constexpr std::uint64_t kMaxBody = net::ZospLimits::kDefaultField;
// The first share of a chunked body in the memory of all bodies; it
// doubles as the body grows.
constexpr std::uint64_t kFirstChunkedShare = 64u << 10;
// How long a closing connection reads what the browser still sends, so that
// the answer before the close is not lost to a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// A plain file goes out in pieces of at most this, so that one connection
// does not hold its thread from the others.
constexpr size_t kFilePiece = 1u << 20;
// Smaller than kFilePiece because over TLS a piece is read into a string in memory and passes
// through the encryption, while sendfile copies nothing into the process.
constexpr size_t kTlsFilePiece = 64u << 10;

// Gives the TCP socket under either stream type, for endpoints, socket options, cancel, shutdown
// and close, which work below TLS.
tcp::socket& Lowest(Plain& stream) { return stream; }
tcp::socket& Lowest(Secure& stream) { return stream.next_layer(); }

// An IPv4 browser on a dual-stack socket shows up as a v4-mapped IPv6 address; it is turned back
// into dotted form, so that the same browser has one spelling on either kind of socket.
std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// Tells the parser's errors from those of the transport. Both end_of_stream and partial_message
// belong to the parser's category too, although they mean that the browser stopped sending, so
// callers exclude them before they answer 400.
bool IsHttpError(const boost::system::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_field).category();
}

std::string_view Sv(beast::string_view text) { return std::string_view(text.data(), text.size()); }

std::chrono::seconds Seconds(unsigned count) { return std::chrono::seconds(count); }

// What the connection is waiting for, which decides the time limit Check applies. kForward has no
// limit, so it also serves while an expired read winds down.
enum class Phase { kHandshake, kIdle, kHead, kBody, kForward, kWrite, kLinger, kClosed };

// Lifetime rests on shared pointers: handlers of pending operations hold one through Self(), so
// the object outlives Close() until they have run. That is why handlers test m_closed first. The
// members have no lock of their own; another thread reaches the connection by posting Drain to its
// IoThread, and what both sides touch sits in the AnswerChannel under its mutex.
template <class Stream>
class Connection final : public ConnectionBase {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, Secure>;

  Connection(Core& core, IoThread& thread, tcp::socket socket)
      : m_core(core), m_thread(thread), m_stream(MakeStream(core, std::move(socket))) {}
  ~Connection() override {
    if (m_file >= 0) close(m_file);
  }

  // Needs a shared pointer that already owns the object, because Self() relies on
  // shared_from_this. Errors from the endpoint calls are ignored: a browser that is already gone
  // leaves default endpoints here, and the handshake or first read that follows reports the
  // failure.
  void Start() override {
    m_core.Register(m_thread, *this);
    boost::system::error_code error;
    const tcp::endpoint peer = Lowest(m_stream).remote_endpoint(error);
    m_remoteAddress = AddressText(peer.address());
    m_remotePort = std::to_string(peer.port());
    const tcp::endpoint local = Lowest(m_stream).local_endpoint(error);
    m_localAddress = AddressText(local.address());
    m_localPort = std::to_string(local.port());
    Lowest(m_stream).set_option(tcp::no_delay(true), error);
    // A plain connection passes through this phase at once, since ReadHead enters the next one.
    Enter(Phase::kHandshake);
    if constexpr (kTls) {
      m_stream.async_handshake(asio::ssl::stream_base::server,
                               [self = Self()](boost::system::error_code error) { self->OnHandshake(error); });
    } else {
      ReadHead();
    }
  }

  // Applies the current phase's limit. Handshake, waiting, head and linger count from the start of
  // the phase, so bytes that trickle in do not extend them; body and answer count from the last
  // progress and must also keep a minimum rate.
  void Check(Clock::time_point now) override {
    const auto elapsed = now - m_phaseStart;
    switch (m_phase) {
      case Phase::kHandshake:
        if (elapsed > Seconds(HttpListener::kHeadSeconds)) {
          m_core.Handshakes().Failed(m_remoteAddress, "no handshake within " +
                                                          std::to_string(HttpListener::kHeadSeconds) + " seconds");
          Close();
        }
        break;
      case Phase::kIdle:
        // The header read collects its bytes in m_buffer, so a non-empty buffer means that a head
        // has begun. The head's time starts at the check that notices this, not at the first byte.
        if (m_buffer.size() > 0) {
          Enter(Phase::kHead);
        } else if (elapsed > Seconds(m_firstRequest ? HttpListener::kHeadSeconds : HttpListener::kKeepAliveSeconds)) {
          Close();
        }
        break;
      case Phase::kHead:
        if (elapsed > Seconds(HttpListener::kHeadSeconds)) {
          // Unlike a silent connection, one that has begun a request gets an answer: Expire ends
          // the read and the read's handler sends the 408.
          Expire(408, "The request head did not arrive within " + std::to_string(HttpListener::kHeadSeconds) +
                          " seconds.");
        }
        break;
      case Phase::kBody:
        if (now - m_lastProgress > Seconds(HttpListener::kStallSeconds)) {
          Expire(408, "The request body stopped arriving for " + std::to_string(HttpListener::kStallSeconds) +
                          " seconds; it was not processed.");
        } else if (TooSlow(now)) {
          Expire(408, "The request body arrived slower than " + std::to_string(HttpListener::kMinBytesPerSecond) +
                          " bytes per second; it was not processed.");
        }
        break;
      case Phase::kWrite:
        // Mid-answer there is nothing left to say: the connection closes.
        if (now - m_lastProgress > Seconds(HttpListener::kStallSeconds) || TooSlow(now)) Close();
        break;
      case Phase::kLinger:
        if (elapsed > kLingerTime) Close();
        break;
      case Phase::kForward:
      case Phase::kClosed:
        break;
    }
  }

  // Moves the answer from the channel to the socket, one batch at a time. It runs when the
  // forwarding side posts it and again after its own writes. A call during a write returns at once
  // without losing anything, because the end of that write calls it again.
  void Drain() override {
    if (m_closed || m_writing || m_channel == nullptr) return;
    std::string taken;
    bool finished = false, keepAlive = false, cutShort = false;
    {
      std::lock_guard<std::mutex> lock(m_channel->mutex);
      // Clearing the flag, taking the data and reading the outcome happen under one lock, so the
      // values belong together. They are copied out because m_channel is released further down.
      m_channel->drainQueued = false;
      m_channel->Take(taken);
      finished = m_channel->finished && m_channel->Drained();
      keepAlive = m_channel->keepAlive;
      cutShort = m_channel->cutShort;
    }
    // Taken data goes out before the end is looked at; the Drain after the write then finds the
    // channel finished with nothing left to take.
    if (!taken.empty()) {
      Write(std::move(taken), [this] {
        {
          std::lock_guard<std::mutex> lock(m_channel->mutex);
          // The written bytes stop counting as in flight, and whoever waits on the channel for
          // them to leave is woken. The notification comes after the lock is released, so the
          // woken thread does not run straight into it.
          m_channel->inFlight = 0;
        }
        m_channel->drained.notify_all();
        Drain();
      });
      return;
    }
    if (!finished) {
      // The browser is waiting for the server here, not the other way round. Staying in kWrite
      // from the last batch would let the stall limit close a connection whose page is merely
      // slow.
      Enter(Phase::kForward);
      return;
    }
    m_channel.reset();
    if (cutShort) {
      Close();  // a cut without TLS's close_notify, which the browser sees as one
    } else if (!keepAlive || !m_keepAlive) {
      End();
    } else {
      NextRequest();
    }
  }

 private:
  // The TLS stream needs its context at construction, so the choice between the stream types is
  // made here for the member initializer.
  static Stream MakeStream(Core& core, tcp::socket socket) {
    if constexpr (kTls) {
      return Stream(std::move(socket), core.Tls());
    } else {
      (void)core;
      return Stream(std::move(socket));
    }
  }

  std::shared_ptr<Connection> Self() { return std::static_pointer_cast<Connection>(shared_from_this()); }

  // Starts a phase with fresh timers and counters. Places that assign m_phase directly skip this.
  void Enter(Phase phase) {
    m_phase = phase;
    m_phaseStart = m_lastProgress = Clock::now();
    m_phaseBytes = 0;
    // The rate's first window begins when the grace period ends.
    m_windowStart = m_phaseStart + Seconds(HttpListener::kRateGraceSeconds);
    m_windowBytes = 0;
  }

  // Below the minimum rate over the last stretch of the rate's window: a
  // body or an answer that moved fast at first and then trickles is cut as
  // soon as one that trickles from its start (the first window is grace).
  bool TooSlow(Clock::time_point now) {
    const auto window = Seconds(HttpListener::kRateGraceSeconds);
    if (now < m_windowStart) {
      // Through the grace period the base follows the count, so that bytes from the fast start do
      // not help the first measured window.
      m_windowBytes = m_phaseBytes;
      return false;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_windowStart).count();
    // Too short a stretch gives no verdict. Once one is given, the next window starts at this
    // moment with the current count as its base.
    if (elapsed < std::chrono::duration_cast<std::chrono::milliseconds>(window).count()) return false;
    const bool slow = (m_phaseBytes - m_windowBytes) * 1000 <
                      static_cast<std::uint64_t>(elapsed) * HttpListener::kMinBytesPerSecond;
    m_windowStart = now;
    m_windowBytes = m_phaseBytes;
    return slow;
  }

  void OnHandshake(const boost::system::error_code& error) {
    // When Check closed the connection for lack of time, it has reported the failure already; the
    // cancelled handshake ends here without a second report.
    if (m_closed) return;
    if (error) {
      std::string reason = error.message();
      if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        reason = "the client closed the connection";
      }
      m_core.Handshakes().Failed(m_remoteAddress, reason);
      Close();
      return;
    }
    ReadHead();
  }

  // A parser serves one message, so each request gets a new one, and references into the previous
  // request end here. m_buffer is kept, because it may already hold the start of the next request
  // from a browser that did not wait for the answer.
  void ReadHead() {
    m_parser.emplace();
    m_parser->header_limit(HttpListener::kMaxHead);
    m_parser->body_limit(kMaxBody);
    // Leftover bytes mean that the next head is already under way, so the head's limit applies and
    // not the keep-alive time.
    Enter(m_buffer.size() > 0 ? Phase::kHead : Phase::kIdle);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = Self()](boost::system::error_code error, size_t) { self->OnHead(error); });
  }

  // Reached when the connection is kept, which rules out m_bodyUnread: the places that set that
  // flag clear m_keepAlive with it. Dropping m_forward gives up this side's hold on the last
  // request and its body.
  void NextRequest() {
    m_firstRequest = false;
    m_forward.reset();
    ReadHead();
  }

  // The expired status is tested before the error, because the read that Expire cancelled reports
  // an aborted operation, which would otherwise close the connection without the 408.
  void OnHead(const boost::system::error_code& error) {
    if (m_closed) return;
    // A head that came just as its time ran out is still too late.
    if (m_expiredStatus != 0) {
      SendError(m_expiredStatus, m_expiredText);
    } else if (error == http::error::body_limit) {
      // The declared length alone is over the limit.
      RefuseLargeBody();
    } else if (error == http::error::header_limit) {
      // The parser has taken the request line once it ended.
      const Refusal refusal = OverlongHead(!m_parser->get().target().empty(), HttpListener::kMaxRequestLine,
                                           HttpListener::kMaxHead);
      SendError(refusal.status, refusal.text);
    } else if (error && IsHttpError(error) && error != http::error::end_of_stream &&
               error != http::error::partial_message) {
      SendError(400, "The request is not valid HTTP: " + error.message() + ".");
    } else if (error) {
      Close();  // the browser closed or the connection broke
    } else {
      HandleHead();
    }
  }

  // Checks the head in stages, maps the path to a document, and then either forwards the request,
  // after its body if it has one, or answers it here. The checks that end in SendError also end
  // the connection.
  void HandleHead() {
    auto& request = m_parser->get();
    if (m_core.Closing()) {
      // Read during the stop: answered before the connection closes.
      m_headRequest = request.method() == http::verb::head;
      m_http10 = request.version() == 10;
      SendError(503, "The server is shutting down; try again shortly.", "Retry-After: 5\r\n");
      return;
    }
    // The parser gives the version as major times ten plus minor, so 11 stands for HTTP/1.1.
    const unsigned version = request.version();
    if (version != 10 && version != 11) {
      SendError(505, "This server speaks HTTP/1.0 and HTTP/1.1.");
      return;
    }
    // A repeated field name gives several entries here, whereas find on the request gives one of
    // them.
    std::vector<Field> fields;
    for (const auto& field : request) fields.emplace_back(Sv(field.name_string()), Sv(field.value()));
    const Refusal refusal = CheckRequestFields(fields, version == 11);
    if (refusal.status != 0) {
      SendError(refusal.status, refusal.text);
      return;
    }
    std::string_view target = Sv(request.target());
    // The 10 covers two spaces and the eight characters of the version: "GET /a HTTP/1.1" is 3 + 2
    // + 10 = 15 long. This catches a request line that is over its own limit while the whole head
    // is still under the larger one.
    if (request.method_string().size() + target.size() + 10 > HttpListener::kMaxRequestLine) {
      SendError(414, OverlongHead(false, HttpListener::kMaxRequestLine, HttpListener::kMaxHead).text);
      return;
    }
    // The absolute form names this server; only its path counts.
    for (const char* scheme : {"http://", "https://"}) {
      const size_t length = std::strlen(scheme);
      if (target.size() > length && strncasecmp(target.data(), scheme, length) == 0) {
        // The path starts at the first slash after the host; without one the root is meant. The
        // shortened target starts with a slash, so the second scheme cannot match it again.
        const size_t path = target.find('/', length);
        target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
      }
    }
    // This also turns away the asterisk form of OPTIONS and the host and port form of CONNECT.
    if (target.empty() || target.front() != '/') {
      SendError(400, "The request target is not a path.");
      return;
    }
    // The first question mark splits the target: "/a?b?c" gives the path "/a" and the query "b?c".
    // The path becomes a string of its own because MapRequest takes a terminated one, which a view
    // into the target is not.
    const size_t question = target.find('?');
    const std::string rawPath(target.substr(0, question));
    const std::string query(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));

    const Settings& settings = m_core.GetSettings();
    HttpTarget mapped = MapRequest(settings.documentRoot, settings.indexFiles, rawPath.c_str(), &net::IsQuorvelExtns);
    // A document the owner forwards need not exist as a file, so a path that was not found is
    // asked about as well. Redirects and forbidden paths keep their result.
    if ((mapped.kind == HttpTarget::kNotFound || mapped.kind == HttpTarget::kStaticFile) &&
        settings.owner->IsForwardedDocument(mapped.filePath)) {
      mapped.kind = HttpTarget::kServer;
    }
    // Keeping the connection needs the setting, the request's own wish and enough descriptors;
    // when they run short, connections end after their answer and free theirs. PrepareForward and
    // the answers read these three members, so they are set before either.
    m_keepAlive = settings.keepAlive && m_parser->keep_alive() && !m_core.ShortOfDescriptors();
    m_http10 = version == 10;
    m_headRequest = request.method() == http::verb::head;
    const auto declared = m_parser->content_length();
    // A declared length of 0 counts as no body, while a chunked request counts as having one even
    // if it turns out empty.
    const bool hasBody = m_parser->chunked() || (declared && *declared > 0);

    if (mapped.kind == HttpTarget::kServer) {
      if (declared && *declared > kMaxBody) {
        RefuseLargeBody();
        return;
      }
      PrepareForward(fields, mapped, query);
      if (!hasBody) {
        Forward();
        return;
      }
      // The body's share of the memory of all bodies: its length, or a
      // first piece of a chunked one.
      if (!m_forward->bodyShare.GrowTo(m_core.Bodies(), declared ? *declared : kFirstChunkedShare)) {
        RefuseBodyForMemory();
        return;
      }
      const auto expect = request.find(http::field::expect);
      // A browser that sends this field may hold its body back until told to go on. It is told so
      // after the size and memory checks, so a body refused by them need not be sent at all.
      if (expect != request.end() && version == 11 && beast::iequals(expect->value(), "100-continue")) {
        m_phase = Phase::kForward;  // no time limit runs for this short write
        Write("HTTP/1.1 100 Continue\r\n\r\n", [this] { ReadBody(); });
      } else {
        ReadBody();
      }
      return;
    }
    // A body nobody reads would be taken for the next request.
    if (hasBody) {
      m_keepAlive = false;
      // Makes AfterAnswer linger before closing, so that the unread body does not cost the browser
      // its answer.
      m_bodyUnread = true;
    }
    switch (mapped.kind) {
      case HttpTarget::kStaticFile:
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
          SendError(405, "Only GET and HEAD are served for this document.", "Allow: GET, HEAD\r\n");
        } else {
          ServeFile(mapped.filePath);
        }
        break;
      case HttpTarget::kRedirect: {
        std::string location = mapped.location;
        // A target that ends in a bare question mark keeps it, since the test is for the mark and
        // not for a query.
        if (question != std::string_view::npos) location += "?" + query;
        // The location is percent-encoded; the query came in one line.
        SendAnswer(301, "The document moved to " + location + ".", "Location: " + location + "\r\n");
        break;
      }
      case HttpTarget::kForbidden:
        SendAnswer(403, "Access to the requested document is not allowed.");
        break;
      case HttpTarget::kNotFound:
        SendAnswer(404, "The requested document was not found.");
        break;
      default:
        SendError(400, "The request path is not valid.");
        break;
    }
  }

  // Copies the request out of the parser, so that no view into the parser's memory crosses to the
  // forwarding side. It reads m_http10, m_headRequest and m_keepAlive, which must already be those
  // of this request.
  void PrepareForward(const std::vector<Field>& fields, const HttpTarget& mapped, const std::string& query) {
    const auto& request = m_parser->get();
    auto forward = std::make_shared<ForwardRequest>();
    forward->method = std::string(Sv(request.method_string()));
    forward->query = query;
    forward->filePath = mapped.filePath;
    forward->fileTime = mapped.fileTime;
    forward->pathInfo = mapped.pathInfo;
    forward->httpVersion = m_http10 ? "1.0" : "1.1";
    forward->headRequest = m_headRequest;
    forward->keepAliveAllowed = m_keepAlive;
    const auto value = [&request](http::field name) {
      const auto found = request.find(name);
      return found == request.end() ? std::string() : std::string(Sv(found->value()));
    };
    const auto connection = request.find(http::field::connection);
    // The lambda above gives an empty string both for a missing and for an empty field; here the
    // difference is passed on separately.
    forward->hasConnectionField = connection != request.end();
    if (forward->hasConnectionField) forward->connectionField = std::string(Sv(connection->value()));
    // Empty for a chunked request; OnBody fills in the real length once the body is whole.
    forward->contentLength = value(http::field::content_length);
    forward->contentType = value(http::field::content_type);
    forward->accept = value(http::field::accept);
    forward->referer = value(http::field::referer);
    forward->userAgent = value(http::field::user_agent);
    // Works from the list of fields and not from the lambda, which would see a single Cookie line
    // where a request may carry several.
    forward->cookie = JoinCookies(fields);
    // The browser's credentials go to the pages only when the client's
    // stanza forwards them, as with the connectors in web servers.
    int forwardCredentials = -1;  // not read yet: most requests carry none
    for (const auto& [name, text] : fields) {
      if (net::IsCredentialField(name)) {
        if (forwardCredentials < 0) forwardCredentials = net::ForwardCredentials() ? 1 : 0;
        if (forwardCredentials == 0) continue;
      }
      // The lines have no space after the colon, so a field Accept with the value x becomes
      // "Accept:x" and a line end. No blank line follows the last one.
      forward->fullHeader.append(name.data(), name.size());
      forward->fullHeader += ":";
      forward->fullHeader.append(text.data(), text.size());
      forward->fullHeader += "\r\n";
    }
    forward->remoteAddress = m_remoteAddress;
    forward->remotePort = m_remotePort;
    forward->serverPort = m_localPort;
    const Settings& settings = m_core.GetSettings();
    forward->serverName = settings.serverName;
    if (forward->serverName.empty()) {
      std::string host = value(http::field::host);
      // The host's name without its port; an IPv6 address keeps its brackets.
      const size_t colon = host.rfind(':');
      // In "name:8080" no bracket follows the last colon, so "name" remains. In "[a::b]:8080" the
      // port goes in the same way, but in "[a::b]" the last colon lies inside the brackets and the
      // text stays whole.
      if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.resize(colon);
      forward->serverName = host.empty() ? m_localAddress : host;
    }
    m_forward = std::move(forward);
  }

  void ReadBody() {
    Enter(Phase::kBody);
    ReadBodyPiece();
  }

  // Reads one piece at a time rather than the whole body, so that OnBody can note progress and
  // check the memory share between pieces.
  void ReadBodyPiece() {
    http::async_read_some(m_stream, m_buffer, *m_parser,
                          [self = Self()](boost::system::error_code error, size_t bytes) { self->OnBody(error, bytes); });
  }

  // Progress is noted first. A body that completes just as its time ran out is still answered with
  // the expired status.
  void OnBody(const boost::system::error_code& error, size_t bytes) {
    if (m_closed) return;
    if (bytes > 0) {
      m_phaseBytes += bytes;
      m_lastProgress = Clock::now();
    }
    if (m_expiredStatus != 0) {
      SendError(m_expiredStatus, m_expiredText);
    } else if (error == http::error::body_limit) {
      RefuseLargeBody();
    } else if (error && IsHttpError(error) && error != http::error::end_of_stream &&
               error != http::error::partial_message) {
      SendError(400, "The request body is not valid chunked data.");
    } else if (error) {
      Close();  // the browser went away before its body was whole
    } else if (m_parser->chunked() && m_parser->get().body().size() > m_forward->bodyShare.Bytes() &&
               !m_forward->bodyShare.GrowTo(m_core.Bodies(), 2 * m_parser->get().body().size())) {
      RefuseBodyForMemory();
    } else if (m_parser->is_done()) {
      m_forward->body = std::move(m_parser->get().body());
      // The chunks are decoded by now, so the request is passed on with a plain length, "0" for an
      // empty body.
      if (m_parser->chunked()) m_forward->contentLength = std::to_string(m_forward->body.size());
      Forward();
    } else {
      ReadBodyPiece();
    }
  }

  // Starts the forwarding with a new channel for this one answer. If ForwardInProcess takes the
  // request, nothing more is done here; otherwise it waits for a thread of the pool. Either way
  // the answer comes back through Drain.
  void Forward() {
    Enter(Phase::kForward);
    m_channel = std::make_shared<AnswerChannel>();
    std::shared_ptr<ConnectionBase> self = shared_from_this();
    if (ForwardInProcess(m_core, m_thread, self, m_forward, m_channel)) return;
    // The task holds its own references to the request and the channel, because Drain and
    // NextRequest may release the members before RunForward has returned.
    const bool queued = m_core.Forwarders().Submit([self, forward = m_forward, channel = m_channel, core = &m_core,
                                                    thread = &m_thread]() mutable {
      ConnectionBase* connection = self.get();
      // A plain pointer is enough here, as the task's self outlives the call to RunForward. The
      // posted handler takes a hold of its own, so the connection is still there when Drain runs
      // on its thread.
      const std::function<void()> notify = [connection, thread] {
        asio::post(thread->context, [kept = connection->shared_from_this()] { kept->Drain(); });
      };
      RunForward(core->GetSettings(), *forward, *channel, notify, core->Stopping());
      // The last hold on the connection goes on its own thread.
      asio::post(thread->context, [kept = std::move(self)] {});
    });
    if (!queued) {
      // The request was read whole, so this uses SendAnswer and the connection may stay open. The
      // unused channel goes first, so that Drain and Close find none.
      m_channel.reset();
      m_core.Crowded().Report(EVENT_WARNING, CATEGORY_RUNTIME,
                              "HTTP Listener: %zu requests wait for a forwarding thread already; a further one was "
                              "answered 503",
                              ForwardPool::kMostWaiting);
      SendAnswer(503, "Too many requests wait for the server; try again shortly.", "Retry-After: 5\r\n");
    }
  }

  void RefuseBodyForMemory() {
    m_core.Crowded().Report(EVENT_WARNING, CATEGORY_RUNTIME,
                            "HTTP Listener: the request bodies in progress hold %llu bytes together already; a "
                            "further body was answered 503",
                            static_cast<unsigned long long>(HttpListener::kBodiesInMemory));
    // Unlike the 503 for a full queue, this one ends the connection, because the rest of the body
    // is still on its way.
    SendError(503, "Too many request bodies are arriving at once; try again shortly.", "Retry-After: 5\r\n");
  }

  void RefuseLargeBody() {
    SendError(413, "The posted data is larger than the " + std::to_string(kMaxBody) + " bytes the server accepts.");
  }

  // The listener's own answer; the connection stays open when it may.
  void SendAnswer(int status, const std::string& text, const std::string& fields = std::string()) {
    Answer(status, text, fields, m_keepAlive);
  }
  // An answer after which the connection closes: what follows the request
  // cannot be trusted to start a request.
  void SendError(int status, const std::string& text, const std::string& fields = std::string()) {
    m_keepAlive = false;
    m_bodyUnread = true;
    Answer(status, text, fields, false);
  }

  // HTTP/1.1 keeps connections open by default and needs no field for it; an HTTP/1.0 browser must
  // be told.
  std::string ConnectionField(bool keepAlive) const {
    if (!keepAlive) return "Connection: close\r\n";
    return m_http10 ? "Connection: keep-alive\r\n" : std::string();
  }

  // The extra fields go in as they are, so each must end with its own line break. Clearing the
  // expired status marks that limit as answered.
  void Answer(int status, const std::string& text, const std::string& fields, bool keepAlive) {
    m_expiredStatus = 0;
    const std::string page = ErrorPage(status, text);
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                         "\r\nDate: " + CurrentHttpDate() +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\n" + fields + ConnectionField(keepAlive) + "\r\n";
    // An answer to HEAD still gives the page's length above but leaves the page out.
    if (!m_headRequest) answer += page;
    Enter(Phase::kWrite);
    Write(std::move(answer), [this] { AfterAnswer(); });
  }

  // Where an answer made here ends: the next request on a kept connection, a linger when unread
  // data may still arrive, or else a plain end. Forwarded answers take their own way in Drain.
  void AfterAnswer() {
    if (m_keepAlive) {
      NextRequest();
    } else if (m_bodyUnread) {
      Linger();
    } else {
      End();
    }
  }

  // The end of a connection whose answer went out whole: over TLS the
  // close_notify alert goes first, so that the browser can tell the end
  // from a cut. The sweep closes it after the linger time when the browser
  // neither answers the alert nor closes.
  void End() {
    if constexpr (kTls) {
      Enter(Phase::kLinger);
      m_stream.async_shutdown([self = Self()](boost::system::error_code) {
        if (self->m_closed) return;
        // What the browser still sends is read (and dropped) for a while.
        if (self->m_bodyUnread) {
          // After the alert the rest is read from the TCP socket below TLS and dropped without
          // being decrypted. Entering kLinger again gives this part its own linger time.
          self->LingerTcp();
        } else {
          self->Close();
        }
      });
    } else {
      Close();
    }
  }

  // Opens the file first and examines the open descriptor rather than the path, so that size, time
  // and content belong to the same file even if the path is replaced meanwhile. Conditions and
  // ranges then decide how much of it is sent.
  void ServeFile(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE) {
        m_core.FileShortage().Report(EVENT_ERROR, CATEGORY_RUNTIME,
                                     "HTTP Listener: no file handle is left to open a static file (%s)",
                                     std::strerror(error));
        SendAnswer(503, "The server has no file handle left to open the document; try again shortly.",
                   "Retry-After: 5\r\n");
      } else if (error == EACCES || error == EPERM) {
        SendAnswer(403, "Access to the requested document is not allowed.");
      } else if (error == ENOENT || error == ENOTDIR) {
        SendAnswer(404, "The requested document was not found.");
      } else {
        SendAnswer(500, "The requested document could not be read.");
      }
      return;
    }
    // From here the member owns the descriptor, so CloseFile, Close and the destructor can release
    // it on whatever path the answer takes.
    m_file = file;
    struct stat info {};
    // Opening a directory for reading succeeds, so it is turned away here.
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
      CloseFile();
      SendAnswer(404, "The requested document was not found.");
      return;
    }
    const auto& request = m_parser->get();
    const auto size = static_cast<std::uint64_t>(info.st_size);
    char tag[64];
    // The tag is built from modification time and size in hex, with its quotes: time 1000 and size
    // 255 give "3e8-ff". The quotes take part in the comparisons below, so a longer tag that
    // merely contains these digits does not match.
    std::snprintf(tag, sizeof tag, "\"%lx-%llx\"", static_cast<unsigned long>(info.st_mtime),
                  static_cast<unsigned long long>(size));
    const auto field = [&request](http::field name) {
      const auto found = request.find(name);
      return found == request.end() ? std::string_view() : Sv(found->value());
    };
    bool unchanged = false;
    const std::string_view match = field(http::field::if_none_match);
    // If-None-Match takes precedence: the date is looked at only when the tag field is missing or
    // empty. The search finds the tag anywhere in a list.
    if (!match.empty()) {
      unchanged = match == "*" || match.find(tag) != std::string_view::npos;
    } else if (!field(http::field::if_modified_since).empty()) {
      const std::time_t since = ParseHttpDate(field(http::field::if_modified_since));
      // A negative result of the date parser does not count as unchanged, so the file is sent in
      // full.
      unchanged = since >= 0 && since >= info.st_mtime;
    }
    ByteRange range;
    const std::string_view ifRange = field(http::field::if_range);
    // With If-Range the part is sent only if the tag is exactly the current one. Anything else
    // there, a date included, gets the whole file, so that the browser does not join parts of two
    // versions.
    if (!unchanged && !field(http::field::range).empty() && (ifRange.empty() || ifRange == tag)) {
      range = ParseRange(field(http::field::range), size);
    }
    int status = 200;
    std::string fields;
    std::uint64_t first = 0, length = size;
    if (unchanged) {
      status = 304;
      length = 0;
    } else if (range.kind == ByteRange::kUnsatisfiable) {
      status = 416;
      length = 0;
      fields += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
    } else if (range.kind == ByteRange::kPart) {
      status = 206;
      first = range.first;
      // Both ends of a range are included: 200 to 299 of 1000 bytes gives a length of 100 and
      // "bytes 200-299/1000".
      length = range.last - range.first + 1;
      fields += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                std::to_string(size) + "\r\n";
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                       "\r\nDate: " + CurrentHttpDate() + "\r\nLast-Modified: " + FormatHttpDate(info.st_mtime) +
                       "\r\nETag: " + tag + "\r\n";
    if (status != 304) {
      head += "Content-Type: " + std::string(ContentTypeOf(path)) + "\r\nAccept-Ranges: bytes\r\n" + fields +
              "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += ConnectionField(m_keepAlive) + "\r\n";
    Enter(Phase::kWrite);
    // HEAD gets the real length in the head but no content. A length of 0 covers 304, 416 and an
    // empty file; over TLS, SendFilePiece would take the empty read for a file that shrank.
    if (m_headRequest || length == 0) {
      CloseFile();
      Write(std::move(head), [this] { AfterAnswer(); });
      return;
    }
    m_fileOffset = first;
    m_fileEnd = first + length;
    if constexpr (kTls) {
      Write(std::move(head), [this] { SendFilePiece(); });
    } else {
      // The head waits for the file's first bytes in one packet.
      Plain& socket = m_stream;
      boost::system::error_code error;
      // The send below and sendfile bypass the HTTP library's stream, so the descriptor itself
      // must be non-blocking; otherwise a slow browser would hold up the thread.
      socket.native_non_blocking(true, error);
      const ssize_t sent = error ? -1 : ::send(socket.native_handle(), head.data(), head.size(), MSG_MORE | MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(head.size())) {
        m_phaseBytes += head.size();
        // This can send the whole file and start the next request before it returns, which
        // replaces the parser. Nothing after it may use the request.
        SendFilePiece();
      } else if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        // The kernel took part of the head or none of it. If 120 of 300 bytes went, the remaining
        // 180 go through Write and the file follows them.
        Write(head.substr(sent > 0 ? static_cast<size_t>(sent) : 0), [this] { SendFilePiece(); });
      } else {
        Close();
      }
    }
  }

  // Sends the next stretch from m_fileOffset. Over TLS it is one piece per call, chained through
  // Write; on a plain connection it is a loop that runs until the socket is full, the budget is
  // spent or the file is out.
  void SendFilePiece() {
    if (m_closed) return;
    if constexpr (kTls) {
      const size_t piece = static_cast<size_t>(std::min<std::uint64_t>(kTlsFilePiece, m_fileEnd - m_fileOffset));
      std::string data(piece, '\0');
      const ssize_t got = pread(m_file, data.data(), piece, static_cast<off_t>(m_fileOffset));
      if (got <= 0) {
        Close();  // the file shrank: the declared length cannot be kept
        return;
      }
      // A short read is no error: what came is sent, and the next call goes on from the new
      // offset.
      data.resize(static_cast<size_t>(got));
      m_fileOffset += static_cast<std::uint64_t>(got);
      Write(std::move(data), [this] {
        if (m_fileOffset < m_fileEnd) {
          SendFilePiece();
        } else {
          CloseFile();
          AfterAnswer();
        }
      });
    } else {
      Plain& socket = m_stream;
      // At most about 4 MiB per turn. A 10 MiB file that the socket takes without delay goes out
      // in turns of 4, 4 and 2 MiB, and in between the thread can serve its other connections.
      size_t budget = 4 * kFilePiece;
      while (m_fileOffset < m_fileEnd && budget > 0) {
        off_t offset = static_cast<off_t>(m_fileOffset);
        const size_t piece = static_cast<size_t>(std::min<std::uint64_t>(kFilePiece, m_fileEnd - m_fileOffset));
        // sendfile advances the local copy of the offset; m_fileOffset moves by the count it
        // returns.
        const ssize_t sent = ::sendfile(socket.native_handle(), m_file, &offset, piece);
        if (sent > 0) {
          m_fileOffset += static_cast<std::uint64_t>(sent);
          m_phaseBytes += static_cast<std::uint64_t>(sent);
          m_lastProgress = Clock::now();
          // The last piece may be larger than what is left of the budget, so the unsigned
          // difference is cut off at 0 instead of wrapping round.
          budget = budget > static_cast<size_t>(sent) ? budget - static_cast<size_t>(sent) : 0;
          continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Close();  // a broken connection, or a file that shrank
        return;
      }
      if (m_fileOffset >= m_fileEnd) {
        CloseFile();
        AfterAnswer();
        return;
      }
      // Reached with a full socket or a spent budget. In the second case the socket may well be
      // writable already, and the wait just gives other work its turn.
      socket.async_wait(tcp::socket::wait_write, [self = Self()](boost::system::error_code error) {
        if (self->m_closed) return;
        if (error) {
          self->Close();
        } else {
          self->SendFilePiece();
        }
      });
    }
  }

  // Can be called twice: the -1 keeps a later Close or the destructor from closing a number that
  // may belong to another file by then.
  void CloseFile() {
    if (m_file >= 0) close(m_file);
    m_file = -1;
  }

  // Writes data whole, then runs next; the sweep watches its progress.
  void Write(std::string data, std::function<void()> next) {
    if (m_phase != Phase::kWrite) Enter(Phase::kWrite);
    m_writing = true;
    m_out = std::move(data);
    m_written = 0;
    m_afterWrite = std::move(next);
    WriteSome();
  }

  // Uses partial writes and not one whole write, so that OnWritten sees progress while a large
  // block is still going out.
  void WriteSome() {
    m_stream.async_write_some(asio::buffer(m_out.data() + m_written, m_out.size() - m_written),
                              [self = Self()](boost::system::error_code error, size_t bytes) {
                                self->OnWritten(error, bytes);
                              });
  }

  void OnWritten(const boost::system::error_code& error, size_t bytes) {
    if (m_closed) return;
    if (error) {
      Close();
      return;
    }
    m_written += bytes;
    m_phaseBytes += bytes;
    m_lastProgress = Clock::now();
    if (m_written < m_out.size()) {
      WriteSome();
      return;
    }
    // The flag is cleared and the continuation moved out before it runs, since it may start
    // another Write that sets both anew, and Drain would return at once if the flag were still
    // set.
    m_writing = false;
    m_out.clear();
    auto next = std::move(m_afterWrite);
    next();
  }

  // A time limit passed while a read waits: the read ends, and its handler
  // answers with the status.
  void Expire(int status, std::string text) {
    if (m_expiredStatus != 0) return;
    m_expiredStatus = status;
    m_expiredText = std::move(text);
    m_phase = Phase::kForward;  // no further limit until the answer is written
    boost::system::error_code ignored;
    Lowest(m_stream).cancel(ignored);
  }

  // Sends nothing more, and reads what the browser still sends for a while,
  // so that the answer is not lost to a reset.
  void Linger() {
    if constexpr (kTls) {
      End();  // the close_notify alert first
    } else {
      LingerTcp();
    }
  }

  // Closing a socket with unread data makes the kernel send a reset, which can wipe out the answer
  // on the browser's side. Shutting down only the sending half shows the browser the end while its
  // data is still taken in.
  void LingerTcp() {
    boost::system::error_code ignored;
    Lowest(m_stream).shutdown(tcp::socket::shutdown_send, ignored);
    Enter(Phase::kLinger);
    LingerRead();
  }

  // Reads and drops until the browser closes or Check ends the linger. Arriving data does not
  // prolong it, since that limit counts from the start of the phase.
  void LingerRead() {
    m_lingerBuffer.resize(16384);
    Lowest(m_stream).async_read_some(asio::buffer(m_lingerBuffer),
                                     [self = Self()](boost::system::error_code error, size_t) {
                                       if (self->m_closed) return;
                                       if (error) {
                                         self->Close();
                                       } else {
                                         self->LingerRead();
                                       }
                                     });
  }

  // May be called from any point and acts once, so the connection is counted down a single time.
  // Operations still pending finish with an error or a late result, and their handlers stop at
  // m_closed.
  void Close() {
    if (m_closed) return;
    m_closed = true;
    m_phase = Phase::kClosed;
    Core::Unregister(m_thread, *this);
    --m_core.OpenConnections();
    boost::system::error_code ignored;
    Lowest(m_stream).close(ignored);
    CloseFile();
    if (m_channel != nullptr) {
      {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        // Tells the forwarding side that nobody takes the answer any more. Setting it under the
        // lock keeps a thread that is about to wait from missing it; without the wake-up that
        // thread could go on waiting for a write that does not come.
        m_channel->broken = true;
      }
      m_channel->drained.notify_all();
    }
  }

  // Both are references and must outlive the connection.
  Core& m_core;
  IoThread& m_thread;
  Stream m_stream;
  // Bytes read but not yet parsed; kept from one request to the next.
  beast::flat_buffer m_buffer;
  // Empty until the first ReadHead and built anew for each request.
  std::optional<http::request_parser<http::string_body>> m_parser;
  Phase m_phase = Phase::kHandshake;
  Clock::time_point m_phaseStart, m_lastProgress;
  std::uint64_t m_phaseBytes = 0;
  // The rate's window: where it began and the phase's bytes then.
  Clock::time_point m_windowStart{};
  std::uint64_t m_windowBytes = 0;
  bool m_firstRequest = true;
  bool m_closed = false;
  bool m_keepAlive = false;
  bool m_http10 = false;
  bool m_headRequest = false;
  bool m_bodyUnread = false;
  // Not 0 from the moment a limit has passed until Answer takes it up.
  int m_expiredStatus = 0;
  std::string m_expiredText;
  std::string m_remoteAddress, m_remotePort, m_localAddress, m_localPort;
  // Shared with the forwarding task, which may hold both longer than the connection does.
  std::shared_ptr<ForwardRequest> m_forward;
  std::shared_ptr<AnswerChannel> m_channel;
  // The write under way.
  bool m_writing = false;
  std::string m_out;
  size_t m_written = 0;
  std::function<void()> m_afterWrite;
  // The static file under way.
  int m_file = -1;
  // The next byte to send and the one after the last: for the range 200 to 299 these start as 200
  // and 300.
  std::uint64_t m_fileOffset = 0, m_fileEnd = 0;
  std::string m_lingerBuffer;
};

}  // namespace

// The local pointer ends with this function. After that the connection lives by the handler of the
// operation that Start began.
void StartConnection(Core& core, IoThread& thread, tcp::socket socket, bool tls) {
  std::shared_ptr<ConnectionBase> connection;
  if (tls) {
    connection = std::make_shared<Connection<Secure>>(core, thread, std::move(socket));
  } else {
    connection = std::make_shared<Connection<Plain>>(core, thread, std::move(socket));
  }
  connection->Start();
}

}  // namespace quorvel::server::http_listener
