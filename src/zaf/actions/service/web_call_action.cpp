/*
 * Performs an HTTP request described by an action element. The Specification reads the element
 * once into plain members; a Generator then evaluates the metatags, fills fRequester in Prepare,
 * and sends it in Execute, which stores the answer in variables if the call waits for it. Prepare
 * must have succeeded before Execute: fPrepared carries that from one to the other. Problems are
 * recorded on the request, and values that could break the wire format are refused before anything
 * is sent.
 */
#include "zaf/actions/service/web_call_action.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "codec/secret_mask.h"
#include "email/wire_text.h"
#include "net/url_fetch.h"
#include "request/request.h"
#include "request/request_fetch.h"
#include "variable/array.h"
#include "variable/scalar.h"
#include "variable/variable_store_service.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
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

// Indexed by the method number in the specification, so the order must agree with kPost, kPut and
// kForm. The bound 6 in ReadElement and Prepare must follow the length of this table.
constexpr const char* kMethodNames[] = {"POST", "HEAD", "GET", "PUT", "FORM", "DELETE"};
// Upload bodies are read in blocks of this size.
constexpr size_t kFileBlock = 1368;

// A header name is an HTTP token.
bool IsTokenText(const ZoText& name) {
  // Control characters, spaces and bytes from 127 up are excluded by range, which also keeps a NUL
  // from matching the terminator in strchr. An empty name fails too.
  static const char kSeparators[] = "()<>@,;:\\\"/[]?={} \t";
  for (size_t i = 0; i < name.GetSize(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name.GetTextEx()[i]);
    if (c <= 32 || c >= 127 || std::strchr(kSeparators, c) != nullptr) return false;
  }
  return name.GetSize() != 0;
}

// Owns one descriptor and closes it on each way out of the scope. Copying is disabled because two
// owners would close the same number twice; a negative value, from a failed open, is held but not
// closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// ---- Specification ----

std::unique_ptr<Action::Generator> WebCallAction::Specification::CreateGenerator(Request* request,
                                                                                 data_source::DataSource*) const {
  return std::make_unique<Generator>(request, this);
}

// Reads the parts special to web calls, then lets the base class read the rest. Credentials that
// cannot be deciphered end the reading with kErrCorrupt, before the base class is called.
int WebCallAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                               Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrBadFormat;
  GetChildElementText(action, "Protocol", protocol);
  ZoText methodName;
  GetChildElementText(action, "Method", methodName);
  // An absent or unknown method name leaves POST in place.
  method = kPost;
  for (int i = 0; i < 6; ++i) {
    if (methodName == kMethodNames[i]) method = i;
  }
  GetChildElementText(action, "Timeout", timeout);
  // Reset here because an action without a Request element never reaches ReadRequest, which sets
  // both.
  waitForResult = false;
  detailedResponse = false;
  if (Element* request = FindChildElement(action, "Request")) {
    if (!ReadRequest(request)) return kErrCorrupt;
  }
  if (Element* arguments = FindChildElement(action, "PostArguments")) ReadPostArguments(arguments);
  if (Element* header = FindChildElement(action, "Header")) ReadHeader(header);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// Returns false only when values marked as encrypted cannot be decoded; absent child elements are
// not an error.
bool WebCallAction::Specification::ReadRequest(Element* request) {
  waitForResult = request->getAttribute("WaitingResult", "True");
  detailedResponse = request->getAttribute("DetailResponse", "True");
  GetChildElementText(request, "URL", url);
  GetChildElementText(request, "File", file);
  if (Element* results = FindChildElement(request, "ResultVaraibles")) {
    xml::dom1::ElementIterator children(results, "*");
    for (Element* child = children.First(); child != nullptr; child = children.Next()) {
      Target* target = nullptr;
      if (child->getTagName() == "Data") target = &data;
      if (child->getTagName() == "Status") target = &status;
      if (child->getTagName() == "ResponseCode") target = &responseCode;
      // Children other than the three known results are passed over.
      if (target == nullptr) continue;
      GetChildElementText(child, "Scope", target->scope);
      GetChildElementText(child, "Name", target->name);
    }
  }
  if (Element* authentication = FindChildElement(request, "Authentication")) {
    GetChildElementText(authentication, "UserName", userName);
    GetChildElementText(authentication, "Password", password);
    GetChildElementText(authentication, "ClientCert", clientCertificate);
    GetChildElementText(authentication, "ServerCert", serverCertificate);
    // Decoding is done on the text as read; Evaluated substitutes metatags later, in the decoded
    // values. The certificates are not covered by this flag, and the private key has an Encrypted
    // flag of its own.
    if (authentication->getAttribute("Encrypted", "True") &&
        !protect::DecodeEncipheredValues("A WebCallAction", {&userName, &password})) {
      return false;
    }
    if (Element* key = FindChildElement(authentication, "ClientPrivateKey")) {
      xml::dom1::GetElementText(key, clientKey);
      key->getAttributeValue("Password", clientKeyPassword);
      if (key->getAttribute("Encrypted", "True") &&
          !protect::DecodeEncipheredValues("A WebCallAction", {&clientKey, &clientKeyPassword})) {
        return false;
      }
    }
  }
  GetChildElementText(request, "BaseURL", baseUrl);
  GetChildElementText(request, "ResultSize", resultSize);
  return true;
}

// Collects up to three sources of body data without choosing between them; BuildPostBody combines
// them or reports a conflict once their values are known.
void WebCallAction::Specification::ReadPostArguments(Element* arguments) {
  postArguments.clear();
  if (Element* list = FindChildElement(arguments, "PostArgumentList")) {
    xml::dom1::ElementIterator items(list, "PostArgument");
    for (Element* item = items.First(); item != nullptr; item = items.Next()) {
      Parameter parameter;
      GetChildElementText(item, "Name", parameter.name);
      GetChildElementText(item, "Value", parameter.value);
      postArguments.push_back(parameter);
    }
  }
  if (Element* array = FindChildElement(arguments, "PostArgumentArray")) {
    GetChildElementText(array, "Name", postArrayName);
    GetChildElementText(array, "Scope", postArrayScope);
  }
  GetChildElementText(arguments, "PostArgumentData", postData);
}

void WebCallAction::Specification::ReadHeader(Element* header) {
  headerFields.clear();
  Element* list = FindChildElement(header, "HeaderFieldList");
  if (list == nullptr) return;
  xml::dom1::ElementIterator items(list, "HeaderField");
  for (Element* item = items.First(); item != nullptr; item = items.Next()) {
    Parameter field;
    GetChildElementText(item, "Name", field.name);
    GetChildElementText(item, "Value", field.value);
    // Taken out of the list because Prepare checks it and passes it through SetContentType, not as
    // an extra header line. If the field occurs more than once, the last value counts.
    if (field.name == "content-type") {
      contentType = field.value;
    } else {
      headerFields.push_back(field);
    }
  }
}

// ---- Generator ----

WebCallAction::Generator::Generator(Request* request, const Specification* specification)
    : Action::Generator(request, specification, nullptr, nullptr),
      fCall(specification),
      fRequester(&GetUrlFetchHost(request)) {}

// Works on a copy: the specification is shared, const data and must keep its metatags for the next
// evaluation.
ZoText WebCallAction::Generator::Evaluated(const ZoText& text) const {
  ZoText value(text);
  if (value.GetSize() != 0) SubstituteMetaTags(fRequest, value);
  return value;
}

// Evaluates and checks the settings in turn. Each early return has recorded its error and skips
// the assignment to fPrepared at the end, which is how Execute learns that the request must not be
// sent.
void WebCallAction::Generator::Prepare() {
  Action::Generator::Prepare();
  const ZoText url = Evaluated(fCall->url);
  if (url.GetSize() == 0) {
    RecordError(fRequest, kErrUrlMissing);
    return;
  }
  if (email::HasLineBreakOrNul(url) || !fRequester.SetUrl(url.GetTextEx())) {
    ZoText shown;
    // Keeps a user name and password written before the host out of the recorded error.
    UrlWithoutUserInfo(url, shown);
    RecordError(fRequest, kErrUrlIncorrect, shown.GetTextEx());
    return;
  }
  const ZoText contentType = Evaluated(fCall->contentType);
  const ZoText userName = Evaluated(fCall->userName);
  const ZoText password = Evaluated(fCall->password);
  // A line break would start a header (or a request) of its own, and a NUL
  // would cut the value short: such values are refused, never sent.
  const std::pair<const char*, const ZoText*> kChecked[] = {
      {"Content-Type", &contentType}, {"UserName", &userName}, {"Password", &password}};
  for (const auto& [name, value] : kChecked) {
    if (!email::HasLineBreakOrNul(*value)) continue;
    ZoText detail;
    detail.Format("The %s value holds a line break or NUL character; the request was not sent.", name);
    RecordError(fRequest, kErrUrlSend, detail.GetTextEx());
    return;
  }
  fRequester.SetContentType(contentType.GetTextEx());
  // An out-of-range number falls back to POST rather than index past the table.
  const int method = fCall->method >= 0 && fCall->method < 6 ? fCall->method : kPost;
  fRequester.SetMethod(kMethodNames[method]);
  fRequester.SetTimeout(Evaluated(fCall->timeout).GetTextEx());
  fRequester.SetUserName(userName.GetTextEx());
  fRequester.SetPassword(password.GetTextEx());
  if (!PrepareHeaders()) return;
  // Runs after PrepareHeaders, so User-Agent and From fields given in the action win; the
  // request's own identity only fills what is still empty.
  if (fRequester.GetUserAgent().GetSize() == 0 || fRequester.GetFrom().GetSize() == 0) {
    ZoText agent, from;
    RequestFetchCaller(fRequest).GetHttpIdentity(agent, from);
    if (fRequester.GetUserAgent().GetSize() == 0) fRequester.SetUserAgent(agent.GetTextEx());
    if (fRequester.GetFrom().GetSize() == 0) fRequester.SetFrom(from.GetTextEx());
  }

  switch (method) {
    case kPost: {
      ZoText body;
      if (!BuildPostBody(body)) return;
      if (body.GetSize() != 0) fRequester.SetBody(body);
      break;
    }
    case kForm:
      for (const Specification::Parameter& argument : fCall->postArguments) {
        const ZoText name = Evaluated(argument.name);
        if (name.GetSize() == 0) continue;
        // Name and value stay separate here, unlike in a POST body, and a field with an empty
        // value is still sent along.
        fRequester.GetFormFields().emplace_back(name, Evaluated(argument.value));
      }
      break;
    case kPut:
      if (!ReadPutBody()) return;
      break;
    default:
      break;
  }
  // The certificate and key settings are evaluated only once the body is ready, so a body error
  // returns before them.
  fRequester.SetClientCertificate(Evaluated(fCall->clientCertificate).GetTextEx());
  fRequester.SetClientKey(Evaluated(fCall->clientKey).GetTextEx());
  fRequester.SetKeyPassPhrase(Evaluated(fCall->clientKeyPassword).GetTextEx());
  fRequester.SetServerCertificate(Evaluated(fCall->serverCertificate).GetTextEx());
  fPrepared = true;
}

// Sorts the header fields into those with a setter of their own and extra lines. Fields whose name
// or value evaluates to nothing are skipped; one invalid field fails the whole request, with the
// error already recorded.
bool WebCallAction::Generator::PrepareHeaders() {
  ZoText extra;
  for (const Specification::Parameter& field : fCall->headerFields) {
    const ZoText name = Evaluated(field.name);
    const ZoText value = Evaluated(field.value);
    if (name.GetSize() == 0 || value.GetSize() == 0) continue;
    // A header line must stay one line: outside input cannot add fields.
    if (!IsTokenText(name) || email::HasLineBreakOrNul(value)) {
      ZoText detail;
      detail.Format("The header field \"%s\" is not a valid header name and value.",
                    email::HasLineBreakOrNul(name) ? "(unprintable)" : name.GetTextEx());
      RecordError(fRequest, kErrUrlSend, detail.GetTextEx());
      return false;
    }
    // These four names go to setters so that they replace the requester's value instead of adding
    // a second line with the same name.
    if (name == "User-Agent") {
      fRequester.SetUserAgent(value.GetTextEx());
    } else if (name == "From") {
      fRequester.SetFrom(value.GetTextEx());
    } else if (name == "Accept") {
      fRequester.SetAccept(value.GetTextEx());
    } else if (name == "Cookie") {
      fRequester.SetCookie(value.GetTextEx());
    } else {
      ZoText line;
      line.Format("%s: %s", name.GetTextEx(), value.GetTextEx());
      // The separator goes between lines only: two fields give "A: 1\r\nB: 2" with no line end
      // after the last.
      if (extra.GetSize() != 0) extra += "\r\n";
      extra += line;
      fRequester.GetHeaderLines().push_back(line);
    }
  }
  fRequester.SetExtraHeaders(extra.GetTextEx());
  return true;
}

// Builds the body from listed arguments first, then array rows, as in "a=1&b=2". Names and values
// are joined as evaluated, with no encoding applied here. On failure body is emptied and the error
// recorded, so the caller only has to stop.
bool WebCallAction::Generator::BuildPostBody(ZoText& body) {
  body.Clear();
  for (const Specification::Parameter& argument : fCall->postArguments) {
    const ZoText name = Evaluated(argument.name);
    if (name.GetSize() == 0) continue;
    // Tests the body rather than a counter, so skipped arguments leave no stray "&".
    if (body.GetSize() != 0) body += "&";
    const ZoText value = Evaluated(argument.value);
    body += name;
    body += "=";
    body += value;
  }
  const ZoText arrayName = Evaluated(fCall->postArrayName);
  if (arrayName.GetSize() != 0) {
    const ZoText scope = Evaluated(fCall->postArrayScope);
    VariableStoreService* service = fRequest != nullptr ? fRequest->GetVariableService() : nullptr;
    variable::Variable* found = service != nullptr ? service->FindVariable(arrayName, scope, fRequest) : nullptr;
    // From here each way out must release found, including the failure paths.
    if (found == nullptr || found->GetType() != variable::kKindArray) {
      variable::ReleaseVariable(found);
      RecordError(fRequest, kErrArrayExpected, "@URL");
      body.Clear();
      return false;
    }
    // A reference into found, so the release has to wait until the rows are read.
    const auto& array = static_cast<const variable::Array&>(*found);
    if (array.GetColumns() != 2) {
      variable::ReleaseVariable(found);
      RecordError(fRequest, kErrPostArgumentColumns);
      body.Clear();
      return false;
    }
    // Rows and columns count from 1; column 1 is the name and column 2 the value.
    for (size_t row = 1; row <= array.GetRows(); ++row) {
      ZoText name, value;
      array.GetCellText(row, 1, name);
      array.GetCellText(row, 2, value);
      // Stricter than the listed arguments: a row with an empty value is left out, where a listed
      // argument gives "name=".
      if (name.GetSize() == 0 || value.GetSize() == 0) continue;
      if (body.GetSize() != 0) body += "&";
      body += name;
      body += "=";
      body += value;
    }
    variable::ReleaseVariable(found);
  }
  const ZoText data = Evaluated(fCall->postData);
  // Raw data replaces the body and cannot be mixed with name and value pairs. The test is on the
  // evaluated results, so arguments that all came out empty do not conflict.
  if (data.GetSize() != 0) {
    if (body.GetSize() != 0) {
      RecordError(fRequest, kErrPostArgumentsAndData);
      body.Clear();
      return false;
    }
    body = data;
  }
  return true;
}

// Loads the upload file into the request body. The path goes through ResolveLocalPath, so the
// application's prefix applies, and kExisting makes a missing file fail there, with its reason
// used as the error text.
bool WebCallAction::Generator::ReadPutBody() {
  ZoText path = Evaluated(fCall->file);
  path.StripQuotes();
  if (path.GetSize() == 0) {
    RecordError(fRequest, kErrNoFileName);
    return false;
  }
  LocalPath resolved;
  int error = 0;
  ZoText reason;
  if (!ResolveLocalPath(fRequest, path, LocalPathKind::kExisting, resolved)) {
    reason = resolved.reason;
  } else {
    // The file must be read whole: an upload is never sent short or empty
    // in its place.
    FileDescriptor file(::open(resolved.path.GetTextEx(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // errno is taken at once, before another call can change it. The type is checked on the open
    // descriptor, so it concerns the very file that is read.
    error = file.Get() < 0 ? errno : (::fstat(file.Get(), &info) != 0 ? errno : 0);
    // Other kinds of file, such as pipes and devices, are reported with the directory error too.
    if (error == 0 && !S_ISREG(info.st_mode)) error = EISDIR;
    ZoText body;
    char block[kFileBlock];
    while (error == 0) {
      const ssize_t n = ::read(file.Get(), block, sizeof block);
      // A read interrupted by a signal is repeated. Zero means the end of the file: 3000 bytes
      // arrive as 1368, 1368 and 264 when each read fills its block, then 0.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      body.Append(block, static_cast<size_t>(n));
    }
    if (error == 0) {
      fRequester.SetBody(body);
      // Replaces the content type Prepare set earlier; an empty file leaves that one in place.
      if (body.GetSize() != 0) fRequester.SetContentType("application/octet-stream");
      return true;
    }
    char text[256];
    reason.Format("The file \"%s\" cannot be read: %s.", path.GetTextEx(), strerror_r(error, text, sizeof text));
  }
  RecordError(fRequest, kErrUrlSend, reason.GetTextEx());
  return false;
}

// Sends the prepared request and returns 0 or the error code of the fetch.
int WebCallAction::Generator::Execute() {
  if (!fPrepared) return kErrGeneral;
  ZoText base = Evaluated(fCall->baseUrl);
  const unsigned long resultSize = Evaluated(fCall->resultSize).GetTextAsULong();
  // Capped below at INT_MAX / 1000, 2147483, so that this value in milliseconds still fits an int.
  // A time-out of 60 with 1500 ms of request time left becomes 2 seconds; 0 on a request without a
  // limit stays 0 and sets no socket time-out.
  const unsigned long timeout = fRequester.GetTimeout().GetTextAsULong();
  // The call waits no longer than its own time-out and what is left of
  // the request's time.
  const int seconds =
      BoundedSeconds(fRequest, static_cast<int>(std::min<unsigned long>(timeout, INT_MAX / 1000)));
  // A send that does not wait for the reply is bounded by the time-out too.
  if (seconds > 0) fRequester.GetSocket().SetReadWriteTimeout(static_cast<unsigned>(seconds) * 1000u);
  // The deadline is a fixed point taken from the request's remaining time, separate from the
  // action's own time-out.
  fRequester.GetSocket().SetDeadline(NetworkDeadline(fRequest));
  ZoText statusCode, reason, data;
  RequestFetchCaller caller(fRequest);
  const int code =
      net::FetchUrl(caller, fRequester, fCall->waitForResult, fCall->detailedResponse, base,
                    static_cast<int>(std::min<unsigned long>(resultSize, INT_MAX)), seconds, statusCode, reason, data);
  if (code != 0) {
    // A call cut by the request's time limit ends the request there.
    fRequester.Close();
    // May throw, so the connection is closed first. If the request still has time, control returns
    // and the failure is recorded as an ordinary error.
    EndAtTimeLimit(fRequest);
    // After a failure data supplies the detail of the error, not a response body, and no result
    // variable is written.
    RecordError(fRequest, code, data.GetTextEx());
    return code;
  }
  // Without waiting, the result variables keep whatever they held before.
  if (fCall->waitForResult) {
    Store(fCall->status, statusCode);
    Store(fCall->responseCode, reason);
    Store(fCall->data, data);
  }
  return 0;
}

// Writes one result to the variable the action names. A target without a name means the result is
// not wanted, and an empty scope falls back to "request".
void WebCallAction::Generator::Store(const Specification::Target& target, const ZoText& value) {
  const ZoText name = Evaluated(target.name);
  if (name.GetSize() == 0 || fRequest == nullptr) return;
  ZoText scope = Evaluated(target.scope);
  if (scope.GetSize() == 0) scope = "request";
  VariableStoreService* service = fRequest->GetVariableService();
  if (service == nullptr) return;
  // What a server answered is stored as text: a response that looks like a
  // variable reference must not copy one of the server's variables.
  variable::Scalar scalar(name.GetTextEx(), "", nullptr, value.GetTextEx(), value.GetSize());
  service->StoreVariable(fRequest, name, scope, &scalar);
}

// Describes the call without the user information in its URL; secrets elsewhere in the URL are
// then masked by MaskSecretsInUrl. It reads the requester, so the text shows the evaluated URL and
// method.
void WebCallAction::Generator::Describe(ZoText& out) const {
  ZoText url;
  UrlWithoutUserInfo(fRequester.GetUrl(), url);
  codec::MaskSecretsInUrl(url);
  out.AppendFormat("WebCall Action. Url: %s Method: %s", url.GetTextEx(), fRequester.GetMethod().GetTextEx());
}

}  // namespace quorvel::zaf::actions
