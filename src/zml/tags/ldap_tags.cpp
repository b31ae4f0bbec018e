#include "zml/tags/ldap_tags.h"

#include <cstring>
#include <memory>
#include <utility>
#include <string>

#include "request/request.h"
#include "variable/array.h"
#include "variable/instance_variable.h"
#include "variable/scope.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"
#include "zml/render_variable.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"
#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

namespace {

constexpr int kErrRequired = -2700;
constexpr int kErrInitSession = -2701;
constexpr int kErrFetchResult = -2706;

bool HoldsAny(const ZoText& text, const char* bytes, size_t count) {
  for (size_t i = 0; i < text.GetSize(); ++i) {
    if (std::memchr(bytes, text.GetTextEx()[i], count) != nullptr) return true;
  }
  return false;
}
// What a search without entries hands back as a document.
constexpr char kEmptyResult[] = "<root/>";

// The attributes every LDAP tag reads.
struct Connection {
  ZoText server, port, protocol, user, password, dn, timeout;

  void Read(Request* request, CTagIterator* it, bool valuesOnly) {
    ReadSubstituted(request, it, "SERVER", 0, server, valuesOnly);
    ReadSubstituted(request, it, "PORT", 0, port, valuesOnly);
    ReadSubstituted(request, it, "PROTOCOL", 0, protocol, valuesOnly);
    ReadSubstituted(request, it, "USERNAME", 0, user, valuesOnly);
    ReadSubstituted(request, it, "PASSWORD", 0, password, valuesOnly);
    ReadSubstituted(request, it, "DN", 0, dn, valuesOnly);
    ReadSubstituted(request, it, "TIMEOUT", 0, timeout, valuesOnly);
  }

  // False with -2700 when a required text is empty, and with -2701 when a
  // text would not reach the server whole: a NUL cuts any of them short (a
  // password so cut would bind with less than it), and the server address
  // is one host, never a list of them. The client is not made then.
  bool Required(Request* request, const ZoText* more = nullptr) const {
    if (IsEmpty(server) || IsEmpty(dn) || (more != nullptr && IsEmpty(*more))) {
      request->AddError(kErrRequired, nullptr);
      return false;
    }
    const std::pair<const char*, const ZoText*> texts[] = {
        {"SERVER", &server}, {"PORT", &port}, {"PROTOCOL", &protocol}, {"USERNAME", &user},
        {"PASSWORD", &password}, {"DN", &dn}, {"TIMEOUT", &timeout}};
    for (const auto& [name, text] : texts) {
      const bool address = text == &server || text == &port || text == &protocol;
      if (!HoldsAny(*text, address ? " \t\r\n\0/," : "\0", address ? 7 : 1)) continue;
      ZoText detail;
      detail.Format("The %s value holds %s, which an LDAP request cannot carry.", name,
                    address ? "a separator, a line break or a NUL character" : "a NUL character");
      request->AddError(kErrInitSession, detail.GetTextEx());
      return false;
    }
    return true;
  }

  // A client that has connected and bound; null after a failure, which the
  // client has reported.
  std::unique_ptr<LdapClient> Open(Request* request) const {
    auto client = std::make_unique<LdapClient>(request, server, port, protocol);
    if (!client->Connect(static_cast<unsigned>(ReadUnsigned(timeout))) ||
        !client->Bind(user, password))
      return nullptr;
    return client;
  }
};

// The document as a temporary variable of the request: its reference, or
// the document's text when the render-as-text flag is set.
bool ReturnDocument(std::unique_ptr<xml::dom3::DOMDocument> document, CTagIterator& it, ZoText& out,
                    bool* htmlContext, const SubstitutionFlags* flags, Request* request) {
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, key;
  request->MakeTempVariableName(name);
  request->GetScopeKey(SCOPE_REQUEST, key);
  variable::Variable* stored = nullptr;
  if (service->SetDocumentVariable(request, name, key, document.get(), &stored, nullptr, 0) != 0)
    return false;
  document.release();  // the variable holds it now
  VariableStoreService::MakeReference(stored, out);
  variable::ReleaseVariable(stored);
  if (flags != nullptr && flags->renderAsText && VariableStoreService::IsReference(out)) {
    const ZoText reference(out);
    RenderVariable(request, it, reference, ZoText(), out, htmlContext);
  }
  return true;
}

}  // namespace

// A tag that failed (its error recorded) gives an empty output: left in
// the page as written, its attributes (the bind password among them) would
// be filled in there by the tags within them.
bool Failed(ZoText* out) {
  if (out != nullptr) out->Clear();
  return true;
}

bool _LdapTag::AddOrModify(bool valuesOnly, CTagIterator* it, Request* request, bool add) {
  // A change to the directory is no value: nothing happens in a values-only pass.
  if (valuesOnly) return false;
  Connection connection;
  connection.Read(request, it, valuesOnly);
  ZoText attributes, attributeDelimiter, valueDelimiter;
  ReadSubstituted(request, it, "ATTRIBUTES", 0, attributes);
  ReadSubstituted(request, it, "ATTRDELIM", 0, attributeDelimiter);
  ReadSubstituted(request, it, "VALUEDELIM", 0, valueDelimiter);
  if (!connection.Required(request, &attributes)) return Failed(nullptr);
  std::unique_ptr<LdapClient> client = connection.Open(request);
  if (client == nullptr) return Failed(nullptr);
  client->AddOrModify(connection.dn, attributes, attributeDelimiter, valueDelimiter, add);
  return true;
}

bool LdapAddTag::Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool*, SubstitutionFlags*,
                          char*, Request* request) {
  if (out != nullptr) out->Clear();
  return AddOrModify(valuesOnly, it, request, true);
}

bool LdapModifyTag::Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool*, SubstitutionFlags*,
                             char*, Request* request) {
  if (out != nullptr) out->Clear();
  return AddOrModify(valuesOnly, it, request, false);
}

bool LdapDeleteTag::Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool*, SubstitutionFlags*,
                             char*, Request* request) {
  if (valuesOnly) return false;
  Connection connection;
  connection.Read(request, it, valuesOnly);
  if (!connection.Required(request)) return Failed(out);
  std::unique_ptr<LdapClient> client = connection.Open(request);
  if (client != nullptr) client->Delete(connection.dn);
  return Failed(out);
}

bool LdapSearchTag::Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                             SubstitutionFlags* flags, char*, Request* request) {
  Connection connection;
  connection.Read(request, it, valuesOnly);
  ZoText filter, scope, attributes, attributeDelimiter, valueDelimiter, sort, startRow, maxRows,
      returnType;
  ReadSubstituted(request, it, "FILTER", 0, filter, valuesOnly);
  ReadSubstituted(request, it, "FILTERSCOPE", 0, scope, valuesOnly);
  ReadSubstituted(request, it, "ATTRIBUTES", 0, attributes, valuesOnly);
  ReadSubstituted(request, it, "ATTRDELIM", 0, attributeDelimiter, valuesOnly);
  ReadSubstituted(request, it, "VALUEDELIM", 0, valueDelimiter, valuesOnly);
  ReadSubstituted(request, it, "SORT", 0, sort, valuesOnly);
  ReadSubstituted(request, it, "STARTROW", 0, startRow, valuesOnly);
  ReadSubstituted(request, it, "MAXROWS", 0, maxRows, valuesOnly);
  ReadSubstituted(request, it, "RETURNTYPE", 0, returnType, valuesOnly);
  out->Clear();
  if (!connection.Required(request)) return Failed(out);
  std::unique_ptr<LdapClient> client = connection.Open(request);
  if (client == nullptr || !client->Search(connection.dn, filter, scope, attributes, sort))
    return Failed(out);
  const auto start = static_cast<unsigned>(ReadUnsigned(startRow));
  const auto most = static_cast<unsigned>(ReadUnsigned(maxRows));

  if (returnType == "ARRAY") {
    variable::Array array("", "", nullptr, 0, 0);
    if (!client->FillResultArray(array, attributeDelimiter, valueDelimiter, start, most) ||
        !Tag::ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request))
      return Failed(out);
    return true;
  }
  ZoText xml;
  if (!client->WriteResultXml(xml, start, most)) return Failed(out);
  if (IsEmpty(xml)) xml = kEmptyResult;
  int code = 0;
  std::string message;
  std::unique_ptr<xml::dom3::DOMDocument> document = xml::dom3::DOMDocument::Parse(
      xml.GetTextEx(), static_cast<int>(xml.GetUsableDataSize()), code, message);
  // The writer gives names and values the document model takes; should it
  // still refuse the result, the search fails with the model's reason.
  if (!document) {
    request->AddError(kErrFetchResult, message.c_str());
    return Failed(out);
  }
  if (!ReturnDocument(std::move(document), *it, *out, htmlContext, flags, request)) return Failed(out);
  return true;
}

void RegisterLdapTags(TagRegistry& registry) {
  registry.RegisterClass("LdapAddTag", &MakeTag<LdapAddTag>);
  registry.RegisterClass("LdapModifyTag", &MakeTag<LdapModifyTag>);
  registry.RegisterClass("LdapDeleteTag", &MakeTag<LdapDeleteTag>);
  registry.RegisterClass("LdapSearchTag", &MakeTag<LdapSearchTag>);
}

}  // namespace quorvel::zml::tags
