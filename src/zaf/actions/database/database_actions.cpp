/*
 * Fills the action registry with the database actions, pairing type codes with the functions that
 * build their specifications. Search, insert, update and delete get two builders under one type
 * code, told apart by a variant; the remaining actions are registered without naming one.
 */
#include "zaf/actions/database/database_actions.h"

#include "zaf/action_registry.h"
#include "zaf/actions/database/builder_actions.h"
#include "zaf/actions/database/custom_action.h"
#include "zaf/actions/database/modify_actions.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/actions/database/sql99/change_data_actions.h"
#include "zaf/actions/database/sql99/select_data_action.h"
#include "zaf/actions/database/transaction_action.h"

namespace quorvel::zaf::actions {

void RegisterDatabaseActions(ActionRegistry& registry) {
  registry.Register("DirectDBMSAction", kTypeCustom, &BuildAction<CustomAction::Specification>);
  registry.Register("BeginTransactionAction", kTypeBeginTransaction,
                    &BuildAction<OpenTransactionAction::Specification>);
  registry.Register("EndTransactionAction", kTypeEndTransaction,
                    &BuildAction<CloseTransactionAction::Specification>);
  // These four calls tie the element name to the type code and supply the legacy builder.
  registry.Register("SearchAction", kTypeSearch, &BuildAction<SearchAction::Specification>, ActionVariant::kLegacySql);
  registry.Register("InsertAction", kTypeInsert, &BuildAction<InsertAction::Specification>, ActionVariant::kLegacySql);
  registry.Register("UpdateAction", kTypeUpdate, &BuildAction<UpdateAction::Specification>, ActionVariant::kLegacySql);
  registry.Register("DeleteAction", kTypeDelete, &BuildAction<DeleteAction::Specification>, ActionVariant::kLegacySql);

  // The SQL-99 builders carry no element name of their own; they share the type codes of the four
  // named registrations above. A further variant would have to reuse those codes in the same way,
  // or the existing element names would not lead to it.
  registry.RegisterBuilder(kTypeSearch, &BuildAction<SelectDataAction::Specification>, ActionVariant::kSql99);
  registry.RegisterBuilder(kTypeInsert, &BuildAction<InsertDataAction::Specification>, ActionVariant::kSql99);
  registry.RegisterBuilder(kTypeUpdate, &BuildAction<UpdateDataAction::Specification>, ActionVariant::kSql99);
  registry.RegisterBuilder(kTypeDelete, &BuildAction<DeleteDataAction::Specification>, ActionVariant::kSql99);

  registry.Register("NewRecordBuilderAction", kTypeInsertGroup, &BuildAction<InsertGroupAction::Specification>);
  registry.Register("SearchBuilderAction", kTypeSearchGroup, &BuildAction<SearchGroupAction::Specification>);
}

}  // namespace quorvel::zaf::actions
