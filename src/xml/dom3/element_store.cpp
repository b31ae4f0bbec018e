/*
 * Narrows a selection to elements that carry attributes, and copies tag names, attribute values or
 * texts from the selected elements into a text and an optional array. The readers that yield one
 * text per element share a single loop and differ only in the function they give it. The attribute
 * table takes two steps: the names are collected first and then passed in to fix the columns. An
 * entry's place in the selection decides its row, so a filter run beforehand also renumbers the
 * rows. A non-element ends a store with kDomNotFound, whereas the filters drop it and the name
 * collection skips it.
 */
#include "xml/dom3/element_store.h"

#include <algorithm>
#include <functional>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>

#include "xml/dom3/dom_node_functions.h"
#include "xml/dom3/result_codes.h"
#include "xml/dom3/transcode.h"

namespace quorvel::xml::dom3 {

namespace {

constexpr const char* kNotAnElement = "The XPointer returned a non-element node";

// Null stands both for a null entry and for a node of another kind. The storing loops test for a
// null entry first, because they skip that but fail on the other.
const xercesc::DOMElement* AsElement(const xercesc::DOMNode* node) {
  if (node == nullptr || node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) return nullptr;
  return static_cast<const xercesc::DOMElement*>(node);
}

// Cells are written only when both the store and the array are given. Row 0 and column 0 are used
// by StoreElementAttributes alone, for its headings.
void StoreCell(ArrayCellStore* store, ArrayCells* array, size_t row, size_t column,
               const std::string& text) {
  // The store reports a missing or non-array variable; the tags carry on.
  if (store != nullptr && array != nullptr)
    static_cast<void>(store->StoreArrayCell(array, row, column, text.data(), text.size()));
}

using ElementText = std::function<std::string(const xercesc::DOMElement*)>;

// Null entries keep their row number: with an element, a null and an element, rows 1 and 3 are
// written and out ends with the third entry's text. If a later entry is not an element, the rows
// before it are already stored when the error is returned. An empty selection leaves out
// unchanged.
int StoreElementTexts(const NodeSelection& selection, ArrayCellStore* store, ArrayCells* array,
                      ZoData& out, std::string& message, const ElementText& textOf) {
  for (size_t i = 0; i < selection.nodes.size(); ++i) {
    const xercesc::DOMNode* node = selection.nodes[i];
    if (node == nullptr) continue;
    const xercesc::DOMElement* element = AsElement(node);
    if (element == nullptr) {
      message = kNotAnElement;
      return kDomNotFound;
    }
    const std::string text = textOf(element);
    AssignBytes(out, text.data(), text.size());
    StoreCell(store, array, i + 1, 1, text);
  }
  return kDomOk;
}

}  // namespace

void KeepElementsWithAttribute(NodeSelection& selection, const ZoText& name) {
  const XmlText wanted(name.GetTextEx());
  auto& nodes = selection.nodes;
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [&](const xercesc::DOMNode* node) {
                               const xercesc::DOMElement* element = AsElement(node);
                               if (element == nullptr) return true;
                               // getAttribute gives an empty string for a missing attribute, so
                               // one test on the first character drops both a missing id and
                               // id="".
                               const XMLCh* value = element->getAttribute(wanted.Get());
                               return value == nullptr || *value == 0;
                             }),
              nodes.end());
}

// An attribute with an empty value is enough here: <a id=""/> stays, though
// KeepElementsWithAttribute would drop it for id.
void KeepElementsWithAttributes(NodeSelection& selection) {
  auto& nodes = selection.nodes;
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [](const xercesc::DOMNode* node) {
                               const xercesc::DOMElement* element = AsElement(node);
                               return element == nullptr || !element->hasAttributes();
                             }),
              nodes.end());
}

std::vector<std::string>& CollectAttributeNames(const NodeSelection& selection,
                                                std::vector<std::string>& names) {
  names.clear();
  for (const xercesc::DOMNode* node : selection.nodes) {
    const xercesc::DOMElement* element = AsElement(node);
    if (element == nullptr) continue;
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t k = 0; attributes != nullptr && k < attributes->getLength(); ++k) {
      const xercesc::DOMNode* attribute = attributes->item(k);
      std::string name = TranscodeToNarrow(attribute, attribute->getNodeName());
      // The linear search keeps the order of first meeting, which a sorted set would lose.
      // Elements yielding id, name and then id, lang give id, name, lang, and so columns 1, 2 and
      // 3.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  return names;
}

// Pass the names that CollectAttributeNames gave for this same selection, since the columns are
// looked up in that list.
int StoreElementAttributes(const NodeSelection& selection, ArrayCellStore* store,
                           ArrayCells* array, const std::vector<std::string>& names,
                           std::string& message) {
  // There is no out text here, so without an array nothing is left to do. An empty selection does
  // not even get the heading row.
  if (selection.nodes.empty() || array == nullptr) return kDomOk;
  for (size_t k = 0; k < names.size(); ++k) StoreCell(store, array, 0, k + 1, names[k]);
  for (size_t i = 0; i < selection.nodes.size(); ++i) {
    const xercesc::DOMNode* node = selection.nodes[i];
    if (node == nullptr) continue;
    const xercesc::DOMElement* element = AsElement(node);
    if (element == nullptr) {
      message = kNotAnElement;
      return kDomNotFound;
    }
    const std::string tagName = TranscodeToNarrow(element, element->getTagName());
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t k = 0; attributes != nullptr && k < attributes->getLength(); ++k) {
      const xercesc::DOMNode* attribute = attributes->item(k);
      const std::string name = TranscodeToNarrow(attribute, attribute->getNodeName());
      // The index in names plus 1, as column 0 is kept for the tag name: with id, lang the value
      // of lang goes to column 2. A name not in the list would land one past the last heading.
      const size_t column =
          static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
      StoreCell(store, array, i + 1, column, TranscodeToNarrow(attribute, attribute->getNodeValue()));
      // Written inside the attribute loop, so an element without attributes leaves its row
      // untouched, column 0 included.
      StoreCell(store, array, i + 1, 0, tagName);
    }
  }
  return kDomOk;
}

int StoreElementAttribute(const NodeSelection& selection, ArrayCellStore* store, ArrayCells* array,
                          ZoData& out, const ZoText& name, std::string& message) {
  const XmlText wanted(name.GetTextEx());
  // The function refers to wanted by reference, which holds because StoreElementTexts calls it
  // only before returning.
  return StoreElementTexts(selection, store, array, out, message,
                           [&](const xercesc::DOMElement* element) {
                             return TranscodeToNarrow(element, element->getAttribute(wanted.Get()));
                           });
}

int StoreElementNames(const NodeSelection& selection, ArrayCellStore* store, ArrayCells* array,
                      ZoData& out, std::string& message) {
  return StoreElementTexts(selection, store, array, out, message,
                           [](const xercesc::DOMElement* element) {
                             // getTagName keeps a namespace prefix, so <p:item> yields "p:item".
                             return TranscodeToNarrow(element, element->getTagName());
                           });
}

int StoreElementValues(const NodeSelection& selection, ArrayCellStore* store, ArrayCells* array,
                       ZoData& out, std::string& message) {
  return StoreElementTexts(selection, store, array, out, message,
                           [](const xercesc::DOMElement* element) {
                             // A new buffer for each element keeps one element's text out of the
                             // next. Text inside child elements is not taken: <a>x<b>y</b>z</a>
                             // gives "xz".
                             ZoData text;
                             GetTextContent(element, text);
                             // GetData is tested for null so that the string is built from a valid
                             // pointer. Passing the size keeps the length independent of a
                             // terminator.
                             return std::string(text.GetData() != nullptr ? text.GetData() : "",
                                                text.GetDataSize());
                           });
}

}  // namespace quorvel::xml::dom3
