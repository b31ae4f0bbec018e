// @EMAIL: the structure, part bodies and header fields of the message held
// in an e-mail variable, and the message as text in either direction.
#include <memory>
#include <utility>
#include <vector>

#include "email/email_mime_field.h"
#include "email/email_parser.h"
#include "request/request.h"
#include "resource/error_codes.h"
#include "variable/array.h"
#include "zml/tag_iterator.h"
#include "zml/tags/email_tags.h"

namespace quorvel::zml::tags {

namespace {

constexpr int kErrVariableLock = -629;
constexpr int kErrFieldText = -2116;
constexpr int kErrMessageText = -2117;
constexpr int kErrWriteMessage = -2118;
constexpr int kErrEmailCommand = -2119;
constexpr int kErrStructure = -2120;
constexpr int kErrPartId = -2121;
constexpr int kErrFieldName = -2122;

// Columns of the STRUCTURE array.
enum : size_t {
  // Columns count from 1, like the rows filled in Structure. kStructureColumns repeats the last
  // column, so a column added after kColumnDisposition must become the value it is set from.
  kColumnPartId = 1,
  kColumnMediaType,
  kColumnMediaSubtype,
  kColumnEncoding,
  kColumnDisposition,
  kStructureColumns = kColumnDisposition,
};

// A value over the limit is dropped whole, not cut, since half a media type would read as a
// different one. The subtype "vnd.openxmlformats-officedocument.wordprocessingml.document" is
// longer than 30 and comes out empty. The Clear also removes whatever the target held before.
void SetLimited(ZoText& target, const ZoText& value) {
  if (value.GetUsableDataSize() <= EntityInfo::kValueLimit)
    target = value;
  else
    target.Clear();
}

// Attribute-value text: header values come from outside and must not add
// markup of their own.
void AppendEscaped(ZoText& out, const ZoText& value) {
  // Each character is looked at once and the replacements go straight to out, so the ampersand of
  // an entity just written is never escaped again.
  const char* p = value.GetTextEx();
  for (size_t i = 0; i < value.GetUsableDataSize(); ++i) {
    switch (p[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += p[i]; break;
    }
  }
}

// The XML form of STRUCTURE: each part's element opened before its
// children and closed after them.
bool WriteEntityElement(const ZoText& partId, email::EmailEntity* entity, int phase,
                        ZoData* context) {
  // The cast must match what Structure hands to EnumerateParts: the output text here, a PartRows
  // for CollectPartRow.
  ZoText& out = *static_cast<ZoText*>(context);
  if (phase != 0) {
    out += "</ENTITY>";
    return true;
  }
  // The table below holds only pointers to partId and info, so info has to live until the loop has
  // written them.
  EntityInfo info;
  GetEntityInfo(*entity, info);
  const std::pair<const char*, const ZoText*> attributes[] = {
      {"PARTID", &partId},
      {"MEDIATYPE", &info.mediaType},
      {"MEDIASUBTYPE", &info.mediaSubtype},
      {"DISPOSITION", &info.disposition},
      {"ENCODING", &info.encoding},
  };
  // Empty values are written too, so each element carries the same five attributes. A part without
  // header fields shows "text" and "plain" with an empty DISPOSITION and ENCODING.
  out += "<ENTITY";
  for (const auto& [name, value] : attributes) {
    out += " ";
    out += name;
    out += "=\"";
    AppendEscaped(out, *value);
    out += "\"";
  }
  out += " >";
  return true;
}

// The array form: one row per part, in the order of the walk.
struct PartRows : ZoData {
  std::vector<std::pair<ZoText, EntityInfo>> rows;
};

bool CollectPartRow(const ZoText& partId, email::EmailEntity* entity, int phase, ZoData* context) {
  // The closing call adds nothing; otherwise a part would get two rows.
  if (phase != 0) return true;
  auto& rows = static_cast<PartRows*>(context)->rows;
  // The row is added first and filled in place, through a reference that holds only until the next
  // emplace_back.
  rows.emplace_back(partId, EntityInfo());
  GetEntityInfo(*entity, rows.back().second);
  return true;
}

// The attribute values of one evaluation, read when a command needs them.
class EmailCommand {
 public:
  // The variable service is dereferenced here, so the caller must have made sure that the request
  // has one. NAME and SCOPE are read at once because each command needs them; the other attributes
  // wait until their command runs.
  EmailCommand(Request* request, CTagIterator* it, bool* htmlContext, SubstitutionFlags* flags,
               ZoText& out)
      : request_(request), it_(it), htmlContext_(htmlContext), flags_(flags), out_(out),
        service_(*request->GetVariableService()) {
    Read("NAME", name_);
    Read("SCOPE", scope_);
  }

  bool Structure() {
    // The access object is declared first so that the variable stays locked until the result has
    // been built.
    EmailVariableAccess access(request_, service_);
    if (!FindMessage(access)) return false;
    ZoText type;
    Read("TYPE", type);
    if (type == "XML") {
      out_ = "<EMAIL>";
      // A walk that stops midway has already written elements; StructureFailed clears them along
      // with the opening tag.
      if (!access.message()->EnumerateParts(&WriteEntityElement, &out_)) return StructureFailed();
      out_ += "</EMAIL>";
      return true;
    }
    // The parts are collected before the array is made because its constructor takes the number of
    // rows, which is known only once the walk is over.
    PartRows parts;
    if (!access.message()->EnumerateParts(&CollectPartRow, &parts)) return StructureFailed();
    variable::Array array("", "", nullptr, parts.rows.size(), kStructureColumns);
    size_t row = 1;
    for (const auto& [partId, info] : parts.rows) {
      array.SetCell(row, kColumnPartId, partId);
      array.SetCell(row, kColumnMediaType, info.mediaType);
      array.SetCell(row, kColumnMediaSubtype, info.mediaSubtype);
      array.SetCell(row, kColumnEncoding, info.encoding);
      array.SetCell(row, kColumnDisposition, info.disposition);
      ++row;
    }
    return Tag::ReturnAsTempVariable(&array, *it_, out_, htmlContext_, flags_, request_);
  }

  bool GetEntityBody() {
    EmailVariableAccess access(request_, service_);
    if (!FindMessage(access)) return false;
    ZoText partId, decode;
    Read("PARTID", partId);
    Read("DECODEDATA", decode);
    // PARTID goes to FindPart even when it is empty; Field, in contrast, takes an empty one as the
    // message itself.
    const email::EmailEntity* part = access.message()->FindPart(partId.GetTextEx());
    if (part == nullptr) return BadPart(partId);
    // Only "false" gives the body as it is stored. A missing DECODEDATA or any other text gives
    // the decoded one.
    if (decode == "false")
      part->GetBody(out_);
    else
      part->GetDecodedBody(out_);
    return true;
  }

  // GETFIELD, ADDFIELD, APPENDFIELD, REPLACEFIELD and REMOVEFIELD.
  bool Field(const ZoText& command) {
    ZoText fieldName;
    Read("FIELDNAME", fieldName);
    // Checked before the variable is touched, so a command without a field name never creates the
    // empty message below.
    if (IsEmpty(fieldName)) {
      request_->AddErrorFormat(kErrFieldName, fieldName.GetTextEx(), name_.GetTextEx());
      return false;
    }
    EmailVariableAccess access(request_, service_);
    if (!access.Find(name_, scope_)) return false;
    // This comes before the command is looked at, so GETFIELD and REMOVEFIELD also leave the
    // variable with a message.
    if (access.message() == nullptr) {
      // A variable without a message gets an empty one to add fields to.
      auto message = std::make_unique<email::EmailMessage>();
      ZoText name(name_), scope(scope_);
      // On a failure the unique_ptr still owns the message and deletes it; only a stored message
      // is released.
      if (service_.SetEmailVariable(request_, name, scope, message.get(), nullptr, nullptr, nullptr,
                                    0) != 0)
        return false;
      message.release();  // the variable holds it now
      // The access object still has the null message of the first Find, so the variable is looked
      // up again to reach the stored one.
      if (!access.Find(name_, scope_)) return false;
      if (access.message() == nullptr) return NoMessage();
    }
    // The lock is taken before the header is read or changed and held until access goes out of
    // scope, which covers each use of the header reference below.
    if (!access.Lock(name_)) return false;

    ZoText partId;
    Read("PARTID", partId);
    email::EmailEntity* part =
        IsEmpty(partId) ? access.message() : access.message()->FindPart(partId.GetTextEx());
    if (part == nullptr) return BadPart(partId);
    email::EmailHeader& header = part->header;

    if (command == "GETFIELD") {
      // A field the header lacks is no error: the output stays empty and the command succeeds.
      if (const email::EmailHeaderField* field = header.GetField(fieldName))
        field->WriteValue(out_, false);
      return true;
    }
    if (command == "REMOVEFIELD") {
      header.RemoveField(fieldName);
      return true;
    }
    ZoText fieldValue;
    Read("FIELDVALUE", fieldValue);
    email::EmailParser parser;
    // The new field is parsed before the header changes, so a value that cannot be parsed leaves
    // the header as it was.
    std::unique_ptr<email::EmailHeaderField> field(parser.CreateHeaderField(fieldName, fieldValue));
    if (field == nullptr) {
      request_->AddErrorFormat(kErrFieldText, fieldName.GetTextEx());
      return false;
    }
    // Ownership differs by command. AddField and ReplaceField take over the released pointer,
    // while SetField copies, so releasing the field for APPENDFIELD would leak it.
    if (command == "ADDFIELD")
      header.AddField(field.release());
    else if (command == "APPENDFIELD")
      header.SetField(fieldName, field.get());  // copied: ours goes at the end
    else
      header.ReplaceField(fieldName, field.release());
    return true;
  }

  bool Import() {
    ZoText text;
    Read("MESSAGE", text);
    email::EmailParser parser;
    // The text is parsed before the store is called, so a text that cannot be parsed leaves the
    // variable's present message alone.
    std::unique_ptr<email::EmailEntity> message(parser.ParseMessage(text, nullptr));
    if (message == nullptr) {
      request_->AddError(kErrMessageText, nullptr);
      return false;
    }
    ZoText name(name_), scope(scope_);
    // The cast is not checked at run time; it relies on ParseMessage making the outermost entity
    // an EmailMessage.
    if (service_.SetEmailVariable(request_, name, scope,
                                  static_cast<email::EmailMessage*>(message.get()), nullptr,
                                  nullptr, nullptr, 0) != 0)
      return false;
    message.release();  // the variable holds it now
    return true;
  }

  bool Export() {
    EmailVariableAccess access(request_, service_);
    if (!FindMessage(access)) return false;
    if (!access.message()->Write(out_, false)) {
      // A failed Write may have left part of the message in the output.
      out_.Clear();
      request_->AddError(kErrWriteMessage, nullptr);
      return false;
    }
    return true;
  }

 private:
  void Read(const char* attribute, ZoText& value) {
    ReadSubstituted(request_, it_, attribute, 0, value);
  }

  // Found, holding a message, and locked.
  bool FindMessage(EmailVariableAccess& access) {
    // The order matters: Lock works on the variable Find has found. Each step records its own
    // error, so callers just return false.
    if (!access.Find(name_, scope_)) return false;
    if (access.message() == nullptr) return NoMessage();
    return access.Lock(name_);
  }

  bool NoMessage() {
    request_->AddError(kErrNotFound, name_.GetTextEx());
    return false;
  }

  bool BadPart(const ZoText& partId) {
    request_->AddErrorFormat(kErrPartId, partId.GetTextEx(), name_.GetTextEx());
    return false;
  }

  bool StructureFailed() {
    out_.Clear();
    request_->AddErrorFormat(kErrStructure, name_.GetTextEx());
    return false;
  }

  Request* request_;
  CTagIterator* it_;
  bool* htmlContext_;
  SubstitutionFlags* flags_;
  ZoText& out_;
  VariableStoreService& service_;
  ZoText name_;
  ZoText scope_;
};

}  // namespace

void GetEntityInfo(const email::EmailEntity& entity, EntityInfo& info) {
  // The cast gives null both for a missing field and for one that is not held as a content type
  // field; either way the part counts as text/plain, the MIME default.
  const auto* type =
      dynamic_cast<const email::EmailContentTypeField*>(entity.header.GetField("Content-Type"));
  if (type != nullptr) {
    SetLimited(info.mediaType, type->type);
    SetLimited(info.mediaSubtype, type->subtype);
  } else {
    info.mediaType = "text";
    info.mediaSubtype = "plain";
  }
  // Cleared first, so an info used for an earlier entity does not keep its value.
  info.disposition.Clear();
  if (const auto* disposition = dynamic_cast<const email::EmailContentDispositionField*>(
          entity.header.GetField("Content-Disposition"))) {
    SetLimited(info.disposition,
               IsEmpty(disposition->disposition) ? ZoText("attachment") : disposition->disposition);
  }
  info.encoding.Clear();
  if (const email::EmailHeaderField* encoding =
          entity.header.GetField("Content-Transfer-Encoding")) {
    ZoText value;
    if (encoding->WriteValue(value, false)) SetLimited(info.encoding, value);
  }
}

EmailVariableAccess::EmailVariableAccess(Request* request, VariableStoreService& service)
    : request_(request), service_(service), lock_(service) {}

// After a successful Lock found_ is null and lock_, destroyed after this body, gives the variable
// back. Without one, the reference from Find is released here.
EmailVariableAccess::~EmailVariableAccess() { variable::ReleaseVariable(found_); }

// May be called again on the same object, as Field does: the lock and the earlier reference go
// first, and a failed lookup leaves no old message behind.
bool EmailVariableAccess::Find(const ZoText& name, const ZoText& scope) {
  lock_.Release();
  variable::ReleaseVariable(found_);
  found_ = nullptr;
  message_ = nullptr;
  const int status = service_.GetEmailMessage(request_, name, scope, &message_, &found_);
  if (status == 0) return true;
  request_->AddError(status, name.GetTextEx());
  return false;
}

// Needs a successful Find before it. If the lock is refused, found_ keeps the variable and the
// destructor releases it.
bool EmailVariableAccess::Lock(const ZoText& name) {
  if (found_ != nullptr && lock_.Acquire(found_)) {
    found_ = nullptr;  // the lock gives it back
    return true;
  }
  request_->AddErrorFormat(kErrVariableLock, name.GetTextEx());
  return false;
}

QUORVEL_TAG_EVALUATE(EmailTag) {
  out->Clear();
  ZoText command;
  ReadSubstituted(request, it, "COMMAND", 1, command, valuesOnly);
  if (valuesOnly) return false;
  static const char* const kFieldCommands[] = {"GETFIELD", "ADDFIELD", "APPENDFIELD",
                                               "REPLACEFIELD", "REMOVEFIELD"};
  bool fieldCommand = false;
  for (const char* word : kFieldCommands) fieldCommand = fieldCommand || command == word;
  const bool known = fieldCommand || command == "STRUCTURE" || command == "GETENTITYBODY" ||
                     command == "IMPORT" || command == "EXPORT";
  // Unknown commands end here, before EmailCommand evaluates NAME and SCOPE.
  if (!known) {
    request->AddErrorFormat(kErrEmailCommand, command.GetTextEx());
    return false;
  }
  // The EmailCommand constructor dereferences the service.
  if (request->GetVariableService() == nullptr) return false;
  EmailCommand run(request, it, htmlContext, flags, *out);
  if (fieldCommand) return run.Field(command);
  if (command == "STRUCTURE") return run.Structure();
  if (command == "GETENTITYBODY") return run.GetEntityBody();
  if (command == "IMPORT") return run.Import();
  // EXPORT is what remains once the other known commands are ruled out. A new command needs a
  // place in the test above and its own line before this one.
  return run.Export();
}

}  // namespace quorvel::zml::tags
