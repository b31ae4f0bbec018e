/*
 * Evaluates page tags against XML documents kept in variables. Typically a tag reads its
 * attributes into a DocumentTarget, finds the document through DocumentAccess, runs one operation
 * on it and lets go of the variable before anything is stored or purged. A failing status normally
 * ends as an error on the request and a false result. The four element tags share one evaluator,
 * which answers with a single text or an array. Ownership follows one rule: a document stays with
 * its unique_ptr until the store has accepted it, and only then is the pointer given up.
 */
#include "zml/tags/dom_tags.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "request/request.h"
#include "system/event_log.h"
#include "variable/array.h"
#include "variable/array_cells_view.h"
#include "variable/scope.h"
#include "variable/variable_attributes.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/element_store.h"
#include "zml/render_variable.h"
#include "zml/substitute.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

constexpr size_t kMaxNameLength = 62;
// Stands in when collecting from the selected nodes fails and no message came with the status.
constexpr const char* kNonElement = "The XPointer returned a non-element node";

// Runs one document operation; an exception of the XML libraries becomes
// error `code` and false.
template <class Operation>
bool Guarded(Request* request, int code, Operation operation) {
  const char* failure = nullptr;
  // Xerces exceptions do not derive from std::exception, so each of its two families needs a
  // handler of its own. An exception of another type passes through to the caller.
  try {
    operation();
    // True means only that nothing was thrown. The operation's own status is stored by the
    // caller's lambda and must still be tested.
    return true;
  } catch (const xercesc::DOMException&) {
    failure = "DOM exception";
  } catch (const xercesc::XMLException&) {
    failure = "XML exception";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  request->AddError(code, failure);
  return false;
}

// A status of the document layer with its message, when there is one.
bool Report(Request* request, int status, const std::string& message) {
  // The result is always false, so that a caller can report and fail in one return statement.
  request->AddError(status, message.empty() ? nullptr : message.c_str());
  return false;
}

// The attributes that name a document and the nodes in it.
struct DocumentTarget {
  ZoText name;
  ZoText scope;
  ZoText path;
  // Says which language the path is in: true for XPATH, false for both XPOINTER and ELEMENT.
  bool xpath = false;
};

// OBJECT (or ARRAY) by name or first, SCOPE, and the path: XPATH when it
// is written and not empty, else XPOINTER, else ELEMENT; then evaluated.
void ReadTarget(Request* request, CTagIterator* it, DocumentTarget& target, bool valuesOnly,
                const char* nameAttribute = "OBJECT") {
  ReadAttribute(it, nameAttribute, 1, target.name);
  ReadAttribute(it, "SCOPE", 0, target.scope);
  // An empty XPATH counts as not written, so an XPOINTER beside it is used. The test sees the text
  // before substitution: an XPATH whose expression turns out empty still sets xpath and leaves an
  // empty path.
  target.xpath = ReadAttribute(it, "XPATH", 0, target.path) && !IsEmpty(target.path);
  if (!target.xpath && (!ReadAttribute(it, "XPOINTER", 0, target.path) || IsEmpty(target.path)))
    ReadAttribute(it, "ELEMENT", 0, target.path);
  Substitute(request, target.name, valuesOnly);
  Substitute(request, target.scope, valuesOnly);
  Substitute(request, target.path, valuesOnly);
}

// The document of a variable, held (and, in a shared scope, locked) for as
// long as the object lives.
class DocumentAccess {
public:
  explicit DocumentAccess(Request* request)
      : request_(request), service_(request->GetVariableService()) {}
  ~DocumentAccess() { Release(); }
  DocumentAccess(const DocumentAccess&) = delete;
  DocumentAccess& operator=(const DocumentAccess&) = delete;

  // The variable's document wrapper, which may hold no document; null when
  // there is no such variable, it is no document variable, it holds no
  // wrapper, or its lock cannot be had.
  xml::dom3::DOMDocument* Find(const DocumentTarget& target) {
    // A second search gives up the first variable before it looks for another, so one object never
    // holds two.
    Release();
    if (service_ == nullptr) return nullptr;
    variable::Variable* found = nullptr;
    xml::dom3::DOMDocument* document = nullptr;
    if (service_->GetDocument(request_, target.name, target.scope, &document, &found) != 0 || document == nullptr) {
      // No lock has taken the variable over yet, so it is given back here.
      variable::ReleaseVariable(found);
      return nullptr;
    }
    lock_ = std::make_unique<VariableLock>(*service_);
    // From this call on the variable is the lock's concern, and this method no longer releases it,
    // not even when the lock is refused. The document returned below may be used only until
    // Release or the next Find.
    if (!lock_->Acquire(found)) {
      lock_.reset();
      return nullptr;
    }
    return document;
  }
  // The same, null also for a wrapper that holds no document.
  xml::dom3::DOMDocument* FindWhole(const DocumentTarget& target) {
    xml::dom3::DOMDocument* document = Find(target);
    // For a wrapper without a document the result is null, yet the variable stays held. A caller
    // that goes on to store under the same name has to call Release first.
    return document != nullptr && document->GetDocument() != nullptr ? document : nullptr;
  }
  // Gives the variable back and lets others at its document.
  void Release() { lock_.reset(); }

private:
  Request* request_;
  VariableStoreService* service_;
  std::unique_ptr<VariableLock> lock_;
};

// Error -2 for a document that is not there.
bool NoDocument(Request* request, const DocumentTarget& target) {
  // One error serves for a missing variable, one of another kind and a refused lock, since Find
  // answers null to all of them.
  request->AddError(kErrNotFound, target.name.GetTextEx());
  return false;
}

// The "[DOM]" entry of the changed-variables section.
void NoteChange(Request* request, const DocumentTarget& target) {
  // Entries are made only above debug level 2; below that the scope need not be resolved.
  if (request->GetDebugLevel() <= 2) return;
  ZoText canonical;
  request->ResolveScope(target.scope, canonical);
  request->NoteChangedVariable(canonical, target.name, ZoText("[DOM]"));
}

// A new variable's name: at most 62 characters after its scope part.
void LimitName(Request* request, ZoText& name) {
  // When the whole name fits, the part after its scope fits too.
  if (name.GetUsableDataSize() <= kMaxNameLength) return;
  // The part starts as the whole name and SplitScopedName takes the scope off it. For "user$" and
  // 60 characters the whole is 65, but the part is 60 and nothing is cut; with 70 characters the
  // part is cut to 62 and the joined name has 67.
  ZoText scope, part(name);
  SplitScopedName(scope, part);
  if (part.GetUsableDataSize() > kMaxNameLength) {
    if (request->GetDebugLevel() > 0) {
      ZoText line("[Warning] Variable name will be truncated: ");
      line += name;
      Warn(request, line);
    }
    part.Truncate(0, kMaxNameLength);
  }
  if (IsEmpty(scope)) {
    name = part;
  } else {
    name = scope;
    name += "$";
    name += part;
  }
}

// Stores a document variable (document may be null: a variable without a
// document), with the cookie settings in the cookie scope.
bool StoreNewDocument(Tag* tag, Request* request, CTagIterator* it, const DocumentTarget& target,
                      std::unique_ptr<xml::dom3::DOMDocument> document) {
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  // Working copies: the store gets the shortened name, while the target keeps what the page wrote,
  // for the entry made by NoteChange.
  ZoText name(target.name), scope(target.scope), canonical;
  LimitName(request, name);
  std::unique_ptr<variable::CookieVariableAttributes> cookie;
  if (request->ResolveScope(target.scope, canonical) == SCOPE_COOKIE) {
    cookie.reset(Tag::MakeCookieAttributes(tag, false, *it, SCOPE_COOKIE, request));
  }
  // Zero means stored. After any other result the unique_ptr still owns the document and deletes
  // it on return; giving it up before the test would leak it.
  if (service->SetDocumentVariable(request, name, scope, document.get(), nullptr, cookie.get(), 0) != 0)
    return false;
  document.release();  // the variable holds it now
  return true;
}

// The new document variable's reference, or the document itself when the
// context asks for text.
bool ReturnReference(Request* request, CTagIterator* it, variable::Variable* stored, ZoText& out,
                     bool* htmlContext, const SubstitutionFlags* flags) {
  // The reference is made while the variable is still held; only then is it given back.
  VariableStoreService::MakeReference(stored, out);
  variable::ReleaseVariable(stored);
  if (flags->renderAsText && VariableStoreService::IsReference(out)) {
    // A copy, because RenderVariable writes its result into out, the text the reference is read
    // from.
    const ZoText reference(out);
    RenderVariable(request, *it, reference, ZoText(), out, htmlContext);
  }
  return true;
}

// The selected nodes; an empty path selects the document element alone.
int Select(xml::dom3::DOMDocument& document, const DocumentTarget& target, xml::dom3::NodeSelection& nodes,
           std::string& message) {
  nodes.nodes.clear();
  // An empty path never reaches the query functions. A document without a root element gives an
  // empty selection, which still counts as success.
  if (IsEmpty(target.path)) {
    if (auto* root = document.GetDocument()->getDocumentElement()) nodes.nodes.push_back(root);
    return xml::dom3::kDomOk;
  }
  const char* path = target.path.GetTextEx();
  const size_t length = target.path.GetUsableDataSize();
  // Only the XPath query can fill in a message; a failed XPointer leaves it empty, and Report then
  // passes null.
  return target.xpath ? document.SelectXPath(path, length, message, nodes)
                      : document.SelectXPointer(path, length, nodes);
}

// Writes the element tags' cells straight into an array that is not yet
// stored; it goes to the store once the document is let go.
class LocalCellStore : public xml::dom3::ArrayCellStore {
public:
  int StoreArrayCell(xml::dom3::ArrayCells* array, size_t row, size_t column, const char* characters,
                     size_t length) override {
    // The cast is unchecked: the array handed in must be the ArrayCellsView that
    // EvaluateElementTag passes along with this store.
    auto* view = static_cast<variable::ArrayCellsView*>(array);
    return view->GetArray().SetCell(row, column, characters, length);
  }
};

// Selects the work of the shared evaluator. Both attribute parts filter the selection first, and
// only kAttributes can make more than one column.
enum class ElementPart { kName, kValue, kAttribute, kAttributes };

// Works in a fixed order: select the nodes, filter them, choose text or array from their count,
// collect while the variable is held, release it, then return the result.
bool EvaluateElementTag(ElementPart part, bool valuesOnly, ZoText* out, CTagIterator* it,
                        bool* htmlContext, SubstitutionFlags* flags, Request* request) {
  if (valuesOnly) return false;
  out->Clear();
  DocumentTarget target;
  ReadTarget(request, it, target, false);
  ZoText attribute, type;
  if (part == ElementPart::kAttribute) ReadSubstituted(request, it, "ATTRIBUTE", 0, attribute);
  ReadAttribute(it, "TYPE", 0, type);
  // TYPE is compared as written, without substitution. TEXT does not rule out an array; it asks
  // for the result to be rendered as text.
  if (type == "TEXT") flags->renderAsText = true;
  const bool wantArray = type == "ARRAY";

  DocumentAccess access(request);
  xml::dom3::DOMDocument* document = access.Find(target);
  if (document == nullptr) return NoDocument(request, target);
  // A variable that holds an empty wrapper fails without an error, unlike a missing one.
  if (document->GetDocument() == nullptr) return false;

  xml::dom3::NodeSelection nodes;
  std::string message;
  const int selected = Select(*document, target, nodes, message);
  if (selected != xml::dom3::kDomOk) return Report(request, selected, message);

  std::vector<std::string> names;
  // The filters come before the count, because the count fixes the number of rows.
  if (part == ElementPart::kAttribute) xml::dom3::KeepElementsWithAttribute(nodes, attribute);
  if (part == ElementPart::kAttributes) {
    xml::dom3::KeepElementsWithAttributes(nodes);
    xml::dom3::CollectAttributeNames(nodes, names);
  }
  size_t count = 0;
  // The selection may contain null entries, which get no row.
  for (const auto* node : nodes.nodes)
    if (node != nullptr) ++count;
  // One element gives a text for the name, value and single-attribute tags, and two give an array
  // of 2 rows and 1 column. The attributes tag makes an array from the first element on: one
  // element with three names gives 1 row and 3 columns. TYPE="ARRAY" forces an array even for no
  // element.
  const bool asArray = part == ElementPart::kAttributes ? count > 0 || wantArray : count > 1 || wantArray;
  std::unique_ptr<variable::Array> array;
  std::unique_ptr<variable::ArrayCellsView> view;
  if (asArray) {
    // An empty list of names still gets one column.
    const size_t columns = part == ElementPart::kAttributes ? (names.empty() ? 1 : names.size()) : 1;
    array = std::make_unique<variable::Array>("", "", nullptr, count, columns);
    view = std::make_unique<variable::ArrayCellsView>(*array);
  }
  LocalCellStore cells;
  // With no array, both the store and the view are null and the result goes to text instead.
  xml::dom3::ArrayCellStore* store = array ? &cells : nullptr;
  ZoData text;
  int collected = xml::dom3::kDomOk;
  message.clear();
  const bool attributeTag = part == ElementPart::kAttribute || part == ElementPart::kAttributes;
  try {
    switch (part) {
      case ElementPart::kName:
        collected = xml::dom3::StoreElementNames(nodes, store, view.get(), text, message);
        break;
      case ElementPart::kValue:
        collected = xml::dom3::StoreElementValues(nodes, store, view.get(), text, message);
        break;
      case ElementPart::kAttribute:
        collected = xml::dom3::StoreElementAttribute(nodes, store, view.get(), text, attribute, message);
        break;
      case ElementPart::kAttributes:
        // No view here means that no element was left and no array was asked for, so the output
        // stays an empty text.
        if (view) collected = xml::dom3::StoreElementAttributes(nodes, store, view.get(), names, message);
        break;
    }
  } catch (const xercesc::DOMException&) {
    // The attribute tags keep what they collected; the others fail.
    if (!attributeTag) {
      // The early return needs no Release, since the destructor of access gives the variable back.
      ReportSystemEvent(EVENT_FATAL, CATEGORY_RUNTIME, "DOM exception");
      return false;
    }
  }
  // Nothing below touches the document, so the variable can go before the result is stored or
  // rendered.
  access.Release();
  if (collected != xml::dom3::kDomOk) return Report(request, collected, message.empty() ? kNonElement : message);
  // The array is lent, not handed over: the unique_ptr still deletes it when this function
  // returns.
  if (array) return Tag::ReturnAsTempVariable(array.get(), *it, *out, htmlContext, flags, request);
  out->SetEqualTo(text.GetData(), text.GetUsableDataSize(), 0);
  return true;
}

// The rows of an array's document carry their number as "id".
void NumberRowsById(xml::dom3::DOMDocument& document) {
  // XML names are case-sensitive, so "ID" and "id" are two attributes, and the old one has to be
  // removed: a row with ID="3" ends with id="3" alone. A row without "ID" gets an empty "id".
  xercesc::DOMElement* root = document.GetDocument()->getDocumentElement();
  for (xercesc::DOMElement* row = root != nullptr ? root->getFirstElementChild() : nullptr; row != nullptr;
       row = row->getNextElementSibling()) {
    // The number is copied first, because the text that getAttribute returns belongs to the
    // document and need not outlive the attribute.
    const std::u16string number(row->getAttribute(u"ID"));
    row->removeAttribute(u"ID");
    row->setAttribute(u"id", number.c_str());
  }
}

}  // namespace

QUORVEL_TAG_EVALUATE(DOMTag) {
  if (valuesOnly) return false;
  // The value is passed on as written, without substitution, and no document is built.
  ReadAttribute(it, "VALUE", 1, *out);
  return true;
}

// Inserts into the variable's document when there is one; otherwise the content becomes a new
// document under that name. Only the first way can use a path.
QUORVEL_TAG_EVALUATE(DOMInsertTag) {
  if (valuesOnly) return false;
  ZoText content;
  if (!it->GetBlockContent(content)) return false;
  DocumentTarget target;
  ReadTarget(request, it, target, false);
  ZoText position;
  ReadSubstituted(request, it, "POSITION", 0, position);
  // Runs before the document is looked up, so tags inside the content are evaluated while this tag
  // holds no variable.
  SubstituteMetaTags(request, content, kWholeText, false, *htmlContext, true, sqlState[0] != 0);
  position.UpperCase();
  // The word is upper-case by now, so "before" gives 1. An unknown word is not refused here but
  // goes on to Insert as 3.
  const int code = IsEmpty(position) || position == "APPEND" ? 0
                   : position == "BEFORE"                    ? 1
                   : position == "AFTER"                     ? 2
                                                             : 3;
  out->Clear();
  // Without a name there is nothing to store under; the tag ends with an empty output, though its
  // content has been evaluated.
  if (IsEmpty(target.name)) return true;

  DocumentAccess access(request);
  xml::dom3::DOMDocument* document = access.FindWhole(target);
  std::unique_ptr<xml::dom3::DOMDocument> created;
  // Empty content leaves an existing document as it is. Where there is none, created stays null
  // and a variable without a document is stored.
  if (!IsEmpty(content)) {
    std::string message;
    if (document != nullptr) {
      int status = xml::dom3::kDomOk;
      if (!Guarded(request, xml::dom3::kDomUpdateError, [&] {
            status = document->Insert(content.GetTextEx(), static_cast<unsigned>(content.GetUsableDataSize()),
                                      target.path.GetTextEx(), static_cast<unsigned>(target.path.GetUsableDataSize()),
                                      code, target.xpath, message);
          }))
        return false;
      if (status != xml::dom3::kDomOk) return Report(request, status, message);
    } else if (!IsEmpty(target.path)) {
      // A path needs a document to point into, so it is an error here and not ignored.
      request->AddError(xml::dom3::kDomNotFound, target.path.GetTextEx());
      return false;
    } else {
      int status = xml::dom3::kDomOk;
      created = xml::dom3::DOMDocument::Parse(content.GetTextEx(), static_cast<int>(content.GetUsableDataSize()),
                                              status, message);
      // Parse can return no document and leave the status at 0; the parse error then stands in, so
      // that the request never records code 0.
      if (!created) return Report(request, status != 0 ? status : xml::dom3::kDomParseError, message);
    }
  }
  // FindWhole may still hold the variable of an empty wrapper, which is about to be replaced.
  access.Release();
  // After the release the pointer is only compared with null, never followed.
  if (document == nullptr && !StoreNewDocument(this, request, it, target, std::move(created))) return true;
  NoteChange(request, target);
  return true;
}

QUORVEL_TAG_EVALUATE(DOMReplaceTag) {
  if (valuesOnly) return false;
  ZoText content;
  if (!it->GetBlockContent(content)) return false;
  DocumentTarget target;
  ReadTarget(request, it, target, false);
  SubstituteMetaTags(request, content, kWholeText, false, *htmlContext, true, sqlState[0] != 0);
  out->Clear();
  DocumentAccess access(request);
  xml::dom3::DOMDocument* document = access.FindWhole(target);
  // Unlike DOMInsertTag, this tag makes no document where there is none.
  if (document == nullptr) return NoDocument(request, target);
  std::string message;
  int status = xml::dom3::kDomOk;
  // Two kinds of failure are told apart: a thrown one is reported by Guarded, a refused one by the
  // status tested below.
  if (!Guarded(request, xml::dom3::kDomUpdateError, [&] {
        status = document->Replace(content.GetTextEx(), content.GetUsableDataSize(), target.path.GetTextEx(),
                                   static_cast<unsigned>(target.path.GetUsableDataSize()), target.xpath, message);
      }))
    return false;
  if (status != xml::dom3::kDomOk) return Report(request, status, message);
  access.Release();
  NoteChange(request, target);
  return true;
}

QUORVEL_TAG_EVALUATE(DOMDeleteTag) {
  out->Clear();
  DocumentTarget target;
  // This tag runs in values-only mode too and hands the flag on to the substitution.
  ReadTarget(request, it, target, valuesOnly);
  DocumentAccess access(request);
  xml::dom3::DOMDocument* document = access.FindWhole(target);
  if (document == nullptr) return NoDocument(request, target);
  std::string message;
  int status = xml::dom3::kDomOk;
  if (!Guarded(request, kErrDomDelete, [&] {
        status = document->Delete(target.path.GetTextEx(), target.path.GetUsableDataSize(), target.xpath, message);
      }))
    return false;
  if (status != xml::dom3::kDomOk) return Report(request, status, message);
  access.Release();
  // An empty path stands for the whole document, so the variable goes as well. The purge follows
  // the release, when this tag no longer holds it.
  if (IsEmpty(target.path)) {
    if (VariableStoreService* service = request->GetVariableService())
      service->PurgeVariable(request, target.name, target.scope);
  }
  NoteChange(request, target);
  return true;
}

QUORVEL_TAG_EVALUATE(DOMSearchTag) {
  out->Clear();
  DocumentTarget target;
  ReadTarget(request, it, target, valuesOnly);
  // Tested before the lookup: an empty path gives an empty output even when the document does not
  // exist.
  if (IsEmpty(target.path)) return true;
  DocumentAccess access(request);
  xml::dom3::DOMDocument* document = access.FindWhole(target);
  if (document == nullptr) return NoDocument(request, target);
  std::string message;
  int status = xml::dom3::kDomOk;
  std::unique_ptr<xml::dom3::DOMDocument> found;
  if (!Guarded(request, kErrDomSearch, [&] {
        found = document->Search(target.path.GetTextEx(), target.path.GetUsableDataSize(), status, message,
                                 target.xpath);
      }))
    return false;
  // The found nodes are in a document of their own, owned here, so the searched one can be let go.
  access.Release();
  // Finding nothing is a normal outcome: the output stays empty and no error is added.
  if (status == xml::dom3::kDomNotFound) return true;
  if (status != xml::dom3::kDomOk) return Report(request, status, message);
  if (!found) return Report(request, xml::dom3::kDomCreateError, message);

  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  ZoText name, scope;
  request->MakeTempVariableName(name);
  // Called for the scope it fills in, which the store call below needs; the returned store is only
  // tested.
  if (service->GetDefaultScopeStore(request, scope, nullptr) == nullptr) return false;
  variable::Variable* stored = nullptr;
  if (service->SetDocumentVariable(request, name, scope, found.get(), &stored, nullptr, 0) != 0) return false;
  found.release();  // the variable holds it now
  // The stored variable comes back held, and ReturnReference gives it back.
  return ReturnReference(request, it, stored, *out, htmlContext, flags);
}

QUORVEL_TAG_EVALUATE(ElementNameTag) {
  return EvaluateElementTag(ElementPart::kName, valuesOnly, out, it, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(ElementValueTag) {
  return EvaluateElementTag(ElementPart::kValue, valuesOnly, out, it, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(ElementAttributeTag) {
  return EvaluateElementTag(ElementPart::kAttribute, valuesOnly, out, it, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(ElementAttributesTag) {
  return EvaluateElementTag(ElementPart::kAttributes, valuesOnly, out, it, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(ArrayToDomTag) {
  out->Clear();
  DocumentTarget target;
  ReadAttribute(it, "ARRAY", 1, target.name);
  ReadAttribute(it, "SCOPE", 0, target.scope);
  Substitute(request, target.name, valuesOnly);
  Substitute(request, target.scope, valuesOnly);
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  // The document is stored at the end under these same two texts, so it takes the array's place.
  ZoText name(target.name), key(target.scope);
  variable::Variable* found = nullptr;
  variable::VariableStore* store = nullptr;
  if (service->LookupVariable(request, name, key, &found, &store) != 0 || found == nullptr ||
      found->GetType() != variable::kKindArray) {
    variable::ReleaseVariable(found);
    request->AddError(kErrArrayExpected, target.name.GetTextEx());
    return false;
  }
  // The document is built before the array goes, so that an array whose
  // names make no XML keeps its place.
  std::unique_ptr<xml::dom3::DOMDocument> document;
  // The type test above makes this cast valid. The view refers to the array, so it must not be
  // used after the variable is released below.
  variable::ArrayCellsView cells(*static_cast<variable::Array*>(found));
  const bool built = Guarded(request, xml::dom3::kDomCreateError,
                             [&] { document = xml::dom3::DOMDocument::FromArray(target.name, &cells); });
  // Given back before the result is tested, so that both outcomes release it exactly once.
  variable::ReleaseVariable(found);
  if (!built) return false;
  // FromArray can also fail without throwing, by returning no document.
  if (!document) {
    request->AddError(xml::dom3::kDomCreateError, target.name.GetTextEx());
    return false;
  }
  // The document is not in the store yet, so it can be changed without a lock.
  NumberRowsById(*document);
  if (service->SetDocumentVariable(request, name, key, document.get(), nullptr, nullptr, 0) != 0) return false;
  document.release();  // the variable holds it now
  return true;
}

QUORVEL_TAG_EVALUATE(XsltTag) {
  if (valuesOnly) return false;
  out->Clear();
  DocumentTarget target;
  ReadAttribute(it, "OBJECT", 1, target.name);
  ReadAttribute(it, "SCOPE", 0, target.scope);
  Substitute(request, target.name);
  Substitute(request, target.scope);
  ZoText stylesheet;
  ReadSubstituted(request, it, "STYLESHEET", 0, stylesheet);
  DocumentAccess access(request);
  // Find is used here and not FindWhole, to tell a missing variable, which is an error, from an
  // empty wrapper, which just fails.
  xml::dom3::DOMDocument* document = access.Find(target);
  if (document == nullptr) return NoDocument(request, target);
  if (document->GetDocument() == nullptr) return false;
  ZoData result;
  std::string message;
  int status = xml::dom3::kDomOk;
  if (!Guarded(request, kErrXslt, [&] {
        // Without a stylesheet the tag gives the document itself as text.
        status = IsEmpty(stylesheet) ? document->ToText(result, message)
                                     : document->Transform(stylesheet, result, message);
      }))
    return false;
  if (status != xml::dom3::kDomOk) return Report(request, status, message);
  out->SetEqualTo(result.GetData(), result.GetUsableDataSize(), 0);
  return true;
}

// Pairs each class name with the function that makes the tag. A tag class added to the header
// needs a line here to be known to the registry.
void RegisterDomTags(TagRegistry& registry) {
  registry.RegisterClass("DOMTag", &MakeTag<DOMTag>);
  registry.RegisterClass("DOMInsertTag", &MakeTag<DOMInsertTag>);
  registry.RegisterClass("DOMReplaceTag", &MakeTag<DOMReplaceTag>);
  registry.RegisterClass("DOMDeleteTag", &MakeTag<DOMDeleteTag>);
  registry.RegisterClass("DOMSearchTag", &MakeTag<DOMSearchTag>);
  registry.RegisterClass("ElementNameTag", &MakeTag<ElementNameTag>);
  registry.RegisterClass("ElementValueTag", &MakeTag<ElementValueTag>);
  registry.RegisterClass("ElementAttributeTag", &MakeTag<ElementAttributeTag>);
  registry.RegisterClass("ElementAttributesTag", &MakeTag<ElementAttributesTag>);
  registry.RegisterClass("ArrayToDomTag", &MakeTag<ArrayToDomTag>);
  registry.RegisterClass("XsltTag", &MakeTag<XsltTag>);
}

}  // namespace quorvel::zml::tags
