/*
 * Makes the object actions loadable: each element name maps to a type code, and that code maps to
 * the builder of its specification.
 */
#include "zaf/actions/object/object_actions.h"

#include "zaf/action_registry.h"
#include "zaf/actions/object/call_method_action.h"
#include "zaf/actions/object/create_object_action.h"
#include "zaf/actions/object/meta_object_loop_action.h"

namespace quorvel::zaf::actions {

void RegisterObjectActions(ActionRegistry& registry) {
  // The two calls of a pair must use the same type code, since it alone links the element to its
  // builder.
  registry.RegisterElement("CreateObjectAction", kTypeCreateObject);
  registry.RegisterBuilder(kTypeCreateObject, &BuildAction<CreateObjectAction::Specification>);
  registry.RegisterElement("CallMethodAction", kTypeCallMethod);
  registry.RegisterBuilder(kTypeCallMethod, &BuildAction<CallMethodAction::Specification>);
  registry.RegisterElement("MetaObjectLoopAction", kTypeObjectLoop);
  registry.RegisterBuilder(kTypeObjectLoop, &BuildAction<MetaObjectLoopAction::Specification>);
}

}  // namespace quorvel::zaf::actions
