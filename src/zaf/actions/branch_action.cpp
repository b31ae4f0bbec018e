/*
 * Carries a jump from its element to the code that walks the tree. ReadElement stores only names,
 * ValidateStructure later turns the action name into a node of this file, and GetNextNode reports
 * the names, the return flag and that node. A document name takes the jump out of the file, so no
 * node is looked up for it.
 */
#include "zaf/actions/branch_action.h"

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_file.h"
#include "zaf/action_node.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

bool BranchAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* jump = dynamic_cast<const Specification*>(&other);
  // fTarget is left out because it is derived from the names and points into one particular tree.
  return jump && SameText(fActionName, jump->fActionName) && SameText(fDocumentName, jump->fDocumentName) &&
         SameText(fFullName, jump->fFullName) && fIsReturn == jump->fIsReturn;
}

ActionNode* BranchAction::Specification::GetNextNode(ActionNode*, Request*, bool& isReturn,
                                                     ZoText& documentName, ZoText& actionName) const {
  isReturn = fIsReturn;
  documentName = fDocumentName;
  actionName = fActionName;
  if (fDocumentName.GetUsableDataSize() > 0) return nullptr;
  // A target left unresolved (no structure check ran) ends the frame.
  return fTarget ? fTarget : ActionNode::EndMarker();
}

bool BranchAction::Specification::ValidateStructure(ActionFile& file) {
  if (fDocumentName.GetUsableDataSize() > 0) return true;
  fTarget = file.FindAction(fActionName, nullptr);
  if (!fNode || fNode->IsRoot()) return false;
  // Climbs from the parent to the root and accepts a target that is a direct child of a level on
  // the way. A branch inside an If may thus jump to a sibling of that If, but not into the body of
  // another compound action.
  for (ActionNode* level = fNode->parent;; level = level->parent) {
    if (fTarget->parent == level && !fTarget->IsEndMarker()) return true;
    if (level->IsRoot()) return false;
  }
}

void BranchAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Branch Action] ";
  detail = "to ";
  if (fDocumentName.GetUsableDataSize() == 0) {
    detail += fActionName;
  } else {
    // Action A in document D with return gives "to A at D with return "; without an action name
    // the label speaks of the document's beginning.
    if (fActionName.GetUsableDataSize() > 0) {
      detail += fActionName;
      detail += " at ";
    } else {
      detail += " the beginning of ";
    }
    detail += fDocumentName;
  }
  detail += fIsReturn ? " with return " : " without return ";
}

int BranchAction::Specification::ReadElement(xml::dom1::Document* document, xml::dom1::Element* action,
                                             xml::dom1::Element* outputs, xml::dom1::Element* dataSources,
                                             const Action::NameMangler& mangler) {
  if (!action) return kErrBadFormat;
  fIsReturn = action->getAttribute("IsReturn", "True");
  xml::dom1::GetChildElementText(action, "ActionName", fActionName);
  xml::dom1::GetChildElementText(action, "DocumentName", fDocumentName);
  xml::dom1::GetChildElementText(action, "FullName", fFullName);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

}  // namespace quorvel::zaf::actions
