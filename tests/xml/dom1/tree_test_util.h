/*
 * Turns what the tree classes return through out parameters and buffers into std::string, so that
 * tests can compare it in one line. Parse leads from text to a tree, Serialized and FileOf lead
 * back to bytes, and Dump gives a form for comparing two trees.
 */
#pragma once
// Small helpers shared by the XML tree tests.
#include <memory>
#include <string>

#include "xml/dom1/dom1.h"

namespace quorvel::xml::dom1::test {

inline std::string Str(const ZoData& data) {
  // A buffer may have no data pointer, and a std::string must not be built from null. The size is
  // passed along, so a zero byte does not cut the result short.
  return std::string(data.GetData() ? data.GetData() : "", data.GetUsableDataSize());
}

inline std::string NameOf(const Node* node) {
  ZoText out;
  node->getNodeName(out);
  return out.GetTextEx();
}

inline std::string ValueOf(const Node* node) {
  ZoText out;
  node->getNodeValue(out);
  return out.GetTextEx();
}

// The result is an empty pointer when the text is refused, so callers check it before use.
inline std::unique_ptr<Document> Parse(const std::string& text) {
  return std::unique_ptr<Document>(ParseDocument(text.data(), static_cast<int>(text.size())));
}

inline std::string Serialized(const Node* node) {
  ZoData buffer;
  node->serialize(buffer);
  return Str(buffer);
}

inline std::string FileOf(const Document* document) {
  ZoData buffer;
  WriteXmlFile(document, buffer);
  return Str(buffer);
}

// A readable dump of a tree (types, names, values, attributes, children) to
// compare two trees with one EXPECT_EQ.
inline void Dump(const Node* node, std::string& out, int depth = 0) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += std::to_string(node->getNodeType()) + " [" + NameOf(node) + "] [" + ValueOf(node) + "]";
  const NodeList attributes = node->getAttributes();
  for (unsigned i = 0; i < attributes.getLength(); ++i) {
    out += " " + NameOf(attributes.item(i)) + "=[" + ValueOf(attributes.item(i)) + "]";
  }
  out += "\n";
  const NodeList children = node->getChildNodes();
  for (unsigned i = 0; i < children.getLength(); ++i) Dump(children.item(i), out, depth + 1);
}

inline std::string Dump(const Node* node) {
  std::string out;
  // A null node gives an empty string instead of a crash.
  if (node) Dump(node, out);
  return out;
}

}  // namespace quorvel::xml::dom1::test
