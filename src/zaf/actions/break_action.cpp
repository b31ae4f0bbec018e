/*
 * Sends control to an enclosing For, While or Group. ReadElement keeps only the label,
 * ValidateStructure resolves it to a node by climbing the tree, and GetNextNode returns that node
 * without searching again. Until a target is found, the end marker stands in for it.
 */
#include "zaf/actions/break_action.h"

#include "xml/dom1/element.h"
#include "zaf/action_node.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

BreakAction::Specification::Specification() : fTarget(ActionNode::EndMarker()) {}

bool BreakAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* jump = dynamic_cast<const Specification*>(&other);
  return jump && SameText(fLoopLabel, jump->fLoopLabel);
}

ActionNode* BreakAction::Specification::GetNextNode(ActionNode*, Request*, bool&, ZoText&, ZoText&) const {
  // This is the loop node itself, not the one after it; While recognises the Break by the type of
  // the previous node and then leaves.
  return fTarget;
}

bool BreakAction::Specification::ValidateStructure(ActionFile&) {
  // Reset first, so a failed check leaves no target from an earlier one.
  fTarget = ActionNode::EndMarker();
  if (!fNode || fNode->IsRoot()) return false;
  for (ActionNode* ancestor = fNode->parent; !ancestor->IsRoot(); ancestor = ancestor->parent) {
    const TypeCode code = NodeTypeCode(ancestor);
    if (code != kTypeFor && code != kTypeWhile && code != kTypeGroup) continue;
    // Without a label the nearest match wins. With label A, a For named B is passed over and an
    // outer While named A is taken.
    if (fLoopLabel.GetUsableDataSize() == 0 || ancestor->Spec()->Name() == fLoopLabel) {
      fTarget = ancestor;
      return true;
    }
  }
  return false;
}

void BreakAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Break Action] ";
  detail.Clear();
}

int BreakAction::Specification::ReadElement(xml::dom1::Document* document, xml::dom1::Element* action,
                                            xml::dom1::Element* outputs, xml::dom1::Element* dataSources,
                                            const Action::NameMangler& mangler) {
  if (!action) return kErrBadFormat;
  action->getAttributeValue("LoopLabel", fLoopLabel);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

}  // namespace quorvel::zaf::actions
