/*
 * Runs the file and directory actions on a local path or over FTP or FTPS. ReadElement turns the
 * action's XML into a specification, whose operation letter then steers every later step. A
 * generator's Prepare checks the feature switch, evaluates metatags and resolves the path; Execute
 * makes a client for the protocol, calls the one operation and stores what came back in a
 * variable. Prepare must run before Execute, and the two meet in fPath: an empty path means the
 * action was refused and its error already recorded, so Execute does nothing.
 */
#include "zaf/actions/service/file_action.h"

#include "request/request.h"
#include "variable/array.h"
#include "variable/scalar.h"
#include "variable/variable_store_service.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/actions/service/file_errors.h"
#include "zaf/actions/service/ftp_file_client.h"
#include "zaf/actions/service/local_path.h"
#include "zaf/actions/service/service_errors.h"
#include "zaf/actions/service/service_support.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"
#include "zaf/protect/protection.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;
using xml::dom1::FindChildElement;
using xml::dom1::GetChildElementText;

namespace {

// ---- What the file and directory actions share ----

int ReadFileProtocol(Element* action) {
  // Any other text, or none at all, gives the local protocol, so a misspelt protocol name acts on
  // the server's own files and not on a remote host.
  ZoText protocol;
  GetChildElementText(action, "Protocol", protocol);
  if (protocol == "FTP") return kFtp;
  if (protocol == "FTPSE") return kFtpsExplicit;
  if (protocol == "FTPSI") return kFtpsImplicit;
  return kLocal;
}

// False is returned just when enciphered credentials can't be decoded, and both ReadElement
// methods turn that into kErrCorrupt. A missing Connection or Authentication is no error: the
// fields concerned keep what they had. The element text is handed on to the decoder.
bool ReadFileServer(Element* action, const char* element, FileServer& server) {
  Element* connection = FindChildElement(action, "Connection");
  if (connection == nullptr) return true;
  GetChildElementText(connection, "Host", server.host);
  GetChildElementText(connection, "Port", server.port);
  Element* authentication = FindChildElement(connection, "Authentication");
  if (authentication == nullptr) return true;
  GetChildElementText(authentication, "UserName", server.userName);
  GetChildElementText(authentication, "Password", server.password);
  // Decoding happens while the XML is read, before EvaluateFileServer handles metatags, so
  // metatags inside an enciphered value are evaluated in its decoded text.
  if (authentication->getAttribute("Encrypted", "True")) {
    return protect::DecodeEncipheredValues(element, {&server.userName, &server.password});
  }
  return true;
}

// The letters of both actions share this test: 'w', 'a' and 'e' need the write switch, 'd' the
// delete switch, and the rest, 'r' and 'i', fall to the read switch. A directory's create is 'w'
// and its listing 'r', so they follow the same switches as files.
bool FileSwitchRefuses(Request* request, char operation) {
  const char* name = "fileReadSwitch";
  const char* detail = "File Read feature is not available";
  if (operation == 'w' || operation == 'a' || operation == 'e') {
    name = "fileWriteSwitch";
    detail = "File Write feature is not available";
  } else if (operation == 'd') {
    name = "fileDeleteSwitch";
    detail = "File Delete feature is not available";
  }
  ZoText value;
  ReadFeatureSwitch(request, name, value);
  // An unset switch allows the operation; once set, it has to be "on", and any other text refuses.
  // With fileWriteSwitch at "off", an append records kErrFeatureDisabled with the write text and
  // returns true.
  if (value.GetSize() == 0 || value == "on") return false;
  RecordError(request, kErrFeatureDisabled, detail);
  return true;
}

// The action's path: metatags evaluated, one pair of quotes removed; a
// local path resolved inside the absolute-path prefix. False (with the
// error recorded) when there is none or it is refused. What a delete
// removes is the entry named, a link as a link, and never the prefix
// itself.
bool PrepareFilePath(Request* request, const ZoText& specified, int protocol, bool deletes, ZoText& path) {
  // Works on the caller's fPath directly. Quotes are stripped after evaluation, so a pair that
  // came out of a metatag goes too, and a path made of nothing but a pair of quotes ends as
  // kErrNoFileName.
  path = specified;
  if (path.GetSize() != 0) SubstituteMetaTags(request, path);
  path.StripQuotes();
  if (path.GetSize() == 0) {
    RecordError(request, kErrNoFileName);
    return false;
  }
  // A remote path is passed on as evaluated; the prefix rules below concern the server's own file
  // system.
  if (protocol != kLocal) return true;
  LocalPath resolved;
  if (!ResolveLocalPath(request, path, deletes ? LocalPathKind::kEntry : LocalPathKind::kNew, resolved)) {
    RecordError(request, kErrFilePermission, resolved.reason.GetTextEx());
    // The path is cleared on refusal because Execute goes by its emptiness, not by this return
    // value. Left filled, the refused path would still be acted on.
    path.Clear();
    return false;
  }
  if (deletes && resolved.isRoot) {
    ZoText detail;
    detail.Format("The path \"%s\" names the application's directory itself, which is never deleted.",
                  path.GetTextEx());
    RecordError(request, kErrFilePermission, detail.GetTextEx());
    path.Clear();
    return false;
  }
  // From here on the generator holds the resolved path, which therefore also appears in the
  // filename variable, in recorded errors and in Describe.
  path = resolved.path;
  return true;
}

// Starts from a fresh copy at each call, so the specification keeps its metatags unevaluated for
// the next run and nothing of an earlier evaluation remains in server.
void EvaluateFileServer(Request* request, const FileServer& specified, FileServer& server) {
  server = specified;
  for (ZoText* text : {&server.host, &server.port, &server.userName, &server.password}) {
    if (text->GetSize() != 0) SubstituteMetaTags(request, *text);
  }
}

// Declared ahead because both Execute methods call it; the definition stands in the second unnamed
// namespace below, which is the same namespace within this source.
std::unique_ptr<FileAction::FileClient> MakeFileClient(Request* request, int protocol, const ZoText& path,
                                                        const FileServer& server);

// Returns an evaluated copy and leaves the specification's text as it was, since a specification
// is const to its generators.
ZoText Evaluated(Request* request, const ZoText& text) {
  ZoText value(text);
  if (value.GetSize() != 0) SubstituteMetaTags(request, value);
  return value;
}

bool FlagAttribute(Element* element, const char* name) { return element->getAttribute(name, "true"); }

// The client's result, recorded with the path, is the action's; a client
// that recorded that very code last (with its cause and the path) is not
// repeated.
int Finish(Request* request, int code, const ZoText& path) {
  if (code == 0) return code;
  // The count is tested before the last error is fetched, as count - 1 would wrap around on an
  // empty list. With three errors recorded, index 2 is compared; if its number1 equals code,
  // nothing is added, otherwise code is recorded with the path.
  const size_t count = request != nullptr ? request->GetErrorCount() : 0;
  const TError* last = count != 0 ? request->GetError(count - 1) : nullptr;
  if (last == nullptr || last->number1 != code) RecordError(request, code, path.GetTextEx());
  return code;
}

}  // namespace

// ---- File action ----

bool FileAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* file = dynamic_cast<const Specification*>(&other);
  // The operation letter also carries the FileExistsRule and InfoOnly choices, so an append and an
  // overwrite of the same path already differ here.
  if (file == nullptr || file->protocol != protocol || file->operation != operation) return false;
  if (!SameText(path, file->path)) return false;
  if (operation == 'd') return allowWildcards == file->allowWildcards;
  if (operation == 'r') return SameText(content, file->content) && SameText(variable, file->variable);
  return createParentDirs == file->createParentDirs && SameText(content, file->content) &&
         SameText(macFileType, file->macFileType) && SameText(macFileCreator, file->macFileCreator) &&
         SameText(filenameVariable, file->filenameVariable);
}

// The data source is ignored, as the generator makes its own client in Execute. It keeps a plain
// pointer to this specification, which must outlive it.
std::unique_ptr<Action::Generator> FileAction::Specification::CreateGenerator(Request* request,
                                                                              data_source::DataSource*) const {
  return std::make_unique<Generator>(request, this);
}

void FileAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[ActionFile Action] ";
  detail.Clear();
}

int FileAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                            Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrCorrupt;
  protocol = ReadFileProtocol(action);
  Element* operationElement = nullptr;
  // The order of these tests decides, not the order in the document: an action holding both
  // ReadFile and DeleteFile is taken as a read. With none of the three the action is corrupt.
  if ((operationElement = FindChildElement(action, "ReadFile")) != nullptr) {
    operation = 'r';
  } else if ((operationElement = FindChildElement(action, "WriteFile")) != nullptr) {
    operation = 'w';
  } else if ((operationElement = FindChildElement(action, "DeleteFile")) != nullptr) {
    operation = 'd';
  } else {
    return kErrCorrupt;
  }
  if (protocol != kLocal && !ReadFileServer(action, "A FileAction", server)) return kErrCorrupt;
  GetChildElementText(operationElement, "Name", path);
  if (operation == 'd') {
    allowWildcards = FlagAttribute(operationElement, "AllowWildcards");
    errorNotExists = FlagAttribute(operationElement, "ErrorNotExits");
  } else if (operation == 'r') {
    // The content field has two uses: for a read it holds the range handed to the client, for a
    // write the data. An empty Range gets the default below.
    GetChildElementText(operationElement, "Range", content);
    if (content.GetSize() == 0) content = "%0.$";
    GetChildElementText(operationElement, "Scope", scope);
    GetChildElementText(operationElement, "Variable", variable);
    ZoText infoOnly;
    GetChildElementText(operationElement, "InfoOnly", infoOnly);
    // Turned into 'i' after Variable and Scope are read, since the information is stored through
    // the same two fields as the text.
    if (infoOnly == "true") operation = 'i';
  } else {
    ZoText rule;
    operationElement->getAttributeValue("FileExistsRule", rule);
    // The rule replaces the provisional 'w' set above: Overwrite stays 'w', Append becomes 'a',
    // Error becomes 'e'. There is no default, so a WriteFile without a known rule is corrupt.
    if (rule == "Overwrite") {
      operation = 'w';
    } else if (rule == "Append") {
      operation = 'a';
    } else if (rule == "Error") {
      operation = 'e';
    } else {
      return kErrCorrupt;
    }
    createParentDirs = FlagAttribute(operationElement, "CreateParentDirs");
    GetChildElementText(operationElement, "Data", content);
    GetChildElementText(operationElement, "MacFileType", macFileType);
    GetChildElementText(operationElement, "MacFileCreator", macFileCreator);
    GetChildElementText(operationElement, "Scope", scope);
    GetChildElementText(operationElement, "FilenameVariable", filenameVariable);
  }
  // The common part is read last and its code is the result; a fault found above returns before
  // the base class has read anything.
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

FileAction::Generator::Generator(Request* request, const Specification* specification)
    : Action::Generator(request, specification, nullptr, nullptr), fFile(specification) {}

void FileAction::Generator::Prepare() {
  Action::Generator::Prepare();
  fOperation = fFile->operation;
  // Cleared first so that a refusal below leaves no path from an earlier Prepare for Execute to
  // act on.
  fPath.Clear();
  if (FileSwitchRefuses(fRequest, fOperation)) return;
  if (!PrepareFilePath(fRequest, fFile->path, fFile->protocol, fOperation == 'd', fPath)) return;
  // The name is stored before the content is evaluated and before anything is written. Content
  // that refers to this variable can thus see the new path, and the variable is set even if the
  // write later fails. ReadElement fills it for writes alone.
  const ZoText nameVariable = Evaluated(fRequest, fFile->filenameVariable);
  if (nameVariable.GetSize() != 0 && fRequest != nullptr && fRequest->GetVariableService() != nullptr) {
    variable::Scalar scalar(nameVariable.GetTextEx(), "", nullptr, fPath.GetTextEx(), fPath.GetSize());
    fRequest->GetVariableService()->StoreVariable(fRequest, nameVariable, ZoText("request"), &scalar);
  }
  fContent = Evaluated(fRequest, fFile->content);
  if (fFile->protocol != kLocal) EvaluateFileServer(fRequest, fFile->server, fServer);
}

int FileAction::Generator::Execute() {
  // Zero here doesn't mean the file was handled: Prepare has recorded why there is no path, and
  // returning a code would report the same refusal twice.
  if (fPath.GetSize() == 0) return 0;
  std::unique_ptr<FileClient> client = MakeFileClient(fRequest, fFile->protocol, fPath, fServer);
  if (!client) return 0;
  int code = 0;
  switch (fOperation) {
    case 'd':
      code = client->DeleteFiles(fFile->allowWildcards, fFile->errorNotExists);
      break;
    case 'r': {
      ZoText text;
      code = client->ReadFile(fContent, text);
      // On failure the variable isn't touched, so it keeps whatever it held before the action.
      if (code == 0) StoreText(text);
      break;
    }
    case 'w':
    case 'a':
    case 'e':
      code = client->WriteFile(fContent, fOperation, fFile->createParentDirs);
      break;
    case 'i': {
      DirectoryEntry entry;
      code = client->GetFileInfo(entry);
      if (code == 0) StoreInformation(entry);
      break;
    }
    default:
      code = kErrGeneral;
      break;
  }
  // The client is destroyed before the time-limit check, which may end the request, so its cleanup
  // doesn't wait on what follows.
  client.reset();
  // A wait cut by the request's time limit ends the request there.
  if (code != 0) EndAtTimeLimit(fRequest);
  return Finish(fRequest, code, fPath);
}

void FileAction::Generator::StoreText(const ZoText& text) {
  // Name and scope are evaluated only now, after the read. Without a name the text is dropped and
  // the action still succeeds; an empty scope means "request".
  const ZoText name = Evaluated(fRequest, fFile->variable);
  if (name.GetSize() == 0 || fRequest == nullptr || fRequest->GetVariableService() == nullptr) return;
  ZoText scope = Evaluated(fRequest, fFile->scope);
  if (scope.GetSize() == 0) scope = "request";
  // The file's bytes are stored as they are: a file that holds what looks
  // like a variable reference does not copy one of the server's variables.
  variable::Scalar scalar(name.GetTextEx(), "", nullptr, text.GetTextEx(), text.GetSize());
  fRequest->GetVariableService()->StoreVariable(fRequest, name, scope, &scalar);
}

void FileAction::Generator::StoreInformation(const DirectoryEntry& entry) {
  const ZoText name = Evaluated(fRequest, fFile->variable);
  if (name.GetSize() == 0 || fRequest == nullptr || fRequest->GetVariableService() == nullptr) return;
  ZoText scope = Evaluated(fRequest, fFile->scope);
  if (scope.GetSize() == 0) scope = "request";
  // Type 'U' still stores a variable, but an array of no rows and no columns, so a page can tell
  // it from a result. Otherwise there is one row of five: path, type, size, info, hidden. A
  // visible entry of 120 bytes has "120" in the third cell and "0" in the fifth.
  const bool known = entry.type != 'U';
  variable::Array array(name.GetTextEx(), "", nullptr, known ? 1 : 0, known ? 5 : 0);
  if (known) {
    // SetCell is given text, so the single type letter needs a terminating zero after it.
    const char type[2] = {entry.type, 0};
    ZoText size;
    size.Format("%d", static_cast<int>(entry.size));
    array.SetCell(1, 1, entry.path);
    array.SetCell(1, 2, type);
    array.SetCell(1, 3, size);
    array.SetCell(1, 4, entry.info);
    array.SetCell(1, 5, entry.hidden ? "1" : "0");
  }
  fRequest->GetVariableService()->StoreVariable(fRequest, name, scope, &array);
}

void FileAction::Generator::Describe(ZoText& out) const {
  // Appends to out without clearing it. Content "abc" written to /x/y gives "abc (write to file:
  // /x/y)"; for a read the leading text is the range. The letters 'i' and 'e' add nothing.
  switch (fOperation) {
    case 'd':
      out += "delete: ";
      out += fPath;
      break;
    case 'r':
    case 'w':
    case 'a':
      out += fContent;
      out += fOperation == 'r' ? " (read from file: " : fOperation == 'w' ? " (write to file: " : " (append to file: ";
      out += fPath;
      out += ")";
      break;
    default:
      break;
  }
}

// ---- Directory action ----

bool DirectoryAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* directory = dynamic_cast<const Specification*>(&other);
  if (directory == nullptr || directory->protocol != protocol || directory->deleteFlags != deleteFlags ||
      directory->operation != operation || !SameText(path, directory->path))
    return false;
  // Each operation adds the fields that ReadElement fills for it; a delete needs no more, its
  // flags having been compared above.
  if (operation == 'r')
    return listFlags == directory->listFlags && sortRule == directory->sortRule &&
           SameText(variable, directory->variable);
  if (operation == 'w') return createParentDirs == directory->createParentDirs;
  return true;
}

std::unique_ptr<Action::Generator> DirectoryAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource*) const {
  return std::make_unique<Generator>(request, this);
}

void DirectoryAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Directory Action] ";
  detail.Clear();
}

int DirectoryAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                                 Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrCorrupt;
  protocol = ReadFileProtocol(action);
  Element* operationElement = nullptr;
  // The same letters as for files are used, so a create is 'w' and shares the write switch, and a
  // listing is 'r'. As there, the first element found in this order wins.
  if ((operationElement = FindChildElement(action, "ListDirectory")) != nullptr) {
    operation = 'r';
  } else if ((operationElement = FindChildElement(action, "CreateDirectory")) != nullptr) {
    operation = 'w';
  } else if ((operationElement = FindChildElement(action, "DeleteDirectory")) != nullptr) {
    operation = 'd';
  } else {
    return kErrCorrupt;
  }
  GetChildElementText(operationElement, "Path", path);
  if (protocol != kLocal && !ReadFileServer(action, "A DirectoryAction", server)) return kErrCorrupt;
  if (operation == 'd') {
    // The flags are gathered into one mask that goes to the client as it is. With just
    // AllowWildcards and ForceNotEmpty set, deleteFlags is kAllowWildcards | kForceNotEmpty.
    deleteFlags = (FlagAttribute(operationElement, "AllowWildcards") ? FileAction::kAllowWildcards : 0) |
                  (FlagAttribute(operationElement, "ErrorNotExits") ? FileAction::kErrorNotExists : 0) |
                  (FlagAttribute(operationElement, "ForceNotEmpty") ? FileAction::kForceNotEmpty : 0) |
                  (FlagAttribute(operationElement, "ErrorNotEmpty") ? FileAction::kErrorNotEmpty : 0);
  } else if (operation == 'r') {
    ZoText rule;
    GetChildElementText(operationElement, "SortRule", rule);
    // The rule has to match one of these texts as spelled; "Size" gives kSortSize, while an empty
    // or different text gives kSortNone and no error.
    sortRule = rule == "Data Created" ? kSortCreated : rule == "Data Modified" ? kSortModified
             : rule == "Size"         ? kSortSize
                                      : kSortNone;
    GetChildElementText(operationElement, "Variable", variable);
    listFlags = (FlagAttribute(operationElement, "DirOnly") ? FileAction::kDirOnly : 0) |
                (FlagAttribute(operationElement, "FileInfo") ? FileAction::kFileInfo : 0) |
                (FlagAttribute(operationElement, "HiddenFiles") ? FileAction::kHiddenFiles : 0) |
                (FlagAttribute(operationElement, "Recursively") ? FileAction::kRecursively : 0);
  } else {
    createParentDirs = FlagAttribute(operationElement, "CreateParentDirs");
  }
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

DirectoryAction::Generator::Generator(Request* request, const Specification* specification)
    : Action::Generator(request, specification, nullptr, nullptr), fDirectory(specification) {}

// Follows the same order as the file action's Prepare, and like it leaves fPath empty on refusal.
// The switch is tested first, so a disabled action doesn't get as far as evaluating its path.
void DirectoryAction::Generator::Prepare() {
  Action::Generator::Prepare();
  fOperation = fDirectory->operation;
  fPath.Clear();
  if (FileSwitchRefuses(fRequest, fOperation)) return;
  if (!PrepareFilePath(fRequest, fDirectory->path, fDirectory->protocol, fOperation == 'd', fPath)) return;
  if (fDirectory->protocol != kLocal) EvaluateFileServer(fRequest, fDirectory->server, fServer);
}

int DirectoryAction::Generator::Execute() {
  if (fPath.GetSize() == 0) return 0;
  std::unique_ptr<FileAction::FileClient> client = MakeFileClient(fRequest, fDirectory->protocol, fPath, fServer);
  if (!client) return 0;
  int code = 0;
  switch (fOperation) {
    case 'd':
      code = client->DeleteDirectory(fDirectory->deleteFlags);
      break;
    case 'r': {
      const ZoText& name = fDirectory->variable;
      // With nowhere to put the result the listing still runs, with a null array, so that its
      // error code is reported all the same.
      if (name.GetSize() == 0 || fRequest == nullptr || fRequest->GetVariableService() == nullptr) {
        code = client->ListDirectory(fDirectory->sortRule, fDirectory->listFlags, nullptr);
        break;
      }
      // The array is stored even when the listing fails: it then holds its
      // one empty cell.
      variable::Array array(name.GetTextEx(), "", nullptr, 1, 1);
      code = client->ListDirectory(fDirectory->sortRule, fDirectory->listFlags, &array);
      fRequest->GetVariableService()->StoreVariable(fRequest, name, ZoText("request"), &array);
      break;
    }
    case 'w':
      code = client->CreateDirectory(fDirectory->createParentDirs);
      break;
    default:
      code = kErrGeneral;
      break;
  }
  client.reset();
  // Comes before Finish, so a request that has run out of time is ended before the client's code
  // is recorded as the action's error.
  if (code != 0) EndAtTimeLimit(fRequest);
  return Finish(fRequest, code, fPath);
}

void DirectoryAction::Generator::Describe(ZoText& out) const {
  if (fOperation == 'd') {
    out += "delete directory: ";
    out += fPath;
  } else if (fOperation == 'r' || fOperation == 'w') {
    out += fOperation == 'r' ? " (list directory: " : " (create directory: ";
    out += fPath;
    out += ")";
  }
}

// ---- Clients ----

namespace {

// The caller owns the client and uses it for one Execute. The server settings matter to the remote
// clients alone. An unknown protocol gives null, on which Execute returns zero without recording
// anything.
std::unique_ptr<FileAction::FileClient> MakeFileClient(Request* request, int protocol, const ZoText& path,
                                                        const FileServer& server) {
  switch (protocol) {
    case kLocal:
      return std::make_unique<FileAction::LocalFileClient>(path, request);
    case kFtp:
      return std::make_unique<FileAction::FTPFileClient>(path, server, request);
    case kFtpsExplicit:
    case kFtpsImplicit:
      // One class serves both FTPS forms; its first argument is true for explicit and false for
      // implicit.
      return std::make_unique<FileAction::FtpsFileClient>(protocol == kFtpsExplicit, path, server, request);
    default:
      return nullptr;
  }
}

}  // namespace

// These defaults let a client override just what it supports. An operation it leaves out reports
// success and doesn't touch its output: a read through this default would make StoreText store an
// empty text.
int FileAction::FileClient::ReadFile(const ZoText&, ZoText&) { return 0; }
int FileAction::FileClient::GetFileInfo(DirectoryEntry&) { return 0; }
int FileAction::FileClient::WriteFile(const ZoText&, char, bool) { return 0; }
int FileAction::FileClient::DeleteFiles(bool, bool) { return 0; }
int FileAction::FileClient::ListDirectory(int, unsigned, variable::Array*) { return 0; }
int FileAction::FileClient::CreateDirectory(bool) { return 0; }
int FileAction::FileClient::DeleteDirectory(unsigned) { return 0; }

}  // namespace quorvel::zaf::actions
