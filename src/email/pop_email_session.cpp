/*
 * Runs a POP3 session in lockstep: a command line goes out, its status line is read, and for LIST,
 * TOP and RETR the data lines up to the lone dot follow. ReadStatus and ReadMultiline hand lines
 * to a step function, which stores its result in the session or through the context pointer. The
 * reply patterns are shared by the sessions, so InitializeProtocol must run before Login or List
 * has a reply to parse. Connect comes first, then Login, then the mailbox commands.
 */
#include "email/pop_email_session.h"

#include <cstdlib>
#include <cstring>

#include "email/email_pattern.h"
#include "email/wire_text.h"
#include "string/ascii_compare.h"

namespace quorvel::email {

namespace {

struct PopPatterns {
  EmailPattern listLine;
  EmailPattern statReply;
};

PopPatterns& Patterns() {
  static PopPatterns patterns;
  return patterns;
}

// A group that took no part in the match gives an empty text. For "2 340\r\n", group 2 starts at
// offset 2 with length 3 and gives "340".
ZoText Group(const ZoText& text, const PatternGroup& g) {
  return g.Matched() ? BytesToText(text.GetTextEx() + g.so, g.Length()) : ZoText();
}

// Takes the first number of the reply: "+OK 3 1200\r\n" sets messageCount to 3. A reply that does
// not fit the pattern fails the command, and with it Login.
bool StatStep(POPEmailSession& session, const ZoText& line, void* /*context*/) {
  PatternGroup g[EmailPattern::kMaxGroups];
  if (!Patterns().statReply.Search(line.GetTextEx(), line.GetSize(), g)) return false;
  session.messageCount = std::atoi(Group(line, g[1]).GetTextEx());
  return true;
}

bool ListStep(POPEmailSession& /*session*/, const ZoText& line, void* context) {
  if (line.GetSize() == 0) return false;
  PatternGroup g[EmailPattern::kMaxGroups];
  // A line that is not two numbers is skipped without failing the whole listing.
  if (!Patterns().listLine.Search(line.GetTextEx(), line.GetSize(), g)) return true;
  auto info = std::make_unique<EmailMessageInfo>();
  info->id = Group(line, g[1]);
  info->size = Group(line, g[2]);
  static_cast<EmailMessageInfoList*>(context)->push_back(std::move(info));
  return true;
}

bool AppendStep(POPEmailSession& /*session*/, const ZoText& line, void* context) {
  if (context == nullptr || line.GetSize() == 0) return false;
  static_cast<ZoText*>(context)->Append(line.GetTextEx(), line.GetSize());
  return true;
}

// A line break inside an argument would end the command early and send the rest as a second
// command, putting the replies out of step.
bool IsSafeArgument(const char* argument) {
  return argument != nullptr && *argument != 0 &&
         !HasLineBreakOrNul(argument, std::strlen(argument));
}

}  // namespace

POPEmailSession::POPEmailSession() = default;

POPEmailSession::~POPEmailSession() = default;

bool POPEmailSession::InitializeProtocol() {
  PopPatterns& p = Patterns();
  return p.listLine.Compile("([0-9]+) ([0-9]+)\r\n") && p.statReply.Compile("\\+OK ([0-9]+) .*\r\n");
}

bool POPEmailSession::TerminateProtocol() {
  Patterns().listLine.Free();
  Patterns().statReply.Free();
  return true;
}

bool POPEmailSession::SendLine(const ZoText& line, const ZoText* logged) {
  LogCommand(logged != nullptr ? *logged : line);
  return SendAll(line);
}

bool POPEmailSession::SendWithArgument(const char* verb, const char* argument, const char* tail) {
  if (!IsOpen() || !IsSafeArgument(argument)) return false;
  ZoText line(verb);
  line += argument;
  line += tail;
  return SendLine(line);
}

// The step gets the whole line, "+OK" and line end included, which is what the STAT pattern
// matches against.
bool POPEmailSession::ReadStatus(LineStep step, void* context) {
  ZoText line;
  if (!reader.ReadLine(line, false, nullptr)) return false;
  LogResponse(line);
  if (line.GetSize() < 3 || _strnicmp(line.GetTextEx(), "+OK", 3) != 0) return false;
  return step == nullptr || step(*this, line, context);
}

bool POPEmailSession::ReadMultiline(LineStep step, void* context) {
  ZoText line;
  for (;;) {
    unsigned count = 0;
    if (!reader.ReadLine(line, false, &count)) return false;
    if (count == 0) return false;  // the connection ended before the lone dot
    const char* p = line.GetTextEx();
    if (count == 3 && p[0] == '.' && p[1] == '\r' && p[2] == '\n') return true;
    // The server doubles a leading dot in data, so "..a\r\n" (6 bytes) becomes ".a\r\n" (5). This
    // runs after the test for the lone dot, or an unstuffed "..\r\n" would end the answer early.
    if (count >= 2 && p[0] == '.' && p[1] == '.') line = BytesToText(p + 1, count - 1);
    // A step that returns false stops the reading here and leaves the rest of the answer unread on
    // the connection.
    if (step != nullptr && !step(*this, line, context)) return false;
  }
}

bool POPEmailSession::Connect(const char* host, const char* port) {
  if (!PrepareSocket()) return false;
  if (!ConnectSocket(host, port, 110) || !AwaitGreeting()) return false;
  return ReadStatus(nullptr, nullptr);
}

bool POPEmailSession::Login(const char* user, const char* password) {
  // Both credentials are checked before USER is sent, so an unusable password never leaves a
  // log-in half done. The password may be empty, but not null.
  if (!IsOpen() || !IsSafeArgument(user) || password == nullptr ||
      HasLineBreakOrNul(password, std::strlen(password)))
    return false;
  if (!SendWithArgument("USER ", user, "\r\n") || !ReadStatus(nullptr, nullptr)) return false;
  ZoText pass("PASS ");
  pass += password;
  pass += "\r\n";
  const ZoText masked("PASS ********\r\n");
  if (!SendLine(pass, &masked) || !ReadStatus(nullptr, nullptr)) return false;
  return SendLine("STAT\r\n") && ReadStatus(StatStep, nullptr);
}

bool POPEmailSession::Logout(bool commit) {
  if (!IsOpen()) return false;
  bool result = true;
  // Without commit the connection closes with no QUIT, so messages marked by DELE stay on the
  // server.
  if (commit) result = SendLine("QUIT\r\n") && ReadStatus(nullptr, nullptr);
  Disconnect();
  return result;
}

bool POPEmailSession::Send(EmailEntity* /*message*/) { return false; }

bool POPEmailSession::ListWithHeaders(EmailMessageInfoList& list, bool idsOnly) {
  if (!List(list)) return false;
  if (idsOnly) return true;
  for (auto& element : list) {
    if (element->id.GetSize() == 0) continue;
    EmailMessageInfo* info = element.get();
    // The first failed TOP ends the loop but not the call: true means the list was read, not that
    // each entry has its header.
    if (!FetchHeader(info)) break;
  }
  return true;
}

bool POPEmailSession::List(EmailMessageInfoList& list) {
  if (!IsOpen()) return false;
  return SendLine("LIST\r\n") && ReadStatus(nullptr, nullptr) && ReadMultiline(ListStep, &list);
}

bool POPEmailSession::FetchHeader(EmailMessageInfo*& info) {
  if (info == nullptr) return false;
  return SendWithArgument("TOP ", info->id.GetTextEx(), " 0\r\n") &&
         ReadStatus(nullptr, nullptr) && ReadMultiline(AppendStep, &info->header);
}

EmailMessage* POPEmailSession::FetchMessage(const char* messageId) {
  if (!SendWithArgument("RETR ", messageId, "\r\n") || !ReadStatus(nullptr, nullptr))
    return nullptr;
  ZoText text;
  // The parser sees the text only once the lone dot has arrived; an answer cut short gives null.
  if (!ReadMultiline(AppendStep, &text)) return nullptr;
  return static_cast<EmailMessage*>(parser.ParseMessage(text, nullptr));
}

bool POPEmailSession::DeleteMessage(const char* messageId) {
  return SendWithArgument("DELE ", messageId, "\r\n") && ReadStatus(nullptr, nullptr);
}

int POPEmailSession::GetMessageCount() { return messageCount; }

}  // namespace quorvel::email
