// Search, insert, delete, replace and write out selected nodes.
#include <string>
#include <utility>
#include <vector>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>

#include "xml/dom3/dom_document.h"
#include "xml/dom3/transcode.h"

namespace quorvel::xml::dom3 {

namespace {

constexpr const char* kNothingSelected = "The specified element can not be found";
constexpr const char* kNoParent = "The selected node has no parent to remove it from";
constexpr const char* kAttributeNeedsText = "An attribute can only be replaced by text";

// Attributes are told apart all through these operations because the DOM gives them no parent:
// getParentNode() is null even while they sit on an element.
bool IsAttribute(const xercesc::DOMNode* node) {
  return node->getNodeType() == xercesc::DOMNode::ATTRIBUTE_NODE;
}

// The cast is unchecked, so call this only after IsAttribute has said yes. The result is null once
// the attribute has been taken off its element.
xercesc::DOMElement* OwnerOf(const xercesc::DOMNode* attribute) {
  return static_cast<const xercesc::DOMAttr*>(attribute)->getOwnerElement();
}

// A node can be taken out of the document when it has a parent, or, for an
// attribute, an owner element. Checked for every target before anything
// changes, so a refused operation leaves the document as it was.
bool CanDetach(const xercesc::DOMNode* node) {
  if (node->getParentNode() != nullptr) return true;
  return IsAttribute(node) && OwnerOf(node) != nullptr;
}

// Null entries pass, and so does an empty selection, which then leaves the caller's loop nothing
// to do.
bool AllDetachable(const NodeSelection& targets) {
  for (const xercesc::DOMNode* node : targets.nodes)
    if (node != nullptr && !CanDetach(node)) return false;
  return true;
}

// Removes a target; one already taken out by this operation (a repeated
// entry) is left alone.
void Detach(xercesc::DOMNode* node) {
  // Both removals only unlink the node. The document keeps its memory, so a later entry pointing
  // to the same node can still be asked for its owner or parent and is found to have none.
  if (IsAttribute(node)) {
    if (xercesc::DOMElement* owner = OwnerOf(node))
      owner->removeAttributeNode(static_cast<xercesc::DOMAttr*>(node));
  } else if (xercesc::DOMNode* parent = node->getParentNode()) {
    parent->removeChild(node);
  }
}

// The text of a fragment that holds only text and CDATA sections; false otherwise.
bool FragmentText(const xercesc::DOMNode* fragment, std::u16string& text) {
  // Only direct children are looked at. For "ab<c/>" the result is false though text already holds
  // "ab", so use the text only when the result is true.
  for (const xercesc::DOMNode* child = fragment->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    const auto type = child->getNodeType();
    if (type != xercesc::DOMNode::TEXT_NODE && type != xercesc::DOMNode::CDATA_SECTION_NODE)
      return false;
    text += child->getNodeValue();
  }
  return true;
}

// Entries are counted, not distinct nodes: a node listed twice counts as 2.
size_t CountTargets(const NodeSelection& targets) {
  size_t count = 0;
  for (const xercesc::DOMNode* node : targets.nodes)
    if (node != nullptr) ++count;
  return count;
}

}  // namespace

// Needs a loaded document, which the callers check first. An empty path picks the document
// element, and with no such element the result is kDomOk with an empty selection. A path that
// matches nothing gives kDomNotFound instead.
int DOMDocument::SelectTargets(const char* path, size_t length, bool xpath, std::string& message,
                               NodeSelection& selection) {
  selection.nodes.clear();
  if (length == 0 || path == nullptr) {
    if (xercesc::DOMElement* root = m_document->getDocumentElement()) selection.nodes.push_back(root);
    return kDomOk;
  }
  // Only the XPath branch is handed the message, so a failing XPointer leaves it as the caller
  // passed it in.
  const int code = xpath ? SelectXPath(path, length, message, selection)
                         : SelectXPointer(path, length, selection);
  if (code != kDomOk) return code;
  if (selection.nodes.empty()) {
    message = kNothingSelected;
    return kDomNotFound;
  }
  return kDomOk;
}

// The result is a separate document owned by the caller, built from copies, so later changes to it
// do not reach this one. On failure it is null and code tells why.
std::unique_ptr<DOMDocument> DOMDocument::Search(const char* path, size_t length, int& code,
                                                 std::string& message, bool xpath) {
  if (m_document == nullptr) {
    code = kDomNotFound;
    return nullptr;
  }
  // The whole document is cloned here rather than going through SelectTargets, which would pick
  // the document element alone and lose comments or processing instructions beside it.
  if (length == 0 || path == nullptr) {
    try {
      XercesDocumentPtr copy(static_cast<xercesc::DOMDocument*>(m_document->cloneNode(true)));
      if (copy == nullptr) {
        code = kDomCreateError;
        return nullptr;
      }
      code = kDomOk;
      return std::make_unique<DOMDocument>(std::move(copy));
    } catch (const xercesc::DOMException& e) {
      message = DescribeDOMException(e);
      code = kDomCreateError;
      return nullptr;
    }
  }

  NodeSelection selection;
  code = SelectTargets(path, length, xpath, message, selection);
  if (code != kDomOk) return nullptr;
  auto result = Create(code);
  if (result == nullptr) return nullptr;
  xercesc::DOMDocument* target = result->GetDocument();
  try {
    // A document can hold just one element at its top, so several matches are gathered under a
    // made one: <a/> alone stays <a/>, while <a/> and <b/> become <root><a/><b/></root>. The test
    // counts entries, nulls included, so one node plus one null entry is wrapped as well.
    // importNode is needed because the DOM refuses to append a node that belongs to another
    // document.
    if (selection.nodes.size() == 1) {
      if (selection.nodes[0] != nullptr)
        target->appendChild(target->importNode(selection.nodes[0], true));
    } else {
      xercesc::DOMElement* root = target->createElement(u"root");
      target->appendChild(root);
      for (const xercesc::DOMNode* node : selection.nodes)
        if (node != nullptr) root->appendChild(target->importNode(node, true));
    }
  } catch (const xercesc::DOMException& e) {
    // An attribute or a text node alone cannot be a document.
    message = DescribeDOMException(e);
    code = kDomCreateError;
    return nullptr;
  }
  code = kDomOk;
  return result;
}

// Position 0 adds the text as last content of each target, 1 puts it before the target and 2 after
// it. With any other value nothing is inserted and the result is still kDomOk.
int DOMDocument::Insert(const char* text, unsigned textLength, const char* path,
                        unsigned pathLength, int position, bool xpath, std::string& message) {
  if (m_document == nullptr) return kDomCreateError;
  const bool emptyPath = pathLength == 0 || path == nullptr;
  if (emptyPath && m_document->getDocumentElement() == nullptr) {
    // The text becomes the document; a text that does not parse leaves the
    // (empty) document in place.
    int code = kDomOk;
    XercesDocumentPtr parsed = ParseBuffer(text, textLength, code, message);
    if (parsed != nullptr) SetDocument(std::move(parsed));
    return code;
  }
  NodeSelection targets;
  // The path is resolved before the text is parsed, so when both are bad the path's code is
  // returned. Replace does it the other way round.
  int code = SelectTargets(path, pathLength, xpath, message, targets);
  if (code != kDomOk) return code;
  XercesFragmentPtr fragment = ParseFragment(text, textLength, code, message);
  if (fragment == nullptr) return code;

  for (xercesc::DOMNode* target : targets.nodes) {
    if (target == nullptr) continue;
    // Inserting a fragment moves its children out and leaves it empty. Each target therefore gets
    // a clone, and the parsed fragment stays whole as the pattern for the next one.
    XercesFragmentPtr copy(static_cast<xercesc::DOMDocumentFragment*>(fragment->cloneNode(true)));
    xercesc::DOMNode* parent = target->getParentNode();
    switch (position) {
      case 0:
        // When the document node itself is selected, the content goes into its root element, since
        // a second top element would be refused.
        if (target->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE) {
          xercesc::DOMElement* root = m_document->getDocumentElement();
          (root != nullptr ? static_cast<xercesc::DOMNode*>(root) : target)->appendChild(copy.get());
        } else {
          target->appendChild(copy.get());
        }
        break;
      case 1:
        if (parent != nullptr) parent->insertBefore(copy.get(), target);
        break;
      case 2:
        // After the last child getNextSibling() is null, and insertBefore then appends. Inserting
        // <c/> after b in <a><b/></a> gives <a><b/><c/></a>.
        if (parent != nullptr) parent->insertBefore(copy.get(), target->getNextSibling());
        break;
      default:
        break;
    }
  }
  return kDomOk;
}

// An empty path removes the document element. Insert with an empty path then takes its text as a
// whole new document.
int DOMDocument::Delete(const char* path, size_t length, bool xpath, std::string& message) {
  if (m_document == nullptr) return kDomNotFound;
  NodeSelection targets;
  // The selection is complete before the first removal, so taking nodes out cannot change what the
  // path matches.
  const int code = SelectTargets(path, length, xpath, message, targets);
  if (code != kDomOk) return code;
  if (!AllDetachable(targets)) {
    message = kNoParent;
    return kDomUpdateError;
  }
  try {
    for (xercesc::DOMNode* target : targets.nodes)
      if (target != nullptr) Detach(target);
  } catch (const xercesc::DOMException& e) {
    message = DescribeDOMException(e);
    return kDomUpdateError;
  }
  return kDomOk;
}

int DOMDocument::Replace(const char* text, size_t textLength, const char* path,
                         unsigned pathLength, bool xpath, std::string& message) {
  if (m_document == nullptr) return kDomCreateError;
  int code = kDomOk;
  XercesFragmentPtr fragment;
  // Without a text the fragment stays null, which from here on means that the targets are removed
  // instead of replaced.
  if (text != nullptr && textLength > 0) {
    fragment = ParseFragment(text, static_cast<unsigned>(textLength), code, message);
    if (fragment == nullptr) return code;
  }
  NodeSelection targets;
  code = SelectTargets(path, pathLength, xpath, message, targets);
  if (code != kDomOk) return code;

  // An attribute takes the new text as its value, or goes without a text.
  std::u16string attributeText;
  // When this is false attributeText may hold a part of the text. It is not used then, because the
  // check below refuses attribute targets for such a fragment.
  const bool fragmentIsText = fragment != nullptr && FragmentText(fragment.get(), attributeText);
  if (!AllDetachable(targets)) {
    message = kNoParent;
    return kDomUpdateError;
  }
  // Looks through the whole selection first, so a mix of elements and attributes is refused before
  // its elements are touched.
  if (fragment != nullptr && !fragmentIsText) {
    for (const xercesc::DOMNode* target : targets.nodes)
      if (target != nullptr && IsAttribute(target)) {
        message = kAttributeNeedsText;
        return kDomUpdateError;
      }
  }

  // A single target can take the fragment itself and spare a clone. A node listed twice counts as
  // 2, so its first entry takes a clone and the second finds no parent.
  const bool single = CountTargets(targets) == 1;
  try {
    for (xercesc::DOMNode* target : targets.nodes) {
      if (target == nullptr) continue;
      // Attributes must be handled before the parent test below, which would skip them all for
      // want of a parent.
      if (IsAttribute(target)) {
        if (fragment != nullptr)
          static_cast<xercesc::DOMAttr*>(target)->setValue(attributeText.c_str());
        else
          Detach(target);
        continue;
      }
      xercesc::DOMNode* parent = target->getParentNode();
      if (parent == nullptr) continue;  // taken out already by a repeated entry
      if (fragment == nullptr) {
        parent->removeChild(target);
      } else if (single) {
        // The fragment's children take the target's place, not the fragment: replacing b in
        // <a><b/></a> by x<c/> gives <a>x<c/></a>.
        parent->replaceChild(fragment.get(), target);
      } else {
        XercesFragmentPtr copy(static_cast<xercesc::DOMDocumentFragment*>(fragment->cloneNode(true)));
        parent->replaceChild(copy.get(), target);
      }
    }
  } catch (const xercesc::DOMException& e) {
    message = DescribeDOMException(e);
    return kDomUpdateError;
  }
  return kDomOk;
}

// Reads only. An empty path writes out the document element, and null entries are passed on to
// SerializeNodes as they are.
int DOMDocument::GetText(const char* path, size_t length, ZoData& out, std::string& message,
                         bool xpath) {
  if (m_document == nullptr) return kDomNotFound;
  NodeSelection targets;
  const int code = SelectTargets(path, length, xpath, message, targets);
  if (code != kDomOk) return code;
  return SerializeNodes(targets.nodes, out, message);
}

}  // namespace quorvel::xml::dom3
