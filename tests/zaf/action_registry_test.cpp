// Element names to type codes to specification classes, through the
// registry that the server fills at start-up.
#include <gtest/gtest.h>

#include <typeinfo>

#include "support/action_kinds.h"
#include "zaf/action_registry.h"
#include "zaf/actions/assign_action.h"
#include "zaf/actions/branch_action.h"
#include "zaf/actions/break_action.h"
#include "zaf/actions/conditional_action.h"
#include "zaf/actions/container_action.h"
#include "zaf/actions/database/builder_actions.h"
#include "zaf/actions/database/custom_action.h"
#include "zaf/actions/database/modify_actions.h"
#include "zaf/actions/database/search_action.h"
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
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

using namespace actions;

// Tests on this fixture share one filled registry and only query it. Tests that need a missing
// builder or a replaced one make an ActionRegistry of their own, so their registrations cannot
// change what the tests here see.
class ActionRegistryTest : public ::testing::Test {
 protected:
  const ActionRegistry& registry = test::ActionKinds();
};

// Lookup ignores case ("assignaction", "BRANCHACTION") and several names may share one code:
// AppleEventAction and CommandLineAction both give 'aevt'. kTypeNull is the answer for
// ResultAction but also for a name that was never registered, such as "IfActoin", so a caller
// cannot tell the two apart by the code. ContainerAction gives kTypeNull as well, although
// kTypeContainer has a class of its own in the next test.
TEST_F(ActionRegistryTest, ElementNamesGiveTypeCodes) {
  struct Case {
    const char* name;
    // Rows that spell the code out, such as 0x69662020 for IfAction, pin its numeric value and do
    // not follow a changed constant.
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
  for (const Case& c : cases) EXPECT_EQ(registry.TypeCodeOfElementName(c.name), c.code) << c.name;
  // The first character lands in the highest byte: 'a' 0x61, 's' 0x73, 'g' 0x67 and 'n' 0x6E give
  // 0x6173676E.
  EXPECT_EQ(MakeTypeCode("asgn"), 0x6173676Eu);
  // The way back to text keeps the padding, so a two-letter code comes out as four characters with
  // two blanks at the end.
  EXPECT_STREQ(TypeCodeText(kTypeIf).GetTextEx(), "if  ");
}

// Each code must build exactly the listed class, and a clone must be of that class too. 'zzzz'
// belongs to no kind and shows the fallback: an unknown code gives a NullAction specification
// rather than a null pointer.
TEST_F(ActionRegistryTest, TypeCodesGiveClasses) {
  struct Case {
    TypeCode code;
    // type_info cannot be copied, so the table holds references. The objects that typeid yields
    // live until the program ends.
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
      {kTypeInsertGroup, typeid(InsertGroupAction::Specification)},
      {kTypeSearchGroup, typeid(SearchGroupAction::Specification)},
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
    // No request is passed, so the data actions come back in their older form, for example
    // SearchAction for kTypeSearch.
    std::unique_ptr<Action::Specification> spec = registry.Create(c.code, nullptr);
    // ASSERT stops the test here, because the lines below dereference the pointer.
    ASSERT_NE(spec, nullptr);
    // typeid of the dereferenced pointer gives the class of the object itself, so a base class or
    // a further derived class would not pass.
    EXPECT_EQ(typeid(*spec), c.type) << TypeCodeText(c.code).GetTextEx();
    // The fallback object is not expected to repeat the unknown code it was asked for, so this row
    // skips the comparison.
    if (c.code != MakeTypeCode("zzzz")) {
      EXPECT_EQ(spec->GetTypeCode(), c.code);
    }
    EXPECT_GE(spec->GetObjectSize(), sizeof(Action::Specification));
    // The clone is a temporary that lives until the end of this statement, long enough for its
    // size to be read.
    EXPECT_EQ(spec->GetObjectSize(), spec->Clone()->GetObjectSize());
    std::unique_ptr<Action::Specification> copy = spec->Clone();
    // Catches a specification class that inherits Clone from its parent without overriding it: the
    // copy would then have the parent's type.
    EXPECT_EQ(typeid(*copy), c.type);
  }
}

// A name registered without a builder still yields a specification and a generator, so a file that
// uses it can be loaded. The failure is put off until Execute, which returns -101.
TEST_F(ActionRegistryTest, ActionsNotInThisBuildLoadButFailWhenRun) {
  // Every kind of the server has a builder now: a registry of its own
  // names one without.
  ActionRegistry own;
  const TypeCode code = MakeTypeCode("cobj");
  // This registers only the name and its code. It is what separates a pending action from an
  // unknown code, which would give a NullAction.
  own.RegisterElement("CreateObjectAction", code);
  Harness harness;
  auto request = harness.NewRequest();
  const std::unique_ptr<Action::Specification> pending = own.Create(code, request.get());
  ASSERT_NE(pending, nullptr);
  auto generator = pending->CreateGenerator(request.get(), nullptr);
  ASSERT_NE(generator, nullptr);
  generator->Prepare();
  EXPECT_EQ(generator->Execute(), -101);
  ZoText prefix;
  ZoText detail;
  pending->GetLogLabel(prefix, detail);
  // The label shows the code as its four characters, so a log tells which kind of action was
  // missing.
  EXPECT_STREQ(detail.GetTextEx(), "(action type 'cobj' is not available)");
}

// ANSI99SQL "true" picks the SQL-99 family of the data actions; the other
// kinds stay what they are.
TEST_F(ActionRegistryTest, Ansi99SqlChoosesTheSql99FamilyPerRequest) {
  Harness harness;
  auto request = harness.NewRequest();
  const struct {
    TypeCode code;
    const std::type_info& legacy;
    const std::type_info& sql99;
  } cases[] = {
      {kTypeSearch, typeid(SearchAction::Specification), typeid(SelectDataAction::Specification)},
      {kTypeInsert, typeid(InsertAction::Specification), typeid(InsertDataAction::Specification)},
      {kTypeUpdate, typeid(UpdateAction::Specification), typeid(UpdateDataAction::Specification)},
      {kTypeDelete, typeid(DeleteAction::Specification), typeid(DeleteDataAction::Specification)},
  };
  // Only the exact text "true" switches families. "TRUE " differs in case and also by a trailing
  // blank, so this row does not show which of the two differences rules it out.
  for (const char* value : {"", "false", "TRUE "}) {
    // One request is reused with changing values, so the choice has to be made afresh at each
    // Create and cannot be remembered from the first one.
    request->Set("ANSI99SQL", value);
    for (const auto& c : cases) EXPECT_EQ(typeid(*registry.Create(c.code, request.get())), c.legacy) << value;
  }
  request->Set("ANSI99SQL", "true");
  for (const auto& c : cases) {
    auto spec = registry.Create(c.code, request.get());
    EXPECT_EQ(typeid(*spec), c.sql99);
    // Both families answer with the same type code. Code that needs to tell them apart cannot do
    // so by the code.
    EXPECT_EQ(spec->GetTypeCode(), c.code);
  }
  // These two kinds give the same class with the switch on as they gave without a request in the
  // test above.
  EXPECT_EQ(typeid(*registry.Create(kTypeCustom, request.get())), typeid(CustomAction::Specification));
  EXPECT_EQ(typeid(*registry.Create(kTypeAssign, request.get())), typeid(AssignAction::Specification));
}

// A registry of its own: names, builders per variant, the fallbacks.
TEST(ActionRegistryOwnTest, BuildersAndVariantsAreFoundByCode) {
  // Three codes cover the combinations: one with a legacy builder only, one with a builder for
  // each variant, and one with a name but no builder.
  ActionRegistry own;
  const TypeCode kLegacyOnly = MakeTypeCode("lgcy");
  const TypeCode kBoth = MakeTypeCode("both");
  const TypeCode kNamedOnly = MakeTypeCode("name");
  own.RegisterElement("LegacyOnlyAction", kLegacyOnly);
  own.RegisterElement("bothaction", kBoth);
  own.RegisterElement("NamedOnlyAction", kNamedOnly);
  own.RegisterBuilder(kLegacyOnly, &BuildAction<SearchAction::Specification>, ActionVariant::kLegacySql);
  own.RegisterBuilder(kBoth, &BuildAction<SearchAction::Specification>, ActionVariant::kLegacySql);
  // Builders are kept per code and variant, so this one stands beside the legacy builder for kBoth
  // and does not replace it.
  own.RegisterBuilder(kBoth, &BuildAction<CustomAction::Specification>, ActionVariant::kSql99);
  // A second registration replaces the first.
  own.RegisterBuilder(kBoth, &BuildAction<DeleteAction::Specification>, ActionVariant::kLegacySql);

  // The name was registered in lower case and is asked for in upper case, so case does not matter
  // on either side.
  EXPECT_EQ(own.TypeCodeOfElementName("BOTHACTION"), kBoth);
  // AssignAction is known to the shared registry but not to this one: registries do not see each
  // other's entries.
  EXPECT_EQ(own.TypeCodeOfElementName("AssignAction"), kTypeNull);
  EXPECT_EQ(own.TypeCodeOfElementName(""), kTypeNull);

  Harness harness;
  auto request = harness.NewRequest();
  request->Set("ANSI99SQL", "false");
  EXPECT_EQ(typeid(*own.Create(kBoth, request.get())), typeid(DeleteAction::Specification));
  // Without a request there is no ANSI99SQL to read, and the legacy variant is taken.
  EXPECT_EQ(typeid(*own.Create(kBoth, nullptr)), typeid(DeleteAction::Specification));
  // A known element without a builder is pending, an unknown code a result action.
  EXPECT_EQ(typeid(*own.Create(kNamedOnly, request.get())), typeid(PendingAction::Specification));
  // kTypeAssign was given neither a name nor a builder here, so it counts as unknown although the
  // constant exists.
  EXPECT_EQ(typeid(*own.Create(kTypeAssign, request.get())), typeid(NullAction::Specification));
  // Unlike an unknown code, a null element gives a null pointer, so callers of CreateByElement
  // must be ready for one.
  EXPECT_EQ(own.CreateByElement(nullptr, request.get()), nullptr);
  request->Set("ANSI99SQL", "true");
  EXPECT_EQ(typeid(*own.Create(kBoth, request.get())), typeid(CustomAction::Specification));
  // A missing SQL-99 builder does not fall back to the legacy one. The name is known, so the
  // result is a pending action, and the file loads but the action fails when run.
  EXPECT_EQ(typeid(*own.Create(kLegacyOnly, request.get())), typeid(PendingAction::Specification));
}

}  // namespace
}  // namespace quorvel::zaf::testing
