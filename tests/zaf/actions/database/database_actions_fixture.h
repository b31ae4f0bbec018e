/*
 * Builds ZAF application files as text, loads them, and runs their actions one after another
 * against a data-source service, keeping each action's statement, rows and codes for a test to
 * check. The file text goes through LoadFile into an action tree, which the runner flattens into a
 * list and executes on connections it borrows from the service. The request carries the state
 * shared between actions: its variables, its error list and the transaction flag. The runner holds
 * the matching connection pointers, so its cleanup has to follow the last action. A separate
 * in-memory connection answers DBMS questions from a plain string, for checking statements without
 * a database.
 */
#pragma once
// What the database-action tests share: application files with a data
// source, a request with the real tag engine over a real variable store,
// the data-source service, and a runner that gives each action its
// connection as the request does (the transaction actions included).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_source/data_source.h"
#include "data_source/data_source_service.h"
#include "request/test_application.h"
#include "support/action_kinds.h"
#include "support/action_run_request.h"
#include "support/database_peers.h"
#include "system/data_file.h"
#include "system/exceptions.h"
#include "variable/array.h"
#include "zaf/action_file.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/action_node.h"
#include "zaf/execution_stack.h"
#include "zaf/request_access.h"

namespace quorvel::test {

// The DataSources section of a peer's DSN with its user and password.
inline std::string PeerDataSources(const DatabasePeer& peer, const std::string& id = "DS") {
  // The DSN name also fills Host. Values are pasted into the XML unescaped, so a peer's fields
  // must not contain markup characters such as "&" or "<".
  return "<DataSource ID=\"" + id + "\"><DSType>ODBC</DSType><DSN>" + peer.dsn + "</DSN><Host>" + peer.dsn +
         "</Host><Database>" + peer.database + "</Database><UserInfo><UserName>" + peer.user +
         "</UserName><Password>" + peer.password + "</Password></UserInfo></DataSource>";
}

// A whole application file.
inline std::string DatabaseFile(const std::string& program, const std::string& actions,
                                const std::string& dataSources, const std::string& outputs = "") {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>" + program +
         "</Program><Actions>" + actions + "</Actions><DataSources>" + dataSources + "</DataSources><Outputs>" +
         outputs + "</Outputs></ZAF>";
}

// Loads from memory by copying text into a malloc block, so the caller's string stays untouched.
// The extra byte keeps the allocation non-empty even for empty text, while the length passed on is
// the real one. Returns the load code, 0 for success.
inline int LoadFile(zaf::ActionFile& file, const std::string& text, Request* request) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(block, text.data(), text.size());
  system::DataFile data(block, text.size());
  data.SetPath("test.zaf");
  return file.Load(&data, request, true, true);
}

// A request with the tag engine, settings in its system store.
class DatabaseRequest : public test::WithActionRun<OfflineRequest> {
 public:
  explicit DatabaseRequest(RequestApplication& application) : WithActionRun(application) { MakeRequestKeys(); }
  std::string Get(const std::string& name, const std::string& scope = "request") {
    ZoText value;
    zaf::ReadVariableText(this, name.c_str(), scope.c_str(), value);
    return value.GetTextEx();
  }
  void Set(const std::string& name, const std::string& value, const std::string& scope = "request") {
    zaf::AssignVariableText(this, name.c_str(), scope.c_str(), value.c_str());
  }
  void Argument(const std::string& name, const std::string& value) { SearchArguments().Add(name.c_str(), value.c_str()); }
  bool HasError(int code) const {
    for (int seen : ErrorCodes()) {
      if (seen == code) return true;
    }
    return false;
  }
  // One line per recorded error, for failure messages: number -4 with two empty messages gives "-4
  // / ".
  std::string ErrorText() const {
    std::string text;
    for (size_t i = 0; i < GetErrorCount(); ++i) {
      text += std::to_string(GetError(i)->number1) + " " + GetError(i)->message1.GetTextEx() + " / " +
              GetError(i)->message2.GetTextEx() + "\n";
    }
    return text;
  }
};

// What one action run left behind.
struct ActionRun {
  // Filled once the generator has prepared; stays empty when the action stopped earlier or has no
  // generator.
  std::string statement;
  // Null unless the action executed and produces results. It is created before fetching, so a
  // failed fetch still leaves an array here.
  std::unique_ptr<variable::Array> rows;
  // The result of Execute alone. A failure to connect, prepare or fetch leaves it 0 and shows only
  // in the request's errors.
  int code = 0;
  // Set for search actions that reached Execute, even when that failed; -1 otherwise.
  int32_t totalRows = -1;
};

// Runs the actions of one file in order as the request does: each gets its
// connection from the service (the current one, or the transaction's, when
// it accepts it), its generator runs, and its rows are kept.
class DatabaseRunner {
 public:
  explicit DatabaseRunner(TestApplication& application) {
    data_source::RegisterBuiltInKinds(service.Kinds());
    UseTagEngine(application);
  }

  // Loads text and runs every action of its program; false when loading
  // failed (the code in loadResult).
  // A building error (an ExError) ends the run as the request's run loop
  // ends it: -1072, its text in exception.
  bool Run(DatabaseRequest& request, const std::string& text) {
    runs.clear();
    exception.clear();
    // Replacing the file drops this runner's hold on the previous tree. The specifications
    // collected below are raw pointers into the new one, which the member keeps alive through the
    // run and afterwards.
    file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead, test::ActionKinds());
    try {
      loadResult = LoadFile(*file, text, &request);
      if (loadResult != 0) return false;
      std::vector<zaf::Action::Specification*> actions;
      Collect(file->GetActionTree(), actions);
      for (zaf::Action::Specification* action : actions) {
        // Added before the action runs, so a failing action has an entry too: if the second of
        // three fails, runs holds two.
        runs.emplace_back();
        // An action can return true and still have recorded errors on the request, so both are
        // checked before going on.
        if (!RunOne(request, *action, runs.back()) || request.GetErrorCount() > 0) break;
      }
    } catch (ExError* error) {
      exception = error->GetMessage().GetTextEx();
      // The error is thrown as a pointer, so the handler owns it; its text is copied out first.
      delete error;
      request.AddError(-1072, nullptr);
    }
    Finish(request);
    return true;
  }

  // Gives back what the run still holds. When current and transaction are the same connection,
  // only the second branch releases it, which avoids a double release. A transaction still open,
  // for instance after a failed action, is ended with false before its connection returns to the
  // service.
  void Finish(DatabaseRequest& request) {
    if (current != nullptr && current != transaction) service.ReleaseDataSource(current);
    current = nullptr;
    if (transaction != nullptr) {
      transaction->EndTransaction(false);
      service.ReleaseDataSource(transaction);
      transaction = nullptr;
      request.Actions().SetTransactionOpen(false);
    }
  }

  data_source::DataSourceService service;
  std::shared_ptr<zaf::ActionFile> file;
  int loadResult = 0;
  std::vector<ActionRun> runs;
  std::string exception;

 private:
  // Walks depth first, parents before children, which gives program order. Containers are left out
  // of the list but their children are still visited; a null node adds nothing.
  static void Collect(zaf::ActionNode* node, std::vector<zaf::Action::Specification*>& out) {
    for (zaf::ActionNode* child = node != nullptr ? node->firstChild : nullptr; child != nullptr;
         child = child->nextSibling) {
      if (child->Spec() != nullptr && !child->Spec()->IsContainer()) out.push_back(child->Spec());
      Collect(child, out);
    }
  }

  // Chooses the connection, then prepares, executes and fetches. False means an error was recorded
  // and the run must stop.
  bool RunOne(DatabaseRequest& request, zaf::Action::Specification& action, ActionRun& run) {
    const zaf::TypeCode type = action.GetTypeCode();
    action.BeginRun(&request);
    if (type == zaf::kTypeBeginTransaction && request.Actions().IsTransactionOpen()) {
      request.AddError(-16, nullptr);
      return false;
    }
    if (type == zaf::kTypeEndTransaction && !request.Actions().IsTransactionOpen()) {
      request.AddError(-17, nullptr);
      return false;
    }
    // A transaction starts on the current connection if the action accepts it; otherwise the last
    // branch fetches one and marks it as the transaction's.
    if (type == zaf::kTypeBeginTransaction && current != nullptr && action.MatchesDataSource(current, &request)) {
      transaction = current;
      request.Actions().SetTransactionOpen(true);
      request.Actions().SetTransactionDataSource(current);
    } else if (type == zaf::kTypeEndTransaction) {
      // The end must reach the connection that holds the transaction, so no data-source match is
      // asked for.
      current = transaction;
    } else if (transaction != nullptr && action.MatchesDataSource(transaction, &request)) {
      current = transaction;
    } else if (current == nullptr || !action.MatchesDataSource(current, &request)) {
      // The transaction's connection stays borrowed when an action moves to another data source,
      // because later actions and the end still need it.
      if (current != nullptr && current != transaction) service.ReleaseDataSource(current);
      current = service.GetDataSource(&action, &request);
      if (current == nullptr) {
        request.AddError(-4, nullptr);
        return false;
      }
      if (type == zaf::kTypeBeginTransaction) {
        transaction = current;
        request.Actions().SetTransactionOpen(true);
        request.Actions().SetTransactionDataSource(current);
      }
    }
    action.SelectDatabase(current, &request);
    if (request.GetErrorCount() > 0) return false;
    current->Reset();
    std::unique_ptr<zaf::Action::Generator> generator = action.CreateGenerator(&request, current);
    // An action without a generator counts as a success, with no statement and no rows.
    if (!generator) return true;
    generator->Prepare();
    // Saved before the error check, so a test can see the text even when preparing recorded an
    // error.
    run.statement = generator->GetStatement().GetTextEx();
    if (request.GetErrorCount() > 0) return false;
    run.code = generator->Execute();
    if (type == zaf::kTypeSearch) run.totalRows = current->GetTotalRowCount();
    if (run.code != 0) {
      request.AddError(run.code, nullptr);
      return false;
    }
    // Reached only after a successful Execute. If the end fails, the pointer stays set and Finish
    // ends the transaction. The connection itself remains in current for the next action.
    if (type == zaf::kTypeEndTransaction) {
      transaction = nullptr;
    }
    if (!generator->ProducesResults()) return true;
    run.rows = std::make_unique<variable::Array>("resultSet", "", nullptr, 0, 0);
    int code = 0;
    generator->FetchResults(run.rows.get(), code);
    if (code != 0) {
      request.AddError(code, nullptr);
      return false;
    }
    return true;
  }

  // Both pointers are borrowed from service and may name the same connection; null means none is
  // held.
  data_source::DataSource* current = nullptr;
  data_source::DataSource* transaction = nullptr;
};

// Takes bound values as ODBC does ("?") and answers the DBMS questions as
// dbms says, without a database behind it.
class TextConnection : public data_source::DataSource {
 public:
  TextConnection() : DataSource(nullptr, "text", "") {}
  zaf::TypeCode GetTypeCode() const override { return data_source::kTypeODBC; }
  // With binds off it returns 0 without recording anything, so the value is left as it was.
  // Otherwise the base class does the binding, and only a result of 1 turns value into the
  // placeholder; other results pass through unchanged.
  int BindParameter(ZoText& value, zaf::TypeCode type, bool flag, const ZoText* t1, const ZoText* t2,
                    int32_t direction, size_t size, size_t scale, const ZoText* name) override {
    if (!binds) return 0;
    const int bound = DataSource::BindParameter(value, type, flag, t1, t2, direction, size, scale, name);
    if (bound == 1) value = "?";
    return bound;
  }
  void AppendNullLiteral(ZoText& sql, zaf::TypeCode) override { sql += "NULL"; }
  // Writes the ODBC date escape: 2024-01-31 becomes {d '2024-01-31'}. The second argument is
  // ignored.
  void FormatDateLiteral(ZoText& value, const ZoText&) override { value = ("{d '" + std::string(value.GetTextEx()) + "'}").c_str(); }
  void GetDBMSIdentification(ZoText& out) override { out = dbms.c_str(); }
  bool IsFileMakerPro() override { return dbms == "FileMaker Pro"; }
  bool IsMicrosoftSQLServer() override { return dbms == "Microsoft SQL Server"; }
  bool IsOracle() override { return dbms == "Oracle"; }
  bool IsMySQL() override { return dbms == "MySQL"; }

  // The texts recorded by the base class, in its order, to compare with the "?" marks in a
  // statement.
  std::vector<std::string> Bound() const {
    std::vector<std::string> values;
    for (const auto& parameter : GetBoundParameters()) values.emplace_back(parameter->value.GetTextEx());
    return values;
  }

  // Compared exactly by the four checks above, so the default makes all of them false; setting
  // "Oracle" makes only IsOracle true.
  std::string dbms = "PostgreSQL";
  bool binds = true;
};

// The cells of a result, row by row, "a|b;c|d".
inline std::string Rows(const variable::Array* rows) {
  // Keeps a missing result apart from an empty one, which gives "". Rows and columns count from 1.
  if (rows == nullptr) return "<none>";
  std::string out;
  for (size_t r = 1; r <= rows->GetRows(); ++r) {
    if (r > 1) out += ";";
    for (size_t c = 1; c <= rows->GetColumns(); ++c) {
      if (c > 1) out += "|";
      ZoText cell;
      rows->GetCellText(r, c, cell);
      out += cell.GetTextEx();
    }
  }
  return out;
}

}  // namespace quorvel::test
