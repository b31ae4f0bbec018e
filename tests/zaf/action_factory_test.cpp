// Element names to type codes to specification classes.
#include <gtest/gtest.h>

#include <typeinfo>

#include "zaf/action_factory.h"
#include "zaf/actions/assign_action.h"
#include "zaf/actions/branch_action.h"
#include "zaf/actions/break_action.h"
#include "zaf/actions/conditional_action.h"
#include "zaf/actions/container_action.h"
#include "zaf/actions/database/custom_action.h"
#include "zaf/actions/database/modify_actions.h"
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
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

using namespace actions;

// Names match in any letter case, and two names may share a code, as the first pair does. An
// unknown or misspelt name gives kTypeNull, the same code as ResultAction, so the code alone
// cannot tell a typing error from a real result action.
TEST(ActionFactoryTest, ElementNamesGiveTypeCodes) {
  struct Case {
    const char* name;
    TypeCode code;
  } cases[] = {
      {"AppleEventAction", MakeTypeCode("aevt")}, {"CommandLineAction", MakeTypeCode("aevt")},
      {"assignaction", kTypeAssign},              {"BeginTransactionAction", MakeTypeCode("bgnt")},
      {"BRANCHACTION", kTypeBranch},              {"BreakAction", kTypeBreak},
      {"CallMethodAction", MakeTypeCode("calm")}, {"CreateObjectAction", MakeTypeCode("cobj")},
      {"DeleteAction", MakeTypeCode("dele")},     {"DirectDBMSAction", MakeTypeCode("cust")},
      {"DirectoryAction", MakeTypeCode("tdir")},  {"ElseAction", kTypeElse},
      {"ElseIfAction", kTypeElseIf},              {"EndTransactionAction", MakeTypeCode("endt")},
      {"ExternalDLLAction", MakeTypeCode("adll")}, {"FileAction", MakeTypeCode("flvt")},
      {"ForAction", kTypeFor},                    {"GroupAction", kTypeGroup},
      {"IfAction", 0x69662020},                   {"InsertAction", MakeTypeCode("insr")},
      {"MailAction", MakeTypeCode("mail")},       {"MetaObjectLoopAction", MakeTypeCode("oblp")},
      {"NewRecordBuilderAction", MakeTypeCode("igrp")}, {"PresentationAction", kTypePresentation},
      {"ResultAction", kTypeNull},                {"ReturnAction", kTypeStop},
      {"ScriptAction", kTypeScript},              {"SearchAction", MakeTypeCode("srch")},
      {"SearchBuilderAction", MakeTypeCode("sgrp")}, {"UpdateAction", MakeTypeCode("updt")},
      {"WebCallAction", MakeTypeCode("wbcl")},    {"WhileAction", kTypeWhile},
      {"ContainerAction", kTypeNull},             {"IfActoin", kTypeNull},
  };
  for (const Case& c : cases) EXPECT_EQ(ActionFactory::TypeCodeOfElementName(c.name), c.code) << c.name;
  // The first letter goes into the highest byte: a, s, g and n are 0x61, 0x73, 0x67 and 0x6E. The
  // value therefore does not depend on the byte order of the machine.
  EXPECT_EQ(MakeTypeCode("asgn"), 0x6173676Eu);
  // Short codes are filled up with spaces to four characters, so the text of kTypeIf ends in two
  // of them, matching the 0x2020 at the end of its value above.
  EXPECT_STREQ(TypeCodeText(kTypeIf).GetTextEx(), "if  ");
}

// For every code in the table the factory has to return an object of exactly the listed class, not
// merely something derived from the base. The last row shows that an unknown code gives a
// NullAction and not a null pointer.
TEST(ActionFactoryTest, TypeCodesGiveClasses) {
  ActionFactory factory;
  struct Case {
    TypeCode code;
    // A type_info cannot be copied, so the table holds references. The objects behind them last
    // for the whole program.
    const std::type_info& type;
  } cases[] = {
      {kTypeAssign, typeid(AssignAction::Specification)},
      {kTypeBranch, typeid(BranchAction::Specification)},
      {kTypeBreak, typeid(BreakAction::Specification)},
      {kTypeContainer, typeid(ContainerAction::Specification)},
      {kTypeElseIf, typeid(ElseifAction::Specification)},
      {kTypeElse, typeid(ElseAction::Specification)},
      {kTypeFor, typeid(ForAction::Specification)},
      {kTypeGroup, typeid(GroupAction::Specification)},
      {kTypeIf, typeid(IfAction::Specification)},
      {kTypeNull, typeid(NullAction::Specification)},
      {kTypePresentation, typeid(PresentationAction::Specification)},
      {kTypeScript, typeid(ScriptAction::Specification)},
      {kTypeStop, typeid(StopAction::Specification)},
      {kTypeWhile, typeid(WhileAction::Specification)},
      {kTypeMail, typeid(EmailAction::Specification)},
      {kTypeWebCall, typeid(WebCallAction::Specification)},
      {kTypeAppleEvent, typeid(UnixExternalAction::Specification)},
      {kTypeExternalDll, typeid(Win32ExternalAction::Specification)},
      {kTypeFile, typeid(FileAction::Specification)},
      {kTypeDirectory, typeid(DirectoryAction::Specification)},
      {kTypeInsertGroup, typeid(PendingAction::Specification)},
      {kTypeSearch, typeid(SearchAction::Specification)},
      {kTypeDelete, typeid(DeleteAction::Specification)},
      {kTypeInsert, typeid(InsertAction::Specification)},
      {kTypeUpdate, typeid(UpdateAction::Specification)},
      {kTypeCustom, typeid(CustomAction::Specification)},
      {kTypeBeginTransaction, typeid(OpenTransactionAction::Specification)},
      {kTypeEndTransaction, typeid(CloseTransactionAction::Specification)},
      {MakeTypeCode("zzzz"), typeid(NullAction::Specification)},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Action::Specification> spec = factory.CreateByType(c.code, nullptr);
    // This has to stop the test, because the lines below dereference the pointer.
    ASSERT_NE(spec, nullptr);
    // Applying typeid to the object, not to the pointer, gives the class it really has. The
    // pointer would give the same type for every row.
    EXPECT_EQ(typeid(*spec), c.type) << TypeCodeText(c.code).GetTextEx();
    // The unknown code is left out because its object belongs to another action type; the other
    // classes must report the code they were created from.
    if (c.code != MakeTypeCode("zzzz")) {
      EXPECT_EQ(spec->GetTypeCode(), c.code);
    }
    // Only a lower bound is checked, since the exact sizes differ between platforms and libraries.
    EXPECT_GE(spec->GetObjectSize(), sizeof(Action::Specification));
    std::unique_ptr<Action::Specification> copy = spec->Clone();
    // A copy made through the base class must keep the derived class; otherwise it would lose the
    // fields that class adds.
    EXPECT_EQ(typeid(*copy), c.type);
  }
}

// An application may contain action types that cannot be run, and it must still load, so that its
// other actions remain usable. The error is put off until such an action is executed.
TEST(ActionFactoryTest, ActionsNotInThisBuildLoadButFailWhenRun) {
  Harness harness;
  auto request = harness.NewRequest();
  ActionFile file;
  // The loop L also holds a child, so loading has to accept nested actions under an unavailable
  // type.
  ASSERT_EQ(LoadText(file, AppFile("<ActionRef Ref=\"M\"/><ActionRef Ref=\"L\"><ActionRef Ref=\"R\"/></ActionRef>",
                                   "<SearchBuilderAction ID=\"M\"/><MetaObjectLoopAction ID=\"L\"/><ResultAction ID=\"R\"/>"),
                     request.get()),
            0);
  // The specification is part of the tree held by file, so file must stay alive while pending and
  // its generator are used.
  const Action::Specification* pending = file.FindAction("M")->Spec();
  auto generator = pending->CreateGenerator(request.get(), nullptr);
  ASSERT_NE(generator, nullptr);
  generator->Prepare();
  // A generator is still created and prepared for the unavailable type; the error code is expected
  // from Execute.
  EXPECT_EQ(generator->Execute(), -101);
  ZoText prefix;
  ZoText detail;
  pending->GetLogLabel(prefix, detail);
  // The label names the four-letter code that SearchBuilderAction maps to, which tells a reader of
  // the log which action type was meant.
  EXPECT_STREQ(detail.GetTextEx(), "(action type 'sgrp' is not available)");
}

}  // namespace
}  // namespace quorvel::zaf::testing
