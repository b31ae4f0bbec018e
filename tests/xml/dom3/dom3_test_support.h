/*
 * Parses texts and renders node trees as short strings, so that a DOM test can compare a whole
 * tree with one literal. ParseText reports a failed parse as a non-fatal expectation and still
 * returns the pointer, so a caller that goes on to use it needs its own null check. The Sketch
 * overloads form a chain: the document one passes its document node on, the string-returning one
 * guards against null, and the recursive one appends to a single shared string.
 */
#pragma once
// Helpers shared by the DOM layer's tests.
#include <gtest/gtest.h>

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "string/zo_data.h"
#include "support/loopback.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/transcode.h"

namespace quorvel::xml::dom3::test {

inline std::unique_ptr<DOMDocument> ParseText(const std::string& text) {
  int code = -1;
  std::string message;
  auto document = DOMDocument::Parse(text.data(), static_cast<int>(text.size()), code, message);
  EXPECT_EQ(code, kDomOk) << message;
  EXPECT_NE(document, nullptr);
  return document;
}

// The size goes along with the pointer so that embedded zero bytes survive. A null data pointer
// must not reach std::string's constructor, so an empty literal takes its place; that is valid
// only with a size of 0.
inline std::string Bytes(const ZoData& data) {
  return std::string(data.GetData() != nullptr ? data.GetData() : "", data.GetDataSize());
}

inline std::string Utf8(const XMLCh* text) { return Utf16ToUtf8(text); }

// The document written compactly: element names, attributes, text and CDATA,
// so that tests can compare whole trees without the serializer's layout.
inline void Sketch(const xercesc::DOMNode* node, std::string& out) {
  switch (node->getNodeType()) {
    case xercesc::DOMNode::ELEMENT_NODE: {
      out += "<" + Utf8(node->getNodeName());
      // Attributes come out in the map's order, which need not be the order in the source text.
      const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
      for (XMLSize_t i = 0; i < attributes->getLength(); ++i)
        out += " " + Utf8(attributes->item(i)->getNodeName()) + "=\"" +
               Utf8(attributes->item(i)->getNodeValue()) + "\"";
      if (!node->hasChildNodes()) {
        out += "/>";
        return;
      }
      out += ">";
      for (const xercesc::DOMNode* c = node->getFirstChild(); c != nullptr; c = c->getNextSibling())
        Sketch(c, out);
      out += "</" + Utf8(node->getNodeName()) + ">";
      return;
    }
    case xercesc::DOMNode::TEXT_NODE:
      out += Utf8(node->getNodeValue());
      return;
    case xercesc::DOMNode::CDATA_SECTION_NODE:
      out += "<![CDATA[" + Utf8(node->getNodeValue()) + "]]>";
      return;
    case xercesc::DOMNode::COMMENT_NODE:
      out += "<!--" + Utf8(node->getNodeValue()) + "-->";
      return;
    case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE:
      out += "<?" + Utf8(node->getNodeName()) + " " + Utf8(node->getNodeValue()) + "?>";
      return;
    case xercesc::DOMNode::ATTRIBUTE_NODE:
      out += "@" + Utf8(node->getNodeName()) + "=" + Utf8(node->getNodeValue());
      return;
    // Document and fragment nodes have no markup of their own, so only their children show.
    default:
      for (const xercesc::DOMNode* c = node->getFirstChild(); c != nullptr; c = c->getNextSibling())
        Sketch(c, out);
  }
}

inline std::string Sketch(const xercesc::DOMNode* node) {
  std::string out;
  if (node != nullptr) Sketch(node, out);
  return out;
}

inline std::string Sketch(const DOMDocument& document) { return Sketch(document.GetDocument()); }

// A listening socket on a free port that tells whether anyone connected.
class Listener : public quorvel::test::LoopbackSocket {
public:
  // A listening socket polls as readable once a connection waits to be accepted. The timeout of 0
  // returns at once, so ask only after the work that might connect has finished.
  bool WasContacted() const {
    pollfd p{fd(), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
};

}  // namespace quorvel::xml::dom3::test
