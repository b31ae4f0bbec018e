/*
 * Fills the caller's registry with the service actions, tying element names and type numbers to
 * the BuildAction instance for each action's Specification. It only registers; the actions are
 * built later through those function pointers.
 */
#include "zaf/actions/service/service_actions.h"

#include "zaf/action_registry.h"
#include "zaf/actions/service/email_action.h"
#include "zaf/actions/service/external_action.h"
#include "zaf/actions/service/file_action.h"
#include "zaf/actions/service/web_call_action.h"

namespace quorvel::zaf::actions {

void RegisterServiceActions(ActionRegistry& registry) {
  registry.Register("MailAction", kTypeMail, &BuildAction<EmailAction::Specification>);
  registry.Register("WebCallAction", kTypeWebCall, &BuildAction<WebCallAction::Specification>);
  registry.Register("FileAction", kTypeFile, &BuildAction<FileAction::Specification>);
  registry.Register("DirectoryAction", kTypeDirectory, &BuildAction<DirectoryAction::Specification>);
  // Both names run a program on this platform.
  registry.RegisterElement("CommandLineAction", kTypeAppleEvent);
  // Supplies the builder for kTypeAppleEvent; the RegisterElement call before it gives only
  // another name for the same type.
  registry.Register("AppleEventAction", kTypeAppleEvent, &BuildAction<UnixExternalAction::Specification>);
  registry.Register("ExternalDLLAction", kTypeExternalDll, &BuildAction<Win32ExternalAction::Specification>);
}

}  // namespace quorvel::zaf::actions
