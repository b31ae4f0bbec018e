// The JDBC connection in the process's Java VM with the bridge archive built
// by the project, against PostgreSQL, SQLite and H2 through Debian's JDBC
// drivers: start-up, connecting, statements with bound values, converted
// results, row ranges, transactions, output parameters, Java exceptions as
// error records, the call-backs' handles and the threads the bridge
// attaches; and the same rows through ODBC and the Oracle stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data_source/data_source_errors.h"
#include "data_source/data_source_fixture.h"
#include "data_source/dbms_name.h"
#include "data_source/jdbc/jdbc_bridge.h"
#include "data_source/jdbc/jdbc_data_source.h"
#include "data_source/oci/oci_data_source.h"
#include "data_source/odbc/odbc_data_source.h"
#include "jdbc_bridge_fixture.h"
#include "request/request_error.h"
#include "support/data_source_kinds.h"
#include "support/event_log_file.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "system/java_vm.h"

namespace quorvel::test {
namespace {

using data_source::jdbc::JDBCDataSource;
using Table = std::vector<std::vector<std::string>>;

// Exercises JDBCDataSource and the Java bridge behind it on three databases chosen by a test
// parameter. The parameterised fixture opens connections on one request, and the tests read that
// request's error records to see what a call reported. Tests without a parameter cover start-up,
// literal formatting, exceptions, call-back handles, thread attachment and equal rows across
// connection kinds. The VM and the bridge's settings belong to the process: the start-up test
// breaks the settings on purpose and must initialise them again before it ends, or later
// connections would be refused.
enum class JdbcPeer { kPostgres, kSqlite, kH2 };

std::string PeerName(const ::testing::TestParamInfo<JdbcPeer>& info) {
  return info.param == JdbcPeer::kPostgres ? "PostgreSQL" : info.param == JdbcPeer::kSqlite ? "SQLite" : "H2";
}

// Cells are counted from 1, and row 0 of a result holds the column names. Passing 0 as from
// therefore puts the names in front of the data.
Table Rows(const variable::Array& result, size_t from = 1) {
  Table rows;
  for (size_t r = from; r <= result.GetRows(); ++r) {
    rows.emplace_back();
    for (size_t c = 1; c <= result.GetColumns(); ++c) rows.back().push_back(Cell(result, r, c));
  }
  return rows;
}

class JDBCDataSourceTest : public ::testing::TestWithParam<JdbcPeer> {
 protected:
  void SetUp() override {
    Bridge& bridge = StartBridge();
    ASSERT_TRUE(bridge.ready) << bridge.message;
    table = UniqueName("jdbc");
  }

  const char* Name() const {
    // These are the stanza names that the fixture writes to jdbc.ini.
    return GetParam() == JdbcPeer::kPostgres ? "pg" : GetParam() == JdbcPeer::kSqlite ? "lite" : "h2";
  }

  // Each call makes a new connection on the same request, so the errors of several connections
  // gather in one list. Only PostgreSQL is given a login. The checks are EXPECTs because an ASSERT
  // cannot be used in a function that returns a value, so the source comes back even when
  // connecting failed.
  std::unique_ptr<JDBCDataSource> Open(const char* name = nullptr) {
    auto source = std::make_unique<JDBCDataSource>(&fixture.request, name != nullptr ? name : Name(), "");
    EXPECT_TRUE(source->HasJavaPeer());
    if (GetParam() == JdbcPeer::kPostgres) {
      const DatabasePeer& pg = DatabasePeerFor(DatabaseKind::kPostgres);
      source->SetUserName(ZoText(pg.user.c_str()));
      source->SetPassword(ZoText(pg.password.c_str()));
    }
    EXPECT_EQ(source->Connect(), 0) << Errors();
    return source;
  }

  void Run(JDBCDataSource& source, const std::string& sql) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_EQ(source.Execute(ZoText(sql.c_str())), 0) << sql << Errors();
  }

  std::string Errors() {
    std::string text;
    for (size_t i = 0; i < fixture.request.GetErrorCount(); ++i) {
      const TError* e = fixture.request.GetError(i);
      // Each record gives one line with its number and both messages. Without errors the text is
      // empty, so it can be appended to a failure message unconditionally.
      text += "\n  " + std::to_string(e->number1) + " " + e->message1.GetTextEx() + " / " + e->message2.GetTextEx();
    }
    return text;
  }

  bool IsPostgres() const { return GetParam() == JdbcPeer::kPostgres; }
  bool IsSqlite() const { return GetParam() == JdbcPeer::kSqlite; }

  std::string table;
  RequestFixture fixture;
};

// GoogleTest finds this by the enum's namespace and prints the peer's name in failures. The index
// 0 is a filler that PeerName does not read.
void PrintTo(JdbcPeer peer, std::ostream* out) { *out << PeerName(::testing::TestParamInfo<JdbcPeer>(peer, 0)); }

INSTANTIATE_TEST_SUITE_P(Peers, JDBCDataSourceTest,
                         ::testing::Values(JdbcPeer::kPostgres, JdbcPeer::kSqlite, JdbcPeer::kH2), PeerName);

// Runs first in a program of its own: no VM yet.
TEST(JDBCBridgeStartTest, TellsWhyItCannotStart) {
  ZoText message;
  // StartBridge keeps its VM for the rest of the process, so this part is skipped when another
  // test has already called it.
  if (!IsJavaVMLoaded()) {
    EXPECT_FALSE(JDBCDataSource::InitEnvironment(ZoText("/nowhere/jdbc.ini"), message));
    EXPECT_STREQ(message.GetTextEx(), "Please check whether the jvm is loaded");
    // Without a VM the kind stays off and says nothing.
    data_source::InterfaceSettings settings;
    EXPECT_FALSE(test::BuiltInKinds().FindByName("jdbc")->StartInterface(settings));
  }
  // From here the bridge is ready, so each bad file below must also switch an existing ready state
  // off again.
  Bridge& bridge = StartBridge();
  ASSERT_TRUE(bridge.ready) << bridge.message;

  TempDir dir;
  const struct {
    std::string ini;
    std::string says;
  } cases[] = {
      {"", "missing.ini does not exist; it names the data sources"},
      {"[Drivers]\nx=lib/driver.jar\n", "the driver archive lib/driver.jar is not an absolute path"},
      {"[Drivers]\nx=/no/such/driver.jar\n", "the driver archive /no/such/driver.jar does not exist"},
      {"[orders]\ndriver=org.postgresql.Driver\n", "the data source [orders] has no url"},
      {"url=jdbc:h2:mem:x\n", "line 1: expected a [stanza] or key=value"},
  };
  // An empty ini text stands for a file that is never written. The other cases overwrite the same
  // bad.ini, and the error must name the offending archive, stanza or line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    const std::string path = c.ini.empty() ? dir.file("missing.ini") : WriteFile(dir, "bad.ini", c.ini);
    EXPECT_FALSE(JDBCDataSource::InitEnvironment(ZoText(path.c_str()), message));
    EXPECT_NE(std::string(message.GetTextEx()).find(c.says), std::string::npos) << message.GetTextEx();
    EXPECT_FALSE(JDBCDataSource::IsEnvironmentReady());
  }
  // The kind refuses connections while the bridge is not ready: the
  // interface is disabled.
  RequestFixture fixture;
  EXPECT_EQ(test::BuiltInKinds().Find(data_source::kTypeJDBC)->Create(&fixture.request, "pg", ""),
            nullptr);
  EXPECT_EQ(fixture.request.ErrorCodes(), std::vector<int>{data_source::kErrTypeNotSupported});

  // The same call that failed above succeeds with the good file, so a failed start is not final.
  // It also restores the bridge for the tests that follow.
  EXPECT_TRUE(JDBCDataSource::InitEnvironment(ZoText(bridge.ini.c_str()), message)) << message.GetTextEx();
  std::unique_ptr<data_source::DataSource> made(
      test::BuiltInKinds().Find(data_source::kTypeJDBC)->Create(&fixture.request, "pg", ""));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetTypeCode(), data_source::kTypeJDBC);
}

TEST_P(JDBCDataSourceTest, ConnectsAndKnowsItsDatabase) {
  auto source = Open();
  EXPECT_TRUE(source->IsConnected());
  ZoText identification;
  source->GetDBMSIdentification(identification);
  const std::string text = identification.GetTextEx();
  const char* expected = IsPostgres() ? "PostgreSQL/" : IsSqlite() ? "SQLite/" : "H2/";
  // A search backwards from position 0 can only match at the start, so this checks the prefix. The
  // next line asks that something follows the slash.
  EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
  EXPECT_GT(text.size(), std::string(expected).size());
  EXPECT_STREQ(source->AliveStatement().GetTextEx(), "SELECT 1 AS A");
  EXPECT_TRUE(source->IsAlive());
  EXPECT_EQ(source->Disconnect(true), 0);
  EXPECT_FALSE(source->IsConnected());
  // Asking a closed connection whether it is alive gives a plain no; the check at the end proves
  // that it adds no error record.
  EXPECT_FALSE(source->IsAlive());
  EXPECT_TRUE(fixture.request.ErrorCodes().empty()) << Errors();
}

TEST_P(JDBCDataSourceTest, RefusesUnknownNamesAndBadLogins) {
  JDBCDataSource unknown(&fixture.request, "no_such_source", "");
  // The name is looked up when connecting, not when the object is built. The record carries the
  // explanation in message1 and the SQLSTATE in message2.
  EXPECT_EQ(unknown.Connect(), data_source::kErrGeneral);
  ASSERT_EQ(fixture.request.GetErrorCount(), 1u);
  const TError* record = fixture.request.GetError(0);
  EXPECT_EQ(record->errorClass, kErrorClassDBMS);
  EXPECT_STREQ(record->message1.GetTextEx(), "The data source \"no_such_source\" is not named in jdbc.ini");
  EXPECT_STREQ(record->message2.GetTextEx(), "08001");
  EXPECT_FALSE(unknown.IsConnected());
  // The login part applies to PostgreSQL alone, since the tests open the SQLite and H2 sources
  // without a user or password.
  if (!IsPostgres()) return;
  fixture.request.ClearErrors();
  JDBCDataSource wrong(&fixture.request, "pg", "");
  wrong.SetUserName(ZoText(DatabasePeerFor(DatabaseKind::kPostgres).user.c_str()));
  wrong.SetPassword(ZoText("not-the-password"));
  EXPECT_EQ(wrong.Connect(), data_source::kErrGeneral);
  ASSERT_GE(fixture.request.GetErrorCount(), 1u);
  // This is PostgreSQL's SQLSTATE for a wrong password, so the driver's own state reaches the
  // record unchanged.
  EXPECT_STREQ(fixture.request.GetError(0)->message2.GetTextEx(), "28P01");
}

TEST_P(JDBCDataSourceTest, StatementsWithBoundValuesGiveConvertedRows) {
  // These formats shape what comes out. The bound values below are given as year, month and day
  // all the same, and 2015-09-30 returns as 30.09.2015.
  fixture.application.SetSystem("dateFormat", "%d.%m.%Y");
  fixture.application.SetSystem("timestampFormat", "%d.%m.%Y %H:%M:%S");
  auto source = Open();
  Run(*source, "CREATE TABLE " + table +
                   " (id INTEGER, name VARCHAR(40), amount DECIMAL(10,2), born DATE, seen TIMESTAMP, code CHAR(5), "
                   "note VARCHAR(10))");
  // The name's literal is split before its last letter because e is a hexadecimal digit and would
  // otherwise be read as part of the escape.
  const struct {
    const char* value;
    data_source::TypeCode type;
  } values[] = {
      {"1", data_source::kColumnLong},           {"Gr\xC3\xBC\xC3\x9F" "e", data_source::kColumnVarChar},
      {"12.50", data_source::kColumnDecimal},     {"2015-09-30", data_source::kColumnDate},
      {"2015-09-30 08:07:06", data_source::kColumnTimestamp}, {"     ", data_source::kColumnText},
  };
  std::string sql = "INSERT INTO " + table + " (id, name, amount, born, seen, code) VALUES (";
  for (size_t i = 0; i < std::size(values); ++i) {
    ZoText value(values[i].value);
    // Binding replaces the text of value with its placeholder, which is why value is appended to
    // the statement afterwards. The values must be bound in the order of their placeholders. The
    // column note is left out of the insert and so becomes NULL.
    ASSERT_EQ(source->BindParameter(value, values[i].type, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
    sql += std::string(i > 0 ? ", " : "") + value.GetTextEx();
  }
  EXPECT_EQ(sql.substr(sql.find("VALUES")), "VALUES (?, ?, ?, ?, ?, ?") << sql;
  Run(*source, sql + ")");
  EXPECT_EQ(fixture.request.Actions().GetRowsAffected(), 1);

  auto result = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT id, name, amount, born, seen, code, note FROM " + table, *result), 0) << Errors();
  Table names = Rows(*result, 0);
  // Only row 0, the column names, is kept for this comparison.
  names.resize(1);
  for (auto& name : names[0]) {
    // H2 reports unquoted names in upper case, so the names are compared in lower case. The cast
    // keeps tolower away from negative values, for which its behaviour is undefined.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(names, (Table{{"id", "name", "amount", "born", "seen", "code", "note"}}));
  // SQLite keeps DECIMAL as a REAL; a CHAR of blanks comes back empty and a
  // NULL as an empty cell.
  EXPECT_EQ(Rows(*result), (Table{{"1", "Gr\xC3\xBC\xC3\x9F" "e", IsSqlite() ? "12.5" : "12.50", "30.09.2015",
                                   "30.09.2015 08:07:06", "", ""}}));

  // A count before the statement, as a search makes it, uses the same
  // bound values.
  fixture.request.ClearErrors();
  ZoText id("1");
  ASSERT_EQ(source->BindParameter(id, data_source::kColumnLong, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
  ASSERT_EQ(source->ExecuteCount(ZoText(("SELECT COUNT(*) FROM " + table + " WHERE id = ?").c_str())), 0)
      << Errors();
  // After ExecuteCount the number of rows affected is the count that the statement returned.
  EXPECT_EQ(source->GetRowsAffected(), 1);
  result = ResultArray();
  // Nothing is bound again here: the count leaves its value in place for the statement that
  // follows it.
  ASSERT_EQ(Query(*source, "SELECT name FROM " + table + " WHERE id = ?", *result), 0) << Errors();
  EXPECT_EQ(Rows(*result), (Table{{"Gr\xC3\xBC\xC3\x9F" "e"}}));

  // Without stripChars the blanks stay.
  fixture.application.SetSystem("stripChars", "false");
  result = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT code FROM " + table, *result), 0) << Errors();
  // The column is CHAR(5), so all five blanks have to come back.
  EXPECT_EQ(Cell(*result, 1, 1), "     ");
  EXPECT_TRUE(fixture.request.ErrorCodes().empty()) << Errors();
}

// Dates cross as their fields: old (before the Gregorian reform), leap and
// far dates come back as they went in, written by the database (literals)
// or bound by the server, and a value read and bound again finds its row.
TEST_P(JDBCDataSourceTest, OldLeapAndFarDatesRoundTrip) {
  fixture.application.SetSystem("dateFormat", "%Y-%m-%d");
  fixture.application.SetSystem("timestampFormat", "%Y-%m-%d %H:%M:%S");
  auto source = Open();
  Run(*source, "CREATE TABLE " + table + " (n INTEGER, d DATE, t TIMESTAMP)");
  // The dates 1582-10-04 and 1582-10-15 lie on either side of the days the calendar reform
  // skipped. A conversion that counts elapsed days in one calendar and reads them in another would
  // shift dates before that gap.
  const char* const dates[] = {"0001-01-01", "1200-02-29", "1500-01-01", "1582-10-04", "1582-10-15",
                               "1600-02-29", "1900-02-28", "2000-02-29", "2024-02-29", "9999-12-31"};
  // SQLite has no typed literals: its dates are texts.
  const std::string date = IsSqlite() ? "'" : "DATE '", timestamp = IsSqlite() ? "'" : "TIMESTAMP '";
  // Each date is stored twice, as row n from a literal and as row -n from bound values. The
  // absolute number less one finds the date again: rows 4 and -4 both belong to dates[3],
  // 1582-10-04.
  int n = 0;
  for (const char* value : dates) {
    const std::string literal = std::string(value) + " 12:34:56";
    source->Reset();
    Run(*source, "INSERT INTO " + table + " VALUES (" + std::to_string(++n) + ", " + date + value + "', " +
                     timestamp + literal + "')");
    ZoText d(value), t(literal.c_str());
    ASSERT_EQ(source->BindParameter(d, data_source::kColumnDate, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
    ASSERT_EQ(source->BindParameter(t, data_source::kColumnTimestamp, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
    Run(*source, "INSERT INTO " + table + " VALUES (" + std::to_string(-n) + ", " + d.GetTextEx() + ", " +
                     t.GetTextEx() + ")");
  }
  auto result = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT n, d, t FROM " + table + " ORDER BY n", *result), 0) << Errors();
  // Ten dates with two rows each give twenty rows.
  ASSERT_EQ(result->GetRows(), 2 * std::size(dates));
  for (size_t row = 1; row <= result->GetRows(); ++row) {
    const int number = std::stoi(Cell(*result, row, 1));
    const std::string value = dates[std::abs(number) - 1];
    EXPECT_EQ(Cell(*result, row, 2), value) << number;
    EXPECT_EQ(Cell(*result, row, 3), value + " 12:34:56") << number;
  }
  // The round trip above has already been checked for SQLite.
  if (IsSqlite()) return;  // its dates are texts: the comparison below would compare texts
  // What a page shows goes back in as the same date.
  for (const char* value : dates) {
    source->Reset();
    ZoText d(value);
    ASSERT_EQ(source->BindParameter(d, data_source::kColumnDate, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
    // The bound value and the literal must both match the column, so the count is right only if
    // the two forms mean the same day to the database.
    ASSERT_EQ(source->ExecuteCount(ZoText(("SELECT COUNT(*) FROM " + table + " WHERE d = " + d.GetTextEx() +
                                           " AND d = DATE '" + value + "'").c_str())),
              0)
        << Errors();
    // Two rows are the one written by the literal and the one written by the bound value; a
    // shifted bound date would lose one or both.
    EXPECT_EQ(source->GetRowsAffected(), 2) << value;
  }
  EXPECT_TRUE(fixture.request.ErrorCodes().empty()) << Errors();
}

TEST_P(JDBCDataSourceTest, RowRangesHoldForOneStatement) {
  auto source = Open();
  Run(*source, "CREATE TABLE " + table + " (n INTEGER)");
  for (int n = 1; n <= 25; ++n) Run(*source, "INSERT INTO " + table + " VALUES (" + std::to_string(n) + ")");
  // A null start leaves the range as the connection holds it. After the query both ends must be
  // back at 0, which shows that the range was used up by that statement.
  auto fetch = [&](const char* start, const char* maximum) {
    if (start != nullptr) source->SetRowRange(ZoText(start), ZoText(maximum));
    auto result = ResultArray();
    EXPECT_EQ(Query(*source, "SELECT n FROM " + table + " ORDER BY n", *result), 0) << Errors();
    EXPECT_EQ(source->GetStartRow(), 0);
    EXPECT_EQ(source->GetLastRow(), 0);
    std::string cells;
    for (size_t r = 1; r <= result->GetRows(); ++r) cells += Cell(*result, r, 1) + " ";
    return cells;
  };
  // The arguments are a first row and a maximum number of rows, not a first and a last row: 11 and
  // 10 give the last row 11 + 10 - 1 = 20.
  source->SetRowRange(ZoText("11"), ZoText("10"));
  EXPECT_EQ(source->GetStartRow(), 11);
  EXPECT_EQ(source->GetLastRow(), 20);
  EXPECT_EQ(fetch(nullptr, nullptr), "11 12 13 14 15 16 17 18 19 20 ");
  std::string every;
  for (int n = 1; n <= 25; ++n) every += std::to_string(n) + " ";
  // No range was set again, so the second run of the same query returns all 25 rows.
  EXPECT_EQ(fetch(nullptr, nullptr), every);
  // A start that is no number counts as the first row.
  EXPECT_EQ(fetch("x", "3"), "1 2 3 ");
  // A maximum of 0 sets no limit, so rows 24 and 25 both come.
  EXPECT_EQ(fetch("24", "0"), "24 25 ");
  // A start beyond the last row gives an empty result, not an error.
  EXPECT_EQ(fetch("30", "5"), "");
}

TEST_P(JDBCDataSourceTest, FailingStatementsBecomeErrorRecords) {
  auto source = Open();
  EXPECT_EQ(source->Execute(ZoText("SELEKT 1")), data_source::kErrGeneral);
  const std::vector<int> codes = fixture.request.ErrorCodes();
  // One failure leaves two records: first the driver's own, with its text and SQLSTATE, then the
  // general error that Execute also returns.
  ASSERT_EQ(codes.size(), 2u) << Errors();
  EXPECT_EQ(codes.back(), data_source::kErrGeneral);
  const TError* record = fixture.request.GetError(0);
  EXPECT_EQ(record->errorClass, kErrorClassDBMS);
  EXPECT_EQ(record->number2, 0);
  EXPECT_GT(record->message1.GetUsableDataSize(), 0u);
  if (IsPostgres()) {
    // PostgreSQL uses this state for a syntax error.
    EXPECT_STREQ(record->message2.GetTextEx(), "42601");
  }
  // The connection goes on working.
  fixture.request.ClearErrors();
  auto result = ResultArray();
  EXPECT_EQ(Query(*source, "SELECT 2 AS two", *result), 0) << Errors();
  EXPECT_EQ(Cell(*result, 1, 1), "2");
  // Fetching needs an empty result array.
  EXPECT_EQ(source->FetchAll(), data_source::kErrFailed);
  // The array still holds the row of the query above, so it is refused as a target that is not
  // empty.
  source->SetResultTarget(result.get());
  EXPECT_EQ(source->FetchAll(), data_source::kErrFailed);
  // The connection was given a plain pointer, and result is destroyed before source at the end of
  // the test. The pointer is taken back first so that it cannot dangle.
  source->SetResultTarget(nullptr);
}

// A stop asked before the statement reached the driver (the cancel finds
// nothing running there) still ends it, instead of letting it run for
// minutes.
TEST_P(JDBCDataSourceTest, AStopAskedBeforeTheStatementRunsEndsIt) {
  // SQLite's recursion has no end condition and the other two statements are very long, so a quick
  // end can only come from the stop.
  const char* longStatement =
      IsPostgres() ? "SELECT pg_sleep(600)"
      : IsSqlite() ? "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT COUNT(*) FROM n"
                   : "SELECT SUM(X) FROM SYSTEM_RANGE(1, 1500000000)";
  auto source = Open();
  // The stop is asked for on this thread before Execute is called, so at that moment there is no
  // running statement to cancel.
  fixture.request.StopQuery();
  // Two threads use ended at the same time, so it is atomic. The plain rescued is read only after
  // the join, which orders the accesses.
  std::atomic<bool> ended{false};
  bool rescued = false;
  std::thread rescuer([&] {
    // A lost stop would leave the statement running for minutes.
    if (!WaitUntil([&] { return ended.load(); }, 60000)) {
      rescued = true;
      source->CancelStatement();
    }
  });
  const int rc = source->Execute(ZoText(longStatement));
  // This lets the rescuer's wait end early; without it, the join would take the full time limit
  // even after a good stop.
  ended = true;
  rescuer.join();
  EXPECT_FALSE(rescued);
  EXPECT_NE(rc, 0);
  // A connection whose statement was stopped must not be handed on for further use.
  EXPECT_FALSE(source->IsReusable());
}

TEST_P(JDBCDataSourceTest, TransactionsCommitOrRollBack) {
  auto source = Open();
  Run(*source, "CREATE TABLE " + table + " (amount INTEGER)");
  const std::string count = "SELECT COUNT(*) FROM " + table;
  source->BeginTransaction(true, 2);
  source->ApplyIsolation();
  EXPECT_TRUE(source->IsInTransaction());
  Run(*source, "INSERT INTO " + table + " VALUES (5)");
  // Commit(false) must neither end the transaction nor save the row, or the rollback below would
  // come too late and the count would be 1.
  source->Commit(false);  // inside the transaction: nothing yet
  // The argument decides the outcome: false rolls back and true commits.
  EXPECT_TRUE(source->EndTransaction(false));
  ASSERT_EQ(source->ExecuteCount(ZoText(count.c_str())), 0) << Errors();
  EXPECT_EQ(source->GetRowsAffected(), 0);
  source->BeginTransaction(true, 1);
  Run(*source, "INSERT INTO " + table + " VALUES (7)");
  EXPECT_TRUE(source->EndTransaction(true));
  ASSERT_EQ(source->ExecuteCount(ZoText(count.c_str())), 0) << Errors();
  // Only the 7 is stored, as the 5 was rolled back.
  EXPECT_EQ(source->GetRowsAffected(), 1);
  // Back in auto-commit: a second connection sees the row at once.
  Run(*source, "INSERT INTO " + table + " VALUES (9)");
  auto other = Open();
  ASSERT_EQ(other->ExecuteCount(ZoText(count.c_str())), 0) << Errors();
  // The second connection counts the committed 7 and the 9. If the first connection had stayed in
  // a transaction, the 9 would be invisible here and the count 1.
  EXPECT_EQ(other->GetRowsAffected(), 2);
  EXPECT_TRUE(fixture.request.ErrorCodes().empty()) << Errors();
}

// The Database of an action: a schema where the driver has no catalogs to
// switch (PostgreSQL, H2), back to the connection's own with none; a name
// the database does not know fails and leaves the connection where it was.
TEST_P(JDBCDataSourceTest, SwitchesToAnotherSchemaAndBack) {
  auto source = Open();
  if (IsSqlite()) {
    // SQLite has no other schema to switch to in this test, so the request is refused with an
    // error code.
    EXPECT_EQ(source->UseDatabase(ZoText("other")), data_source::kErrCannotOpenDatabase);
    return;
  }
  const std::string schema = UniqueName("sw");
  // The quotes keep the name as written. H2 would turn an unquoted one into upper case, and the
  // name passed to UseDatabase would no longer match.
  Run(*source, "CREATE SCHEMA \"" + schema + "\"");
  Run(*source, "CREATE TABLE \"" + schema + "\".\"t\" (n INTEGER)");
  Run(*source, "INSERT INTO \"" + schema + "\".\"t\" VALUES (7)");
  Run(*source, "CREATE TABLE " + table + " (n INTEGER)");
  Run(*source, "INSERT INTO " + table + " VALUES (1)");
  // A query without rows gives (none), so an empty result is told apart from a wrong value.
  auto first = [&](const std::string& sql) {
    auto result = ResultArray();
    EXPECT_EQ(Query(*source, sql, *result), 0) << sql << Errors();
    return result->GetRows() > 0 ? Cell(*result, 1, 1) : std::string("(none)");
  };
  ASSERT_EQ(source->UseDatabase(ZoText(schema.c_str())), 0) << Errors();
  // The statement names no schema and t was created only in the new one, so a 7 proves that the
  // switch took effect.
  EXPECT_EQ(first("SELECT n FROM \"t\""), "7");
  EXPECT_EQ(source->UseDatabase(ZoText("")), 0) << Errors();
  EXPECT_EQ(first("SELECT n FROM " + table), "1");
  EXPECT_TRUE(fixture.request.ErrorCodes().empty()) << Errors();
  EXPECT_EQ(source->UseDatabase(ZoText("no_such_schema")), data_source::kErrCannotOpenDatabase);
  EXPECT_FALSE(fixture.request.ErrorCodes().empty());
  fixture.request.ClearErrors();
  // The unqualified table still resolves, so the failed switch did not move the connection.
  EXPECT_EQ(first("SELECT n FROM " + table), "1");
}

TEST_P(JDBCDataSourceTest, OutputParametersComeBack) {
  if (!IsPostgres()) GTEST_SKIP() << "functions with output parameters are PostgreSQL's here";
  auto source = Open();
  ZoText out, in("quorvel");
  // The output is bound first because its placeholder stands first in the call. The 1 marks it as
  // an output and 40 is the size given for its value; the input below passes 0 for both.
  ASSERT_EQ(source->BindParameter(out, data_source::kColumnVarChar, false, nullptr, nullptr, 1, 40, 0, nullptr), 1);
  ASSERT_EQ(source->BindParameter(in, data_source::kColumnVarChar, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
  // With both placeholders in place the text is {? = call upper(?)}, the JDBC escape for a
  // function with a return value.
  Run(*source, "{" + std::string(out.GetTextEx()) + " = call upper(" + in.GetTextEx() + ")}");
  ZoText value;
  // The index counts all bound parameters from 0, inputs included, so the output is number 0 and
  // asking for number 1 fails.
  ASSERT_TRUE(source->GetOutputParameter(0, value));
  EXPECT_STREQ(value.GetTextEx(), "QUORVEL");
  EXPECT_FALSE(source->GetOutputParameter(1, value));  // an input
}

// The DBMS name before a connection is the data source's own name.
TEST(JDBCDataSourceNamesTest, KindTestsLiteralsAndTypes) {
  ASSERT_TRUE(StartBridge().ready) << StartBridge().message;
  RequestFixture fixture;
  // The alive test ignores case; the Oracle test does not.
  JDBCDataSource oracle(&fixture.request, "ORACLE", "");
  EXPECT_STREQ(oracle.AliveStatement().GetTextEx(), "SELECT 1 AS A FROM DUAL");
  EXPECT_FALSE(oracle.IsOracle());
  // This name contains Oracle in exactly that spelling, so IsOracle accepts it. The alive
  // statement stays the plain one, so that test does not search inside the name.
  JDBCDataSource named(&fixture.request, "MyOracleSales", "");
  EXPECT_STREQ(named.AliveStatement().GetTextEx(), "SELECT 1 AS A");
  EXPECT_TRUE(named.IsOracle());
  ZoText sql;
  // Each call appends to the text already there, so the three results stand side by side. Only the
  // two large-object types get a constructor call on Oracle.
  named.AppendNullLiteral(sql, data_source::kColumnClob);
  named.AppendNullLiteral(sql, data_source::kColumnBlob);
  named.AppendNullLiteral(sql, data_source::kColumnVarChar);
  EXPECT_STREQ(sql.GetTextEx(), "empty_clob()empty_blob()NULL");
  JDBCDataSource plain(&fixture.request, "sales", "");
  // The text is cleared because the next literal would otherwise be added to the three above.
  sql.Clear();
  plain.AppendNullLiteral(sql, data_source::kColumnClob);
  EXPECT_STREQ(sql.GetTextEx(), "NULL");
  EXPECT_FALSE(plain.IsOracle());

  // The tests differ in how strictly they match. IsOracle refuses lower case while others accept
  // it, and IsPervasive takes btrieve only as the complete name, so BTRIEVE 7 fails while
  // Pervasive.SQL 2000 passes.
  const struct {
    const char* name;
    bool (*test)(const ZoText&);
    bool expected;
  } names[] = {
      {"butler sql 4", data_source::dbms::IsButlerSQL, true},
      {"Access", data_source::dbms::IsAccess, true},
      {"mysql", data_source::dbms::IsMySQL, true},
      {"oracle", data_source::dbms::IsOracle, false},
      {"btrieve", data_source::dbms::IsPervasive, true},
      {"BTRIEVE 7", data_source::dbms::IsPervasive, false},
      {"Pervasive.SQL 2000", data_source::dbms::IsPervasive, true},
      {"Microsoft SQL Server", data_source::dbms::IsMicrosoftSQLServer, true},
      {"SQL Server", data_source::dbms::IsSQLServer, true},
      {"informix dynamic server", data_source::dbms::IsInformix, true},
      {"FileMaker Pro 19", data_source::dbms::IsFileMakerPro, true},
      {"FileMaker Server", data_source::dbms::IsFileMakerPro, false},
  };
  for (const auto& n : names) EXPECT_EQ(n.test(ZoText(n.name)), n.expected) << n.name;

  ZoText date("30.09.2015"), time("7.05.03"), stamp("30.09.2015 07:05:03");
  // The pattern describes the incoming text; the result has one fixed form whatever the pattern.
  // Missing leading zeros are filled in, so 7.05.03 becomes 07:05:03.
  plain.FormatDateLiteral(date, ZoText("%d.%m.%Y"));
  plain.FormatTimeLiteral(time, ZoText("%H.%M.%S"));
  plain.FormatTimestampLiteral(stamp, ZoText("%d.%m.%Y %H:%M:%S"));
  EXPECT_STREQ(date.GetTextEx(), "2015-09-30");
  EXPECT_STREQ(time.GetTextEx(), "07:05:03");
  EXPECT_STREQ(stamp.GetTextEx(), "2015-09-30 07:05:03");
  ZoText number("1234.5");
  // The second argument is the decimal separator to write, so the point of 1234.5 becomes a comma.
  plain.FormatNumberLiteral(number, ZoText(","));
  EXPECT_STREQ(number.GetTextEx(), "1234,5");

  // The numbers are those of java.sql.Types. Several codes share a broader type: kColumnShort goes
  // as an INTEGER and kColumnFloat as a DOUBLE. A code without a counterpart, such as
  // kColumnRowId, becomes OTHER.
  const std::pair<data_source::TypeCode, int> types[] = {
      {data_source::kColumnBinary, -2}, {data_source::kColumnBool, -7}, {data_source::kColumnWideChar, 1},
      {data_source::kColumnShort, 4},   {data_source::kColumnFloat, 8}, {data_source::kColumnWideVarChar, 12},
      {data_source::kColumnLongChar, -1}, {data_source::kColumnTimestamp, 93}, {data_source::kColumnClob, 2005},
      {data_source::kColumnRowId, 1111},
  };
  for (const auto& [code, number2] : types) EXPECT_EQ(JDBCDataSource::JavaSqlType(code), number2) << code;
}

// A pending Java exception decides the call: an SQLWarning is logged and
// passes, an SQLException chain adds a record per link, anything else
// fails without a record.
TEST(JDBCBridgeExceptionTest, ExceptionsBecomeRecordsOrWarnings) {
  ASSERT_TRUE(StartBridge().ready) << StartBridge().message;
  EventLogFile events;
  RequestFixture fixture;
  JNIEnv* env = data_source::jdbc::AttachThread();
  ASSERT_NE(env, nullptr);
  // No Java method is returning here to free the local references, so the frame collects them
  // until PopLocalFrame releases them together.
  ASSERT_EQ(env->PushLocalFrame(16), JNI_OK);
  // The constructor takes the reason, the SQLSTATE and the vendor code. FindClass and GetMethodID
  // leave an exception pending if they fail.
  auto make = [&](const char* className, const char* message, const char* state, int code) {
    jclass type = env->FindClass(className);
    jmethodID init = env->GetMethodID(type, "<init>", "(Ljava/lang/String;Ljava/lang/String;I)V");
    return env->NewObject(type, init, TextToJavaString(env, ZoText(message)), TextToJavaString(env, ZoText(state)),
                          static_cast<jint>(code));
  };
  // With no exception pending, the check reports success.
  EXPECT_TRUE(data_source::jdbc::CheckJavaException(env, &fixture.request));

  jobject first = make("java/sql/SQLException", "deadlock detected", "40P01", 1205);
  jobject second = make("java/sql/SQLException", "statement aborted", "25P02", 0);
  jclass sqlException = env->FindClass("java/sql/SQLException");
  env->CallVoidMethod(first, env->GetMethodID(sqlException, "setNextException", "(Ljava/sql/SQLException;)V"),
                      second);
  // Throw only marks the exception as pending on this thread; the C++ code goes on. The check has
  // to clear it, since most JNI calls are not allowed while one is pending.
  env->Throw(static_cast<jthrowable>(first));
  EXPECT_FALSE(data_source::jdbc::CheckJavaException(env, &fixture.request));
  EXPECT_FALSE(env->ExceptionCheck());
  ASSERT_EQ(fixture.request.GetErrorCount(), 2u);
  const TError* a = fixture.request.GetError(0);
  const TError* b = fixture.request.GetError(1);
  EXPECT_EQ(a->errorClass, kErrorClassDBMS);
  // The vendor code lands in number1, the message in message1 and the SQLSTATE in message2. The
  // records keep the order of the chain.
  EXPECT_EQ(a->number1, 1205);
  EXPECT_EQ(a->number2, 0);
  EXPECT_STREQ(a->message1.GetTextEx(), "deadlock detected");
  EXPECT_STREQ(a->message2.GetTextEx(), "40P01");
  EXPECT_EQ(b->number1, 0);
  EXPECT_STREQ(b->message1.GetTextEx(), "statement aborted");
  EXPECT_STREQ(b->message2.GetTextEx(), "25P02");

  fixture.request.ClearErrors();
  // SQLWarning is a subclass of SQLException, so a check that looked only for the base class would
  // turn this warning into an error.
  env->Throw(static_cast<jthrowable>(make("java/sql/SQLWarning", "value rounded", "01000", 0)));
  EXPECT_TRUE(data_source::jdbc::CheckJavaException(env, &fixture.request));
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(fixture.request.GetErrorCount(), 0u);

  jclass state = env->FindClass("java/lang/IllegalStateException");
  env->ThrowNew(state, "not an SQL failure");
  EXPECT_FALSE(data_source::jdbc::CheckJavaException(env, &fixture.request));
  EXPECT_EQ(fixture.request.GetErrorCount(), 0u);
  env->PopLocalFrame(nullptr);

  std::string log;
  for (const auto& line : events.Lines()) log += line + "\n";
  // The two exceptions that added no record must still leave a trace in the event log.
  EXPECT_NE(log.find("JDBC warning: value rounded"), std::string::npos) << log;
  EXPECT_NE(log.find("JDBC bridge: java.lang.IllegalStateException: not an SQL failure"), std::string::npos) << log;
}

// The call-backs take only the handle of the connection whose Java call is
// running on the calling thread: a forged or stale number fails.
TEST(JDBCBridgeHandleTest, CallBacksRefuseForeignHandles) {
  ASSERT_TRUE(StartBridge().ready) << StartBridge().message;
  RequestFixture fixture;
  auto result = ResultArray();
  JDBCDataSource connection(&fixture.request, "h2", "");
  connection.SetResultTarget(result.get());
  JNIEnv* env = data_source::jdbc::AttachThread();
  ASSERT_NE(env, nullptr);
  ASSERT_EQ(env->PushLocalFrame(16), JNI_OK);
  const data_source::jdbc::JavaInterface& java = data_source::jdbc::Java();
  // The Java object is made by hand with the connection's real handle, so the call-back can be
  // invoked directly and without a running statement.
  jobject peer = env->NewObject(java.dataSourceClass, java.constructor, static_cast<jlong>(connection.GetHandle()));
  ASSERT_NE(peer, nullptr);
  jmethodID setColumnName = env->GetMethodID(java.dataSourceClass, "setColumnName", "(JILjava/lang/String;)V");
  ASSERT_NE(setColumnName, nullptr);
  jstring name = TextToJavaString(env, ZoText("forged"));
  // The lambda reports whether the native side threw. The exception is cleared before returning
  // because the next JNI call must not start with one pending.
  auto call = [&](int64_t handle) {
    env->CallVoidMethod(peer, setColumnName, static_cast<jlong>(handle), 1, name);
    const bool refused = env->ExceptionCheck();
    env->ExceptionClear();
    return refused;
  };
  // No Java call of the connection runs: even its own handle is refused.
  EXPECT_TRUE(call(connection.GetHandle()));
  {
    // For the length of this block the thread counts as being inside a Java call of the
    // connection. Even then only the exact handle passes, and leaving the block ends the
    // permission.
    data_source::jdbc::JavaCallScope scope(connection.GetHandle(), &connection);
    EXPECT_TRUE(call(connection.GetHandle() + 1000));
    EXPECT_TRUE(call(0));
    EXPECT_FALSE(call(connection.GetHandle()));
  }
  EXPECT_TRUE(call(connection.GetHandle()));
  env->PopLocalFrame(nullptr);
  // Of the five calls only the accepted one reached the array: it wrote the name of column 1 into
  // row 0 and made the array one column wide.
  EXPECT_EQ(Cell(*result, 0, 1), "forged");
  EXPECT_EQ(result->GetColumns(), 1u);
  connection.SetResultTarget(nullptr);
}

// The bridge detaches a thread only when it attached it.
TEST(JDBCBridgeThreadTest, DetachesOnlyTheThreadsItAttached) {
  ASSERT_TRUE(StartBridge().ready) << StartBridge().message;
  JavaVM* vm = GetJavaVM();
  auto attached = [vm] {
    JNIEnv* env = nullptr;
    // GetEnv only asks and does not attach the thread, so the check cannot change what it
    // measures.
    return vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK;
  };
  auto useConnection = [&] {
    RequestFixture fixture;
    JDBCDataSource connection(&fixture.request, "h2", "");
    connection.AttachRequest(true, &fixture.request);
    EXPECT_EQ(connection.Connect(), 0);
    EXPECT_TRUE(connection.IsAlive());
    EXPECT_TRUE(attached());
    // Giving up the request is the moment at which the bridge lets go of a thread it attached.
    connection.AttachRequest(false, nullptr);
    // The state is read before Disconnect, so nothing that call does to the thread can affect the
    // answer.
    const bool after = attached();
    EXPECT_EQ(connection.Disconnect(true), 0);
    return after;
  };
  // A worker thread that the bridge attached is let go with the request.
  std::thread worker([&] {
    // A new thread starts unattached, which is the precondition for seeing the bridge attach it.
    EXPECT_FALSE(attached());
    EXPECT_FALSE(useConnection());
  });
  worker.join();
  // One that another module attached stays attached.
  std::thread other([&] {
    JNIEnv* env = nullptr;
    // The test itself plays the other module here. The bridge then finds the thread attached and
    // must leave it so.
    ASSERT_EQ(vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr), JNI_OK);
    EXPECT_TRUE(useConnection());
    EXPECT_TRUE(attached());
    // JNI requires an attached native thread to detach before it ends, and here that is up to the
    // test.
    vm->DetachCurrentThread();
  });
  other.join();
}

// The same statements through every kind of connection give the same rows.
class SameRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartBridge().ready) << StartBridge().message; }

  static Table Fetch(data_source::DataSource& source, const std::string& sql) {
    // Each fetch gets a fresh array, since fetching refuses one that already holds rows.
    auto result = ResultArray();
    EXPECT_EQ(Query(source, sql, *result), 0);
    return Rows(*result);
  }

  static void Login(data_source::DataSource& source, const DatabasePeer& peer) {
    source.SetUserName(ZoText(peer.user.c_str()));
    source.SetPassword(ZoText(peer.password.c_str()));
    ASSERT_EQ(source.Connect(), 0);
  }

  RequestFixture fixture;
};

TEST_F(SameRowsTest, ThroughODBCJDBCAndTheOracleStandIn) {
  const std::string table = UniqueName("same");
  const std::string create = "CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20), qty INTEGER)";
  const std::string fill = "INSERT INTO " + table + " VALUES (1, 'alpha', 10), (2, 'beta', NULL), (3, 'gamma', 30)";
  // Row 1 comes only through the second condition. The descending order fixes the sequence, so the
  // tables can be compared directly.
  const std::string select = "SELECT id, name, qty FROM " + table + " WHERE id >= 2 OR qty = 10 ORDER BY id DESC";
  // The NULL quantity of beta must arrive as an empty cell through each of the drivers.
  const Table expected{{"3", "gamma", "30"}, {"2", "beta", ""}, {"1", "alpha", "10"}};

  // SQLite: one file through ODBC, JDBC and the Oracle stand-in.
  const DatabasePeer& lite = DatabasePeerFor(DatabaseKind::kSqlite);
  RunSql(lite, create + "; " + fill);
  data_source::odbc::ODBCDataSource odbcLite(&fixture.request, lite.dsn.c_str(), "");
  Login(odbcLite, lite);
  EXPECT_EQ(Fetch(odbcLite, select), expected);
  JDBCDataSource jdbcLite(&fixture.request, "lite", "");
  Login(jdbcLite, lite);
  EXPECT_EQ(Fetch(jdbcLite, select), expected);
  ASSERT_TRUE(data_source::oci::OCIDataSource::InitEnvironment(QUORVEL_TEST_OCI_STANDIN));
  data_source::oci::OCIDataSource oracle(&fixture.request, lite.database.c_str(), "");
  oracle.SetUserName(ZoText("scott"));
  oracle.SetPassword(ZoText("tiger"));
  ASSERT_EQ(oracle.Connect(), 0);
  EXPECT_EQ(Fetch(oracle, select), expected);

  // PostgreSQL through ODBC and JDBC.
  const DatabasePeer& pg = DatabasePeerFor(DatabaseKind::kPostgres);
  // PostgreSQL gets its own copy of the table, under the same name and with the same rows, so
  // select and expected serve again.
  RunSql(pg, create + "; " + fill);
  data_source::odbc::ODBCDataSource odbcPg(&fixture.request, pg.dsn.c_str(), "");
  Login(odbcPg, pg);
  EXPECT_EQ(Fetch(odbcPg, select), expected);
  JDBCDataSource jdbcPg(&fixture.request, "pg", "");
  Login(jdbcPg, pg);
  EXPECT_EQ(Fetch(jdbcPg, select), expected);
  // All five connections share this request, so one look covers the errors of each.
  EXPECT_TRUE(fixture.request.ErrorCodes().empty());
}

}  // namespace
}  // namespace quorvel::test
