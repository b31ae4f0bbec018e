#pragma once
// One TCP connection to one mail server, driven command by command. The
// common base of the SMTP, POP3 and IMAP4 clients: it owns the socket, the
// line reader over it and a message parser, and keeps an optional
// transcript of the dialogue. Every operation reports success as a bool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "email/email_entity.h"
#include "email/email_parser.h"
#include "email/text_buffer.h"
#include "net/socket.h"

namespace quorvel::email {

// One listed message: the server's id, its size as the server sent it and
// its raw header text when fetched.
struct EmailMessageInfo {
  ZoText id;
  ZoText size;
  ZoText header;
};

using EmailMessageInfoList = std::vector<std::unique_ptr<EmailMessageInfo>>;

class EmailSession {
 public:
  EmailSession();
  EmailSession(const EmailSession&) = delete;
  EmailSession& operator=(const EmailSession&) = delete;

  // Closes an open socket without any protocol exchange.
  virtual ~EmailSession();                                                    // 0
  virtual bool Connect(const char* host, const char* port) = 0;              // 1
  virtual bool Login(const char* user, const char* password) = 0;            // 2
  virtual bool SelectMailbox(const char* mailbox);                           // 3
  // With commit the server applies the session's changes (QUIT, CLOSE).
  virtual bool Logout(bool commit) = 0;                                      // 4
  virtual bool Send(EmailEntity* message) = 0;                               // 5
  virtual bool ListWithHeaders(EmailMessageInfoList& list, bool idsOnly) = 0;  // 6
  virtual bool List(EmailMessageInfoList& list) = 0;                         // 7
  virtual bool FetchHeader(EmailMessageInfo*& info) = 0;                     // 8
  // A new message owned by the caller, or null.
  virtual EmailMessage* FetchMessage(const char* messageId) = 0;             // 9
  virtual bool DeleteMessage(const char* messageId) = 0;                     // 10
  virtual int GetMessageCount();                                             // 11
  virtual bool CreateMailbox(const char* name);                              // 12
  virtual bool DeleteMailbox(const char* name);                              // 13
  virtual bool RenameMailbox(const char* from, const char* to);              // 14
  virtual bool MoveMessages(const char* mailbox, const char* ids);           // 15

  // Creates the socket; fails when the session is open already.
  bool PrepareSocket();
  // Closes the socket, resets the reader and drops the transcript.
  bool Disconnect();
  bool IsOpen() const { return socket.IsOpen(); }

  void LogCommand(const ZoText& text);
  void LogResponse(const ZoText& text);
  // Every later wait for the server ends within this many milliseconds
  // (UINT32_MAX: no bound beyond the socket's time-out).
  void SetTimeLeft(uint32_t milliseconds);
  // Why the last exchange failed, in words an administrator can act on:
  // no connection (and why), no answer in time, a closed connection, or
  // the server's last reply.
  ZoText DescribeFailure() const;
  // Logs and sends an SMTP command, then reads its reply.
  bool SendCommand(ZoText& command, int expected);
  // One SMTP reply (continuation lines included): the code must equal
  // expected (when not 0) or be 2xx. lines, when given, receives the text
  // of each reply line after its code.
  bool ReadReply(int expected, std::vector<ZoText>* lines = nullptr);

  ZoText id;
  net::Socket socket;
  TextBuffer reader;
  ZoText* transcript = nullptr;
  EmailParser parser;
  // The server's last reply line, kept whether or not there is a transcript.
  ZoText lastResponse;
  // Why the connection could not be made; empty once it was.
  ZoText connectFailure;
  // Why the last step failed where the server's reply does not say it (a
  // log-in the server does not offer); empty otherwise.
  ZoText failureCause;

 protected:
  // Every byte or failure: a partial send is continued until done.
  bool SendAll(const char* data, std::size_t length);
  bool SendAll(const ZoText& text) { return SendAll(text.GetTextEx(), text.GetSize()); }
  // Resolves host and connects the prepared socket; an empty port text
  // means defaultPort, any other must be a number from 1 to 65535.
  bool ConnectSocket(const char* host, const char* port, unsigned short defaultPort);
  // Before the greeting is read (POP3, IMAP4; SMTP servers may keep silent
  // on purpose): a server silent for a while is asked, on
  // a connection of its own, whether it speaks TLS from the first byte (an
  // implicit-TLS port); one that does fails the session at once, with that
  // cause, instead of the wait running out. False only then.
  bool AwaitGreeting();

 private:
  static int ReadSocket(char* buffer, unsigned size, void* context);

  // The server the socket is connected to.
  ZoText connectedHost_;
  ZoText connectedAddress_;
  unsigned short connectedPort_ = 0;
  // The end of every wait set by SetTimeLeft (none: far off).
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace quorvel::email
