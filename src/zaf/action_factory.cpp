/*
 * Maps an action element's tag name to a type code, and the code to a new specification object of
 * the matching class. CreateByElement chains the two steps, while the name lookup is static and
 * works without a factory object. A name missing from the table becomes kTypeNull, which the
 * switch answers with a NullAction specification, so an unknown element still yields an object.
 * The request matters just for search, delete, insert and update, where a variable picks one of
 * two classes. The caller owns the returned object.
 */
#include "zaf/action_factory.h"

#include <new>

#include "xml/dom1/element.h"
#include "zaf/actions/assign_action.h"
#include "zaf/actions/branch_action.h"
#include "zaf/actions/break_action.h"
#include "zaf/actions/conditional_action.h"
#include "zaf/actions/container_action.h"
#include "zaf/actions/database/custom_action.h"
#include "zaf/actions/database/modify_actions.h"
#include "zaf/actions/database/sql99/change_data_actions.h"
#include "zaf/actions/database/sql99/select_data_action.h"
#include "zaf/actions/database/transaction_action.h"
#include "zaf/actions/for_action.h"
#include "zaf/actions/group_action.h"
#include "zaf/actions/null_action.h"
#include "zaf/actions/pending_action.h"
#include "zaf/actions/presentation_action.h"
#include "zaf/actions/script_action.h"
#include "zaf/actions/service/email_action.h"
#include "zaf/actions/service/external_action.h"
#include "zaf/actions/service/file_action.h"
#include "zaf/actions/service/web_call_action.h"
#include "zaf/actions/stop_action.h"
#include "zaf/request_access.h"

namespace quorvel::zaf {

namespace {

// One row of the name table. Names may share a code: AppleEventAction and CommandLineAction both
// give kTypeAppleEvent, so a code cannot always be turned back into one name.
struct ElementCode {
  const char* name;
  TypeCode code;
};

// Matched in this order, ignoring case; the first match wins.
constexpr ElementCode kElementCodes[] = {
    {"AppleEventAction", kTypeAppleEvent},
    {"AssignAction", kTypeAssign},
    {"BeginTransactionAction", kTypeBeginTransaction},
    {"BranchAction", kTypeBranch},
    {"BreakAction", kTypeBreak},
    {"CallMethodAction", kTypeCallMethod},
    {"CommandLineAction", kTypeAppleEvent},
    {"CreateObjectAction", kTypeCreateObject},
    {"DeleteAction", kTypeDelete},
    {"DirectDBMSAction", kTypeCustom},
    {"DirectoryAction", kTypeDirectory},
    {"ElseAction", kTypeElse},
    {"ElseIfAction", kTypeElseIf},
    {"EndTransactionAction", kTypeEndTransaction},
    {"ExternalDLLAction", kTypeExternalDll},
    {"FileAction", kTypeFile},
    {"ForAction", kTypeFor},
    {"GroupAction", kTypeGroup},
    {"IfAction", kTypeIf},
    {"InsertAction", kTypeInsert},
    {"MailAction", kTypeMail},
    {"MetaObjectLoopAction", kTypeObjectLoop},
    {"NewRecordBuilderAction", kTypeInsertGroup},
    {"PresentationAction", kTypePresentation},
    {"ResultAction", kTypeNull},
    {"ReturnAction", kTypeStop},
    {"ScriptAction", kTypeScript},
    {"SearchAction", kTypeSearch},
    {"SearchBuilderAction", kTypeSearchGroup},
    {"UpdateAction", kTypeUpdate},
    {"WebCallAction", kTypeWebCall},
    {"WhileAction", kTypeWhile},
};

// ANSI99SQL "true" selects the SQL-99 family of the database actions.
bool UsesSql99(Request* request) {
  // Starts empty; unless the read leaves "true" here, the caller gets the classes outside the
  // SQL-99 family.
  ZoText value;
  ReadVariableText(request, ZoText("ANSI99SQL"), ZoText(), value);
  return value == "true";
}

// Builds a T and hands it over as a pointer to its base, so T must derive from
// Action::Specification.
template <class T, class... Args>
std::unique_ptr<Action::Specification> Make(Args&&... args) {
  // The nothrow form turns a failed allocation into a null pointer that callers must test for. An
  // exception thrown by T's own constructor still passes through.
  return std::unique_ptr<Action::Specification>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace

TypeCode ActionFactory::TypeCodeOfElementName(const ZoText& name) {
  // A linear scan: "ReturnAction", for example, stops at its row and gives kTypeStop.
  for (const ElementCode& entry : kElementCodes) {
    if (name == entry.name) return entry.code;
  }
  // ResultAction has this same code, so the code alone does not tell a caller whether the name was
  // known.
  return kTypeNull;
}

std::unique_ptr<Action::Specification> ActionFactory::CreateByType(TypeCode code, Request* request) {
  using namespace actions;
  switch (code) {
    case kTypeAssign: return Make<AssignAction::Specification>();
    case kTypeBranch: return Make<BranchAction::Specification>();
    case kTypeBreak: return Make<BreakAction::Specification>();
    // kTypeContainer has no row in the name table, so this case is reached by asking for the code
    // directly, not through an element's name.
    case kTypeContainer: return Make<ContainerAction::Specification>();
    case kTypeElseIf: return Make<ElseifAction::Specification>();
    case kTypeElse: return Make<ElseAction::Specification>();
    case kTypeFor: return Make<ForAction::Specification>();
    case kTypeGroup: return Make<GroupAction::Specification>();
    case kTypeIf: return Make<IfAction::Specification>();
    case kTypePresentation: return Make<PresentationAction::Specification>();
    case kTypeScript: return Make<ScriptAction::Specification>();
    case kTypeStop: return Make<StopAction::Specification>();
    case kTypeWhile: return Make<WhileAction::Specification>();
    case kTypeMail: return Make<EmailAction::Specification>();
    case kTypeWebCall: return Make<WebCallAction::Specification>();
    case kTypeFile: return Make<FileAction::Specification>();
    case kTypeDirectory: return Make<DirectoryAction::Specification>();
    case kTypeCustom: return Make<CustomAction::Specification>();
    case kTypeBeginTransaction: return Make<OpenTransactionAction::Specification>();
    case kTypeEndTransaction: return Make<CloseTransactionAction::Specification>();
    // The variable is read again on each call for these four codes. If it changes between two
    // calls, the same code can give objects of different families.
    case kTypeSearch:
      if (!UsesSql99(request)) return Make<SearchAction::Specification>();
      return Make<SelectDataAction::Specification>();
    case kTypeDelete:
      if (!UsesSql99(request)) return Make<DeleteAction::Specification>();
      return Make<DeleteDataAction::Specification>();
    case kTypeInsert:
      if (!UsesSql99(request)) return Make<InsertAction::Specification>();
      return Make<InsertDataAction::Specification>();
    case kTypeUpdate:
      if (!UsesSql99(request)) return Make<UpdateAction::Specification>();
      return Make<UpdateDataAction::Specification>();
    // Serves both AppleEventAction and CommandLineAction elements, which share this code.
    case kTypeAppleEvent: return Make<UnixExternalAction::Specification>();
    case kTypeExternalDll: return Make<Win32ExternalAction::Specification>();
    // Database, object and service actions: their classes are not part of
    // this build yet, so the action stands in its place and fails when run.
    case kTypeCallMethod:
    // One class stands for these five codes, so the code is passed to its constructor; without it
    // the object could not be told which action it replaces.
    case kTypeCreateObject:
    case kTypeInsertGroup:
    case kTypeObjectLoop:
    case kTypeSearchGroup:
      return Make<PendingAction::Specification>(code);
    // Takes kTypeNull as well as any code without a case above.
    default:
      return Make<NullAction::Specification>();
  }
}

std::unique_ptr<Action::Specification> ActionFactory::CreateByElement(xml::dom1::Element* element,
                                                                      Request* request) {
  // A missing element gives null, as a failed allocation does, so null from this method has two
  // possible causes.
  if (!element) return nullptr;
  return CreateByType(TypeCodeOfElementName(element->getTagName()), request);
}

}  // namespace quorvel::zaf
