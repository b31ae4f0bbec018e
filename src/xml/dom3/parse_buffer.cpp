#include <cstring>
#include <string>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMError.hpp>
#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSException.hpp>
#include <xercesc/dom/DOMLSInput.hpp>
#include <xercesc/dom/DOMLSParser.hpp>
#include <xercesc/dom/DOMLSResourceResolver.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/parsers/DOMLSParserImpl.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "xml/dom3/dom_document.h"
#include "xml/dom3/transcode.h"
#include "xml/xml_limits.h"

namespace quorvel::xml::dom3 {

namespace {

constexpr const char* kInputSourceId = "xml.dom3.DOMDocument";
const XMLCh kFallbackEncoding[] = u"ISO-8859-1";
constexpr const char kFragmentHead[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><root>";
constexpr const char kFragmentTail[] = "</root>";

// Keeps the first error; stopping at it makes the parse fail.
class ParseErrors : public xercesc::DOMErrorHandler {
public:
  bool handleError(const xercesc::DOMError& error) override {
    if (error.getSeverity() == xercesc::DOMError::DOM_SEVERITY_WARNING) return true;
    if (!m_failed) {
      m_failed = true;
      m_message = DescribeDOMError(xercesc::DOMLSException::PARSE_ERR, error.getMessage());
    }
    return false;
  }
  bool Failed() const { return m_failed; }
  const std::string& GetMessage() const { return m_message; }

private:
  bool m_failed = false;
  std::string m_message;
};

// Documents come from outside (SOAP bodies, posted data): no external entity
// or DTD is ever fetched. Together with the parser's default resolution being
// switched off, a reference to one fails the parse.
class RefusingResolver : public xercesc::DOMLSResourceResolver {
public:
  xercesc::DOMLSInput* resolveResource(const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*,
                                       const XMLCh*) override {
    return nullptr;
  }
};

// Why a parse was stopped by BoundedParser.
struct ParseRefused {
  std::string message;
};

// The library's parser, stopped (by throwing out of its callbacks, which it
// unwinds as it does for its own filters) when the document nests deeper
// than the limit, grows by expansion beyond the limit, or, when asked,
// declares a document type: in every encoding, since the parser has
// decoded the text by then.
class BoundedParser : public xercesc::DOMLSParserImpl {
public:
  BoundedParser(size_t textLength, bool refuseDocumentType)
      : m_allowed(textLength + xml::kMaxExpansionCharacters), m_refuseDocumentType(refuseDocumentType) {}

  void startElement(const xercesc::XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                    const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, const XMLSize_t count,
                    const bool isEmpty, const bool isRoot) override {
    if (++m_depth > xml::kMaxElementDepth) {
      throw ParseRefused{"The XML elements are nested deeper than " + std::to_string(xml::kMaxElementDepth) +
                         " levels"};
    }
    for (XMLSize_t i = 0; i < count; ++i) Produced(xercesc::XMLString::stringLen(attributes.elementAt(i)->getValue()));
    xercesc::DOMLSParserImpl::startElement(decl, urlId, prefix, attributes, count, isEmpty, isRoot);
    // An empty element has no end event of its own.
    if (isEmpty) --m_depth;
  }
  void endElement(const xercesc::XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                  const XMLCh* const prefix) override {
    if (m_depth > 0) --m_depth;
    xercesc::DOMLSParserImpl::endElement(decl, urlId, isRoot, prefix);
  }
  void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override {
    Produced(length);
    xercesc::DOMLSParserImpl::docCharacters(chars, length, cdataSection);
  }
  void doctypeDecl(const xercesc::DTDElementDecl& root, const XMLCh* const publicId, const XMLCh* const systemId,
                   const bool hasIntSubset, const bool hasExtSubset) override {
    if (m_refuseDocumentType) throw ParseRefused{"A document type declaration is not allowed"};
    xercesc::DOMLSParserImpl::doctypeDecl(root, publicId, systemId, hasIntSubset, hasExtSubset);
  }

private:
  void Produced(size_t characters) {
    m_produced += characters;
    if (m_produced > m_allowed) {
      throw ParseRefused{"The XML document's entities expand to more than " +
                         std::to_string(xml::kMaxExpansionCharacters) + " characters beyond its text"};
    }
  }

  size_t m_allowed;
  size_t m_produced = 0;
  unsigned m_depth = 0;
  bool m_refuseDocumentType;
};

bool IsUtf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += more + 1;
  }
  return true;
}

// XML's own rules decide the encoding (byte-order mark, declaration, UTF-8).
// A longer text with neither a mark nor a declaration that is not UTF-8 at
// all is taken as ISO-8859-1, the 8-bit texts of pages and variables.
bool ReadAsLatin1(const char* text, size_t length) {
  if (length <= 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  if (std::strncmp(text, "<?xml", 5) == 0) return false;
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return false;
  if ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)) return false;
  if (b[0] == 0 || b[1] == 0) return false;  // UTF-16 or UTF-32 without a mark
  return !IsUtf8(b, length);
}

// The parser takes names by the wider rules of XML 1.0's fifth edition, the
// document model checks them by the older ones when it copies a document;
// a copy refused half way loses the half-made copy inside the library, so
// such documents are refused before they are copied.
bool HasNameTheCopyRefuses(const xercesc::DOMDocument* document) {
  const bool version11 = xercesc::XMLString::equals(document->getXmlVersion(), xercesc::XMLUni::fgVersion1_1);
  auto refused = [version11](const XMLCh* name) {
    if (name == nullptr) return false;
    return version11 ? !xercesc::XMLChar1_1::isValidName(name) : !xercesc::XMLChar1_0::isValidName(name);
  };
  // Walked without recursion: nesting depth is the sender's choice.
  const xercesc::DOMNode* node = document->getFirstChild();
  while (node != nullptr) {
    switch (node->getNodeType()) {
      case xercesc::DOMNode::ELEMENT_NODE: {
        if (refused(node->getNodeName())) return true;
        const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
        for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i)
          if (refused(attributes->item(i)->getNodeName())) return true;
        break;
      }
      case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE:
      case xercesc::DOMNode::ENTITY_REFERENCE_NODE:
        if (refused(node->getNodeName())) return true;
        break;
      default:
        break;
    }
    if (node->getNodeType() != xercesc::DOMNode::DOCUMENT_TYPE_NODE && node->getFirstChild() != nullptr) {
      node = node->getFirstChild();
      continue;
    }
    while (node != nullptr && node->getNextSibling() == nullptr) {
      node = node->getParentNode();
      if (node == document) node = nullptr;
    }
    if (node != nullptr) node = node->getNextSibling();
  }
  return false;
}

}  // namespace

XercesDocumentPtr DOMDocument::ParseBuffer(const char* text, unsigned length, int& code,
                                           std::string& message, bool refuseDocumentType) {
  code = kDomOk;
  xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
  if (impl == nullptr || (text == nullptr && length > 0)) {
    code = kDomParseError;
    message = impl == nullptr ? "The DOM implementation has no parser" : "No XML text";
    return nullptr;
  }
  try {
    std::unique_ptr<xercesc::DOMLSParser, XercesRelease> parser(new BoundedParser(length, refuseDocumentType));
    xercesc::DOMConfiguration* config = parser->getDomConfig();
    config->setParameter(xercesc::XMLUni::fgDOMNamespaces, true);
    // Entity references are replaced by their text: the copy made below has
    // no entity declarations to resolve them against.
    config->setParameter(xercesc::XMLUni::fgDOMEntities, false);
    config->setParameter(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    config->setParameter(xercesc::XMLUni::fgXercesSkipDTDValidation, true);
    config->setParameter(xercesc::XMLUni::fgXercesSchema, false);
    config->setParameter(xercesc::XMLUni::fgXercesLoadSchema, false);
    config->setParameter(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    RefusingResolver resolver;
    config->setParameter(xercesc::XMLUni::fgDOMResourceResolver, &resolver);
    // Bounds entity expansion (Xerces' default limit) against entity bombs.
    xercesc::SecurityManager security;
    config->setParameter(xercesc::XMLUni::fgXercesSecurityManager, &security);
    ParseErrors errors;
    config->setParameter(xercesc::XMLUni::fgDOMErrorHandler, &errors);

    static const char kEmpty[] = "";
    xercesc::MemBufInputSource source(
        reinterpret_cast<const XMLByte*>(text != nullptr ? text : kEmpty), length, kInputSourceId,
        false);
    std::unique_ptr<xercesc::DOMLSInput, XercesRelease> input(
        static_cast<xercesc::DOMImplementationLS*>(impl)->createLSInput());
    input->setByteStream(&source);
    if (ReadAsLatin1(text, length)) {
      source.setEncoding(kFallbackEncoding);
      input->setEncoding(kFallbackEncoding);
    }

    xercesc::DOMDocument* parsed = nullptr;
    try {
      parsed = parser->parse(input.get());
    } catch (const ParseRefused& refused) {
      code = kDomParseError;
      message = refused.message;
      return nullptr;
    }
    if (errors.Failed() || parsed == nullptr) {
      code = kDomParseError;
      message = errors.Failed() ? errors.GetMessage() : "The XML text holds no document";
      return nullptr;
    }
    if (HasNameTheCopyRefuses(parsed)) {
      // The message the refused copy would have given.
      message = DescribeDOMException(xercesc::DOMException(xercesc::DOMException::INVALID_CHARACTER_ERR));
      code = kDomParseError;
      return nullptr;
    }
    return XercesDocumentPtr(static_cast<xercesc::DOMDocument*>(parsed->cloneNode(true)));
  } catch (const xercesc::SAXException& e) {
    message = Utf16ToUtf8(e.getMessage());
  } catch (const xercesc::XMLException& e) {
    message = Utf16ToUtf8(e.getMessage());
  } catch (const xercesc::DOMException& e) {
    message = DescribeDOMException(e);
  }
  code = kDomParseError;
  return nullptr;
}

XercesFragmentPtr DOMDocument::ParseFragment(const char* text, unsigned length, int& code,
                                             std::string& message) {
  std::string wrapped = kFragmentHead;
  if (text != nullptr) wrapped.append(text, length);
  wrapped += kFragmentTail;
  XercesDocumentPtr parsed =
      ParseBuffer(wrapped.data(), static_cast<unsigned>(wrapped.size()), code, message);
  if (parsed == nullptr) return nullptr;
  code = kDomCreateError;
  if (m_document == nullptr) return nullptr;
  xercesc::DOMNode* root = parsed->getFirstChild();
  if (root == nullptr || root->getFirstChild() == nullptr) return nullptr;
  try {
    XercesFragmentPtr fragment(m_document->createDocumentFragment());
    for (xercesc::DOMNode* child = root->getFirstChild(); child != nullptr;
         child = child->getNextSibling())
      fragment->appendChild(m_document->importNode(child, true));
    code = kDomOk;
    return fragment;
  } catch (const xercesc::DOMException& e) {
    message = DescribeDOMException(e);
    return nullptr;
  }
}

}  // namespace quorvel::xml::dom3
