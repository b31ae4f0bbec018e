/*
 * Carries the part of a mail dialogue that the protocols share: connecting, sending whole texts,
 * reading numbered replies, keeping the transcript and explaining a failure. A derived Connect
 * calls PrepareSocket, then ConnectSocket, and may call AwaitGreeting before its first read;
 * received bytes then come through reader, which pulls them from the socket by way of ReadSocket.
 * The steps leave their traces in connectFailure, failureCause, lastResponse and the socket's last
 * error, from which DescribeFailure picks the most telling one.
 */
#include "email/email_session.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "email/wire_text.h"
#include "net/socket_error.h"
#include "net/tls_probe.h"
#include "string/ascii_class.h"

namespace quorvel::email {

namespace {

constexpr unsigned kReaderSize = 4096;
// How long a server may keep silent before it is asked whether it speaks
// TLS, and how long the question may take. Plain mail servers greet at once.
constexpr unsigned kGreetingPatienceMs = 1500;
constexpr unsigned kTlsQuestionMs = 3000;

// The system's words for a socket failure.
std::string ErrorText(unsigned winsockError) {
  const int error = net::ErrnoFromWinsockError(winsockError);
  if (error == 0) return "error " + std::to_string(winsockError);
  char buffer[256];
  // This relies on the GNU form of strerror_r, which returns the address of the text and may leave
  // buffer unused; the POSIX form returns an int.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

EmailSession::EmailSession() : reader(ReadSocket, this, kReaderSize) {}

EmailSession::~EmailSession() = default;

// The reader's source of bytes; context is the session the constructor passed, so the reader
// depends on the session staying at its address.
int EmailSession::ReadSocket(char* buffer, unsigned size, void* context) {
  auto* self = static_cast<EmailSession*>(context);
  if (!self->IsOpen()) return -1;
  return self->socket.Receive(buffer, size, 0);
}

// Defaults for a protocol without mailboxes: selecting one succeeds and does nothing, so a caller
// need not ask which protocol it has, while changing mailboxes or moving messages fails.
bool EmailSession::SelectMailbox(const char* /*mailbox*/) { return true; }
int EmailSession::GetMessageCount() { return 0; }
bool EmailSession::CreateMailbox(const char* /*name*/) { return false; }
bool EmailSession::DeleteMailbox(const char* /*name*/) { return false; }
bool EmailSession::RenameMailbox(const char* /*from*/, const char* /*to*/) { return false; }
bool EmailSession::MoveMessages(const char* /*mailbox*/, const char* /*ids*/) { return false; }

bool EmailSession::PrepareSocket() {
  if (IsOpen()) return false;
  return socket.CreateSocket(AF_INET, "", "");
}

bool EmailSession::Disconnect() {
  if (!IsOpen()) return false;
  const bool closed = socket.DestroySocket();
  // Bytes left over from this connection must not be taken for answers on the next one.
  reader.Reset(kReaderSize);
  transcript = nullptr;
  return closed;
}

void EmailSession::LogCommand(const ZoText& text) {
  if (transcript == nullptr) return;
  *transcript += "[Command]: ";
  transcript->Append(text.GetTextEx(), text.GetSize());
}

void EmailSession::LogResponse(const ZoText& text) {
  lastResponse = text;
  lastResponse.TrimWhiteSpaces(true);
  if (transcript == nullptr) return;
  *transcript += "[Response]: ";
  transcript->Append(text.GetTextEx(), text.GetSize());
}

bool EmailSession::SendAll(const char* data, std::size_t length) {
  if (!IsOpen()) return false;
  // SendNum continues partial sends; it counts in int, so huge texts go in
  // slices.
  constexpr std::size_t kSlice = 1u << 30;
  // An empty text succeeds without a send; 2.5 GiB go out as two slices of 1 GiB and one of 0.5
  // GiB.
  while (length > 0) {
    const int n = static_cast<int>(std::min(length, kSlice));
    if (socket.SendNum(data, n) != n) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool EmailSession::SendCommand(ZoText& command, int expected) {
  // Logged before it is sent, so the transcript also shows a command that failed to go out.
  LogCommand(command);
  if (command.GetSize() == 0 || !SendAll(command)) return false;
  return ReadReply(expected);
}

bool EmailSession::ReadReply(int expected, std::vector<ZoText>* lines) {
  ZoText line;
  for (;;) {
    if (!reader.ReadLine(line, false, nullptr)) return false;
    // The shortest reply is three digits, a separator and CR LF, six characters as in "250 \r\n";
    // the test also keeps p[3] and the subtraction of 4 below in range.
    if (line.GetSize() < 6) return false;
    LogResponse(line);
    const char* p = line.GetTextEx();
    if (!IsAsciiDigit(p[0]) || !IsAsciiDigit(p[1]) || !IsAsciiDigit(p[2])) return false;
    if (lines != nullptr) {
      ZoText text(p + 4, line.GetSize() - 4);
      text.TrimWhiteSpaces(true);
      lines->push_back(text);
    }
    if (p[3] == '-') continue;
    if (p[3] != ' ') return false;
    const int code = std::atoi(p);
    // Only the last line's code decides. With expected 354 both 354 and 250 pass; with expected 0
    // a 354 gives 354 / 100 = 3 and fails.
    return (expected != 0 && code == expected) || code / 100 == 2;
  }
}

bool EmailSession::ConnectSocket(const char* host, const char* port, unsigned short defaultPort) {
  // DescribeFailure looks at these texts first, so causes from an earlier attempt must go.
  connectFailure.Clear();
  failureCause.Clear();
  lastResponse.Clear();
  unsigned long number = defaultPort;
  if (port != nullptr && *port != 0) {
    // A port out of range must not wrap round to some other service.
    char* end = nullptr;
    number = std::strtoul(port, &end, 10);
    // strtoul skips leading blanks and accepts a sign, hence the test of the first character; *end
    // catches "25x", and an overflowing number comes back as the largest value, above 65535.
    if (!IsAsciiDigit(*port) || *end != 0 || number == 0 || number > 65535) {
      connectFailure.Format("the port \"%s\" is no number from 1 to 65535", port);
      return false;
    }
  }
  ZoText address;
  if (host == nullptr || net::Socket::castToIP(host, address, false) == nullptr) {
    connectFailure.Format("the name \"%s\" of the mail server does not resolve", host != nullptr ? host : "");
    return false;
  }
  if (socket.Connect(address.GetTextEx(), static_cast<unsigned short>(number), 0)) {
    // Kept for AwaitGreeting, which must ask the very address the socket reached: resolving the
    // name again could give another machine.
    connectedHost_ = host;
    connectedAddress_ = address;
    connectedPort_ = static_cast<unsigned short>(number);
    return true;
  }
  const unsigned error = socket.GetLastError();
  connectFailure.Format("no connection to %s port %lu (%s)", host, number,
                        error == net::WSAETIMEDOUT ? "no answer in time" : ErrorText(error).c_str());
  return false;
}

bool EmailSession::AwaitGreeting() {
  // Something came (or the connection failed, which the read reports).
  if (socket.IsSocketReadable(kGreetingPatienceMs) || socket.GetLastError() != net::WSAETIMEDOUT) return true;
  // The question too ends with the request's time.
  const auto now = std::chrono::steady_clock::now();
  // Time run out proves nothing about TLS, so the read that follows is left to report it.
  if (deadline_ <= now) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
  // With 1200 ms left the question gets 1200, with 60000 it gets 3000. The comparison is made
  // before narrowing because without a deadline left is far too large for unsigned.
  const unsigned ms = left < static_cast<long long>(kTlsQuestionMs) ? static_cast<unsigned>(left) : kTlsQuestionMs;
  if (!net::SpeaksTls(connectedAddress_.GetTextEx(), connectedPort_, ms)) return true;
  connectFailure.Format(
      "the server at %s port %u speaks TLS from the first byte (an implicit-TLS port such as IMAPS 993 or POP3S "
      "995), and this client starts in plain text: use the server's plain port (IMAP 143, POP3 110)",
      connectedHost_.GetTextEx(), static_cast<unsigned>(connectedPort_));
  return false;
}

void EmailSession::SetTimeLeft(uint32_t milliseconds) {
  if (milliseconds == UINT32_MAX) {
    deadline_ = std::chrono::steady_clock::time_point::max();
    socket.ClearDeadline();
  } else {
    // The span becomes a fixed instant, so successive waits share it instead of each starting
    // afresh.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    socket.SetDeadline(deadline_);
  }
}

ZoText EmailSession::DescribeFailure() const {
  if (connectFailure.GetSize() != 0) return connectFailure;
  ZoText text;
  if (failureCause.GetSize() != 0) {
    text = failureCause;
    if (lastResponse.GetSize() != 0) text.AppendFormat(" (its last answer: \"%s\")", lastResponse.GetTextEx());
    return text;
  }
  const unsigned error = socket.GetLastError();
  // A time-out goes before lastResponse, which may be the answer to an earlier command that
  // succeeded.
  if (error == net::WSAETIMEDOUT) {
    text = "the mail server sent no answer in time";
  } else if (lastResponse.GetSize() != 0) {
    text.Format("the mail server answered \"%s\"", lastResponse.GetTextEx());
  } else if (error != 0) {
    text.Format("the connection to the mail server failed (%s)", ErrorText(error).c_str());
  } else {
    text = "the mail server closed the connection";
  }
  return text;
}

}  // namespace quorvel::email
