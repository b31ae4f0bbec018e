// The program's own XPointer notation: root(), id(value), child(...) and
// descendant(...) steps joined by ".".
#include <cstdlib>
#include <string>
#include <vector>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLString.hpp>

#include "xml/dom3/dom_document.h"
#include "xml/dom3/transcode.h"
#include "xml/dom3/xpointer_tokenizer.h"

namespace quorvel::xml::dom3 {

namespace {

using Kind = XPointerTokenizer::Kind;

// What a child or descendant step looks for; "*" stands for any.
struct StepMatch {
  // Set by the word "all": each match is taken and count is not used.
  bool all = false;
  // Position of the wanted match, starting at 1; ElementStep refuses zero.
  long count = 0;
  std::u16string type = u"*";
  std::u16string attribute = u"*";
  std::u16string value = u"*";
};

// Converts a token to UTF-16, the form in which Xerces hands out names and values, so the two can
// be compared directly.
std::u16string Wide(const std::string& text) {
  const XmlText wide(text.c_str(), text.size());
  return std::u16string(wide.Get());
}

// The tests run left to right, so a one-letter name stops at its terminating zero and nothing
// beyond it is read.
bool IsIdName(const XMLCh* name) {
  return name != nullptr && (name[0] == u'i' || name[0] == u'I') &&
         (name[1] == u'd' || name[1] == u'D') && name[2] == 0;
}

// The first element in document order, from the start element on, with an
// attribute named "id" in any letter case whose value is exactly the value.
xercesc::DOMElement* FindById(xercesc::DOMElement* start, const std::u16string& value) {
  // A document without a root element arrives here as null and simply has no match.
  if (start == nullptr) return nullptr;
  xercesc::DOMNamedNodeMap* attributes = start->getAttributes();
  for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
    const xercesc::DOMNode* attribute = attributes->item(i);
    const XMLCh* attributeValue = attribute->getNodeValue();
    if (IsIdName(attribute->getNodeName()) && attributeValue != nullptr && value == attributeValue)
      return start;
  }
  // The start element was tested before its children, so when ids repeat an outer element wins
  // over one nested in it. The recursion goes one level deeper per level of nesting.
  for (xercesc::DOMElement* child = start->getFirstElementChild(); child != nullptr;
       child = child->getNextElementSibling())
    if (xercesc::DOMElement* found = FindById(child, value)) return found;
  return nullptr;
}

// The type is compared with the full tag name, prefix included, and letter case counts.
bool Matches(const xercesc::DOMElement* element, const StepMatch& match) {
  if (match.type != u"*" && match.type != element->getTagName()) return false;
  // A "*" for either the attribute or the value switches the whole attribute test off:
  // child(1,item,class,*) also accepts an item that has no class attribute.
  if (match.attribute == u"*" || match.value == u"*") return true;
  const XMLCh* actual = element->getAttribute(match.attribute.c_str());
  return match.value == (actual != nullptr ? actual : u"");
}

// Child elements in document order (and, for descendant, each one's own
// elements before its next sibling), counting down one shared count.
bool CollectMatches(const xercesc::DOMNode* context, const StepMatch& match, bool descendant,
                    long& count, std::vector<xercesc::DOMNode*>& found) {
  for (xercesc::DOMNode* node = context->getFirstChild(); node != nullptr;
       node = node->getNextSibling()) {
    // Text, comments and other nodes are passed over without using up the count.
    if (node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
    auto* element = static_cast<xercesc::DOMElement*>(node);
    if (Matches(element, match)) {
      if (match.all) {
        found.push_back(element);
      } else if (--count == 0) {
        found.push_back(element);
        return true;
      }
    }
    // True means the counted match was found and ends the walk on each level above; with "all" the
    // result stays false, so the whole subtree is visited.
    if (descendant && CollectMatches(element, match, true, count, found)) return true;
  }
  return false;
}

// Runs the steps of a path by recursion: Step picks the method for the keyword, that method finds
// its elements, and Continue runs the following step from each of them. Only the last step adds to
// the selection. Nothing removes duplicates, so nested contexts may add the same node twice.
class XPointerEvaluator {
public:
  explicit XPointerEvaluator(NodeSelection& selection) : m_selection(selection) {}

  // The step whose keyword the tokenizer read last, from the context on.
  int Step(XPointerTokenizer tokens, xercesc::DOMNode* context) {
    switch (tokens.GetLastKind()) {
      case Kind::kId:
        return IdStep(tokens, context);
      case Kind::kChild:
        return ElementStep(tokens, context, false);
      case Kind::kDescendant:
        return ElementStep(tokens, context, true);
      default:
        return kXPointerInvalid;
    }
  }

  // The rest of the path from each context in turn; a branch that fails
  // merely gives no results.
  void Continue(const XPointerTokenizer& tokens, const std::vector<xercesc::DOMNode*>& contexts) {
    for (xercesc::DOMNode* context : contexts) Step(tokens, context);
  }

private:
  int IdStep(XPointerTokenizer& tokens, xercesc::DOMNode* context) {
    // Only ")" ends the value, so id(a.b,c) looks for "a.b,c" as one text.
    if (tokens.NextToken(")") == Kind::kEnd) return kXPointerInvalid;
    xercesc::DOMElement* found = nullptr;
    if (context != nullptr && context->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
      found = FindById(static_cast<xercesc::DOMElement*>(context), Wide(tokens.GetToken()));
    // This reads the keyword of the following step, which Continue relies on through GetLastKind.
    // An id that is not found gives an empty result, not an error.
    if (tokens.NextToken() == Kind::kEnd) {
      if (found != nullptr) m_selection.nodes.push_back(found);
    } else if (found != nullptr) {
      Continue(tokens, {found});
    }
    return kDomOk;
  }

  int ElementStep(XPointerTokenizer& tokens, xercesc::DOMNode* context, bool descendant) {
    // Returns before the arguments are read, so a malformed step is not reported for a context
    // without children.
    if (context == nullptr || !context->hasChildNodes()) return kDomOk;
    StepMatch match;
    const Kind first = tokens.NextToken();
    if (first == Kind::kWord) {
      char* end = nullptr;
      const std::string& word = tokens.GetToken();
      match.count = std::strtol(word.c_str(), &end, 10);
      // Zero is refused because the countdown decrements before it compares and would never meet
      // it.
      if (end == word.c_str() || match.count == 0) return kXPointerInvalid;
    } else if (first == Kind::kAll) {
      match.all = true;
      // Marks the whole selection, even when this is not the last step or nothing matches.
      m_selection.all = true;
    } else {
      return kXPointerInvalid;
    }

    // The type, then an attribute with its value, are optional. From here on next holds the first
    // token not yet used: for child(2,item).child(1) it ends as the second "child".
    Kind next = tokens.NextToken();
    if (next == Kind::kElementType || next == Kind::kWord) {
      if (next == Kind::kWord) match.type = Wide(tokens.GetToken());
      next = tokens.NextToken();
      if (next == Kind::kWord) {
        match.attribute = Wide(tokens.GetToken());
        // An attribute name must be followed by a value.
        if (tokens.NextToken() != Kind::kWord) return kXPointerInvalid;
        match.value = Wide(tokens.GetToken());
        next = tokens.NextToken();
      }
    }

    std::vector<xercesc::DOMNode*> found;
    // A copy, so match keeps the count as written while CollectMatches counts down.
    long count = match.count;
    CollectMatches(context, match, descendant, count, found);
    if (next == Kind::kEnd)
      m_selection.nodes.insert(m_selection.nodes.end(), found.begin(), found.end());
    else
      Continue(tokens, found);
    return kDomOk;
  }

  NodeSelection& m_selection;
};

}  // namespace

int DOMDocument::SelectXPointer(const char* path, size_t /*length: read to the zero byte*/,
                                NodeSelection& selection) {
  selection.nodes.clear();
  if (path == nullptr || *path == 0) return kXPointerInvalid;
  xercesc::DOMElement* root = m_document != nullptr ? m_document->getDocumentElement() : nullptr;
  XPointerEvaluator evaluator(selection);
  XPointerTokenizer tokens(path);

  switch (tokens.NextToken()) {
    case Kind::kEnd:
      return kXPointerInvalid;
    case Kind::kOrigin:
      return kXPointerNotSupported;
    case Kind::kRoot:
      if (tokens.NextToken() == Kind::kEnd) {
        // Without a document element this adds a null entry, so the selection is not empty.
        selection.nodes.push_back(root);
        return kDomOk;
      }
      return evaluator.Step(tokens, root);
    case Kind::kId: {
      if (tokens.NextToken(")") == Kind::kEnd) return kXPointerInvalid;
      // The search covers the whole document, as it starts at the root element. If the path ends
      // here, a miss is added as a null entry, unlike in IdStep.
      xercesc::DOMElement* found = FindById(root, Wide(tokens.GetToken()));
      if (tokens.NextToken() == Kind::kEnd) {
        selection.nodes.push_back(found);
        return kDomOk;
      }
      return found != nullptr ? evaluator.Step(tokens, found) : kDomOk;
    }
    default:
      // A path may leave out root(): child(1) means the same as root().child(1). A first word that
      // is no keyword ends as kXPointerInvalid in Step.
      return evaluator.Step(tokens, root);
  }
}

}  // namespace quorvel::xml::dom3
