/*
 * Turns the nested references of a program section into a tree of action nodes, and checks
 * finished trees before use. Building walks the references in document order, finds the action
 * element each one names, has the registry create its specification and appends the node to a
 * container node. Containers are named as they are made, and those names are written back onto the
 * reference elements as CID and CID2, where later references read them to find their place.
 * Checking visits the page tree and the trees of the classes, gives nodes their keys and records
 * structural errors on the request.
 */
#include "zaf/action_tree.h"

#include <vector>

#include "xml/dom1/document.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_registry.h"
#include "zaf/action_file.h"
#include "zaf/actions/container_action.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf {

using xml::dom1::Element;
using xml::dom1::Node;
using xml::dom1::NodeList;

namespace {

Element* AsElement(Node* node) {
  return node && node->getNodeType() == Node::ELEMENT_NODE ? static_cast<Element*>(node) : nullptr;
}

bool HasChildElement(Node* node) {
  const NodeList children = node->getChildNodes();
  for (unsigned i = 0, n = children.getLength(); i < n; ++i) {
    if (AsElement(children.item(i))) return true;
  }
  return false;
}

// Visits the elements below a top element in document order without
// recursion, so that deep nesting cannot exhaust the stack. Comments,
// processing instructions and text between the references are passed over.
class ElementWalk {
 public:
  // The top element itself is never returned, only what lies below it.
  explicit ElementWalk(Node* top) { Descend(top); }

  Element* Next() {
    while (!fLevels.empty()) {
      Level& level = fLevels.back();
      if (level.index >= level.children.getLength()) {
        fLevels.pop_back();
        continue;
      }
      // The index moves on before the descent, so that the walk resumes behind this element once
      // its children are done.
      const unsigned at = level.index++;
      Element* element = AsElement(level.children.item(at));
      if (!element) continue;
      fPrevious = nullptr;
      for (unsigned i = at; i-- > 0;) {
        if ((fPrevious = AsElement(level.children.item(i)))) break;
      }
      // Must come last: the push may reallocate fLevels, which leaves the reference level
      // dangling.
      Descend(element);
      return element;
    }
    return nullptr;
  }

  // The element sibling before the element returned last; null when none.
  Element* PreviousSibling() const { return fPrevious; }

 private:
  struct Level {
    NodeList children;
    unsigned index;
  };
  void Descend(Node* node) { fLevels.push_back({node->getChildNodes(), 0}); }

  std::vector<Level> fLevels;
  Element* fPrevious = nullptr;
};

// The action elements as the references use them: the element after the one
// used last is tried before a search of the whole section.
class ActionElementFinder {
 public:
  explicit ActionElementFinder(Element* actions) : fActions(actions) {}

  // Null when no action element has the id; the remembered position then stays as it was.
  Element* Find(const ZoText& id) {
    if (fLastParent) {
      const NodeList siblings = fLastParent->getChildNodes();
      for (unsigned i = fLastIndex + 1, n = siblings.getLength(); i < n; ++i) {
        Element* candidate = AsElement(siblings.item(i));
        if (!candidate) continue;
        if (Matches(candidate, id)) {
          fLastIndex = i;
          return candidate;
        }
        // Only the nearest following element is tried; a mismatch there goes to the full search.
        break;
      }
    }
    Element* found = xml::dom1::FindElementByAttribute(fActions, "ID", id);
    if (found) Remember(found);
    return found;
  }

 private:
  static bool Matches(Element* element, const ZoText& id) {
    // An absent ID must not pass for an empty one, so it matches no id at all.
    if (!element->hasAttribute("ID")) return false;
    ZoText value;
    element->getAttributeValue("ID", value);
    return value == id;
  }

  // Keeps the parent and the child index, which counts text and comments too. Without a parent the
  // next Find goes straight to the full search.
  void Remember(Element* element) {
    fLastParent = element->getParentNode();
    fLastIndex = 0;
    if (!fLastParent) return;
    const NodeList siblings = fLastParent->getChildNodes();
    for (unsigned i = 0, n = siblings.getLength(); i < n; ++i) {
      if (siblings.item(i) == element) {
        fLastIndex = i;
        return;
      }
    }
    fLastParent = nullptr;
  }

  Element* fActions;
  Node* fLastParent = nullptr;
  unsigned fLastIndex = 0;
};

// The caller owns the node. containerName is only recorded in the specification; linking the node
// into a tree is a separate step.
ActionNode* NewContainer(const ZoText& name, const ZoText& containerName) {
  auto container = std::make_unique<actions::ContainerAction::Specification>();
  container->SetName(name);
  container->SetContainerName(containerName);
  return NewActionNode(std::move(container));
}

// Types that get a container even when their reference has no child elements, so an empty loop
// body still has a node.
bool IsCompound(TypeCode code) {
  switch (code) {
    case kTypeIf:
    case kTypeFor:
    case kTypeWhile:
    case kTypeGroup:
    case kTypeElseIf:
    case kTypeObjectLoop:
    case kTypeElse:
    case kTypeInsertGroup:
    case kTypeSearchGroup:
      return true;
    default:
      return false;
  }
}

// Picks the error from the type alone, once ValidateStructure has refused the action.
int StructureErrorOf(TypeCode code) {
  switch (code) {
    case kTypeBranch: return kErrBranchTarget;
    case kTypeBreak: return kErrBreakPlace;
    case kTypeElseIf:
    case kTypeElse: return kErrElsePlace;
    case kTypeFor:
    case kTypeGroup:
    case kTypeIf:
    case kTypeInsertGroup:
    case kTypeSearchGroup:
    case kTypeWhile: return kErrMalformed;
    default: return kErrNoChildAllowed;
  }
}

}  // namespace

// Climbs from start, itself included, towards the root and returns the nearest node of that name.
// Siblings are not looked at; a null start gives null.
ActionNode* FindContainer(ActionNode* start, const ZoText& name) {
  for (ActionNode* node = start; node && !node->IsEndMarker(); node = node->parent) {
    if (node->Spec() && node->Spec()->Name() == name) return node;
    if (node->IsRoot()) break;
  }
  return nullptr;
}

// Returns 0 or an error code. After an error that occurs during the walk, root may hold the part
// built so far. The program elements are changed: they receive CID and CID2.
int BuildActionTree(ActionFile& file, ActionTreePtr& root, Element* program, Element* actions, Element* outputs,
                    Element* dataSources, xml::dom1::Document* document, const Action::NameMangler& mangler,
                    Request* request) {
  // Tested before the reset, so a call with a missing section leaves the caller's tree alone.
  if (!actions || !document || !program) return kErrBadFormat;
  root.reset();
  if (!HasChildElement(program)) {
    root.reset(NewContainer(kRootContainerName, kRootContainerName));
    return 0;
  }

  const ActionRegistry& registry = file.Actions();
  ActionElementFinder finder(actions);
  ElementWalk walk(program);
  ActionNode* lastRecorded = nullptr;
  unsigned counter = 2;

  while (Element* visited = walk.Next()) {
    ZoText ref;
    visited->getAttributeValue("Ref", ref);
    Element* actionElement = finder.Find(ref);
    if (!actionElement) return kErrCorrupt;

    if (!registry.KnowsElementName(actionElement->getTagName())) file.NoteUnknownAction(actionElement->getTagName(), ref);
    std::unique_ptr<Action::Specification> spec = registry.CreateByElement(actionElement, request);
    // No specification means the reference is passed over without an error. Its children are still
    // visited, as the walk has already descended into it.
    if (!spec) continue;
    ZoText name;
    mangler.Unmangle(ref, name);
    spec->SetName(name);
    const int read = spec->ReadElement(document, actionElement, outputs, dataSources, mangler);
    if (read != 0) return read;
    file.AddSize(spec->GetObjectSize());
    const TypeCode code = spec->GetTypeCode();
    ActionTreePtr held(NewActionNode(std::move(spec)));
    // Taken now because held gives up the node when it is appended; until then an early return
    // frees it.
    ActionNode* node = held.get();

    if (!root) {
      root.reset(NewContainer(kRootContainerName, kRootContainerName));
      root->AppendChild(held.release());
      node->Spec()->SetContainerName(kRootContainerName);
    } else {
      Element* before = walk.PreviousSibling();
      ZoText elsePartName;
      // In the program an else is the sibling after its if, but in the tree it belongs inside that
      // if's second container, named by CID2.
      if (before && (code == kTypeElseIf || code == kTypeElse)) before->getAttributeValue("CID2", elsePartName);
      if (elsePartName.GetUsableDataSize() > 0) {
        ZoText ifPartName;
        before->getAttributeValue("CID", ifPartName);
        ActionNode* ifPart = FindContainer(lastRecorded, ifPartName);
        // The climb can meet the if part but not the else part, which is its next sibling because
        // the two are appended in that order. The name comparison confirms it.
        ActionNode* elsePart = ifPart ? ifPart->nextSibling : nullptr;
        if (!elsePart || !elsePart->Spec() || !(elsePart->Spec()->Name() == elsePartName)) return kErrCorrupt;
        elsePart->AppendChild(held.release());
        node->Spec()->SetContainerName(elsePartName);
      } else {
        ZoText containerName;
        if (Element* parent = AsElement(visited->getParentNode())) parent->getAttributeValue("CID", containerName);
        // The program element is given no CID, so top-level references land in the root container.
        if (containerName.GetUsableDataSize() == 0) containerName = kRootContainerName;
        ActionNode* container = FindContainer(lastRecorded, containerName);
        if (!container) return kErrCorrupt;
        container->AppendChild(held.release());
        node->Spec()->SetContainerName(containerName);
      }
    }

    lastRecorded = node;
    if (HasChildElement(visited) || IsCompound(code)) {
      // An if or else-if gets two containers, one per outcome. If the first reference is an if,
      // they become ContainerSpecif__2 and ContainerSpecif__3; an else right after it goes into
      // ContainerSpecif__3 and gets ContainerSpecif__4 for its own body.
      const int containers = code == kTypeIf || code == kTypeElseIf ? 2 : 1;
      for (int i = 0; i < containers; ++i) {
        ZoText containerName;
        containerName.Format("ContainerSpecif__%u", counter++);
        ActionNode* container = NewContainer(containerName, node->Spec()->Name());
        node->AppendChild(container);
        visited->setAttribute(i == 0 ? "CID" : "CID2", containerName);
        // The search for a child's container starts here, so it has to start in the first
        // container and not at its parent node.
        if (i == 0) lastRecorded = container;
      }
    }
  }
  // Reached without a root when every reference was passed over; the caller still gets an empty
  // container.
  if (!root) root.reset(NewContainer(kRootContainerName, kRootContainerName));
  return 0;
}

// Returns 0 or kErrCorrupt. Without a request no keys are given out and a failed ValidateStructure
// does not change the result.
int CheckActionFile(ActionFile& file, Request* request) {
  std::vector<ActionNode*> roots;
  if (file.GetActionTree()) {
    roots.push_back(file.GetActionTree());
  } else if (file.GetClassCount() == 0) {
    // A file with classes may lack a page tree; with neither, the null entry makes the loop below
    // report the problem.
    roots.push_back(nullptr);
  }
  for (size_t i = 0; i < file.GetClassCount(); ++i) {
    const ActionFile::Class* owner = file.GetClass(i);
    roots.push_back(owner->onCreate.GetActionTree());
    roots.push_back(owner->onDestroy.GetActionTree());
    for (const auto& method : owner->methods) roots.push_back(method->GetActionTree());
  }

  int result = 0;
  for (ActionNode* root : roots) {
    if (!root) {
      // The page says why the file has no tree, as the log did.
      const ZoText& problem = file.GetLoadProblem();
      RecordError(request, kErrNullNode, problem.GetSize() != 0 ? problem.GetTextEx() : nullptr);
      return kErrCorrupt;
    }
    if (!root->Spec()) {
      RecordError(request, kErrEmptyNode);
      return kErrCorrupt;
    }
    if (root->Spec()->GetTypeCode() != kTypeContainer) {
      RecordError(request, kErrNotContainer, root->Spec()->Name().GetTextEx());
      return kErrCorrupt;
    }
    // After the first tree with a faulty node, later trees have only their roots checked. Within
    // the faulty tree the walk goes on, so its other errors are recorded too.
    if (result != 0) continue;
    for (ActionNode* node = root; node; node = node->NextInPreOrder(root)) {
      Action::Specification* spec = node->Spec();
      if (!spec) {
        RecordError(request, kErrEmptyNode);
        result = kErrCorrupt;
        continue;
      }
      if (request) {
        // Each node gets a new key on every check made with a request, replacing the one from an
        // earlier check.
        ZoText key;
        NewUniqueKey(key);
        spec->SetKey(key);
      }
      if (!spec->ValidateStructure(file) && request) {
        RecordError(request, StructureErrorOf(spec->GetTypeCode()), spec->Name().GetTextEx());
        result = kErrCorrupt;
      }
    }
  }
  return result;
}

}  // namespace quorvel::zaf
