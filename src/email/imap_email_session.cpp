/*
 * Drives an IMAP4 mailbox over the base session's socket and reader: an operation builds a tagged
 * command, sends it and reads lines until a tagged completion. Lines starting with "*" on the way
 * go to HandleUntagged first and then to the operation's step function, which fills the caller's
 * list, info or message through an untyped context. InitializeProtocol must have compiled the
 * shared patterns before a session reads. Literals, runs of raw bytes announced by their length,
 * have to be consumed to the last byte where they are met, or their content would be read as
 * responses.
 */
#include "email/imap_email_session.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "email/email_pattern.h"
#include "email/header_words.h"
#include "email/wire_text.h"

namespace quorvel::email {

namespace {

// The values index both kImapPatterns and the compiled table, so names and pattern texts must stay
// in the same order.
enum ImapPattern {
  kGreeting,
  kCompletion,
  kFetchStart,
  kSize,
  kSearch,
  kHeaderLiteral,
  kMessageLiteral,
  kMailboxSize,
  kRefusal,
  kImapPatternCount,
};

// The code reads groups by number: in kCompletion 1 is the tag and 2 the status, in kMailboxSize 1
// is the count and 2 its kind. A new group in front of these shifts the numbers used below.
const char* const kImapPatterns[kImapPatternCount] = {
    "\\* (OK|PREAUTH|BYE) .*\r\n",
    "(A[0-9]{3}) (OK|NO|BAD) .*\r\n",
    "\\* [0-9]+ FETCH \\(",
    "RFC822.SIZE ([0-9]+)",
    "\\* SEARCH ",
    "RFC822.HEADER \\{([0-9]+)\\}",
    "RFC822 \\{([0-9]+)\\}",
    "\\* ([0-9]+) (EXISTS|RECENT)\r\n",
    // Only the BAD and NO responses, not every line with "no" in it.
    "^\\* (BAD|NO)[ \r\n]",
};

// One table serves all sessions; InitializeProtocol fills it and TerminateProtocol frees it, so
// neither belongs in a time when sessions are reading.
EmailPattern* Patterns() {
  static EmailPattern patterns[kImapPatternCount];
  return patterns;
}

// The offsets in g count from text, so a search that starts in the middle of a line needs the same
// pointer passed to Group.
bool Search(ImapPattern p, const char* text, std::size_t n, PatternGroup (&g)[EmailPattern::kMaxGroups]) {
  return Patterns()[p].Search(text, n, g);
}

ZoText Group(const char* text, const PatternGroup& g) {
  return g.Matched() ? BytesToText(text + g.so, g.Length()) : ZoText();
}

// The byte count of a literal announced at the end of a line ("{n}" CR LF);
// false when the line announces none.
bool LiteralAtEnd(const ZoText& line, std::uint32_t& n) {
  const char* p = line.GetTextEx();
  std::size_t end = line.GetSize();
  if (end < 5 || p[end - 1] != '\n' || p[end - 2] != '\r' || p[end - 3] != '}') return false;
  std::size_t open = end - 3;
  while (open > 0 && p[open - 1] >= '0' && p[open - 1] <= '9') --open;
  // In "X {310}\r\n" end is 9, the brace closes at 6 and open stops at 3, just after "{". Ten
  // digits are enough for any 32-bit count and keep strtoull from overflowing.
  if (open == 0 || open == end - 3 || p[open - 1] != '{' || end - 3 - open > 10) return false;
  const unsigned long long value = std::strtoull(p + open, nullptr, 10);
  // kNoLimit is the reader's mark for an unbounded read, so a real count has to stay below it.
  if (value >= TextBuffer::kNoLimit) return false;
  n = static_cast<std::uint32_t>(value);
  return true;
}

// Reads and drops n bytes; false when the connection ends first.
bool DropBytes(TextBuffer& reader, std::uint32_t n) {
  ZoData chunk;
  while (n > 0) {
    // At most 64 KiB is asked for at a time, however long the announced literal: 150000 bytes are
    // requested as 65536, 65536 and 18928.
    const unsigned want = n > 65536 ? 65536 : n;
    if (!reader.ReadBytes(chunk, want)) return false;
    const auto got = static_cast<std::uint32_t>(chunk.GetUsableDataSize());
    // Without this an empty read would leave n unchanged and the loop would not end.
    if (got == 0) return false;
    n -= got;
  }
  return true;
}

// Message ids are sequence sets (numbers, ranges, lists, "*") and nothing else.
bool IsSequenceSet(const char* ids) {
  if (ids == nullptr || *ids == 0) return false;
  // Only the characters are tested, not the grammar: "1,,2" passes and is left to the server to
  // judge.
  for (const char* p = ids; *p != 0; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == ':' || *p == ',' || *p == '*')) return false;
  return true;
}

}  // namespace

// A command line under construction. A string argument goes out quoted, or
// as a literal when it holds 8-bit bytes; a literal splits the command into
// pieces, each sent after the server's go-ahead.
class IMAPEmailSession::Command {
 public:
  explicit Command(const char* verb) { Add(verb); }

  // Adds text unchecked to both the wire and the log form, so it is for fixed syntax and text
  // already checked; caller's strings go through AddString.
  void Add(const char* s) {
    pieces_.back() += s;
    logged_ += s;
  }
  void End() { Add("\r\n"); }

  void AddString(const char* argument, bool secret) {
    // A line break would end the command in the middle of the argument, so the whole command is
    // refused rather than the text altered.
    if (argument == nullptr || HasLineBreakOrNul(argument, std::strlen(argument))) {
      valid = false;
      return;
    }
    bool eightBit = false;
    for (const char* p = argument; *p != 0; ++p)
      if (static_cast<unsigned char>(*p) >= 0x80) eightBit = true;
    if (eightBit) {
      ZoText announce;
      // The server counts bytes, not characters, and so does strlen.
      announce.Format("{%zu}\r\n", std::strlen(argument));
      pieces_.back() += announce;
      // The rest of the command joins the literal's piece. LOGIN with user "müll" (5 bytes in
      // UTF-8) and password "pw" becomes the pieces LOGIN {5} CR LF and müll "pw" CR LF.
      pieces_.emplace_back(argument);
      logged_ += announce;
      logged_ += secret ? "********" : argument;
      return;
    }
    ZoText quoted("\"");
    for (const char* p = argument; *p != 0; ++p) {
      // A quote or backslash inside a quoted string needs a backslash before it: a"b goes out as
      // "a\"b".
      if (*p == '"' || *p == '\\') quoted += '\\';
      quoted += *p;
    }
    quoted += "\"";
    pieces_.back() += quoted;
    logged_ += secret ? ZoText("********") : quoted;
  }

  // Sequence sets go out without quotes, so a blank in one would start another argument; text with
  // other characters makes the command invalid.
  void AddSequenceSet(const char* ids) {
    if (!IsSequenceSet(ids)) {
      valid = false;
      return;
    }
    Add(ids);
  }

  const std::vector<ZoText>& Pieces() const { return pieces_; }
  const ZoText& Logged() const { return logged_; }

  // Once false it stays false and SendCommand sends nothing, so operations can add all their parts
  // without testing each.
  bool valid = true;

 private:
  // Starts with one empty piece because the Add methods append to back() without a test.
  std::vector<ZoText> pieces_{ZoText()};
  ZoText logged_;
};

IMAPEmailSession::IMAPEmailSession() = default;

IMAPEmailSession::~IMAPEmailSession() = default;

// One pattern that does not compile fails the whole protocol, as the searches do not ask whether
// their pattern is ready.
bool IMAPEmailSession::InitializeProtocol() {
  for (int i = 0; i < kImapPatternCount; ++i)
    if (!Patterns()[i].Compile(kImapPatterns[i])) return false;
  return true;
}

bool IMAPEmailSession::TerminateProtocol() {
  for (int i = 0; i < kImapPatternCount; ++i) Patterns()[i].Free();
  return true;
}

// ---- commands and responses ---------------------------------------------------

bool IMAPEmailSession::SendCommand(const Command& command, ZoText& tag) {
  if (!command.valid) return false;
  // After A999 comes A000: the number must keep to three digits, since kCompletion matches exactly
  // three.
  tagCounter = tagCounter > 998 ? 0 : tagCounter + 1;
  tag.Format("%c%03u", 'A', tagCounter);
  commandLine = tag;
  commandLine += " ";
  for (const ZoText& piece : command.Pieces()) commandLine += piece;
  // The transcript gets the text with secrets masked, built apart from the pieces that are sent.
  ZoText logged(tag);
  logged += " ";
  logged += command.Logged();
  LogCommand(logged);

  const auto& pieces = command.Pieces();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ZoText text;
    if (i == 0) {
      text = tag;
      text += " ";
    }
    text += pieces[i];
    if (!SendAll(text)) return false;
    // Every piece but the last ends by announcing a literal, and the server must agree before its
    // bytes may follow.
    if (i + 1 < pieces.size() && !AwaitContinuation(tag)) return false;
  }
  return true;
}

// Waits for the "+" that lets a literal go out. Untagged lines may come first and are handled or
// skipped with their literals; a completion with another tag is passed over, whereas
// ReadTaggedResponse would fail on it.
bool IMAPEmailSession::AwaitContinuation(const ZoText& tag) {
  ZoText line;
  for (;;) {
    unsigned count = 0;
    if (!reader.ReadLine(line, false, &count) || count == 0) return false;
    const char first = line.GetTextEx()[0];
    if (first == '+') return true;
    PatternGroup g[EmailPattern::kMaxGroups];
    if (first == 'A' && Search(kCompletion, line.GetTextEx(), line.GetSize(), g)) {
      LogResponse(line);
      if (Group(line.GetTextEx(), g[1]) == tag) return false;  // the literal was refused
      continue;
    }
    if (first == '*' && !HandleUntagged(line) && !SkipLiterals(line)) return false;
  }
}

bool IMAPEmailSession::SendTagged(ZoText& command, ZoText& tag) {
  // The command is one line: its only line break is the one at its end.
  const std::size_t n = command.GetSize();
  if (n < 2 || command.GetTextEx()[n - 2] != '\r' || command.GetTextEx()[n - 1] != '\n' ||
      HasLineBreakOrNul(command.GetTextEx(), n - 2))
    return false;
  Command whole("");
  // The check above has ruled out a NUL, so passing the text as a C string loses nothing; with no
  // inner line break it also needs no splitting into pieces.
  whole.Add(command.GetTextEx());
  return SendCommand(whole, tag);
}

// The first completion ends the wait whatever its tag. For tag A007, "A007 OK done" succeeds,
// while "A007 NO" and "A006 OK" fail. A step sees only the "*" lines HandleUntagged did not take,
// and must consume everything its line begins, literals included, before it returns true.
bool IMAPEmailSession::ReadTaggedResponse(ZoText& tag, ResponseStep step, void* context) {
  ZoText line;
  for (;;) {
    unsigned count = 0;
    if (!reader.ReadLine(line, false, &count)) return false;
    if (count == 0) return false;
    const char first = line.GetTextEx()[0];
    PatternGroup g[EmailPattern::kMaxGroups];
    if (first == 'A' && Search(kCompletion, line.GetTextEx(), line.GetSize(), g)) {
      LogResponse(line);
      return Group(line.GetTextEx(), g[1]) == tag && Group(line.GetTextEx(), g[2]) == "OK";
    }
    // By now the command has gone out in full, so a go-ahead for more data means that the two
    // sides are out of step.
    if (first == '+') {
      LogResponse(line);
      return false;
    }
    if (first != '*' || HandleUntagged(line)) continue;
    if (step == nullptr) {
      // Data nobody asked for: its literals must not be read as lines.
      if (!SkipLiterals(line)) return false;
    } else if (!step(*this, line, context)) {
      return false;
    }
  }
}

bool IMAPEmailSession::Execute(ZoText& command, ResponseStep step, void* context) {
  ZoText tag;
  return SendTagged(command, tag) && ReadTaggedResponse(tag, step, context);
}

bool IMAPEmailSession::Run(const Command& command, ResponseStep step, void* context) {
  ZoText tag;
  // The && matters: waiting for the answer to a command that never went out would last until the
  // time-out.
  return SendCommand(command, tag) && ReadTaggedResponse(tag, step, context);
}

// Takes the lines a server may send during any command and returns true when the line is dealt
// with: "* 23 EXISTS" sets existsCount to 23. It runs before the step functions, so they need not
// know these lines.
bool IMAPEmailSession::HandleUntagged(const ZoText& line) {
  if (line.GetSize() == 0) return false;
  PatternGroup g[EmailPattern::kMaxGroups];
  const char* p = line.GetTextEx();
  if (Search(kMailboxSize, p, line.GetSize(), g)) {
    const int value = std::atoi(Group(p, g[1]).GetTextEx());
    if (Group(p, g[2]) == "EXISTS")
      existsCount = value;
    else
      recentCount = value;
    return true;
  }
  // An untagged NO or BAD is recorded but does not fail the command; the tagged completion decides
  // that.
  if (Search(kRefusal, p, line.GetSize(), g)) {
    LogResponse(line);
    return true;
  }
  return false;
}

bool IMAPEmailSession::SkipLiterals(const ZoText& line) {
  std::uint32_t n = 0;
  ZoText rest;
  const ZoText* current = &line;
  // After a literal the response goes on with another line, which may announce a further one. A
  // line ending in {3} drops 3 bytes and reads the next; if that ends in {2}, 2 more go, and a
  // line such as ")" ends the loop.
  while (LiteralAtEnd(*current, n)) {
    unsigned count = 0;
    if (!DropBytes(reader, n) || !reader.ReadLine(rest, false, &count) || count == 0) return false;
    current = &rest;
  }
  return true;
}

bool IMAPEmailSession::ReadGreeting() {
  ZoText line;
  unsigned count = 0;
  if (!reader.ReadLine(line, false, &count) || count == 0) return false;
  // Logged before it is judged, so that DescribeFailure can quote a greeting that turns the client
  // away.
  LogResponse(line);
  PatternGroup g[EmailPattern::kMaxGroups];
  if (!Search(kGreeting, line.GetTextEx(), line.GetSize(), g)) return false;
  const ZoText status = Group(line.GetTextEx(), g[1]);
  if (status == "OK") return true;
  // The server already knows the user, and Login will then succeed without sending anything. BYE
  // also matches the pattern but falls through to failure.
  if (status == "PREAUTH") {
    preauthenticated = true;
    return true;
  }
  return false;
}

// ---- response steps -------------------------------------------------------------

bool IMAPEmailSession::SearchStep(IMAPEmailSession& session, const ZoText& line, void* context) {
  if (line.GetSize() == 0) return false;
  PatternGroup g[EmailPattern::kMaxGroups];
  // A search without hits may come as "* SEARCH" with no blank after it; it does not match, and
  // the list stays as it was.
  if (!Search(kSearch, line.GetTextEx(), line.GetSize(), g)) return session.SkipLiterals(line);
  const ZoText rest = BytesToText(line.GetTextEx() + g[0].eo, line.GetSize() - g[0].eo);
  std::list<ZoText> ids;
  // CR and LF are among the separators, so the last id carries no line end: "* SEARCH 2 5 9" adds
  // three entries, with size and header still empty.
  rest.Tokenizer(" \r\n\t", false, ids);
  auto* list = static_cast<EmailMessageInfoList*>(context);
  for (const ZoText& id : ids) {
    auto info = std::make_unique<EmailMessageInfo>();
    info->id = id;
    list->push_back(std::move(info));
  }
  return true;
}

bool IMAPEmailSession::HeaderStep(IMAPEmailSession& session, const ZoText& line, void* context) {
  auto* info = static_cast<EmailMessageInfo*>(context);
  if (info == nullptr || line.GetSize() == 0) return false;
  PatternGroup g[EmailPattern::kMaxGroups];
  const char* p = line.GetTextEx();
  if (!Search(kFetchStart, p, line.GetSize(), g)) return session.SkipLiterals(line);
  const char* rest = p + g[0].eo;
  const std::size_t restLength = line.GetSize() - static_cast<std::size_t>(g[0].eo);
  PatternGroup literal[EmailPattern::kMaxGroups];
  PatternGroup size[EmailPattern::kMaxGroups];
  // Both items are looked for on the line that announces the header: "* 3 FETCH (RFC822.SIZE 1200
  // RFC822.HEADER {310}" gives size 1200 and n 310. A line lacking either is skipped and leaves
  // info unchanged.
  if (!Search(kHeaderLiteral, rest, restLength, literal) ||
      !Search(kSize, rest, restLength, size))
    return session.SkipLiterals(line);
  info->size = Group(rest, size[1]);
  const unsigned long n = std::strtoul(Group(rest, literal[1]).GetTextEx(), nullptr, 10);
  if (n >= TextBuffer::kNoLimit) return false;
  if (n > 0) {
    ZoText header;
    // A literal cut short by the end of the connection is no header.
    if (!session.reader.ReadBytes(header, static_cast<unsigned>(n)) || header.GetSize() != n)
      return false;
    info->header = header;
  }
  ZoText tail;
  unsigned count = 0;
  // The line after the literal closes the FETCH response, usually with ")", and may itself
  // announce another literal.
  return session.reader.ReadLine(tail, false, &count) && count > 0 && session.SkipLiterals(tail);
}

bool IMAPEmailSession::MessageStep(IMAPEmailSession& session, const ZoText& line, void* context) {
  auto* message = static_cast<EmailMessage*>(context);
  if (message == nullptr || line.GetSize() == 0) return false;
  PatternGroup g[EmailPattern::kMaxGroups];
  const char* p = line.GetTextEx();
  if (!Search(kFetchStart, p, line.GetSize(), g)) return session.SkipLiterals(line);
  const char* rest = p + g[0].eo;
  PatternGroup literal[EmailPattern::kMaxGroups];
  if (!Search(kMessageLiteral, rest, line.GetSize() - static_cast<std::size_t>(g[0].eo), literal))
    return session.SkipLiterals(line);
  const int n = std::atoi(Group(rest, literal[1]).GetTextEx());
  if (n > 0) {
    TextBuffer& reader = session.reader;
    // The limit ends the parser's input at the last byte of the literal although the connection
    // goes on. What remains of it afterwards is the part left unread: if 4200 of 5000 bytes were
    // used, 800 are dropped.
    reader.limit = static_cast<std::uint32_t>(n);
    (void)session.parser.ParseMessageFrom(reader, message);
    // Whatever the parse left of the literal is read, so that none of its
    // lines can pass for a response; a literal cut short fails.
    const std::uint32_t left = reader.limit;
    // Lifted before anything else is read, because the closing line lies beyond the literal.
    reader.limit = TextBuffer::kNoLimit;
    if (left > 0 && !DropBytes(reader, left)) return false;
  }
  ZoText tail;
  unsigned count = 0;
  return session.reader.ReadLine(tail, false, &count) && count > 0 && session.SkipLiterals(tail);
}

// ---- session operations -----------------------------------------------------------

bool IMAPEmailSession::Connect(const char* host, const char* port) {
  if (!PrepareSocket()) return false;
  // 143 is the plain-text IMAP port, used when port is empty. The TLS question has to come before
  // ReadGreeting, which would otherwise wait for a greeting that such a server does not send.
  if (!ConnectSocket(host, port, 143) || !AwaitGreeting()) return false;
  return ReadGreeting();
}

bool IMAPEmailSession::Login(const char* user, const char* password) {
  if (!IsOpen()) return false;
  if (preauthenticated) return true;
  // An empty password is allowed and goes out as "", but a null one or an empty user name fails
  // before anything is sent.
  if (user == nullptr || *user == 0 || password == nullptr) return false;
  Command command("LOGIN ");
  command.AddString(user, false);
  command.Add(" ");
  command.AddString(password, true);
  command.End();
  return Run(command, nullptr, nullptr);
}

bool IMAPEmailSession::SelectMailbox(const char* mailbox) {
  Command command("SELECT ");
  // ImapMailboxName returns pure ASCII, so the name goes out quoted, not as a literal. Its
  // temporary string lasts until AddString has copied it.
  command.AddString(mailbox != nullptr && *mailbox != 0 ? ImapMailboxName(mailbox).c_str() : "Inbox", false);
  command.End();
  return Run(command, nullptr, nullptr);
}

bool IMAPEmailSession::Logout(bool commit) {
  if (!IsOpen()) return false;
  bool result = true;
  // CLOSE makes the server remove the messages marked \Deleted; without it they stay in the
  // mailbox, still marked.
  if (commit) {
    Command close("CLOSE");
    close.End();
    result = Run(close, nullptr, nullptr);
  }
  Command logout("LOGOUT");
  logout.End();
  (void)Run(logout, nullptr, nullptr);
  Disconnect();
  // Reports only whether CLOSE succeeded; the connection ends however LOGOUT was answered.
  return result;
}

// IMAP4 has no command for sending mail; that is the task of SMTP.
bool IMAPEmailSession::Send(EmailEntity* /*message*/) { return false; }

bool IMAPEmailSession::ListWithHeaders(EmailMessageInfoList& list, bool idsOnly) {
  if (!List(list)) return false;
  if (idsOnly) return true;
  for (auto& element : list) {
    EmailMessageInfo* info = element.get();
    // One FETCH goes out per message, and the first failure stops the loop with the entries still
    // in list, the later ones without headers. The list keeps ownership; info is only a pointer
    // the reference parameter can bind to.
    if (!FetchHeader(info)) return false;
  }
  return true;
}

bool IMAPEmailSession::List(EmailMessageInfoList& list) {
  // UNDELETED leaves out messages that DeleteMessage has marked but the server still holds.
  // Results are appended, so entries already in list remain.
  Command command("SEARCH UNDELETED");
  command.End();
  return Run(command, SearchStep, &list);
}

bool IMAPEmailSession::FetchHeader(EmailMessageInfo*& info) {
  if (!IsOpen() || info == nullptr || info->id.GetSize() == 0) return false;
  Command command("FETCH ");
  command.AddSequenceSet(info->id.GetTextEx());
  command.Add(" (RFC822.SIZE RFC822.HEADER)");
  command.End();
  return Run(command, HeaderStep, info);
}

EmailMessage* IMAPEmailSession::FetchMessage(const char* messageId) {
  if (messageId == nullptr || *messageId == 0) return nullptr;
  Command command("FETCH ");
  command.AddSequenceSet(messageId);
  command.Add(" RFC822");
  command.End();
  auto message = std::make_unique<EmailMessage>();
  // A command can complete with OK without bringing a message, which the empty header reveals. The
  // id should name a single message, since each FETCH response is parsed into this one object.
  if (!Run(command, MessageStep, message.get()) || message->header.GetFieldCount() == 0)
    return nullptr;
  return message.release();
}

bool IMAPEmailSession::DeleteMessage(const char* messageId) {
  if (!IsOpen() || messageId == nullptr || *messageId == 0) return false;
  Command command("STORE ");
  command.AddSequenceSet(messageId);
  // This only marks the messages; Logout with commit removes them. SILENT asks the server not to
  // send the changed flags back.
  command.Add(" +FLAGS.SILENT (\\Deleted)");
  command.End();
  return Run(command, nullptr, nullptr);
}

// The last EXISTS count received, so it costs no exchange and is meaningful once a mailbox is
// selected; it includes messages marked as deleted.
int IMAPEmailSession::GetMessageCount() { return existsCount; }

// The verb must bring its own trailing blank, as in "CREATE ", because the name is appended
// directly.
bool IMAPEmailSession::SimpleMailboxCommand(const char* verb, const char* name) {
  if (name == nullptr || *name == 0) return false;
  Command command(verb);
  command.AddString(ImapMailboxName(name).c_str(), false);
  command.End();
  return Run(command, nullptr, nullptr);
}

bool IMAPEmailSession::CreateMailbox(const char* name) { return SimpleMailboxCommand("CREATE ", name); }

bool IMAPEmailSession::DeleteMailbox(const char* name) { return SimpleMailboxCommand("DELETE ", name); }

bool IMAPEmailSession::RenameMailbox(const char* from, const char* to) {
  if (from == nullptr || *from == 0 || to == nullptr || *to == 0) return false;
  Command command("RENAME ");
  command.AddString(ImapMailboxName(from).c_str(), false);
  command.Add(" ");
  command.AddString(ImapMailboxName(to).c_str(), false);
  command.End();
  return Run(command, nullptr, nullptr);
}

bool IMAPEmailSession::MoveMessages(const char* mailbox, const char* ids) {
  const bool haveMailbox = mailbox != nullptr && *mailbox != 0;
  // The listing runs even without a mailbox or ids, and its outcome is ignored; its answer is read
  // to the end so that COPY does not meet it.
  Command list("LIST \"\" ");
  list.AddString(haveMailbox ? ImapMailboxName(mailbox).c_str() : "*", false);
  list.End();
  (void)Run(list, nullptr, nullptr);
  if (!haveMailbox || ids == nullptr || *ids == 0) return false;
  Command copy("COPY ");
  copy.AddSequenceSet(ids);
  copy.Add(" ");
  copy.AddString(ImapMailboxName(mailbox).c_str(), false);
  copy.End();
  // The originals are marked only after the copy succeeded, so a failed COPY loses no message. If
  // the marking fails, the result is false although the copies already exist.
  return Run(copy, nullptr, nullptr) && DeleteMessage(ids);
}

}  // namespace quorvel::email
