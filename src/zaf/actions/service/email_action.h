#pragma once
// The mail action: sends a message composed from its fields over SMTP, or
// reads, lists and deletes messages and manages mailboxes over POP3 and
// IMAP4. Sessions come from the e-mail service; a session with an id can
// stay open in the request for later actions and tags.
#include <memory>
#include <vector>

#include "zaf/action.h"

namespace quorvel::email {
class EmailEntity;
class EmailMessage;
class EmailParser;
class EmailSession;
}  // namespace quorvel::email

namespace quorvel::zaf::actions {

class EmailAction {
 public:
  enum Operation : int { kSendMail = 0, kReadMail = 1, kDeleteMail = 2, kListMail = 3, kMailAdmin = 4 };
  enum Administration : int {
    kCreateDirectory = 0,
    kDeleteDirectory = 1,
    kRenameDirectory = 2,
    kFileMessage = 3,
  };

  class Specification : public SpecificationOf<Specification, kTypeMail> {
   public:
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    int operation = kSendMail;
    ZoText sessionId;
    bool closeSession = true;
    ZoText server;
    ZoText backupServer;
    ZoText port;
    ZoText protocol;
    ZoText userName;
    ZoText password;
    ZoText from;
    ZoText to;
    ZoText cc;
    ZoText bcc;
    ZoText subject;
    ZoText body;
    ZoText contentType{"text/plain"};
    ZoText characterSet{"iso-8859-1"};
    ZoText customHeader;
    ZoText wrap;
    std::vector<ZoText> attachments;
    std::vector<ZoText> fields;
    ZoText resultName;
    ZoText resultScope;
    ZoText resultType;
    ZoText mailboxPath;
    bool selectByList = true;
    ZoText messageList;
    ZoText messageStart;
    ZoText messageRows;
    int administration = kCreateDirectory;
    ZoText newMailboxName;

   private:
    // The fields of the SendMail operation.
    void ReadSendMail(xml::dom1::Element* action);
    // The message selection, mailbox, fields and result variable.
    void ReadSelection(xml::dom1::Element* action, bool withResults);
    // The MailAdmin child; false when none of the four is there.
    bool ReadAdministration(xml::dom1::Element* action);
    // The Connection element; false when its encrypted credentials cannot
    // be deciphered.
    bool ReadConnection(xml::dom1::Element* action);
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification);
    ~Generator() override;

    void Prepare() override;
    int Execute() override;
    variable::Array* FetchResults(variable::Array* results, int& code) override;
    void Describe(ZoText& out) const override;

    // The message of the SendMail operation (composition of its fields),
    // owned by the caller; null with the error recorded.
    std::unique_ptr<email::EmailMessage> ComposeMessage();
    const ZoText& GetTranscript() const { return fTranscript; }

   private:
    // A fetched or listed message with the id and size the server gave it.
    struct HeldMessage {
      ZoText id;
      ZoText size;
      std::unique_ptr<email::EmailMessage> message;
    };

    int SendMail();
    int ReadMail();
    int ListMail();
    int DeleteMail();
    int Administer();
    // The session for the operation; null with -2101 (and -2105 when the
    // mailbox cannot be selected) recorded.
    email::EmailSession* OpenSession(bool select);
    void EndSession(email::EmailSession* session, bool forceClose);
    // The requested message ids; false when there are none.
    bool CollectMessageIds(std::vector<ZoText>& ids);
    // Stores the messages in the result variable the action names.
    void StoreResults(const std::vector<HeldMessage>& messages, bool withBodies);
    email::EmailParser& Parser();
    // A text field of the specification, its metatags evaluated.
    ZoText Evaluated(const ZoText& text) const;

    // Composition steps (the e-mail message composition).
    bool AddHeader(email::EmailEntity& entity, const char* name, const ZoText& value);
    bool ComposeTextBody(email::EmailEntity& entity);
    // The resolved paths of the attachment items; false with -328 recorded.
    bool CollectAttachments(std::vector<ZoText>& paths);
    bool CollectAttachment(const ZoText& text, size_t position, int depth, std::vector<ZoText>& paths);
    std::unique_ptr<email::EmailEntity> MakeAttachmentPart(const ZoText& path);
    bool AddCustomHeaders(email::EmailEntity& entity);

    const Specification* fMail;
    ZoText fTranscript;
    ZoText fProtocol;
    ZoText fServer;
    ZoText fPort;
    ZoText fUserName;
    ZoText fPassword;
    ZoText fSessionId;
    ZoText fMailboxPath;
    bool fPrepared = false;
    std::unique_ptr<email::EmailParser> fParser;
  };
};

}  // namespace quorvel::zaf::actions
