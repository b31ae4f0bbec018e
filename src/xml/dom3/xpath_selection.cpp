// XPath 1.0 by Xalan-C over the Xerces document: a wrapper is built for each
// selection, since the document may have changed since the last one. What
// Xalan refuses goes to XPath 2 on the Java VM (xpath2_selection.h).
#include <cctype>
#include <deque>
#include <string>

#include <xalanc/DOMSupport/DOMSupport.hpp>
#include <xalanc/PlatformSupport/NullPrintWriter.hpp>
#include <xalanc/PlatformSupport/PrefixResolver.hpp>
#include <xalanc/PlatformSupport/XSLException.hpp>
#include <xalanc/XPath/NodeRefListBase.hpp>
#include <xalanc/XPath/XObject.hpp>
#include <xalanc/XPath/XObjectFactoryDefault.hpp>
#include <xalanc/XPath/XPath.hpp>
#include <xalanc/XPath/XPathConstructionContextDefault.hpp>
#include <xalanc/XPath/XPathEnvSupportDefault.hpp>
#include <xalanc/XPath/XPathExecutionContextDefault.hpp>
#include <xalanc/XPath/XPathProcessorImpl.hpp>
#include <xalanc/XalanDOM/XalanDOMException.hpp>
#include <xalanc/XercesParserLiaison/XercesDOMSupport.hpp>
#include <xalanc/XercesParserLiaison/XercesDocumentWrapper.hpp>
#include <xalanc/XercesParserLiaison/XercesParserLiaison.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/util/XMLException.hpp>

#include "xml/dom3/dom_document.h"
#include "xml/dom3/transcode.h"
#include "xml/dom3/xpath2_selection.h"

namespace quorvel::xml::dom3 {

namespace {

const XMLCh kSchemaPrefix[] = u"xs";
const XMLCh kSchemaNamespace[] = u"http://www.w3.org/2001/XMLSchema";

// Answers prefixes through the document's namespace resolver; before there
// is one (no document element yet) only "xs" is known.
class NamespacePrefixes : public xalanc::PrefixResolver {
public:
  explicit NamespacePrefixes(const xercesc::DOMXPathNSResolver* resolver) : m_resolver(resolver) {}

  const xalanc::XalanDOMString* getNamespaceForPrefix(
      const xalanc::XalanDOMString& prefix) const override {
    const XMLCh* uri = nullptr;
    if (m_resolver != nullptr)
      uri = m_resolver->lookupNamespaceURI(prefix.c_str());
    else if (prefix == kSchemaPrefix)
      uri = kSchemaNamespace;
    if (uri == nullptr) return nullptr;
    // Xalan keeps the pointer for the evaluation: the answers live as long as this.
    m_answers.emplace_back(uri);
    return &m_answers.back();
  }

  const xalanc::XalanDOMString& getURI() const override { return m_baseUri; }

private:
  const xercesc::DOMXPathNSResolver* m_resolver;
  mutable std::deque<xalanc::XalanDOMString> m_answers;
  xalanc::XalanDOMString m_baseUri;
};

// Xalan prints expression errors to standard error before it throws them;
// the message reaches the caller through the exception instead.
class QuietConstructionContext : public xalanc::XPathConstructionContextDefault {
public:
  void problem(eSource, eClassification, const xalanc::XalanDOMString&, const xalanc::Locator*,
               const xalanc::XalanNode*) override {}
  void problem(eSource, eClassification, const xalanc::XalanDOMString&,
               const xalanc::XalanNode*) override {}
};

// Xalan overruns a buffer of its own when it reads a number literal near
// 1e93 or beyond (the process dies); no sensible path holds a number that
// large, so such paths are refused before Xalan reads them.
constexpr size_t kMostNumberDigits = 80;

bool HasOversizedNumber(const char* path, size_t length) {
  auto nameByte = [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80;
  };
  char quote = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = static_cast<char>(c);
      continue;
    }
    // Digits after a name byte belong to a name ("item22").
    if (!std::isdigit(c) || (i > 0 && nameByte(static_cast<unsigned char>(path[i - 1])))) continue;
    size_t j = i;
    while (j < length && path[j] == '0') ++j;
    const size_t first = j;
    while (j < length && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
    if (j - first > kMostNumberDigits) return true;
    while (j < length && nameByte(static_cast<unsigned char>(path[j]))) ++j;
    i = j - 1;
  }
  return false;
}

}  // namespace

int DOMDocument::SelectXPath(const char* path, size_t length, std::string& message,
                             NodeSelection& selection) {
  selection.nodes.clear();
  if (m_document == nullptr) {
    message = "There is no document to select from";
    return kXPathError;
  }
  xercesc::DOMElement* root = m_document->getDocumentElement();
  if (m_namespaceResolver == nullptr && root != nullptr) {
    m_namespaceResolver.reset(m_document->createNSResolver(root));
    m_namespaceResolver->addNamespaceBinding(kSchemaPrefix, kSchemaNamespace);
  }
  if (path != nullptr && HasOversizedNumber(path, length)) {
    message = "The XPath expression holds a number too large to read";
    return kXPathError;
  }
  const XmlText expression(path != nullptr ? path : "", path != nullptr ? length : 0);

  try {
    xalanc::XercesParserLiaison liaison;
    xalanc::XercesDOMSupport domSupport(liaison);
    xalanc::XalanDocument* wrapped = liaison.createDocument(m_document.get(), false, true, true);
    xalanc::XercesDocumentWrapper* wrapper = liaison.mapDocumentToWrapper(wrapped);
    NamespacePrefixes prefixes(m_namespaceResolver.get());

    xalanc::MemoryManager& memory = xalanc::XalanMemMgrs::getDefaultXercesMemMgr();
    xalanc::NullPrintWriter quiet(memory);
    xalanc::XPathEnvSupportDefault envSupport;
    envSupport.setPrintWriter(&quiet);
    xalanc::XObjectFactoryDefault objects;
    xalanc::XPathExecutionContextDefault execution(envSupport, domSupport, objects, wrapped, nullptr,
                                                   &prefixes);
    QuietConstructionContext construction;
    xalanc::XPathProcessorImpl processor;
    xalanc::XPath xpath(memory);
    processor.initXPath(xpath, construction, xalanc::XalanDOMString(expression.Get(), memory),
                        prefixes);
    // Xalan cannot evaluate a path from the root of a document that has no
    // element (it crashes); such a document has nothing to select.
    if (root == nullptr) return kDomOk;
    const xalanc::XObjectPtr result = xpath.execute(wrapped, prefixes, execution);
    if (result.null() || result->getType() != xalanc::XObject::eTypeNodeSet) {
      message = "The XPath expression does not select nodes";
      return kXPathError;
    }
    const xalanc::NodeRefListBase& nodes = result->nodeset();
    for (xalanc::NodeRefListBase::size_type i = 0; i < nodes.getLength(); ++i) {
      // A node Xalan made up (a namespace node) has no Xerces node: null entry.
      const xercesc::DOMNode* node = nullptr;
      try {
        node = wrapper->mapNode(nodes.item(i));
      } catch (const xalanc::XalanDOMException&) {
        node = nullptr;
      }
      selection.nodes.push_back(const_cast<xercesc::DOMNode*>(node));
    }
    return kDomOk;
  } catch (const xalanc::XSLException& e) {
    // Not XPath 1.0: XPath 2 on the Java VM, where there is one.
    if (CanEvaluateXPath2()) {
      if (SelectXPath2(*m_document, std::u16string(expression.Get()), selection.nodes, message)) return kDomOk;
    } else {
      message = Utf16ToUtf8(e.getMessage().c_str()) +
                " (read as XPath 1.0; XPath 2 needs the Java VM: set JAVAVIRTUALMACHINE in server.ini to its "
                "libjvm.so (on Debian 12 /usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so) and "
                "restart the server)";
    }
  } catch (const xalanc::XalanDOMException& e) {
    message = "XPath evaluation failed: DOM exception " + std::to_string(e.getExceptionCode());
  } catch (const xercesc::DOMException& e) {
    message = DescribeDOMException(e);
  } catch (const xercesc::XMLException& e) {
    message = Utf16ToUtf8(e.getMessage());
  }
  selection.nodes.clear();
  return kXPathError;
}

}  // namespace quorvel::xml::dom3
