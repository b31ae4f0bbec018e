/*
 * Steers the walk through If, ElseIf, Else and While. ReadElement loads the condition,
 * ValidateStructure checks the shape of the subtree, and GetNextNode picks a child to enter or the
 * parent to return to. The previous node tells a first arrival from a return out of the body: If
 * and Else leave on a return, whereas While tests its condition again. ElseIf takes its walk from
 * If and adds only a check of its place.
 */
#include "zaf/actions/conditional_action.h"

#include <cstring>

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_node.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;

namespace {

// The field is taken as a reference to the whole array so that sizeof gives 128; with a plain
// pointer it would give the size of the pointer.
void CopyInfoText(const ZoText& text, char (&field)[ConditionalAction::Specification::kInfoTextSize]) {
  text.Copy(field, sizeof field);
}

bool InfoEquals(const ConditionalAction::Specification::ExpressionInfo& a,
                const ConditionalAction::Specification::ExpressionInfo& b) {
  return std::strcmp(a.conjunction, b.conjunction) == 0 && std::strcmp(a.expLeft, b.expLeft) == 0 &&
         std::strcmp(a.op, b.op) == 0 && std::strcmp(a.expRight, b.expRight) == 0;
}

// Control is coming back out of one of the node's own children.
bool ReturningFromChild(const ActionNode* self, const ActionNode* previous) {
  return previous && !previous->IsRoot() && previous->parent == self;
}

}  // namespace

// ---- ConditionalAction ----

bool ConditionalAction::Specification::ConditionHolds(Request* request) const {
  // Calculate replaces the text it is given with the result, so it works on a copy and fExpression
  // stays intact for the next evaluation.
  ZoText value(fExpression);
  // An error counts as false, so a While whose condition cannot be evaluated ends instead of
  // repeating.
  if (Calculate(request, value) != 0) return false;
  // Only the text 0 means false; a result such as 1 or no holds.
  return !(value == "0");
}

void ConditionalAction::Specification::ReadCondition(Element* action, bool infoAttributes) {
  xml::dom1::GetChildElementText(action, "Expression", fExpression);
  // Emptied first so that a second read does not add to the items of the first.
  fExpressionInfo.clear();
  xml::dom1::ElementIterator items(action, "ExpressionInfo");
  for (Element* item = items.First(); item; item = items.Next()) {
    ExpressionInfo info;
    ZoText text;
    xml::dom1::GetChildElementText(item, "ExpLeft", text);
    CopyInfoText(text, info.expLeft);
    xml::dom1::GetChildElementText(item, "ExpRight", text);
    CopyInfoText(text, info.expRight);
    if (infoAttributes) {
      item->getAttributeValue("Conjunction", text);
      CopyInfoText(text, info.conjunction);
      item->getAttributeValue("Operator", text);
      CopyInfoText(text, info.op);
    } else {
      xml::dom1::GetChildElementText(item, "Conjunction", text);
      CopyInfoText(text, info.conjunction);
      xml::dom1::GetChildElementText(item, "Operator", text);
      CopyInfoText(text, info.op);
    }
    fExpressionInfo.push_back(info);
  }
}

bool ConditionalAction::Specification::ConditionEquals(const Specification& other) const {
  if (!SameText(fExpression, other.fExpression)) return false;
  if (fExpressionInfo.size() != other.fExpressionInfo.size()) return false;
  for (size_t i = 0; i < fExpressionInfo.size(); ++i) {
    if (!InfoEquals(fExpressionInfo[i], other.fExpressionInfo[i])) return false;
  }
  return true;
}

// Looks two levels up: the parent must be a container other than the root, and the grandparent an
// If or ElseIf. Accepting ElseIf lets chains nest, as in If, container, ElseIf, container, Else.
bool IsInElsePart(const ActionNode* node) {
  if (!node || node->IsRoot()) return false;
  const ActionNode* container = node->parent;
  if (!container->Spec() || !container->Spec()->IsContainer() || container->IsRoot()) return false;
  const TypeCode owner = NodeTypeCode(container->parent);
  return owner == kTypeIf || owner == kTypeElseIf;
}

// ---- IfAction ----

bool IfAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  // The cast goes to the shared condition base, which lets ElseIf inherit this method unchanged.
  const auto* conditional = dynamic_cast<const ConditionalAction::Specification*>(&other);
  return conditional && ConditionEquals(*conditional);
}

ActionNode* IfAction::Specification::GetNextNode(ActionNode* previous, Request* request, bool&, ZoText&,
                                                 ZoText&) const {
  if (!request) return nullptr;
  if (!fNode) return ActionNode::EndMarker();
  // Must come before the condition: a finished branch would otherwise evaluate it again and, if it
  // still held, run once more.
  if (ReturningFromChild(fNode, previous)) return fNode->parent;
  if (ConditionHolds(request)) return fNode->firstChild ? fNode->firstChild : fNode->parent;
  // The first child is the true branch and its next sibling the else part. When the condition
  // fails and the else part is missing or empty, control goes straight to the parent.
  ActionNode* elsePart = fNode->firstChild ? fNode->firstChild->nextSibling : nullptr;
  if (fNoElsePart || !elsePart) return fNode->parent;
  return elsePart;
}

bool IfAction::Specification::ValidateStructure(ActionFile&) {
  // Tested first because the next line reads through firstChild.
  if (!HasContainerChild(fNode)) return false;
  const ActionNode* elsePart = fNode->firstChild->nextSibling;
  // Exactly two children are allowed, both containers, so an If without an else still needs an
  // empty second container.
  if (!elsePart || !elsePart->Spec() || !elsePart->Spec()->IsContainer() || elsePart->nextSibling) return false;
  // Worked out once here, which saves the walk a visit to an empty container.
  fNoElsePart = elsePart->firstChild == nullptr;
  return true;
}

void IfAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[If Action] ";
  detail = fExpression;
}

int IfAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                         Element* dataSources, const Action::NameMangler& mangler) {
  ReadCondition(action, false);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// ---- ElseifAction ----

bool ElseifAction::Specification::ValidateStructure(ActionFile& file) {
  // The place is tested first; when it is wrong, the If check does not run and fNoElsePart keeps
  // its old value.
  return IsInElsePart(fNode) && IfAction::Specification::ValidateStructure(file);
}

void ElseifAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[ElseIf Action] ";
  detail = fExpression;
}

// ---- ElseAction ----

ActionNode* ElseAction::Specification::GetNextNode(ActionNode* previous, Request*, bool&, ZoText&,
                                                   ZoText&) const {
  if (!fNode) return ActionNode::EndMarker();
  // The body is entered once. Coming back from it, or having none, passes control to the parent.
  if (ReturningFromChild(fNode, previous) || !fNode->firstChild) return fNode->parent;
  return fNode->firstChild;
}

bool ElseAction::Specification::ValidateStructure(ActionFile&) {
  // An Else outside the else part of an If would run its body whatever any
  // condition says.
  return HasContainerChild(fNode) && IsInElsePart(fNode);
}

void ElseAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Else Action] ";
  detail.Clear();
}

// ---- WhileAction ----

bool WhileAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* conditional = dynamic_cast<const ConditionalAction::Specification*>(&other);
  return conditional && ConditionEquals(*conditional);
}

ActionNode* WhileAction::Specification::GetNextNode(ActionNode* previous, Request* request, bool&, ZoText&,
                                                    ZoText&) const {
  if (!request) return nullptr;
  if (!fNode) return ActionNode::EndMarker();
  // Has to precede the condition, or a Break could start another pass while the condition still
  // holds.
  if (NodeTypeCode(previous) == kTypeBreak) return fNode->parent;
  // A return from the body also arrives here, and that is what makes the loop: a result of 1
  // enters the body again, 0 goes to the parent. An empty body leaves at once even if the
  // condition holds.
  if (ConditionHolds(request) && fNode->firstChild) return fNode->firstChild;
  return fNode->parent;
}

bool WhileAction::Specification::ValidateStructure(ActionFile&) { return HasContainerChild(fNode); }

void WhileAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[While Loop Action] ";
  detail.Clear();
}

int WhileAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                            Element* dataSources, const Action::NameMangler& mangler) {
  ReadCondition(action, true);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

}  // namespace quorvel::zaf::actions
