// @EMAILSESSION: sessions with SMTP, POP3 and IMAP4 servers that a page
// opens under an identifier of its own and uses across the tags of one
// request; the request ends those still open when it ends.
#include <list>
#include <memory>

#include "email/email_errors.h"
#include "email/email_parser.h"
#include "email/email_service.h"
#include "email/email_session.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/time_limit.h"
#include "resource/error_codes.h"
#include "variable/array.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"
#include "zml/tags/email_tags.h"

namespace quorvel::zml::tags {

namespace {

using email::kErrDeleteMessage;
using email::kErrListMessages;
using email::kErrOpenSession;
using email::kErrRegisterSession;
using email::kErrSelectMailbox;

constexpr int kErrInvalidSessionId = -2100;
constexpr int kErrConnect = -2103;
constexpr int kErrLogin = -2104;
constexpr int kErrCloseUnknownSession = -2106;
constexpr int kErrCommit = -2107;
constexpr int kErrUnknownSession = -2108;
constexpr int kErrRetrieve = -2110;
constexpr int kErrNullMessage = -2112;
constexpr int kErrSend = -2113;
constexpr int kErrSessionCommand = -2114;
constexpr int kErrHeaderCell = -2115;

// Of fixed length, so the log does not show how long the password was.
constexpr char kMaskedPassword[] = "********";

// The list array's fixed columns.
enum : size_t { kColumnId = 1, kColumnSize = 2, kFirstFieldColumn = 3 };

// Hands the session the command's transcript for as long as the object
// lives: the session outlives the tag, the transcript does not.
class TranscriptScope {
 public:
  TranscriptScope(email::EmailSession& session, ZoText& transcript) : session_(session) {
    // The session keeps only the address, so the transcript must be declared before this object;
    // locals are destroyed in reverse order, and the link is then cut before the text goes.
    session_.transcript = &transcript;
  }
  ~TranscriptScope() { session_.transcript = nullptr; }
  TranscriptScope(const TranscriptScope&) = delete;
  TranscriptScope& operator=(const TranscriptScope&) = delete;

 private:
  email::EmailSession& session_;
};

// The protocol families may be named without their version: "POP" and
// "IMAP" open POP3 and IMAP4 sessions (letter case ignored throughout).
ZoText ProtocolName(const ZoText& protocol) {
  if (protocol == "POP") return ZoText("POP3");
  if (protocol == "IMAP") return ZoText("IMAP4");
  // Other names pass unchanged; an unknown one fails when the session is created.
  return protocol;
}

// Carries out one command of the tag. The session itself stays with the request between tags, so
// every command but Open looks it up by its identifier, while this object lasts for a single
// evaluation.
class SessionCommand {
 public:
  SessionCommand(Request* request, CTagIterator* it, bool* htmlContext, SubstitutionFlags* flags,
                 ZoText& out)
      : request_(request), it_(it), htmlContext_(htmlContext), flags_(flags), out_(out) {
    Read("SESSIONID", id_);
  }

  // A failed OPEN (its error recorded) gives an empty output: left in the
  // page as written, its attributes would show the password there.
  bool Open() {
    if (MailSwitchedOff()) return true;
    if (IsEmpty(id_)) return InvalidId();
    ZoText protocol, server, port, user, password, mailbox;
    Read("PROTOCOL", protocol);
    Read("SERVER", server);
    Read("PORT", port);
    Read("USERNAME", user);
    Read("PASSWORD", password);
    Read("MAILBOX", mailbox);
    email::EmailService* service = request_->GetApplication().GetEmailService();
    const ZoText name = ProtocolName(protocol);
    // A missing mail service and an unknown protocol both give null and share one error.
    std::unique_ptr<email::EmailSession> created(service != nullptr ? service->CreateSession(name) : nullptr);
    if (created == nullptr) {
      ZoText cause;
      cause.Format("The protocol \"%s\" is not available.", name.GetTextEx());
      request_->AddErrorFormatDetail(kErrOpenSession, cause.GetTextEx(), id_.GetTextEx());
      return true;
    }
    // Set before the session is registered, since later tags find it by this identifier.
    created->id = id_;
    // When the request refuses the session, the unique_ptr still owns it and deletes it on return.
    if (!request_->Mail().AddEmailSession(created.get())) {
      Fail(kErrRegisterSession);
      return true;
    }
    // From here on the request owns the session, also when a step fails.
    email::EmailSession& session = *created.release();
    ZoText transcript;
    TranscriptScope scope(session, transcript);
    TimeLimit limit(*request_);
    session.SetTimeLeft(limit.Left());
    if (!session.Connect(server.GetTextEx(), port.GetTextEx())) {
      // A passed time limit has already been reported, so the connection error is added only
      // otherwise. The session stays registered after a failure, until CLOSE or the end of the
      // request.
      if (!TimedOut())
        request_->AddErrorFormatDetail(kErrConnect, session.DescribeFailure().GetTextEx(), id_.GetTextEx());
      LogTranscript(transcript, &password);
      return true;
    }
    if (!session.Login(user.GetTextEx(), password.GetTextEx())) {
      if (!TimedOut())
        request_->AddErrorFormatDetail(kErrLogin, session.DescribeFailure().GetTextEx(), user.GetTextEx(),
                                       id_.GetTextEx());
      LogTranscript(transcript, &password);
      return true;
    }
    // MAILBOX is optional; without it no mailbox is selected.
    if (!IsEmpty(mailbox) && !session.SelectMailbox(mailbox.GetTextEx())) {
      if (!TimedOut()) request_->AddErrorFormat(kErrSelectMailbox, mailbox.GetTextEx(), id_.GetTextEx());
      return true;
    }
    return true;
  }

  bool Close() {
    // With true the session is taken out of the request's keeping and belongs to this method,
    // which deletes it at the end.
    std::unique_ptr<email::EmailSession> session(request_->Mail().FindEmailSession(id_, true));
    if (session == nullptr) return Fail(kErrCloseUnknownSession);
    ZoText mode;
    Read("MODE", mode);
    ZoText transcript;
    // Declared after the session, so that it is destroyed first: its destructor still writes to
    // the session.
    TranscriptScope scope(*session, transcript);
    // Closed and deleted either way: a failed log-out leaves nothing to use.
    session->SetTimeLeft(TimeLimit(*request_).Left());
    // Only MODE="COMMIT" asks for a commit; an empty or other word logs out without one.
    if (session->Logout(mode == "COMMIT")) return true;
    if (TimedOut()) return false;
    request_->AddErrorFormat(kErrCommit, id_.GetTextEx());
    return LogTranscript(transcript);
  }

  bool List() {
    email::EmailSession* session = Find();
    if (session == nullptr) return false;
    ZoText fieldText;
    Read("FIELDS", fieldText);
    std::list<ZoText> fields;
    // The fields are split at colon, semicolon or comma. "From,Subject" gives two fields, hence 2
    // + 2 = 4 columns with the fields in columns 3 and 4.
    fieldText.Tokenizer(":;,", false, fields);
    email::EmailMessageInfoList messages;
    {
      ZoText transcript;
      TranscriptScope scope(*session, transcript);
      // The second argument tells the session whether the page left FIELDS empty. The block around
      // this call ends the transcript's link before the array is built.
      if (!session->ListWithHeaders(messages, IsEmpty(fieldText))) {
        if (!TimedOut()) request_->AddErrorFormat(kErrListMessages, id_.GetTextEx());
        return LogTranscript(transcript);
      }
    }
    // The size counts messages only: row 0 takes the headings, and the messages start at row 1.
    variable::Array array("", "", nullptr, messages.size(), kColumnSize + fields.size());
    array.SetCell(0, kColumnId, "ID");
    array.SetCell(0, kColumnSize, "Size");
    size_t column = kFirstFieldColumn;
    for (const ZoText& field : fields) array.SetCell(0, column++, field);
    email::EmailParser parser;
    size_t row = 1;
    for (const auto& message : messages) {
      array.SetCell(row, kColumnId, message->id);
      array.SetCell(row, kColumnSize, message->size);
      email::EmailHeader header;
      // A message whose header cannot be parsed keeps its row with identifier and size; only its
      // field cells are left unset.
      if (!fields.empty() && parser.ParseHeader(message->header, header)) {
        column = kFirstFieldColumn;
        for (const ZoText& field : fields) {
          ZoText value;
          // A field the message does not have is stored as an empty text, so the later columns
          // keep their places.
          if (const email::EmailHeaderField* found = header.GetField(field))
            found->WriteValue(value, false);
          if (array.SetCell(row, column, value) != variable::Array::kCellDone) {
            request_->AddErrorFormat(kErrHeaderCell, field.GetTextEx(), static_cast<int>(row),
                                     static_cast<int>(column), id_.GetTextEx());
            return false;
          }
          ++column;
        }
      }
      ++row;
    }
    return Tag::ReturnAsTempVariable(&array, *it_, out_, htmlContext_, flags_, request_);
  }

  bool Status() {
    email::EmailSession* session = Find();
    if (session == nullptr) return false;
    variable::Array array("", "", nullptr, 1, 1);
    // The count is returned in an array of one cell, without headings.
    array.SetCell(1, 1, session->GetMessageCount());
    return Tag::ReturnAsTempVariable(&array, *it_, out_, htmlContext_, flags_, request_);
  }

  bool Retrieve() {
    email::EmailSession* session = Find();
    if (session == nullptr) return false;
    ZoText messageId, name, scope;
    Read("MESSAGEID", messageId);
    Read("NAME", name);
    Read("SCOPE", scope);
    std::unique_ptr<email::EmailMessage> message;
    {
      ZoText transcript;
      TranscriptScope transcriptScope(*session, transcript);
      // The fetched message belongs to this method until the variable takes it; when storing
      // fails, it is deleted on return.
      message.reset(session->FetchMessage(messageId.GetTextEx()));
      if (message == nullptr) {
        if (!TimedOut()) request_->AddErrorFormat(kErrRetrieve, messageId.GetTextEx(), id_.GetTextEx());
        return LogTranscript(transcript);
      }
    }
    VariableStoreService* service = request_->GetVariableService();
    if (service == nullptr ||
        service->SetEmailVariable(request_, name, scope, message.get(), nullptr, nullptr, nullptr,
                                  0) != 0)
      return false;
    message.release();  // the variable holds it now
    return true;
  }

  bool Delete() {
    email::EmailSession* session = Find();
    if (session == nullptr) return false;
    ZoText messageId;
    Read("MESSAGEID", messageId);
    ZoText transcript;
    TranscriptScope scope(*session, transcript);
    // In POP3 a deletion is only a mark until the session ends properly, so success here is not
    // yet final.
    if (session->DeleteMessage(messageId.GetTextEx())) return true;
    if (!TimedOut()) request_->AddErrorFormat(kErrDeleteMessage, messageId.GetTextEx(), id_.GetTextEx());
    return LogTranscript(transcript);
  }

  bool Send() {
    if (MailSwitchedOff()) return false;
    if (IsEmpty(id_)) return InvalidId();
    email::EmailSession* session = Find();
    if (session == nullptr) return false;
    ZoText name, scope;
    Read("NAME", name);
    Read("SCOPE", scope);
    VariableStoreService* service = request_->GetVariableService();
    if (service == nullptr) return false;
    EmailVariableAccess access(request_, *service);
    if (!access.Find(name, scope)) return false;
    // The variable may exist without a message; this is tested before the lock is taken.
    if (access.message() == nullptr) {
      request_->AddErrorFormat(kErrNullMessage, name.GetTextEx());
      return false;
    }
    // Locked before Send reads the message. The access object lives to the end of the method, so
    // it outlasts the whole sending.
    if (!access.Lock(name)) return false;
    ZoText transcript;
    TranscriptScope transcriptScope(*session, transcript);
    if (session->Send(access.message())) return true;
    if (!TimedOut()) request_->AddErrorFormat(kErrSend, name.GetTextEx());
    return LogTranscript(transcript);
  }

 private:
  void Read(const char* attribute, ZoText& value) {
    ReadSubstituted(request_, it_, attribute, 0, value);
  }

  // The held session, its waits bounded by what is left of the request's
  // time.
  email::EmailSession* Find() {
    // With false the request keeps the session, so callers must not delete the pointer.
    email::EmailSession* session = request_->Mail().FindEmailSession(id_, false);
    if (session == nullptr) {
      request_->AddErrorFormat(kErrUnknownSession, id_.GetTextEx());
      return nullptr;
    }
    // Set anew for each command, because the request's time runs on between tags.
    session->SetTimeLeft(TimeLimit(*request_).Left());
    return session;
  }

  // True once the request's time limit has passed, which then is the one
  // error reported ("Request timeout.", recorded once).
  bool TimedOut() {
    TimeLimit limit(*request_);
    // True when the limit stops the request now or when an earlier timeout has already changed its
    // state. Commands ask this before adding an error of their own.
    return limit.Stop() || request_->GetTimeoutState() != kTimeoutRunning;
  }

  // MAILSWITCH holds for every way of reaching a mail server, sessions of
  // pages included.
  bool MailSwitchedOff() {
    ZoText enabled;
    request_->GetFeatureSwitch(ZoText("mailSwitch"), enabled);
    // An unset switch counts as on; any value other than "on" turns mail off. The error is added
    // here, so callers only have to return.
    if (IsEmpty(enabled) || enabled == "on") return false;
    request_->AddError(kErrFeatureDisabled, "@EMAILSESSION is not available");
    return true;
  }

  bool InvalidId() {
    request_->AddError(kErrInvalidSessionId, nullptr);
    return false;
  }

  bool Fail(int code) {
    // The identifier is the one argument of these messages.
    request_->AddErrorFormat(code, id_.GetTextEx());
    return false;
  }

  // The dialogue of a failed command for the debug log. The sessions leave
  // passwords out of it; the log-in's own password is masked once more,
  // should a server have echoed it.
  bool LogTranscript(const ZoText& transcript, const ZoText* password = nullptr) {
    ZoText line("[Email Session] ");
    line += transcript;
    // An empty password is skipped, as there would be nothing to look for.
    if (password != nullptr && !IsEmpty(*password))
      line.ReplaceAll(*password, ZoText(kMaskedPassword), true);
    request_->WriteDebugLog(line, 1, false);
    // Always false, so that a failing command can end with this call; Open ignores the result and
    // returns true.
    return false;
  }

  // These pointers and the output reference are borrowed from the tag's evaluation, and this class
  // deletes none of them.
  Request* request_;
  CTagIterator* it_;
  bool* htmlContext_;
  SubstitutionFlags* flags_;
  ZoText& out_;
  ZoText id_;
};

}  // namespace

QUORVEL_TAG_EVALUATE(EmailSessionTag) {
  out->Clear();
  ZoText command;
  ReadSubstituted(request, it, "COMMAND", 1, command, valuesOnly);
  // COMMAND has been read and substituted by now; in values-only mode nothing more happens and no
  // session is touched.
  if (valuesOnly) return false;
  using Step = bool (SessionCommand::*)();
  // Built once and shared by all evaluations. A new command needs a method in SessionCommand and
  // an entry here.
  static const std::pair<const char*, Step> kCommands[] = {
      {"OPEN", &SessionCommand::Open},         {"CLOSE", &SessionCommand::Close},
      {"LIST", &SessionCommand::List},         {"STATUS", &SessionCommand::Status},
      {"RETRIEVE", &SessionCommand::Retrieve}, {"DELETE", &SessionCommand::Delete},
      {"SEND", &SessionCommand::Send},
  };
  for (const auto& [word, step] : kCommands) {
    if (command != word) continue;
    // Made only for a known command, so an unknown one is reported without SESSIONID being read.
    SessionCommand run(request, it, htmlContext, flags, *out);
    return (run.*step)();
  }
  request->AddErrorFormat(kErrSessionCommand, command.GetTextEx());
  return false;
}

void RegisterEmailTags(TagRegistry& registry) {
  registry.RegisterClass("EmailTag", &MakeTag<EmailTag>);
  registry.RegisterClass("EmailSessionTag", &MakeTag<EmailSessionTag>);
}

}  // namespace quorvel::zml::tags
