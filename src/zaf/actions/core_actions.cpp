/*
 * Fills an ActionRegistry from two constant tables. The type code links the halves of a
 * registration: an element name leads to a code, and a code leads to the builder that makes the
 * specification. Kinds in the second table get a name but no builder here.
 */
#include "zaf/actions/core_actions.h"

#include "zaf/action_registry.h"
#include "zaf/actions/assign_action.h"
#include "zaf/actions/branch_action.h"
#include "zaf/actions/break_action.h"
#include "zaf/actions/conditional_action.h"
#include "zaf/actions/container_action.h"
#include "zaf/actions/for_action.h"
#include "zaf/actions/group_action.h"
#include "zaf/actions/null_action.h"
#include "zaf/actions/presentation_action.h"
#include "zaf/actions/script_action.h"
#include "zaf/actions/stop_action.h"

namespace quorvel::zaf::actions {

namespace {

struct Kind {
  const char* element;  // null: the kind has no element of its own
  TypeCode code;
  ActionBuilder builder;
};

// A new kind needs one row whose code matches its Specification. Element names need not resemble
// the codes: ResultAction maps to kTypeNull and ReturnAction to kTypeStop.
constexpr Kind kKinds[] = {
    {"AssignAction", kTypeAssign, &BuildAction<AssignAction::Specification>},
    {"BranchAction", kTypeBranch, &BuildAction<BranchAction::Specification>},
    {"BreakAction", kTypeBreak, &BuildAction<BreakAction::Specification>},
    {nullptr, kTypeContainer, &BuildAction<ContainerAction::Specification>},
    {"ElseIfAction", kTypeElseIf, &BuildAction<ElseifAction::Specification>},
    {"ElseAction", kTypeElse, &BuildAction<ElseAction::Specification>},
    {"ForAction", kTypeFor, &BuildAction<ForAction::Specification>},
    {"GroupAction", kTypeGroup, &BuildAction<GroupAction::Specification>},
    {"IfAction", kTypeIf, &BuildAction<IfAction::Specification>},
    {"ResultAction", kTypeNull, &BuildAction<NullAction::Specification>},
    {"PresentationAction", kTypePresentation, &BuildAction<PresentationAction::Specification>},
    {"ScriptAction", kTypeScript, &BuildAction<ScriptAction::Specification>},
    {"ReturnAction", kTypeStop, &BuildAction<StopAction::Specification>},
    {"WhileAction", kTypeWhile, &BuildAction<WhileAction::Specification>},
};

// Kinds whose folders are not part of this build: their files load, and
// the actions fail when run.
constexpr struct {
  const char* element;
  TypeCode code;
} kPendingKinds[] = {
    {"CallMethodAction", kTypeCallMethod},
    {"CreateObjectAction", kTypeCreateObject},
    {"MetaObjectLoopAction", kTypeObjectLoop},
};

}  // namespace

void RegisterCoreActions(ActionRegistry& registry) {
  for (const Kind& kind : kKinds) {
    // Containers have no element to look up, but code that asks for one by type code still needs
    // their builder.
    if (kind.element != nullptr) registry.RegisterElement(kind.element, kind.code);
    registry.RegisterBuilder(kind.code, kind.builder);
  }
  // Registering the name alone lets files with these elements load before a builder exists.
  for (const auto& kind : kPendingKinds) registry.RegisterElement(kind.element, kind.code);
}

}  // namespace quorvel::zaf::actions
