// Plain FTP (passive mode over IPv4) on the server's own sockets: one
// control connection per session and a data connection per transfer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/socket_error.h"
#include "zaf/actions/service/file_errors.h"
#include "zaf/actions/service/ftp_file_client.h"
#include "zaf/actions/service/service_support.h"
#include "zaf/request_access.h"

namespace quorvel::zaf::actions {

namespace {

// A reply longer than this is no FTP reply; reading stops there.
constexpr size_t kMaxReplyBytes = 1 << 20;
// Stops a reply made of very short lines, which would take far longer to reach the byte limit.
constexpr size_t kMaxReplyLines = 10000;
// Downloads beyond this are refused: sizes and texts are 32-bit.
constexpr size_t kMaxFileBytes = 0x7fffffff;

}  // namespace

FileAction::FTPFileClient::FTPFileClient(const ZoText& path, const FileServer& server, Request* request)
    : BaseFtpFileClient(path, request), fServer(server) {
  // Every wait for the server ends within the request's time.
  fControl.SetDeadline(NetworkDeadline(request));
  fData.SetDeadline(NetworkDeadline(request));
}

// Ends a session still open when the client goes away. After an earlier Disconnect no second QUIT
// is sent, because fConnected was cleared.
FileAction::FTPFileClient::~FTPFileClient() { Disconnect(); }

// Runs the session up to the login: address, port, socket, greeting, USER and, if asked for, PASS.
// On failure it cleans up nothing itself; Open calls Disconnect after a false result.
bool FileAction::FTPFileClient::Connect() {
  const ZoText& host = fServer.host;
  ZoText detail;
  detail.Format("FTP Server: %s Port: %s", host.GetTextEx(), fServer.port.GetTextEx());
  if (host.GetSize() == 0) {
    fAddress = "127.0.0.1";
  } else if (net::Socket::castToIP(host.GetTextEx(), fAddress, false) == nullptr) {
    Record(kErrFileServerConnect, detail.GetTextEx());
    return false;
  }
  unsigned long port = 21;
  // An empty port leaves 21. The value stays an unsigned long until it is checked, so 70000 is
  // refused instead of being cut to 4464 by the cast below.
  if (fServer.port.GetSize() != 0) port = std::strtoul(fServer.port.GetTextEx(), nullptr, 10);
  if (port > 65535) {
    Record(kErrFileServerConnect, "FTP Port must be below 65535");
    return false;
  }
  if ((fControl.GetDescriptor() == -1 && !fControl.CreateSocket(AF_INET, nullptr, nullptr)) ||
      !fControl.Connect(fAddress.GetTextEx(), static_cast<unsigned short>(port), net::Socket::kDefaultTimeout)) {
    Record(kErrFileServerConnect, detail.GetTextEx());
    return false;
  }
  // Set before the greeting is read: Broken records a lost channel only while this is true, and
  // Disconnect needs it to send QUIT.
  fConnected = true;
  if (ReadReply(nullptr) != '2') {
    Record(kErrFileServerResponse);
    return false;
  }
  const ZoText user = fServer.userName.GetSize() == 0 ? ZoText("anonymous") : fServer.userName;
  // USER and PASS are built here and not by Exchange, so its check of the argument has to be made
  // here. A line break in either text would end the command early and start another.
  if (!Sendable(user) || !Sendable(fServer.password)) {
    RefuseUnsendable("The user name or password");
    return false;
  }
  ZoText command("USER ");
  command += user;
  command += "\r\n";
  if (!SendCommand(command)) {
    Record(kErrFileServerSend);
    return false;
  }
  char reply = ReadReply(nullptr);
  // A reply such as 331 asks for the password. One such as 230 means the name was enough, and PASS
  // is skipped.
  if (reply == '3') {
    command = "PASS ";
    command += fServer.password;
    command += "\r\n";
    if (!SendCommand(command)) {
      Record(kErrFileServerSend);
      return false;
    }
    reply = ReadReply(nullptr);
  }
  if (reply != '2') {
    Record(kErrFileServerLogin);
    return false;
  }
  return true;
}

// Closes the data connection first, then says QUIT if the control channel still works, and waits
// for the answer before dropping the socket. The answer itself does not matter.
void FileAction::FTPFileClient::Disconnect() {
  CloseData();
  if (fConnected) {
    if (SendCommand(ZoText("QUIT\r\n"))) ReadReply(nullptr);
    fConnected = false;
  }
  if (fControl.GetDescriptor() != -1) fControl.DestroySocket();
}

void FileAction::FTPFileClient::CloseData() {
  if (fData.GetDescriptor() != -1) fData.DestroySocket();
}

// Expects text that already ends in a line end. A partial send counts as a broken channel, because
// the server would join the next command to the unfinished one.
bool FileAction::FTPFileClient::SendCommand(const ZoText& text) {
  if (fBroken) return false;
  if (fControl.SendNum(text.GetTextEx(), static_cast<int>(text.GetSize())) == static_cast<int>(text.GetSize()))
    return true;
  Broken();
  return false;
}

char FileAction::FTPFileClient::Broken() {
  // Recorded once, with its cause; QUIT is not tried on a dead channel.
  if (fConnected && !fBroken) {
    const bool late = fControl.GetLastError() == net::WSAETIMEDOUT;
    Record(kErrFileServerTransfer, late ? "The FTP server sent no answer in time." : "The FTP server closed the connection.");
  }
  // Must follow the Record call above, which does nothing once this is set. From here on the
  // callers' more general errors are suppressed and the cause recorded here stands.
  fBroken = true;
  fConnected = false;
  return '4';
}

// Reduces a reply to its first digit: "213 1024" gives '2', while "550 Not found" and anything
// else outside 1 to 3 give '4'. The text receives all lines joined, whereas fLastAnswer keeps just
// the final one for error messages.
char FileAction::FTPFileClient::ReadReply(ZoText* text) {
  ZoText line;
  if (fControl.ReceiveFTPLine(line) < 0) return Broken();
  if (text != nullptr) *text = line;
  if (line.GetSize() >= 4 && line.GetTextEx()[3] == '-') {
    // A reply of several lines ends with the line that starts with its
    // code and a blank.
    const std::string terminator = std::string(line.GetTextEx(), 3) + " ";
    size_t bytes = line.GetSize();
    for (size_t lines = 1;; ++lines) {
      if (lines > kMaxReplyLines || bytes > kMaxReplyBytes) return '4';
      if (fControl.ReceiveFTPLine(line) < 0) return Broken();
      bytes += line.GetSize();
      if (text != nullptr) *text += line;
      if (line.GetSize() >= 4 && strncasecmp(line.GetTextEx(), terminator.c_str(), 4) == 0) break;
    }
  }
  fLastAnswer = line;
  const char first = line.GetSize() != 0 ? line.GetTextEx()[0] : '4';
  return first == '1' || first == '2' || first == '3' ? first : '4';
}

// Prepares one transfer: sets the type, asks for a passive port and connects to it. It has to
// succeed before RETR, STOR, APPE or NLST is sent, and the caller closes the data connection
// afterwards, on failure too.
bool FileAction::FTPFileClient::OpenDataConnection(char type) {
  const char command[] = {'T', 'Y', 'P', 'E', ' ', type, 0};
  if (Exchange(command, nullptr, nullptr) != '2') return false;
  ZoText reply;
  if (Exchange("PASV", nullptr, &reply) != '2') return false;
  const char* open = std::strchr(reply.GetTextEx(), '(');
  unsigned a = 0, b = 0, c = 0, d = 0, high = 0, low = 0;
  if (open == nullptr || std::sscanf(open + 1, "%u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &high, &low) != 6) return false;
  // The last two numbers are the high and low byte of the port: 19 and 137 give 19 * 256 + 137 =
  // 5001.
  const unsigned short port = static_cast<unsigned short>(((high & 0xff) << 8) | (low & 0xff));
  // The address in the reply is ignored: data goes to the server the
  // control connection reached, never to a host the reply names.
  CloseData();
  return fData.CreateSocket(AF_INET, nullptr, nullptr) &&
         fData.Connect(fAddress.GetTextEx(), port, net::Socket::kDefaultTimeout);
}

// Content may hold a partial file when the result is false, so callers must go by the result.
bool FileAction::FTPFileClient::RetrieveFile(const ZoText& path, ZoText& content) {
  content.Clear();
  if (!Sendable(path) || !OpenDataConnection('I')) {
    CloseData();
    return false;
  }
  char reply = Exchange("RETR", &path, nullptr);
  bool received = true;
  if (reply == '1') {
    std::string bytes;
    char block[65536];
    for (;;) {
      const int n = fData.Receive(block, sizeof block, 0);
      // The server marks the end of the file by closing the data connection; there is no length to
      // compare with.
      if (n == 0) break;
      if (n < 0 || bytes.size() + static_cast<size_t>(n) > kMaxFileBytes) {
        received = false;
        break;
      }
      bytes.append(block, static_cast<size_t>(n));
    }
    content.Append(bytes.data(), bytes.size());
  }
  CloseData();
  // A '1' reply announces a second one at the end of the transfer. It is read even after a failed
  // receive, or the next command would take it for its own answer.
  if (reply == '1') reply = ReadReply(nullptr);
  return received && reply == '2';
}

// Rule 'a' appends; 'w' and 'e' both overwrite here, because WriteFile has already tested for an
// existing file under 'e'.
bool FileAction::FTPFileClient::StoreFile(const ZoText& path, char rule, const ZoText& data) {
  if (rule != 'a' && rule != 'w' && rule != 'e') return false;
  if (!OpenDataConnection('I')) {
    CloseData();
    return false;
  }
  char reply = Exchange(rule == 'a' ? "APPE" : "STOR", &path, nullptr);
  bool sent = true;
  if (reply == '1') {
    // Empty data sends nothing: opening and closing the data connection is enough to store an
    // empty file.
    sent = data.GetSize() == 0 ||
           fData.SendNum(data.GetTextEx(), static_cast<int>(data.GetSize())) == static_cast<int>(data.GetSize());
  }
  // Closing tells the server that the file is complete. Waiting for the final reply before this
  // would leave both sides waiting for each other.
  CloseData();
  if (reply == '1') reply = ReadReply(nullptr);
  return sent && reply == '2';
}

bool FileAction::FTPFileClient::ListNames(const ZoText& path, std::vector<ZoText>& names, bool mlsd) {
  // No machine listing here: the caller falls back to names.
  if (mlsd) return false;
  if (!OpenDataConnection('A')) {
    CloseData();
    return false;
  }
  // The loop below ends on a closed connection and on a receive error alike, so the final reply
  // decides whether the listing counts. Names read before a failure stay in the vector.
  char reply = Exchange("NLST", &path, nullptr);
  if (reply == '1') {
    ZoText line;
    while (fData.ReceiveFTPLine(line) > 0) names.push_back(line);
  }
  CloseData();
  if (reply == '1') reply = ReadReply(nullptr);
  return reply == '2';
}

}  // namespace quorvel::zaf::actions
