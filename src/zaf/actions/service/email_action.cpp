/*
 * Carries out the mail actions of a request: sending, reading, listing and deleting messages, and
 * managing mailboxes. The specification holds the texts as read from XML; the generator evaluates
 * the connection values in Prepare, and Execute then branches on the operation. Whatever reaches
 * the server goes through OpenSession and must finish with EndSession, and both write to one
 * shared transcript. Messages that were read or listed go into a request variable through
 * StoreResults, while FetchResults hands back the transcript as the action's own result.
 */
#include "zaf/actions/service/email_action.h"

#include <algorithm>
#include <list>

#include "codec/secret_mask.h"
#include "email/email_errors.h"
#include "email/email_parser.h"
#include "email/email_service.h"
#include "email/email_session.h"
#include "request/request.h"
#include "request/request_application.h"
#include "string/ascii_compare.h"
#include "variable/array.h"
#include "variable/scalar.h"
#include "variable/variable_store_service.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/dom_node_functions.h"
#include "zaf/actions/service/service_errors.h"
#include "zaf/actions/service/service_support.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"
#include "zaf/protect/protection.h"

namespace quorvel::zaf::actions {

using email::kErrDeleteMessage;
using email::kErrListMessages;
using email::kErrSelectMailbox;
using xml::dom1::Element;
using xml::dom1::FindChildElement;
using xml::dom1::GetChildElementText;

namespace {

bool CaseLess(const ZoText& a, const ZoText& b) { return _stricmp(a.GetTextEx(), b.GetTextEx()) < 0; }

// The position in the table is the operation code, so the names must stay in step with the
// operation constants and with the labels in Describe. An unknown or empty name counts as sending.
int OperationOf(const ZoText& name) {
  static const char* const kNames[] = {"SendMail", "ReadMail", "DeleteMail", "ListMail", "MailAdmin"};
  for (int i = 0; i < 5; ++i) {
    if (name == kNames[i]) return i;
  }
  return EmailAction::kSendMail;
}

}  // namespace

// ---- Specification ----

bool EmailAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* mail = dynamic_cast<const Specification*>(&other);
  if (mail == nullptr) return false;
  // Pointers to members let one loop compare these texts, so a new text takes part once it is
  // listed here.
  const ZoText Specification::*const kTexts[] = {
      &Specification::server, &Specification::port,        &Specification::from,
      &Specification::to,     &Specification::cc,          &Specification::bcc,
      &Specification::subject, &Specification::body,       &Specification::contentType,
      &Specification::characterSet, &Specification::customHeader, &Specification::wrap,
  };
  for (const auto text : kTexts) {
    if (!SameText(this->*text, mail->*text)) return false;
  }
  if (attachments.size() != mail->attachments.size()) return false;
  // Attachments compare by position: the same files in another order are not equal.
  for (size_t i = 0; i < attachments.size(); ++i) {
    if (!SameText(attachments[i], mail->attachments[i])) return false;
  }
  return true;
}

std::unique_ptr<Action::Generator> EmailAction::Specification::CreateGenerator(Request* request,
                                                                               data_source::DataSource*) const {
  return std::make_unique<Generator>(request, this);
}

void EmailAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Mail Action] ";
  detail.Clear();
}

int EmailAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                            Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrBadFormat;
  ZoText name;
  GetChildElementText(action, "Operation", name);
  // The operation is settled first because it decides which child elements are looked for.
  operation = OperationOf(name);
  switch (operation) {
    case kSendMail:
      ReadSendMail(action);
      break;
    case kReadMail:
    case kListMail:
      ReadSelection(action, true);
      break;
    case kDeleteMail:
      // Deleting yields no messages, so no fields or result variable are read for it.
      ReadSelection(action, false);
      break;
    default:
      if (!ReadAdministration(action)) return kErrCorrupt;
      break;
  }
  // Writes the same server and port fields that ReadSendMail fills, so when both places name a
  // server, the one in the Connection element stays because it is read last.
  if (!ReadConnection(action)) return kErrCorrupt;
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

void EmailAction::Specification::ReadSendMail(Element* action) {
  GetChildElementText(action, "To", to);
  GetChildElementText(action, "From", from);
  GetChildElementText(action, "CC", cc);
  GetChildElementText(action, "BCC", bcc);
  GetChildElementText(action, "Subject", subject);
  GetChildElementText(action, "Body", body);
  GetChildElementText(action, "Server", server);
  GetChildElementText(action, "Port", port);
  GetChildElementText(action, "ContentType", contentType);
  GetChildElementText(action, "CharacterSet", characterSet);
  GetChildElementText(action, "Wrap", wrap);
  GetChildElementText(action, "CustomHeader", customHeader);
  // Emptied first so that reading an element again does not add to the earlier list.
  attachments.clear();
  if (Element* list = FindChildElement(action, "ParameterList")) {
    xml::dom1::ElementIterator items(list, "ParameterItem");
    for (Element* item = items.First(); item != nullptr; item = items.Next()) {
      ZoText text;
      xml::dom1::GetElementText(item, text);
      attachments.push_back(text);
    }
  }
}

// Decides how CollectMessageIds will find its messages. A MessageList element wins over a
// MessageBlock, and even an empty list element sets selectByList, so the block is then not
// consulted.
void EmailAction::Specification::ReadSelection(Element* action, bool withResults) {
  Element* list = FindChildElement(action, "MessageList");
  selectByList = list != nullptr;
  if (selectByList) {
    xml::dom1::GetElementText(list, messageList);
  } else if (Element* block = FindChildElement(action, "MessageBlock")) {
    GetChildElementText(block, "MessageStart", messageStart);
    GetChildElementText(block, "MessageRow", messageRows);
  }
  GetChildElementText(action, "IMAP4Path", mailboxPath);
  if (!withResults) return;
  fields.clear();
  if (Element* list = FindChildElement(action, "Fields")) {
    xml::dom1::ElementIterator items(list, "Field");
    for (Element* item = items.First(); item != nullptr; item = items.Next()) {
      ZoText text;
      xml::dom1::GetElementText(item, text);
      fields.push_back(text);
    }
  }
  // Without the result element the name stays empty, and StoreResults then stores nothing.
  resultName.Clear();
  resultScope.Clear();
  resultType.Clear();
  if (Element* result = FindChildElement(action, "ResultVaraible")) {
    GetChildElementText(result, "Name", resultName);
    GetChildElementText(result, "Scope", resultScope);
    GetChildElementText(result, "Type", resultType);
  }
}

// Takes the first kind, in table order, whose element is present and ignores the rest. The index
// becomes the administration code, so the table must stay in step with the constants. When no
// element is found, ReadElement fails with kErrCorrupt.
bool EmailAction::Specification::ReadAdministration(Element* action) {
  static const char* const kKinds[] = {"CreateDirectory", "DeleteDirectory", "RenameDirectory", "FileMessage"};
  for (int kind = 0; kind < 4; ++kind) {
    Element* element = FindChildElement(action, kKinds[kind]);
    if (element == nullptr) continue;
    administration = kind;
    GetChildElementText(element, "Path", mailboxPath);
    // One field serves two kinds: the new name of a renamed directory here, and the target path of
    // filed messages below.
    if (kind == kRenameDirectory) GetChildElementText(element, "NewName", newMailboxName);
    if (kind == kFileMessage) {
      GetChildElementText(element, "NewPath", newMailboxName);
      // The source mailbox is the IMAP4Path of the FileMessage element.
      ReadSelection(element, true);
    }
    return true;
  }
  return false;
}

bool EmailAction::Specification::ReadConnection(Element* action) {
  Element* connection = FindChildElement(action, "Connection");
  // With no Connection element the session is closed after use, and the server comes from the
  // action's own elements or from the fallbacks in Prepare.
  if (connection == nullptr) {
    protocol = "SMTP";
    closeSession = true;
    return true;
  }
  GetChildElementText(connection, "SessionId", sessionId);
  ZoText close;
  GetChildElementText(connection, "CloseSession", close);
  // Any text other than "True", including none, asks for the session to be kept after the
  // operation.
  closeSession = close == "True";
  GetChildElementText(connection, "Server", server);
  GetChildElementText(connection, "BackupServer", backupServer);
  GetChildElementText(connection, "Protocol", protocol);
  GetChildElementText(connection, "Port", port);
  userName.Clear();
  password.Clear();
  if (Element* authentication = FindChildElement(connection, "Authentication")) {
    GetChildElementText(authentication, "UserName", userName);
    GetChildElementText(authentication, "Password", password);
    // Both fields are passed by address to be decoded in place. A failure here fails the whole
    // action with kErrCorrupt instead of going on with unreadable credentials.
    if (authentication->getAttribute("Encrypted", "True")) {
      return protect::DecodeEncipheredValues("A MailAction", {&userName, &password});
    }
  }
  return true;
}

// ---- Generator ----

EmailAction::Generator::Generator(Request* request, const Specification* specification)
    : Action::Generator(request, specification, nullptr, nullptr), fMail(specification) {}

EmailAction::Generator::~Generator() = default;

// Made on first use, so an operation that parses nothing does not build one, and then kept for the
// generator's lifetime.
email::EmailParser& EmailAction::Generator::Parser() {
  if (!fParser) fParser = std::make_unique<email::EmailParser>();
  return *fParser;
}

// Works on a copy, so the specification keeps its metatags; an empty text skips the substitution.
ZoText EmailAction::Generator::Evaluated(const ZoText& text) const {
  ZoText value(text);
  if (value.GetSize() != 0) SubstituteMetaTags(fRequest, value);
  return value;
}

void EmailAction::Generator::Prepare() {
  Action::Generator::Prepare();
  ZoText enabled;
  ReadFeatureSwitch(fRequest, "mailSwitch", enabled);
  // An unset switch permits mail; only a text other than "on" refuses it. Returning here leaves
  // fPrepared unset.
  if (enabled.GetSize() != 0 && !(enabled == "on")) {
    RecordError(fRequest, kErrFeatureDisabled, "email action not available");
    return;
  }
  fProtocol = Evaluated(fMail->protocol);
  fServer = Evaluated(fMail->server);
  fPort = Evaluated(fMail->port);
  fUserName = Evaluated(fMail->userName);
  fPassword = Evaluated(fMail->password);
  fSessionId = Evaluated(fMail->sessionId);
  fMailboxPath = Evaluated(fMail->mailboxPath);
  const bool sending = fMail->operation == kSendMail;
  if (fServer.GetSize() == 0) {
    // Tried in this order until one gives a server. Sending skips entries 0 and 2, so it looks at
    // mailServer and then BackupMailServer; the other operations may go through all four.
    const char* const kFallbacks[] = {"IncomingMailServer", "mailServer", "BackupIncomingMailServer",
                                      "BackupMailServer"};
    for (int i = 0; i < 4 && fServer.GetSize() == 0; ++i) {
      if (sending && (i == 0 || i == 2)) continue;
      ReadVariableText(fRequest, ZoText(kFallbacks[i]), ZoText(), fServer);
    }
    if (fServer.GetSize() == 0) {
      RecordError(fRequest, kErrNoMailServer, "No MailServer is defined");
      return;
    }
  }
  // Only sending has a variable to fall back on; the other operations pass an empty port on to the
  // service.
  if (sending && fPort.GetSize() == 0) ReadVariableText(fRequest, ZoText("mailPort"), ZoText(), fPort);
  // Reached only when mail is permitted and a server is known. Execute returns kErrGeneral without
  // it, before any session is opened.
  fPrepared = true;
}

int EmailAction::Generator::Execute() {
  if (!fPrepared) return kErrGeneral;
  int code = 0;
  switch (fMail->operation) {
    case kSendMail:
      code = SendMail();
      break;
    case kReadMail:
      code = ReadMail();
      break;
    case kDeleteMail:
      code = DeleteMail();
      break;
    case kListMail:
      code = ListMail();
      break;
    default:
      code = Administer();
      break;
  }
  // A session cut by the request's time limit ends the request there.
  if (code != 0) EndAtTimeLimit(fRequest);
  // The error detail is the transcript without its authentication lines, which keeps the login
  // exchange out of the error. With an empty transcript nothing more is recorded here.
  if (code != 0 && fTranscript.GetSize() != 0) {
    ZoText detail;
    DropAuthenticationLines(fTranscript, detail);
    RecordError(fRequest, code, detail.GetTextEx());
  }
  return code;
}

// Returns a session ready for use, or null after cleaning up, so callers need not end anything on
// failure. Operations that address messages by id pass select as true, because those ids belong to
// a mailbox.
email::EmailSession* EmailAction::Generator::OpenSession(bool select) {
  fTranscript.Clear();
  ZoText protocol(fProtocol);
  // The service is asked for plain SMTP under all three names, while fProtocol keeps the evaluated
  // name for Describe.
  if (protocol == "SMTPMD5" || protocol == "SMTPPSWD") protocol = "SMTP";
  // A mask stands in for the password, and nothing when there is none, because FetchResults
  // returns this text to the page.
  fTranscript.Format("[Start]:Session Id: %s Protocol: %s Server: %s Port: %s User: %s Password %s\n",
                     fSessionId.GetTextEx(), protocol.GetTextEx(), fServer.GetTextEx(), fPort.GetTextEx(),
                     fUserName.GetTextEx(), fPassword.GetSize() != 0 ? codec::kSecretMask : "");
  email::EmailService* service = fRequest != nullptr ? fRequest->GetApplication().GetEmailService() : nullptr;
  // The service gets the transcript's address, so the generator must stay alive for as long as the
  // session may write to it.
  email::EmailSession* session =
      service != nullptr ? service->GetSession(fSessionId, protocol, fServer, fPort, fUserName, fPassword,
                                               &fRequest->Mail(), &fTranscript)
                         : nullptr;
  // The service has recorded why (once, with its cause).
  if (session == nullptr) return nullptr;
  if (select && !session->SelectMailbox(fMailboxPath.GetTextEx())) {
    if (fRequest != nullptr)
      fRequest->AddErrorFormat(kErrSelectMailbox, fMailboxPath.GetTextEx(), fSessionId.GetTextEx());
    // Closed by force, even if the specification asks to keep the session, since the caller gets
    // null and could not end it.
    EndSession(session, true);
    return nullptr;
  }
  return session;
}

// Gives the session up: after this call the pointer must not be used, so callers take results and
// failure texts from it beforehand. A null session is ignored.
void EmailAction::Generator::EndSession(email::EmailSession* session, bool forceClose) {
  if (session == nullptr) return;
  // A session the request keeps must not point at this generator's
  // transcript once the generator is gone.
  if (!forceClose && session->id.GetSize() != 0) session->transcript = nullptr;
  email::EmailService* service = fRequest != nullptr ? fRequest->GetApplication().GetEmailService() : nullptr;
  if (service != nullptr) {
    service->EndSession(session, forceClose, &fRequest->Mail());
  } else {
    // With no service to hand it to, the session is deleted here.
    delete session;
  }
  // Written through the generator's own member, because the session may be gone by now.
  fTranscript.AppendFormat("[End]:Session Id: %s\n", fSessionId.GetTextEx());
}

int EmailAction::Generator::SendMail() {
  // Composed before a session is opened, so a message that cannot be made costs no connection.
  std::unique_ptr<email::EmailMessage> message = ComposeMessage();
  if (!message) return kErrCreateMail;
  email::EmailSession* session = OpenSession(false);
  if (session == nullptr) return kErrSendMail;
  // Send gets a plain pointer; the message stays owned here and outlives the session's use of it.
  const bool sent = session->Send(message.get());
  EndSession(session, fMail->closeSession);
  return sent ? 0 : kErrSendMail;
}

// Fills ids from the list or from the block and returns false when there is nothing to work on.
// The callers differ in what that means: reading, listing and filing record an error, while
// deleting counts it as done.
bool EmailAction::Generator::CollectMessageIds(std::vector<ZoText>& ids) {
  ids.clear();
  bool sort = true;
  if (fMail->selectByList) {
    ZoText list = Evaluated(fMail->messageList);
    if (list.GetSize() == 0) return false;
    VariableStoreService* service = fRequest != nullptr ? fRequest->GetVariableService() : nullptr;
    // The list may be a reference to a variable. An array gives one id per row, a text value is
    // split like a literal list, and a variable of another kind gives no ids.
    if (service != nullptr && VariableStoreService::IsReference(list)) {
      variable::Variable* found = service->ResolveReference(list, fRequest);
      if (found == nullptr) return false;
      if (found->GetType() == variable::kKindArray) {
        const auto& array = static_cast<const variable::Array&>(*found);
        if (array.GetColumns() >= 1) {
          // Starts at 1 because row 0 holds headings. An array stored by StoreResults can be used
          // directly, since its first column holds the ids.
          for (size_t row = 1; row <= array.GetRows(); ++row) {
            ZoText cell;
            array.GetCellText(row, 1, cell);
            ids.push_back(cell);
          }
        }
        // Ids from an array keep their row order, and the cleared list leaves the split below
        // nothing to add.
        sort = false;
        list.Clear();
      } else if (found->GetType() == variable::kKindText) {
        static_cast<const variable::Scalar*>(found)->GetValue(list);
      } else {
        list.Clear();
      }
      // Released once its content has been read; the code below needs only list and ids.
      variable::ReleaseVariable(found);
    }
    std::list<ZoText> pieces;
    // The text "3,1;2" splits into 3, 1 and 2, which the sort below puts in order as 1, 2, 3.
    list.Tokenizer(",; \r\n\t", false, pieces);
    for (ZoText& piece : pieces) ids.push_back(piece);
  } else {
    const ZoText start = Evaluated(fMail->messageStart);
    if (start.GetSize() == 0) return false;
    ZoText count = Evaluated(fMail->messageRows);
    // An empty count means one message. Start 5 with count 3 gives the ids 5, 6 and 7.
    if (count.GetSize() == 0) count = "1";
    const unsigned long first = start.GetTextAsULong();
    const unsigned long rows = count.GetTextAsULong();
    // A block beyond any mailbox's size is refused rather than listed.
    if (rows > kMaxMessageBlock) return false;
    for (unsigned long i = 0; i < rows; ++i) {
      ZoText id;
      id.Format("%lu", first + i);
      ids.push_back(id);
    }
  }
  // The order is that of text, not of numbers: 9 and 10 become "10", "9".
  if (sort) std::stable_sort(ids.begin(), ids.end(), CaseLess);
  return !ids.empty();
}

int EmailAction::Generator::ReadMail() {
  std::vector<ZoText> ids;
  if (!CollectMessageIds(ids)) {
    RecordError(fRequest, kErrMessageIds, "The message ids are not defined.");
    return kErrReadMail;
  }
  email::EmailSession* session = OpenSession(true);
  if (session == nullptr) return kErrReadMail;
  std::vector<HeldMessage> held;
  for (const ZoText& id : ids) {
    // An array may hold blank cells, which name no message.
    if (id.GetSize() == 0) continue;
    std::unique_ptr<email::EmailMessage> message(session->FetchMessage(id.GetTextEx()));
    // A message that cannot be fetched is passed over.
    if (message) held.push_back(HeldMessage{id, ZoText(), std::move(message)});
  }
  // The held list owns the fetched messages, so the session can end before they are stored. If
  // none could be fetched the result is still 0, and an array result has only its heading row.
  EndSession(session, fMail->closeSession);
  StoreResults(held, true);
  return 0;
}

int EmailAction::Generator::ListMail() {
  std::vector<ZoText> ids;
  if (!CollectMessageIds(ids)) {
    RecordError(fRequest, kErrMessageIds, "The message ids are not defined.");
    return kErrListMail;
  }
  email::EmailSession* session = OpenSession(true);
  if (session == nullptr) return kErrListMail;
  email::EmailMessageInfoList infos;
  if (!session->List(infos)) {
    EndSession(session, fMail->closeSession);
    return kErrListMail;
  }
  const ZoText& last = ids.back();
  std::vector<HeldMessage> held;
  int code = 0;
  // Filters the mailbox's own listing, so results come in listing order, and an id the mailbox
  // does not have is left out without an error.
  for (auto& entry : infos) {
    email::EmailMessageInfo* info = entry.get();
    if (info == nullptr || info->id.GetSize() == 0 || CaseLess(last, info->id)) continue;
    const bool wanted = std::any_of(ids.begin(), ids.end(), [info](const ZoText& id) { return id == info->id; });
    if (!wanted) continue;
    // Unlike reading, listing stops at the first header that cannot be fetched, and the nonzero
    // code then keeps the partial list from being stored.
    if (!session->FetchHeader(info) || info == nullptr || info->header.GetSize() == 0) {
      // The id comes from entry because info may be null at this point.
      if (fRequest != nullptr) fRequest->AddErrorFormat(kErrListMessages, entry->id.GetTextEx());
      code = kErrListMail;
      break;
    }
    // Only the header is parsed, so these messages have no body and are stored without a body
    // column.
    auto message = std::make_unique<email::EmailMessage>();
    Parser().ParseHeader(info->header, message->header);
    held.push_back(HeldMessage{info->id, info->size, std::move(message)});
  }
  EndSession(session, fMail->closeSession);
  if (code == 0) StoreResults(held, false);
  return code;
}

int EmailAction::Generator::DeleteMail() {
  std::vector<ZoText> ids;
  // No ids means nothing to delete, which ends as success without opening a session.
  if (!CollectMessageIds(ids)) return 0;
  email::EmailSession* session = OpenSession(true);
  if (session == nullptr) return kErrDeleteMail;
  int code = 0;
  for (const ZoText& id : ids) {
    if (id.GetSize() == 0) continue;
    // A failure is recorded and the loop goes on, so one bad id does not hold back the others, but
    // the action still ends with kErrDeleteMail.
    if (!session->DeleteMessage(id.GetTextEx())) {
      if (fRequest != nullptr) fRequest->AddErrorFormat(kErrDeleteMessage, id.GetTextEx(), fSessionId.GetTextEx());
      code = kErrDeleteMail;
    }
  }
  EndSession(session, fMail->closeSession);
  return code;
}

// Runs one mailbox operation per action. An empty value that the chosen kind requires ends it with
// 0 before the server is contacted.
int EmailAction::Generator::Administer() {
  const ZoText& path = fMailboxPath;
  switch (fMail->administration) {
    case kCreateDirectory:
    case kDeleteDirectory: {
      if (path.GetSize() == 0) return 0;
      // No mailbox is selected, as the path itself is the argument of the call.
      email::EmailSession* session = OpenSession(false);
      if (session == nullptr) return kErrMailAdmin;
      const bool done = fMail->administration == kCreateDirectory ? session->CreateMailbox(path.GetTextEx())
                                                                   : session->DeleteMailbox(path.GetTextEx());
      // The filled message, with the server's answer beneath it.
      if (!done && fRequest != nullptr)
        fRequest->AddErrorFormatDetail(kErrMailbox, session->DescribeFailure().GetTextEx(), path.GetTextEx());
      // Comes after the failure has been described, since the session may not exist once this
      // returns.
      EndSession(session, fMail->closeSession);
      return done ? 0 : kErrMailAdmin;
    }
    case kRenameDirectory: {
      const ZoText newName = Evaluated(fMail->newMailboxName);
      if (path.GetSize() == 0 || newName.GetSize() == 0) return 0;
      email::EmailSession* session = OpenSession(false);
      if (session == nullptr) return kErrMailAdmin;
      const bool done = session->RenameMailbox(path.GetTextEx(), newName.GetTextEx());
      if (!done && fRequest != nullptr)
        fRequest->AddErrorFormatDetail(kErrMailbox, session->DescribeFailure().GetTextEx(), path.GetTextEx(),
                                       newName.GetTextEx());
      EndSession(session, fMail->closeSession);
      return done ? 0 : kErrMailAdmin;
    }
    // ReadAdministration stores only four kinds, so what remains here is filing messages into
    // another mailbox.
    default: {
      const ZoText newPath = Evaluated(fMail->newMailboxName);
      if (newPath.GetSize() == 0) return 0;
      std::vector<ZoText> ids;
      if (!CollectMessageIds(ids)) {
        RecordError(fRequest, kErrMessageIds, "The message ids are not defined.");
        return kErrMailAdmin;
      }
      // MoveMessages takes the ids as one text, such as "4,5,6".
      ZoText joined;
      for (const ZoText& id : ids) {
        if (joined.GetSize() != 0) joined += ",";
        joined += id;
      }
      // Selects the source mailbox, to which the joined ids belong.
      email::EmailSession* session = OpenSession(true);
      if (session == nullptr) return kErrMailAdmin;
      const bool done = session->MoveMessages(newPath.GetTextEx(), joined.GetTextEx());
      if (!done && fRequest != nullptr)
        fRequest->AddErrorFormat(kErrFileMessages, joined.GetTextEx(), path.GetTextEx(), newPath.GetTextEx());
      EndSession(session, fMail->closeSession);
      return done ? 0 : kErrMailAdmin;
    }
  }
}

// Stores the messages under the evaluated name, as an array or as an XML document. With no name,
// request or variable service it does nothing, and the action's code is not affected.
void EmailAction::Generator::StoreResults(const std::vector<HeldMessage>& messages, bool withBodies) {
  ZoText name = Evaluated(fMail->resultName);
  if (name.GetSize() == 0 || fRequest == nullptr) return;
  ZoText scope = Evaluated(fMail->resultScope);
  if (scope.GetSize() == 0) scope = "Request";
  ZoText type = Evaluated(fMail->resultType);
  if (type.GetSize() == 0) type = "Array";
  VariableStoreService* service = fRequest->GetVariableService();
  if (service == nullptr) return;
  std::vector<ZoText> fieldNames;
  for (const ZoText& field : fMail->fields) fieldNames.push_back(Evaluated(field));

  // The value of a requested field of one message.
  const auto fieldValue = [](const HeldMessage& held, const ZoText& field, ZoText& out) {
    out.Clear();
    // "Raw Header" and "Size" are not header fields and are answered first. Other names are looked
    // up in the header, and one that is absent gives an empty value. ReadMail holds no size, so
    // "Size" is empty there.
    if (field == "Raw Header") {
      held.message->header.Write(out, false);
    } else if (field == "Size") {
      out = held.size;
    } else if (const email::EmailHeaderField* found = held.message->header.GetField(field)) {
      found->WriteValue(out, false);
    }
  };
  const auto bodyText = [](const HeldMessage& held, ZoText& out) {
    out.Clear();
    // A message without a body gives an empty text instead of failing.
    if (held.message->body) held.message->body->Write(out, held.message->header, false);
  };

  if (type == "ARRAY") {
    // The id comes first, then the fields, then the body: two fields with bodies make 1 + 2 + 1 =
    // 4 columns, the body being the fourth.
    const size_t columns = 1 + fieldNames.size() + (withBodies ? 1 : 0);
    variable::Array array(name.GetTextEx(), "", nullptr, messages.size(), columns);
    // Row 0 takes the headings. Field k, counted from 0, goes to column k + 2 because column 1 is
    // the id.
    array.SetCell(0, 1, "MessageId");
    for (size_t k = 0; k < fieldNames.size(); ++k) array.SetCell(0, k + 2, fieldNames[k]);
    if (withBodies) array.SetCell(0, columns, "MessageBody");
    size_t row = 1;
    for (const HeldMessage& held : messages) {
      array.SetCell(row, 1, held.id);
      ZoText value;
      for (size_t k = 0; k < fieldNames.size(); ++k) {
        fieldValue(held, fieldNames[k], value);
        array.SetCell(row, k + 2, value.GetTextEx(), value.GetSize());
      }
      if (withBodies) {
        bodyText(held, value);
        array.SetCell(row, columns, value.GetTextEx(), value.GetSize());
      }
      ++row;
    }
    service->StoreVariable(fRequest, name, scope, &array);
  } else if (type == "DOM") {
    int code = 0;
    std::unique_ptr<xml::dom3::DOMDocument> document = xml::dom3::DOMDocument::Create(code);
    if (!document || document->GetDocument() == nullptr) return;
    xercesc::DOMElement* root = xml::dom3::AppendElement(document->GetDocument(), "EmailMessages");
    size_t position = 1;
    for (const HeldMessage& held : messages) {
      xercesc::DOMElement* element = xml::dom3::AppendElement(root, "Message");
      ZoText id;
      // The id attribute is the position in the result, not the mailbox's id: messages 7 and 9
      // become 1 and 2.
      id.Format("%zu", position++);
      xml::dom3::SetIdAttribute(element, id.GetTextEx());
      xercesc::DOMElement* headers = xml::dom3::AppendElement(element, "Headers");
      ZoText value;
      for (const ZoText& field : fieldNames) {
        xercesc::DOMElement* header = xml::dom3::AppendElement(headers, "Header");
        xml::dom3::AppendElementWithText(header, "Name", field.GetTextEx());
        fieldValue(held, field, value);
        xml::dom3::AppendElementWithValue(header, "Value", value.GetTextEx());
      }
      if (withBodies) {
        bodyText(held, value);
        // Written as CDATA so that markup in a body stays text within the document.
        xml::dom3::AppendElementWithCDATA(element, "MessageBody", value.GetTextEx());
      }
    }
    // Only a 0 hands the document over; after any other code it is still owned here and is freed
    // on return.
    if (service->SetDocumentVariable(fRequest, name, scope, document.get(), nullptr, nullptr, 0) == 0)
      document.release();  // the variable holds it now
  }
}

// Returns the session transcript, not the messages. If no session was tried the transcript is
// empty and the array goes back unchanged with code 0.
variable::Array* EmailAction::Generator::FetchResults(variable::Array* results, int& code) {
  code = 0;
  if (fTranscript.GetSize() == 0 || results == nullptr) return results;
  results->AddColumns(1);
  results->AddRows(1);
  if (results->SetCell(1, 1, fTranscript.GetTextEx(), fTranscript.GetSize()) != variable::Array::kCellDone) {
    code = kErrArraySubscript;
    return nullptr;
  }
  return results;
}

// Adds to the text already in out and leaves out the user name and password. The values are those
// Prepare evaluated.
void EmailAction::Generator::Describe(ZoText& out) const {
  static const char* const kLabels[] = {"Send Mail: ", "Read Mail: ", "Delete Mail: ", "List Mail: ",
                                        "Mail Administration: "};
  // Keeps the index within the five labels; a code outside 0 to 4 gets the label for sending.
  const int operation = fMail->operation >= 0 && fMail->operation < 5 ? fMail->operation : 0;
  out += kLabels[operation];
  out.AppendFormat("Session Id: %s Protocol: %s Server: %s Port: %s", fSessionId.GetTextEx(), fProtocol.GetTextEx(),
                   fServer.GetTextEx(), fPort.GetTextEx());
}

}  // namespace quorvel::zaf::actions
