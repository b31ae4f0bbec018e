/*
 * Makes, parses, copies and writes out the Xerces document that a DOMDocument owns. The static
 * makers return either an owner or null with a code, while the text operations all run through
 * SerializeNodes, which collects the bytes of every node before it touches the caller's buffer.
 * The owned pointer may be null after a failed construction, so callers test GetDocument() or the
 * code before using the tree.
 */
#include "xml/dom3/dom_document.h"

#include <utility>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMError.hpp>
#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "xml/dom3/transcode.h"

namespace quorvel::xml::dom3 {

namespace {

// Keeps the first error the serializer reports; write() then returns false.
class SerializerErrors : public xercesc::DOMErrorHandler {
public:
  // Returning true lets the serializer go on, so warnings are passed over and not kept. Any graver
  // error returns false, which stops the write.
  bool handleError(const xercesc::DOMError& error) override {
    if (error.getSeverity() == xercesc::DOMError::DOM_SEVERITY_WARNING) return true;
    if (m_message.empty()) m_message = Utf16ToUtf8(error.getMessage());
    return false;
  }
  const std::string& GetMessage() const { return m_message; }

private:
  std::string m_message;
};

// setParameter throws for a parameter or value the implementation does not support; asking first
// makes such an option simply stay at its default.
void SetIfSettable(xercesc::DOMConfiguration* config, const XMLCh* name, bool value) {
  if (config->canSetParameter(name, value)) config->setParameter(name, value);
}

}  // namespace

DOMDocument::DOMDocument() {
  xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
  if (impl == nullptr) return;
  try {
    m_document.reset(impl->createDocument(xercesc::XMLPlatformUtils::fgMemoryManager));
  } catch (const xercesc::DOMException&) {
    // No document: the field stays null, which every operation reports.
    m_document.reset();
  }
}

DOMDocument::DOMDocument(XercesDocumentPtr document) : m_document(std::move(document)) {}

DOMDocument::~DOMDocument() = default;

void DOMDocument::SetDocument(XercesDocumentPtr document) {
  // The resolver was made for the old document, so it goes before that document is released and
  // cannot serve the new one.
  m_namespaceResolver.reset();
  m_document = std::move(document);
}

std::unique_ptr<DOMDocument> DOMDocument::Create(int& code) {
  auto document = std::make_unique<DOMDocument>();
  if (document->GetDocument() == nullptr) {
    code = kDomCreateError;
    return nullptr;
  }
  code = kDomOk;
  return document;
}

std::unique_ptr<DOMDocument> DOMDocument::FromNode(const xercesc::DOMNode* node, int& code) {
  auto document = Create(code);
  // Two cases leave here: no document, with the code set by Create, or a null node, which gives
  // the empty document with kDomOk.
  if (document == nullptr || node == nullptr) return document;
  try {
    xercesc::DOMDocument* target = document->GetDocument();
    // A DOM node belongs to the document that made it and cannot be appended to another, so a deep
    // copy is imported first and the source stays as it was. A node that cannot stand at the top
    // of a document, such as an attribute, throws; the new document is then released on return.
    target->appendChild(target->importNode(node, true));
  } catch (const xercesc::DOMException&) {
    code = kDomCreateError;
    return nullptr;
  }
  return document;
}

std::unique_ptr<DOMDocument> DOMDocument::Parse(const char* text, int length, int& code,
                                                std::string& message, bool refuseDocumentType) {
  // Tested before the cast below, where a length of -1 would become 4294967295 and have the parser
  // read far past the text.
  if (length < 0) {
    code = kDomParseError;
    message = "The XML text has a negative length";
    return nullptr;
  }
  XercesDocumentPtr parsed = ParseBuffer(text, static_cast<unsigned>(length), code, message, refuseDocumentType);
  if (parsed == nullptr) return nullptr;
  return std::make_unique<DOMDocument>(std::move(parsed));
}

int DOMDocument::ToText(ZoData& out, std::string& message) {
  if (m_document == nullptr) return kDomNotFound;
  // Comments and processing instructions beside the document element are not written. A document
  // without an element gives a null entry, which SerializeNodes skips, so the result is kDomOk
  // with nothing appended.
  return SerializeNodes({m_document->getDocumentElement()}, out, message);
}

int DOMDocument::SerializeNodes(const std::vector<xercesc::DOMNode*>& nodes, ZoData& out,
                                std::string& message) {
  xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
  if (impl == nullptr) {
    message = "The DOM implementation has no serializer";
    return kDomNotFound;
  }
  try {
    std::unique_ptr<xercesc::DOMLSSerializer, XercesRelease> serializer(
        static_cast<xercesc::DOMImplementationLS*>(impl)->createLSSerializer());
    xercesc::DOMConfiguration* config = serializer->getDomConfig();
    // Lets a CDATA section that contains the closing mark "]]>" be written as two sections instead
    // of failing the write.
    SetIfSettable(config, xercesc::XMLUni::fgDOMWRTSplitCdataSections, true);
    SetIfSettable(config, xercesc::XMLUni::fgDOMWRTDiscardDefaultContent, true);
    SetIfSettable(config, xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true);
    // Several nodes may be joined into one text, where a byte order mark ahead of each would land
    // in the middle.
    SetIfSettable(config, xercesc::XMLUni::fgDOMWRTBOM, false);
    SerializerErrors errors;
    // The serializer keeps just the address, so the handler has to live until the last write is
    // done.
    config->setParameter(xercesc::XMLUni::fgDOMErrorHandler, &errors);

    std::unique_ptr<xercesc::DOMLSOutput, XercesRelease> output(
        static_cast<xercesc::DOMImplementationLS*>(impl)->createLSOutput());
    const XmlText encoding(OutputEncoding(m_document.get()).c_str());
    output->setEncoding(encoding.Get());
    xercesc::MemBufFormatTarget target;
    output->setByteStream(&target);

    // Written whole or not at all: a failure leaves the output as it was.
    std::string written;
    for (xercesc::DOMNode* node : nodes) {
      if (node == nullptr) continue;
      // The target gathers all it is given. Without this reset, writing nodes A and B would append
      // A, then A and B again, giving A, A, B.
      target.reset();
      if (!serializer->write(node, output.get())) {
        // Returning here drops what earlier nodes put into written. The message stays empty when
        // the write failed without reporting an error.
        message = errors.GetMessage();
        return kDomNotFound;
      }
      written.append(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
    }
    AppendBytes(out, written.data(), written.size());
    return kDomOk;
  } catch (const xercesc::XMLException& e) {
    message = Utf16ToUtf8(e.getMessage());
    return kDomNotFound;
  }
}

// An empty string stands for no document, a failed write and a document without an element alike;
// callers that must tell them apart use ToText.
std::string DOMDocument::ToString() {
  if (m_document == nullptr) return std::string();
  ZoData out;
  std::string message;
  if (SerializeNodes({m_document->getDocumentElement()}, out, message) != kDomOk) return std::string();
  // A std::string must not be built from a null pointer, which an empty buffer may return, so an
  // empty literal takes its place.
  return std::string(out.GetData() != nullptr ? out.GetData() : "", out.GetDataSize());
}

}  // namespace quorvel::xml::dom3
