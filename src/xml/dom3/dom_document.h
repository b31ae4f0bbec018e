#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMDocumentFragment.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMXPathNSResolver.hpp>

#include "string/zo_data.h"
#include "string/zo_text.h"
#include "xml/dom3/array_cells.h"
#include "xml/dom3/node_selection.h"
#include "xml/dom3/result_codes.h"

namespace quorvel::xml::dom3 {

// Gives a Xerces object back to its library (documents, fragments, parsers ...).
struct XercesRelease {
  template <typename T>
  void operator()(T* object) const {
    if (object != nullptr) object->release();
  }
};
using XercesDocumentPtr = std::unique_ptr<xercesc::DOMDocument, XercesRelease>;
using XercesFragmentPtr = std::unique_ptr<xercesc::DOMDocumentFragment, XercesRelease>;

// Common base of this layer's node owners; no state of its own.
class DOMNode {};

// A Xerces DOM document owned for a DOM variable or a web-service call; one
// thread uses it at a time. Codes are those of result_codes.h; operations that
// report a code assign the library's message, where there is one, to message.
class DOMDocument : public DOMNode {
public:
  // An empty document; none (GetDocument() null) when the DOM cannot make one.
  DOMDocument();
  explicit DOMDocument(XercesDocumentPtr document);
  virtual ~DOMDocument();
  DOMDocument(const DOMDocument&) = delete;
  DOMDocument& operator=(const DOMDocument&) = delete;

  static std::unique_ptr<DOMDocument> Create(int& code);
  // A document holding a deep copy of the node (empty for a null node).
  static std::unique_ptr<DOMDocument> FromNode(const xercesc::DOMNode* node, int& code);
  // Elements nested too deep and expansion beyond the limits of
  // xml_limits.h fail the parse, as does a document type declaration when
  // refuseDocumentType is set.
  static std::unique_ptr<DOMDocument> Parse(const char* text, int length, int& code,
                                            std::string& message, bool refuseDocumentType = false);
  // Appends the document element written as text.
  int ToText(ZoData& out, std::string& message);

  xercesc::DOMDocument* GetDocument() const { return m_document.get(); }

  // Selection (neither changes the document). Both empty the node list first.
  int SelectXPath(const char* path, size_t length, std::string& message, NodeSelection& selection);
  int SelectXPointer(const char* path, size_t length, NodeSelection& selection);

  // Operations of the DOM tags and variables. A path is XPath when xpath is
  // set, else XPointer; an empty path means the document element.
  std::unique_ptr<DOMDocument> Search(const char* path, size_t length, int& code,
                                      std::string& message, bool xpath);
  // Position 0 appends to, 1 inserts before, 2 inserts after each target.
  int Insert(const char* text, unsigned textLength, const char* path, unsigned pathLength,
             int position, bool xpath, std::string& message);
  int Delete(const char* path, size_t length, bool xpath, std::string& message);
  // An empty text removes the targets.
  int Replace(const char* text, size_t textLength, const char* path, unsigned pathLength,
              bool xpath, std::string& message);
  int GetText(const char* path, size_t length, ZoData& out, std::string& message, bool xpath);
  int Transform(const ZoText& stylesheet, ZoData& out, std::string& message);
  // <root><Row ID="1"><column>cell</column>...</Row>...</root>; null without an array.
  static std::unique_ptr<DOMDocument> FromArray(const ZoText& rootName, const ArrayCells* array);

  // Internals of the layer.
  static XercesDocumentPtr ParseBuffer(const char* text, unsigned length, int& code,
                                       std::string& message, bool refuseDocumentType = false);
  // The text (ISO-8859-1, several top-level nodes allowed) as a fragment of
  // this document.
  XercesFragmentPtr ParseFragment(const char* text, unsigned length, int& code,
                                  std::string& message);
  // Appends each non-null node written as text.
  int SerializeNodes(const std::vector<xercesc::DOMNode*>& nodes, ZoData& out,
                     std::string& message);
  std::string ToString();

private:
  // The targets of an operation: the selection, or the document element for
  // an empty path. Codes of the selection, or -903 when it is empty.
  int SelectTargets(const char* path, size_t length, bool xpath, std::string& message,
                    NodeSelection& selection);
  void SetDocument(XercesDocumentPtr document);

  XercesDocumentPtr m_document;
  // Made at the first XPath selection for this document (declared after the
  // document, so it goes first).
  std::unique_ptr<xercesc::DOMXPathNSResolver, XercesRelease> m_namespaceResolver;
};

}  // namespace quorvel::xml::dom3
