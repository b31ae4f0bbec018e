/*
 * Drives a counting loop by choosing the next node whenever control reaches it. On entry
 * GetNextNode stores the start value in a request variable; when the body comes back it reads that
 * variable, adds the signed step and stores the sum. The value is then tested against the limit,
 * and control goes to the body or up to the loop's parent. ReadElement keeps the settings as
 * unsubstituted text, and ValidateStructure has to run before the first step so that an unnamed
 * variable gets its name.
 */
#include "zaf/actions/for_action.h"

#include <atomic>

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/action_node.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;

namespace {
std::atomic<unsigned> g_loopVariableCounter{0};
}

// Going through uint32_t keeps the low 32 bits whatever the width of unsigned long, so the
// unsigned reading of "-3" comes back as -3.
int32_t LeadingNumber(const ZoText& text) { return static_cast<int32_t>(static_cast<uint32_t>(text.GetTextAsULong())); }

bool ForAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* loop = dynamic_cast<const Specification*>(&other);
  return loop && SameText(fStart, loop->fStart) && SameText(fStop, loop->fStop) &&
         SameText(fIncrement, loop->fIncrement) && SameText(fLoopVariable, loop->fLoopVariable) &&
         fDirection == loop->fDirection;
}

ActionNode* ForAction::Specification::GetNextNode(ActionNode* previous, Request* request, bool&, ZoText&,
                                                  ZoText&) const {
  if (!fNode) return ActionNode::EndMarker();
  if (NodeTypeCode(previous) == kTypeBreak) return fNode->parent;

  ZoText scope(fScope);
  SubstituteMetaTags(request, scope);
  if (scope.GetUsableDataSize() == 0) scope = "local";
  ZoText name(fLoopVariable);
  SubstituteMetaTags(request, name);

  int32_t value;
  if (previous && !previous->IsRoot() && previous->parent == fNode) {
    ZoText current;
    ReadVariableText(request, name, scope, current);
    ZoText increment(fIncrement);
    SubstituteMetaTags(request, increment);
    // 32-bit signed arithmetic that wraps instead of overflowing.
    const uint32_t step = static_cast<uint32_t>(LeadingNumber(increment)) * static_cast<uint32_t>(fDirection);
    // Down with Increment 2 gives a step of -2 modulo 2^32, so 5 becomes 3. A body that sets the
    // variable changes the count, since it is read back here.
    value = static_cast<int32_t>(step + static_cast<uint32_t>(LeadingNumber(current)));
    ZoText stored;
    stored.Format("%d", value);
    AssignVariableText(request, name, scope, stored);
  } else {
    ZoText start(fStart);
    SubstituteMetaTags(request, start);
    AssignVariableText(request, name, scope, start);
    value = LeadingNumber(start);
  }

  // Stop is substituted again on each pass, so its metatags can move the limit.
  ZoText stop(fStop);
  SubstituteMetaTags(request, stop);
  const int32_t limit = LeadingNumber(stop);
  // The limit is included: Start 1, Stop 3, Increment 1, Up runs with 1, 2 and 3 and leaves with 4
  // stored.
  const bool continuing = fDirection > 0 ? value <= limit : value >= limit;

  if (DebugLevel(request) > 1) {
    ZoText line("[For Loop Action] ");
    line += fName;
    if (continuing) {
      line.AppendFormat(" (%s=%ld)", fLoopVariable.GetTextEx(), static_cast<long>(value));
    } else {
      line += " (Exit)";
    }
    WriteDebugLine(request, line);
  }
  if (continuing && fNode->firstChild) return fNode->firstChild;
  return fNode->parent;
}

bool ForAction::Specification::ValidateStructure(ActionFile&) {
  if (fLoopVariable.GetUsableDataSize() == 0) {
    // fetch_add gives the old count, hence the + 1: the first name is __loop_var1. The atomic
    // counter keeps parallel threads from drawing the same number.
    fLoopVariable.Format("__loop_var%u", g_loopVariableCounter.fetch_add(1) + 1);
  }
  return HasContainerChild(fNode);
}

void ForAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix.Clear();
  detail.Clear();
}

int ForAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                          Element* dataSources, const Action::NameMangler& mangler) {
  if (!action) return kErrBadFormat;
  xml::dom1::GetChildElementText(action, "Scope", fScope);
  xml::dom1::GetChildElementText(action, "LoopVariable", fLoopVariable);
  xml::dom1::GetChildElementText(action, "Start", fStart);
  xml::dom1::GetChildElementText(action, "Stop", fStop);
  xml::dom1::GetChildElementText(action, "Increment", fIncrement);
  ZoText direction;
  action->getAttributeValue("Direction", direction);
  if (direction.GetUsableDataSize() == 0 || direction == "Up") {
    fDirection = 1;
  } else if (direction == "Down") {
    fDirection = -1;
  } else {
    return kErrCorrupt;
  }
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

}  // namespace quorvel::zaf::actions
