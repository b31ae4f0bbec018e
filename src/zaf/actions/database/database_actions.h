#pragma once
// Registers the database actions: direct DBMS, transactions, and the two
// families of search, insert, update and delete (SQL-99 for requests whose
// ANSI99SQL is "true", legacy for the others).
namespace quorvel::zaf {
class ActionRegistry;
}

namespace quorvel::zaf::actions {

void RegisterDatabaseActions(ActionRegistry& registry);

}  // namespace quorvel::zaf::actions
