#include "email/smtp_email_session.h"

#include <list>

#include "email/wire_text.h"

namespace quorvel::email {

namespace {

// An envelope address goes into a command line as it stands.
bool IsSafeEnvelopeAddress(const ZoText& address) {
  return address.GetSize() > 2 && !HasLineBreakOrNul(address);
}

// Doubles the dot at the start of every line (the very first included) so
// that no line of the message reads as the end of the data.
void StuffDots(const ZoText& text, ZoText& out) {
  const char* p = text.GetTextEx();
  const std::size_t n = text.GetSize();
  out.Clear();
  std::size_t from = 0;
  if (n > 0 && p[0] == '.') out += ".";
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '.') {
      out.Append(p + from, i + 3 - from);
      out += ".";
      from = i + 3;
      i += 2;
    }
  }
  out.Append(p + from, n - from);
}

}  // namespace

SMTPEmailSession::SMTPEmailSession(const char* name) : heloName(name) {}

SMTPEmailSession::~SMTPEmailSession() = default;

bool SMTPEmailSession::Connect(const char* host, const char* port) {
  if (!PrepareSocket()) return false;
  if (heloName.GetSize() == 0 || HasLineBreakOrNul(heloName)) return false;
  if (!ConnectSocket(host, port, 25)) return false;
  if (!ReadReply(220)) return false;
  ZoText command("HELO ");
  command += heloName;
  command += "\r\n";
  return SendCommand(command, 0);
}

bool SMTPEmailSession::Login(const char* /*user*/, const char* /*password*/) { return true; }

bool SMTPEmailSession::Logout(bool commit) {
  if (!IsOpen()) return false;
  bool result = true;
  if (commit) {
    ZoText quit("QUIT\r\n");
    result = SendCommand(quit, 0);
  }
  Disconnect();
  return result;
}

bool SMTPEmailSession::Send(EmailEntity* message) {
  if (!IsOpen()) return false;
  if (message != nullptr && Transfer(*message)) return true;
  ZoText reset("RSET\r\n");
  (void)SendCommand(reset, 0);
  return false;
}

bool SMTPEmailSession::Transfer(EmailEntity& message) {
  // Everything that can be refused is checked before the first command,
  // so that a bad message never leaves a half-sent transaction behind.
  ZoText sender;
  if (!message.GetSender(sender) || HasLineBreakOrNul(sender)) return false;
  std::list<ZoText> recipients;
  if (!message.CollectRecipients(recipients)) return false;
  for (const ZoText& r : recipients)
    if (!IsSafeEnvelopeAddress(r)) return false;
  ZoText text;
  if (!message.Write(text, false)) return false;
  ZoText data;
  StuffDots(text, data);

  ZoText command("MAIL FROM: ");
  command += sender;
  command += "\r\n";
  if (!SendCommand(command, 0)) return false;
  for (const ZoText& r : recipients) {
    command = "RCPT TO: ";
    command += r;
    command += "\r\n";
    if (!SendCommand(command, 0)) return false;
  }
  command = "DATA\r\n";
  if (!SendCommand(command, 354)) return false;
  if (!SendAll(data)) return false;
  // The message's own last line end is the first half of the terminator;
  // another one would add an empty line to what arrives.
  const std::size_t n = data.GetSize();
  const bool endsWithLine = n >= 2 && data.GetTextEx()[n - 2] == '\r' && data.GetTextEx()[n - 1] == '\n';
  command = endsWithLine ? ".\r\n" : "\r\n.\r\n";
  return SendCommand(command, 0);
}

bool SMTPEmailSession::ListWithHeaders(EmailMessageInfoList& /*list*/, bool /*idsOnly*/) {
  return false;
}
bool SMTPEmailSession::List(EmailMessageInfoList& /*list*/) { return false; }
bool SMTPEmailSession::FetchHeader(EmailMessageInfo*& /*info*/) { return false; }
EmailMessage* SMTPEmailSession::FetchMessage(const char* /*messageId*/) { return nullptr; }
bool SMTPEmailSession::DeleteMessage(const char* /*messageId*/) { return false; }

}  // namespace quorvel::email
