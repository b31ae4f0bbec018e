// The message of the mail action's SendMail operation: address and subject
// headers, the Date and mailer headers, a 7bit (ASCII) or quoted-printable
// text body, base64 attachments under a random boundary, and custom headers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <map>
#include <string>

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "email/email_address_field.h"
#include "email/email_body_multipart.h"
#include "email/email_body_text.h"
#include "email/email_mime_field.h"
#include "email/email_parser.h"
#include "email/header_words.h"
#include "email/wire_text.h"
#include "request/request.h"
#include "variable/array.h"
#include "variable/unique_key.h"
#include "variable/variable_store_service.h"
#include "zaf/actions/service/email_action.h"
#include "zaf/actions/service/email_text.h"
#include "zaf/actions/service/local_path.h"
#include "zaf/actions/service/service_errors.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

namespace {

// Attachment files are read and encoded in blocks of this size (a whole
// number of 76-character base64 lines).
constexpr size_t kAttachmentBlock = 1368;
// Attachments larger than this are refused rather than held in memory.
constexpr off_t kMaxAttachmentSize = off_t{1} << 30;
// Array cells that name further arrays are followed this deep.
constexpr int kMaxReferenceDepth = 8;

// Owns one POSIX descriptor and closes it on destruction, so early returns in the code below leak
// nothing. A negative value from a failed open may be stored; the destructor then leaves it alone.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is ruled out because two owners would close the same number twice, and the second
  // close could hit an unrelated file opened in between.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The content types the host's table (/etc/mime.types) gives file
// extensions, read once; lower-case extensions.
const std::map<std::string, std::string>& ContentTypes() {
  // The static local is filled by the first caller and is then read-only, so later changes to the
  // host's table need a restart. If the file cannot be opened, the loop never runs and the table
  // stays empty, which gives each attachment the default type.
  static const std::map<std::string, std::string> types = [] {
    std::map<std::string, std::string> table;
    std::ifstream file("/etc/mime.types");
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      // A type listed without extensions has no blank after it and adds nothing to the table.
      const size_t typeEnd = line.find_first_of(" \t");
      if (typeEnd == std::string::npos) continue;
      const std::string type = line.substr(0, typeEnd);
      size_t pos = typeEnd;
      while (pos < line.size()) {
        const size_t start = line.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        const size_t end = line.find_first_of(" \t", start);
        std::string extension = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The line "text/html html htm" gives two entries, html and htm. An extension that is
        // already in the table keeps its type, so the earlier line wins.
        table.emplace(extension, type);
        pos = end == std::string::npos ? line.size() : end;
      }
    }
    return table;
  }();
  return types;
}

// Looks up the text after the last dot in lower case: "Report.PDF" asks for "pdf" and
// "logs.tar.gz" for "gz". A name without a dot, or with an extension the table lacks, gets
// application/octet-stream.
ZoText ContentTypeOf(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot != std::string::npos) {
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto& types = ContentTypes();
    const auto found = types.find(extension);
    if (found != types.end() && !found->second.empty()) return ZoText(found->second.c_str());
  }
  return ZoText("application/octet-stream");
}

// A file name fit for a header parameter: control bytes, which no header
// line may hold, become "_"; quoting and encoding are the writer's.
std::string ParameterText(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // pass the test below 0x20, so UTF-8 letters would turn into "_".
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  return out;
}

// Relies on the GNU form of strerror_r, which returns the text and need not put it into the
// buffer. The return value is therefore the one to use, and it is copied into the string before
// the buffer goes away.
std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

// Values are evaluated and checked first, attachments are resolved next, and only then is the
// message built, so bad input is refused before any file content is read. Each failure returns
// null after an error has been recorded, and the unique pointers free what was built so far.
std::unique_ptr<email::EmailMessage> EmailAction::Generator::ComposeMessage() {
  ZoText from = Evaluated(fMail->from);
  const ZoText to = Evaluated(fMail->to);
  const ZoText cc = Evaluated(fMail->cc);
  const ZoText bcc = Evaluated(fMail->bcc);
  const ZoText subject = Evaluated(fMail->subject);
  // The configured default sender is read only when the action's own sender evaluates to nothing.
  // If that is empty as well, no From header is added further down.
  if (from.GetSize() == 0) ReadVariableText(fRequest, ZoText("mailDefaultFrom"), ZoText(), from);
  // One of the three recipient fields is enough, so a message with blind copies only is accepted.
  if (to.GetSize() == 0 && cc.GetSize() == 0 && bcc.GetSize() == 0) {
    RecordError(fRequest, kErrNoDestination);
    return nullptr;
  }
  const std::pair<const char*, const ZoText*> kAddressed[] = {
      {"From", &from}, {"To", &to}, {"CC", &cc}, {"BCC", &bcc}, {"Subject", &subject}};
  for (const auto& [name, value] : kAddressed) {
    // This has to come before any header is made: a line break inside a value would end its header
    // line, and the remainder would read as further headers or as the body.
    if (email::HasLineBreakOrNul(*value)) {
      ZoText detail;
      detail.Format("The %s header holds a line break or a NUL byte.", name);
      RecordError(fRequest, kErrInvalidMessage, detail.GetTextEx());
      return nullptr;
    }
  }

  std::vector<ZoText> paths;
  // The failing item has already recorded its own error with the path or position; this one adds
  // that the message as a whole failed.
  if (!CollectAttachments(paths)) {
    RecordError(fRequest, kErrInvalidMessage, "Error in processing mail attachment.");
    return nullptr;
  }

  auto message = std::make_unique<email::EmailMessage>();
  ZoText encodedSubject;
  // The subject is turned into encoded words here because AddHeader knows nothing of the character
  // set.
  EncodeHeaderWord(subject, Evaluated(fMail->characterSet), encodedSubject);
  ZoText date;
  FormatMailDate(std::time(nullptr), date);
  ZoText mailer("Quorvel Server Version <@VERSION>");
  SubstituteMetaTags(fRequest, mailer);
  // The chain stops at the first header that fails, and AddHeader has recorded the error by then.
  // Empty address and subject values are left out instead of being written as blank headers.
  if ((from.GetSize() != 0 && !AddHeader(*message, "From", from)) ||
      (to.GetSize() != 0 && !AddHeader(*message, "To", to)) ||
      (cc.GetSize() != 0 && !AddHeader(*message, "CC", cc)) ||
      (bcc.GetSize() != 0 && !AddHeader(*message, "BCC", bcc)) ||
      (encodedSubject.GetSize() != 0 && !AddHeader(*message, "Subject", encodedSubject)) ||
      !AddHeader(*message, "Date", date) || !AddHeader(*message, "X-Mailer", mailer) ||
      !AddHeader(*message, "Mime-Version", ZoText("1.0")))
    return nullptr;

  // Without attachments the message itself carries the text body and its content headers. With
  // attachments the text moves into an entity of its own, because the message's Content-Type must
  // then be the multipart one.
  if (paths.empty()) {
    if (!ComposeTextBody(*message)) return nullptr;
  } else {
    auto text = std::make_unique<email::EmailEntity>();
    if (!ComposeTextBody(*text)) return nullptr;
    auto multipart = std::make_unique<email::EmailBodyMultipart>();
    std::vector<std::unique_ptr<email::EmailEntity>> parts;
    // All parts are made before the message gets its multipart header, and one unreadable file
    // drops the whole message.
    for (const ZoText& path : paths) {
      std::unique_ptr<email::EmailEntity> part = MakeAttachmentPart(path);
      if (!part) return nullptr;
      parts.push_back(std::move(part));
    }
    // A boundary that no part's content holds (the encoded parts cannot;
    // the text body is looked at).
    ZoText bodyText;
    if (text->body) text->body->Write(bodyText, text->header, false);
    ZoText boundary;
    // Searches the body in its written form, since that is what a reader scans for the boundary. A
    // clash draws a new random value, so the loop normally runs once.
    do {
      MakeBoundary(boundary);
    } while (bodyText.Pos(boundary.GetTextEx()) != static_cast<size_t>(-1));
    ZoText type("multipart/mixed; boundary=\"");
    // The quotes are required: the boundary contains "=", which MIME does not allow in an unquoted
    // parameter value.
    type += boundary;
    type += "\"";
    if (!AddHeader(*message, "Content-Type", type)) return nullptr;
    // The text goes in first so that mail readers show it ahead of the attachments, which keep the
    // order of the paths. Each release hands the raw pointer over, so the part must not be used
    // here afterwards.
    multipart->AddPart(text.release());
    for (auto& part : parts) multipart->AddPart(part.release());
    message->SetBody(multipart.release());
  }
  // Custom headers come last, after the standard ones, and a failure among them still discards the
  // finished message.
  if (!AddCustomHeaders(*message)) return nullptr;
  return message;
}

// Lets the parser turn name and value into a typed field and gives that field to the entity. A
// null from the parser becomes a recorded error, so callers only have to pass the false on.
bool EmailAction::Generator::AddHeader(email::EmailEntity& entity, const char* name, const ZoText& value) {
  email::EmailHeaderField* field = Parser().CreateHeaderField(ZoText(name), value);
  if (field == nullptr) {
    ZoText detail;
    detail.Format("The %s header cannot be made from its value.", name);
    RecordError(fRequest, kErrInvalidMessage, detail.GetTextEx());
    return false;
  }
  // Display names beyond ASCII go as encoded words, never as raw bytes.
  if (auto* addresses = dynamic_cast<email::EmailAddressField*>(field)) addresses->encodeNames = true;
  entity.AddHeaderField(field);
  return true;
}

// Adds the two content headers and the body to the given entity, which is either the message
// itself or the first part of a multipart.
bool EmailAction::Generator::ComposeTextBody(email::EmailEntity& entity) {
  ZoText contentType = Evaluated(fMail->contentType);
  if (contentType.GetSize() == 0) contentType = "text/plain";
  const ZoText body = Evaluated(fMail->body);
  ZoText characterSet = Evaluated(fMail->characterSet);
  // Without a character set of the page's choosing (or with us-ascii for a
  // body that is more), the body's bytes say which one they are in: a body
  // beyond ASCII is never declared as ASCII nor sent as raw 8-bit bytes.
  if (characterSet.GetSize() == 0 || characterSet == "us-ascii")
    characterSet = email::CharsetOfText(body);
  ZoText type(contentType);
  type += "; charset=\"";
  type += characterSet;
  type += "\"";
  // The character set alone decides the transfer encoding. With the specification's default of
  // iso-8859-1 the body is not inspected, so even a plain ASCII text is sent as quoted-printable.
  const bool sevenBit = characterSet == "us-ascii";
  if (!AddHeader(entity, "Content-Type", type) ||
      !AddHeader(entity, "Content-transfer-encoding", ZoText(sevenBit ? "7bit" : "quoted-printable")))
    return false;

  // The width only matters for a 7bit body; 0 makes MakeBodyText use 72.
  const long wrap = static_cast<long>(Evaluated(fMail->wrap).GetTextAsULong());
  ZoText text;
  MakeBodyText(body, sevenBit, wrap, text);
  auto part = std::make_unique<email::EmailBodyText>();
  part->text = text;
  entity.SetBody(part.release());
  return true;
}

// The counter also advances over empty items, so error texts give the place in the action's own
// list: with "a.txt", an empty item and a bad third item, the message says item 3.
bool EmailAction::Generator::CollectAttachments(std::vector<ZoText>& paths) {
  size_t position = 0;
  for (const ZoText& item : fMail->attachments) {
    const size_t n = position++;
    if (item.GetSize() == 0) continue;
    if (!CollectAttachment(Evaluated(item), n, 0, paths)) return false;
  }
  return true;
}

// Handles one item, which is either a path or a reference to an array whose cells are handled the
// same way by recursion. Paths found are appended in row order, then column order; on failure
// those already appended stay in the list, and the caller gives up the message.
bool EmailAction::Generator::CollectAttachment(const ZoText& text, size_t position, int depth,
                                               std::vector<ZoText>& paths) {
  const size_t reference = text.Pos("@__REF");
  // Pos counts from 0, so a reference has exactly one character ahead of the marker. A marker
  // further in is refused below, while a text that begins with the marker is treated as an
  // ordinary path.
  if (reference == 1) {
    VariableStoreService* service = fRequest != nullptr ? fRequest->GetVariableService() : nullptr;
    variable::Variable* found = service != nullptr ? service->ResolveReference(text, fRequest) : nullptr;
    bool done = false;
    // A reference that resolves to nothing, to something other than an array, or at depth 8 falls
    // through to the "Invalid attachment" error. An array that names itself is thus opened at
    // depths 0 to 7 and then refused, which ends the recursion.
    if (found != nullptr && found->GetType() == variable::kKindArray && depth < kMaxReferenceDepth) {
      const auto& array = static_cast<const variable::Array&>(*found);
      // Starting from true makes an array without cells, or with empty cells only, a success that
      // adds no path.
      done = true;
      for (size_t row = 1; done && row <= array.GetRows(); ++row) {
        for (size_t column = 1; done && column <= array.GetColumns(); ++column) {
          ZoText cell;
          array.GetCellText(row, column, cell);
          // The position is passed on unchanged, so an error in a cell names the item of the
          // action that led to it.
          if (cell.GetSize() != 0) done = CollectAttachment(cell, position, depth + 1, paths);
        }
      }
      // The variable is held until the loop is done because the array is read through it; it must
      // be released on this way out too.
      variable::ReleaseVariable(found);
      return done;
    }
    variable::ReleaseVariable(found);
  }
  if (reference != static_cast<size_t>(-1) && reference != 0) {
    ZoText detail;
    detail.Format("Invalid attachment at item %zu.", position + 1);
    RecordError(fRequest, kErrAttachmentPath, detail.GetTextEx());
    return false;
  }
  // An item that evaluates to nothing is skipped and does not fail the message; the warning
  // appears only at debug levels above 1.
  if (text.GetSize() == 0) {
    if (DebugLevel(fRequest) > 1) {
      ZoText line;
      line.Format("[Warning] No attachment path was specified for file %zu.", position + 1);
      WriteDebugLine(fRequest, line);
    }
    return true;
  }
  LocalPath resolved;
  if (!ResolveLocalPath(fRequest, text, LocalPathKind::kExisting, resolved)) {
    ZoText detail;
    // A system error is reported by its number next to the path as written; other refusals carry
    // the resolver's own reason.
    if (resolved.systemError != 0) {
      detail.Format("%s; Error Code: %d", text.GetTextEx(), resolved.systemError);
    } else {
      detail = resolved.reason;
    }
    RecordError(fRequest, kErrAttachmentPath, detail.GetTextEx());
    return false;
  }
  // The opening test: a readable regular file.
  FileDescriptor file(::open(resolved.path.GetTextEx(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // Takes errno straight after the call that failed: that of open, else that of fstat, else 0. The
  // later tests run only while it is still 0, so the first cause is the one reported.
  int error = file.Get() < 0 ? errno : (::fstat(file.Get(), &info) != 0 ? errno : 0);
  // Opening a directory for reading succeeds on POSIX systems, so a valid descriptor proves too
  // little. Other kinds that are not regular files, such as devices, are reported with the same
  // code.
  if (error == 0 && !S_ISREG(info.st_mode)) error = EISDIR;
  // A file of exactly 1073741824 bytes still passes; one byte more gives EFBIG.
  if (error == 0 && info.st_size > kMaxAttachmentSize) error = EFBIG;
  if (error != 0) {
    ZoText detail;
    detail.Format("%s; Error Code: %d", text.GetTextEx(), error);
    RecordError(fRequest, kErrAttachmentPath, detail.GetTextEx());
    return false;
  }
  // Keeps the resolved path, not the text as written, so MakeAttachmentPart opens the path that
  // was tested.
  paths.push_back(resolved.path);
  return true;
}

// Builds one attachment: type, encoding and disposition headers first, then the file's content as
// base64 text. Only the last component of the path is shown to the recipient.
std::unique_ptr<email::EmailEntity> EmailAction::Generator::MakeAttachmentPart(const ZoText& path) {
  const std::string full(path.GetTextEx(), path.GetSize());
  const size_t slash = full.rfind('/');
  const std::string fileName = slash == std::string::npos ? full : full.substr(slash + 1);

  ZoText type = ContentTypeOf(fileName);
  // Text files are labelled with the message's character set, or us-ascii when it is empty. The
  // label does not depend on the file's bytes, which are neither examined nor converted.
  if (type.FirstNEquals("text", 4, false)) {
    ZoText characterSet = Evaluated(fMail->characterSet);
    if (characterSet.GetSize() == 0) characterSet = "us-ascii";
    type += "; charset=\"";
    type += characterSet;
    type += "\"";
  }
  // The disposition is built as a field, not parsed from text: a file name
  // with ";", quotes or non-ASCII letters stays one parameter, quoted or
  // RFC 2231 encoded when written.
  auto part = std::make_unique<email::EmailEntity>();
  auto disposition = std::make_unique<email::EmailContentDispositionField>("Content-Disposition");
  disposition->disposition = "attachment";
  const std::string shownName = ParameterText(fileName);
  if (!shownName.empty()) disposition->AddParameter("filename", shownName.c_str());
  if (!AddHeader(*part, "Content-Type", type) ||
      !AddHeader(*part, "Content-Transfer-Encoding", ZoText("base64")))
    return nullptr;
  part->AddHeaderField(disposition.release());

  // A file that went away or cannot be read since the opening test fails
  // the message: it is never sent with an empty part.
  auto body = std::make_unique<email::EmailBodyText>();
  FileDescriptor file(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  int error = file.Get() < 0 ? errno : 0;
  char block[kAttachmentBlock];
  while (error == 0) {
    size_t filled = 0;
    // A read may return less than asked, so the block is filled before it is encoded. A full block
    // is 24 times 57 bytes and a multiple of 3, giving 24 whole lines without padding; encoding a
    // short piece in the middle would put "=" inside the base64 text.
    while (filled < sizeof block) {
      const ssize_t n = ::read(file.Get(), block + filled, sizeof block - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
    }
    // A file whose size is a multiple of the block ends here with nothing left to encode. An empty
    // file also leaves here on the first pass, without an error and with an empty body.
    if (error != 0 || filled == 0) break;
    ZoText input;
    input.Append(block, filled);
    ZoData encoded;
    const int length = codec::Base64Encode(input, static_cast<int>(filled), encoded);
    body->text.Append(encoded.GetData(), static_cast<size_t>(length));
    // A block that is not full means the end was reached: 3000 bytes come as 1368, 1368 and 264,
    // and no further read is made.
    if (filled < sizeof block) break;
  }
  if (error != 0) {
    ZoText detail;
    detail.Format("The attachment \"%s\" cannot be read: %s.", full.c_str(), ErrorText(error).c_str());
    RecordError(fRequest, kErrInvalidMessage, detail.GetTextEx());
    return nullptr;
  }
  part->SetBody(body.release());
  return part;
}

// Adds one header for each "name: value" piece of the evaluated text. Incomplete pieces are
// skipped with a debug line, whereas an invalid name or a value the parser rejects fails the
// message.
bool EmailAction::Generator::AddCustomHeaders(email::EmailEntity& entity) {
  const ZoText text = Evaluated(fMail->customHeader);
  if (text.GetSize() == 0) return true;
  // The pieces are handled as C strings below, where a NUL would silently cut a value short.
  if (std::memchr(text.GetTextEx(), 0, text.GetSize()) != nullptr) {
    RecordError(fRequest, kErrInvalidMessage, "The custom headers hold a NUL byte.");
    return false;
  }
  std::list<ZoText> pieces;
  text.Tokenizer("\r\n", false, pieces);
  for (const ZoText& piece : pieces) {
    const size_t colon = piece.Pos(":");
    ZoText name;
    ZoText value;
    // The name is the text before the colon: "X-Ref: a:b" gives "X-Ref" and " a:b". A piece
    // without a colon leaves both empty and is skipped below.
    if (colon != static_cast<size_t>(-1)) {
      name = ZoText(piece.GetTextEx(), colon);
      value = ZoText(piece.GetTextEx() + colon + 1);
    }
    // The trimmed copy only tells whether there is a value at all; the header gets the value as it
    // was written.
    ZoText trimmed(value);
    trimmed.TrimWhiteSpaces(false);
    if (name.GetSize() == 0 || trimmed.GetSize() == 0) {
      if (fRequest != nullptr)
        fRequest->WriteDebugLogF(
            "Incorrect custom header: %s. The header field must define name and value pair.", piece.GetTextEx());
      continue;
    }
    if (!email::IsSafeFieldName(name)) {
      ZoText detail;
      detail.Format("The custom header \"%s\" is not a valid header field.", name.GetTextEx());
      RecordError(fRequest, kErrInvalidMessage, detail.GetTextEx());
      return false;
    }
    if (!AddHeader(entity, name.GetTextEx(), value)) return false;
  }
  return true;
}

}  // namespace quorvel::zaf::actions
