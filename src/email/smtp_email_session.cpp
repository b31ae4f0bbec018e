#include "email/smtp_email_session.h"

#include <cstring>
#include <list>
#include <string>

#include "codec/base64.h"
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

// Base64 on one line, as SASL wants it.
ZoText Base64Line(const char* bytes, std::size_t n) {
  ZoText input;
  input.Append(bytes, n);
  ZoData encoded;
  ZoText line;
  const int length = n == 0 ? 0 : codec::Base64Encode(input, static_cast<int>(n), encoded);
  for (int i = 0; i < length; ++i) {
    const char c = encoded.GetData()[i];
    if (c != '\r' && c != '\n') line += c;
  }
  return line;
}

}  // namespace

SMTPEmailSession::SMTPEmailSession(const char* name) : heloName(name) {}

SMTPEmailSession::~SMTPEmailSession() = default;

bool SMTPEmailSession::Connect(const char* host, const char* port) {
  if (!PrepareSocket()) return false;
  if (heloName.GetSize() == 0 || HasLineBreakOrNul(heloName)) return false;
  // No TLS question here: SMTP servers may wait before they greet, and a
  // client that talks first (on any connection) is taken for a spammer.
  if (!ConnectSocket(host, port, 25)) return false;
  if (!ReadReply(220)) return false;
  ZoText command("HELO ");
  command += heloName;
  command += "\r\n";
  return SendCommand(command, 0);
}

bool SMTPEmailSession::Login(const char* user, const char* password) {
  const std::size_t userLength = user != nullptr ? std::strlen(user) : 0;
  const std::size_t passwordLength = password != nullptr ? std::strlen(password) : 0;
  if (userLength == 0 && passwordLength == 0) return true;
  if (!IsOpen()) return false;
  std::vector<ZoText> mechanisms;
  bool startTls = false;
  if (!Hello(mechanisms, startTls)) return false;
  const auto offers = [&mechanisms](const char* name) {
    for (const ZoText& m : mechanisms)
      if (m == name) return true;
    return false;
  };
  if (offers("PLAIN")) {
    // authorisation id (empty), NUL, user, NUL, password
    std::string token;
    token += '\0';
    token.append(user != nullptr ? user : "", userLength);
    token += '\0';
    token.append(password != nullptr ? password : "", passwordLength);
    ZoText line("AUTH PLAIN ");
    line += Base64Line(token.data(), token.size());
    line += "\r\n";
    LogCommand(ZoText("AUTH PLAIN\r\n"));
    return SendSecret(line, 235);
  }
  if (offers("LOGIN")) {
    ZoText command("AUTH LOGIN\r\n");
    if (!SendCommand(command, 334)) return false;
    ZoText answer(Base64Line(user != nullptr ? user : "", userLength));
    answer += "\r\n";
    if (!SendSecret(answer, 334)) return false;
    answer = Base64Line(password != nullptr ? password : "", passwordLength);
    answer += "\r\n";
    return SendSecret(answer, 235);
  }
  // Credentials the server does not ask for are an error, not ignored; the
  // failure says why (the last reply, "250 HELP" or so, does not).
  failureCause = startTls ? "the server offers a log-in (AUTH) only after STARTTLS, and this client does not start "
                            "TLS: use a server or port that takes AUTH on a plain connection"
                          : "the server offers no log-in (AUTH PLAIN or LOGIN)";
  return false;
}

bool SMTPEmailSession::Hello(std::vector<ZoText>& mechanisms, bool& startTls) {
  ZoText command("EHLO ");
  command += heloName;
  command += "\r\n";
  std::vector<ZoText> lines;
  LogCommand(command);
  if (!SendAll(command) || !ReadReply(250, &lines)) return false;
  for (const ZoText& line : lines) {
    if (line == "STARTTLS") startTls = true;
    // "AUTH PLAIN LOGIN" (or the old form "AUTH=PLAIN LOGIN")
    if (line.GetSize() < 5 || !line.FirstNEquals("AUTH", 4, false)) continue;
    const char separator = line.GetTextEx()[4];
    if (separator != ' ' && separator != '=') continue;
    std::list<ZoText> words;
    ZoText(line.GetTextEx() + 5).Tokenizer(" ", false, words);
    for (ZoText& word : words) mechanisms.push_back(word);
  }
  return true;
}

bool SMTPEmailSession::SendSecret(const ZoText& line, int expected) {
  if (!SendAll(line)) return false;
  // The reply is logged, never the line: it carries the credentials.
  return ReadReply(expected);
}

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
