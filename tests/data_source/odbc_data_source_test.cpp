// The ODBC connection against SQLite, PostgreSQL and MariaDB: connecting,
// statements with bound parameters of every type, results converted to the
// request's formats, long texts, transactions, row ranges and errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data_source/data_source_errors.h"
#include "data_source/odbc/odbc_data_source.h"
#include "data_source_fixture.h"

namespace quorvel::test {
namespace {

using data_source::odbc::ODBCDataSource;

// Each test body runs once per database kind. GoogleTest builds a new fixture object for each run
// and calls SetUp first, so peer and table are ready before the body starts. A body normally
// prepares its table through RunSql, which takes the peer and not the data source, and then works
// on a source from Open. Settings made on fixture.application and errors gathered in
// fixture.request are how a body steers the source and reads what it reported.
class ODBCDataSourceTest : public ::testing::TestWithParam<DatabaseKind> {
 protected:
  void SetUp() override {
    peer = &DatabasePeerFor(GetParam());
    table = UniqueName("odbc");
  }

  // The login is set before Connect, which needs it. The check is an EXPECT because GoogleTest's
  // ASSERT macros can't be used in a function that returns a value, so after a failed connect the
  // caller still gets a source, an unconnected one.
  std::unique_ptr<ODBCDataSource> Open(Request* request) {
    auto source = std::make_unique<ODBCDataSource>(request, peer->dsn.c_str(), peer->database.c_str());
    source->SetUserName(ZoText(peer->user.c_str()));
    source->SetPassword(ZoText(peer->password.c_str()));
    EXPECT_EQ(source->Connect(), 0);
    return source;
  }

  bool IsSqlite() const { return GetParam() == DatabaseKind::kSqlite; }
  bool IsPostgres() const { return GetParam() == DatabaseKind::kPostgres; }

  // Points at the entry DatabasePeerFor returned and isn't owned here; null until SetUp has run.
  const DatabasePeer* peer = nullptr;
  std::string table;
  // Data sources hold a pointer to this request. They are locals of the test bodies, so they are
  // destroyed before it.
  RequestFixture fixture;
};

TEST_P(ODBCDataSourceTest, ConnectsAndKnowsItsDatabase) {
  RunSql(*peer, "CREATE TABLE " + table + " (id INTEGER)");
  auto source = Open(&fixture.request);
  EXPECT_TRUE(source->IsConnected());
  ZoText identification;
  source->GetDBMSIdentification(identification);
  const std::string text = identification.GetTextEx();
  const char* expected = IsSqlite() ? "SQLite/" : IsPostgres() ? "PostgreSQL/" : "MariaDB/";
  // A MariaDB server may also be reported under the MySQL name, so the expected prefix follows
  // whichever of the two the text starts with.
  if (GetParam() == DatabaseKind::kMariaDb && text.rfind("MySQL/", 0) == 0) expected = "MySQL/";
  // rfind with position 0 tests for a prefix: it looks at the start of the text alone and gives 0
  // on a match, npos otherwise. The version after the slash is thus left open.
  EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
  EXPECT_EQ(source->GetAliveSQL().Pos("select 1 from "), 0u) << source->GetAliveSQL().GetTextEx();
  EXPECT_TRUE(source->IsAlive());
  EXPECT_EQ(source->Disconnect(true), 0);
  EXPECT_FALSE(source->IsConnected());
  // Asking a closed connection whether it is alive must give false, with no error code or
  // exception to handle.
  EXPECT_FALSE(source->IsAlive());
}

TEST_P(ODBCDataSourceTest, RefusesUnknownNamesAndBadLogins) {
  ODBCDataSource unknown(&fixture.request, "no_such_dsn", "");
  // A missing DSN has its own code, distinct from the kErrCannotConnect that a refused login gives
  // below.
  EXPECT_EQ(unknown.Connect(), data_source::kErrDataSourceNotFound);
  // A plain return and not a skip, because the DSN check above has already run for SQLite and
  // should count as passed.
  if (IsSqlite()) return;  // SQLite has no login
  ODBCDataSource wrong(&fixture.request, peer->dsn.c_str(), "");
  wrong.SetUserName(ZoText(peer->user.c_str()));
  wrong.SetPassword(ZoText("not-the-password"));
  EXPECT_EQ(wrong.Connect(), data_source::kErrCannotConnect);
  // An ASSERT, since the next lines read the error at index 0 and need it to exist.
  ASSERT_GE(fixture.request.GetErrorCount(), 1u);
  EXPECT_EQ(fixture.request.GetError(0)->errorClass, kErrorClassDBMS);
  EXPECT_NE(fixture.request.GetError(0)->message2.GetUsableDataSize(), 0u);  // the SQLSTATE
}

// A password holding ";" reaches the driver whole, and cannot add a key.
TEST_P(ODBCDataSourceTest, PasswordsWithSemicolonsConnect) {
  if (IsSqlite()) GTEST_SKIP() << "SQLite has no login";
  const std::string user = UniqueName("semi");
  // ODBC connection strings are key=value pairs parted by semicolons. Pasted in unquoted, this
  // password would fall apart into "p", "w=1" and "UID=root", the last naming another user.
  const std::string password = "p;w=1;UID=root";
  if (IsPostgres()) {
    RunSql(*peer, "CREATE USER " + user + " PASSWORD '" + password + "'");
  } else {
    RunSql(*peer, "CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY '" + password + "'; GRANT ALL ON " +
                      peer->database + ".* TO '" + user + "'@'127.0.0.1'");
  }
  ODBCDataSource source(&fixture.request, peer->dsn.c_str(), "");
  source.SetUserName(ZoText(user.c_str()));
  source.SetPassword(ZoText(password.c_str()));
  ASSERT_EQ(source.Connect(), 0);
  auto rows = ResultArray();
  // PostgreSQL takes current_user without parentheses and rejects the call form.
  ASSERT_EQ(Query(source, IsPostgres() ? "SELECT current_user" : "SELECT current_user()", *rows), 0);
  // MariaDB answers with name@host and PostgreSQL with the bare name, so the start is compared. A
  // match also shows that the UID inside the password did not take effect.
  EXPECT_EQ(Cell(*rows, 1, 1).rfind(user, 0), 0u);
}

TEST_P(ODBCDataSourceTest, BindsParametersOfEveryType) {
  const std::string binary = IsPostgres() ? "BYTEA" : IsSqlite() ? "BLOB" : "VARBINARY(16)";
  // PostgreSQL has no DATETIME type.
  const std::string timestamp = GetParam() == DatabaseKind::kMariaDb ? "DATETIME" : "TIMESTAMP";
  RunSql(*peer, "CREATE TABLE " + table +
                    " (c CHAR(4), v VARCHAR(40), l VARCHAR(4000), n INTEGER, s SMALLINT, d DECIMAL(9,2), "
                    "f DOUBLE PRECISION, dt DATE, tm TIME, ts " + timestamp + ", b " + binary + ")");
  auto source = Open(&fixture.request);
  // The order must be that of the table's columns, because the INSERT below names none: eleven
  // entries for c to b.
  const struct {
    data_source::TypeCode type;
    const char* value;
  } parameters[] = {
      {data_source::kColumnText, "abcd"},
      {data_source::kColumnVarChar, "Grüße"},
      {data_source::kColumnLongChar, "long text"},
      {data_source::kColumnLong, "-123456"},
      {data_source::kColumnShort, "12"},
      {data_source::kColumnDecimal, "1234.56"},
      {data_source::kColumnDouble, "2.5"},
      {data_source::kColumnDate, "2024-02-29"},
      {data_source::kColumnTime, "13:14:15"},
      {data_source::kColumnTimestamp, "2024-02-29 13:14:15"},
      {data_source::kColumnVarBinary, "bytes"},
  };
  std::string sql = "INSERT INTO " + table + " VALUES (";
  for (const auto& p : parameters) {
    ZoText value(p.value);
    // BindParameter returns the number of parameters bound and overwrites value with the marker.
    // The text itself has to be kept by the data source, since value is gone at the end of the
    // pass, well before Execute.
    ASSERT_EQ(source->BindParameter(value, p.type, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
    EXPECT_STREQ(value.GetTextEx(), "?");
    // Comparing addresses finds the first entry without a counter; it works because p is a
    // reference into the array. The finished statement reads VALUES (?,?,...,?) with eleven
    // markers.
    sql += std::string(&p == &parameters[0] ? "" : ",") + value.GetTextEx();
  }
  sql += ")";
  ASSERT_EQ(source->Execute(ZoText(sql.c_str())), 0) << sql;
  EXPECT_EQ(source->GetRowsAffected(), 1);

  // Set before the SELECT so that dates and times come back in the same form in which they were
  // bound and can be compared as text.
  fixture.application.SetSystem("dateFormat", "%Y-%m-%d");
  fixture.application.SetSystem("timeFormat", "%H:%M:%S");
  fixture.application.SetSystem("timestampFormat", "%Y-%m-%d %H:%M:%S");
  auto rows = ResultArray();
  // Column b is written but not read back, which leaves ten columns and ten expected values.
  ASSERT_EQ(Query(*source, "SELECT c, v, l, n, s, d, f, dt, tm, ts FROM " + table, *rows), 0);
  ASSERT_EQ(rows->GetRows(), 1u);
  const char* expected[] = {"abcd", "Grüße", "long text", "-123456", "12", "1234.56", "2.5",
                            "2024-02-29", "13:14:15", "2024-02-29 13:14:15"};
  for (size_t column = 0; column < 10; ++column) {
    if (IsSqlite() && column >= 7) continue;  // SQLite keeps dates as the text given
    // The array counts from 0 and cells from 1, so expected[3], "-123456", is compared with cell 4
    // of row 1.
    EXPECT_EQ(Cell(*rows, 1, column + 1), expected[column]) << column;
  }
  // Row 0 holds the column names; data starts at row 1.
  EXPECT_EQ(Cell(*rows, 0, 2), "v");
  // An empty input value binds nothing.
  ZoText empty;
  EXPECT_EQ(source->BindParameter(empty, data_source::kColumnVarChar, false, nullptr, nullptr, 0, 0, 0, nullptr), 0);
  // A type the driver table lacks fails the statement.
  ZoText real("1.5");
  source->BindParameter(real, data_source::kColumnFloat, false, nullptr, nullptr, 0, 0, 0, nullptr);
  // The failure shows up here and not at the bind. The marker is written by hand, so the statement
  // text is the same whatever the bind did.
  EXPECT_EQ(source->Execute(ZoText(("SELECT COUNT(*) FROM " + table + " WHERE f > ?").c_str())),
            data_source::kErrGeneral);
}

TEST_P(ODBCDataSourceTest, ConvertsDatesAndNumbersToTheRequestsFormats) {
  // MariaDB's TIMESTAMP starts in 1970 and couldn't hold the 1950 value below; DATETIME can.
  const std::string timestamp = GetParam() == DatabaseKind::kMariaDb ? "DATETIME" : "TIMESTAMP";
  RunSql(*peer, "CREATE TABLE " + table + " (id INTEGER, d DATE, ts " + timestamp + ", price DECIMAL(8,2))");
  // The years lie outside what common time types hold: 1850 and 2150 don't fit a signed 32-bit
  // count of seconds from 1970, and 1950 makes such a count negative. A conversion by way of such
  // a count would fail on them.
  RunSql(*peer, "INSERT INTO " + table + " VALUES (1, '1850-02-01', '1950-02-01 08:09:10', 3.14), "
                "(2, '1950-02-01', '2150-12-31 23:59:58', NULL), (3, '2001-10-09', '2001-10-09 01:02:03', 10)");
  fixture.application.SetSystem("dateFormat", "%d %b %Y");
  fixture.application.SetSystem("timestampFormat", "%m/%d/%Y %I:%M:%S %p");
  fixture.application.SetSystem("DBdecimalChar", ".");
  fixture.application.SetSystem("decimalChar", ",");
  // Takes the two decimal characters into the request, so it must follow their SetSystem calls and
  // precede the query.
  fixture.request.ReadNumberFormats();
  auto source = Open(&fixture.request);
  auto rows = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT d, ts, price FROM " + table + " ORDER BY id", *rows), 0);
  ASSERT_EQ(rows->GetRows(), 3u);
  if (!IsSqlite()) {  // SQLite keeps dates as the text given
    EXPECT_EQ(Cell(*rows, 1, 1), "01 Feb 1850");
    EXPECT_EQ(Cell(*rows, 2, 1), "01 Feb 1950");
    EXPECT_EQ(Cell(*rows, 3, 1), "09 Oct 2001");
    EXPECT_EQ(Cell(*rows, 1, 2), "02/01/1950 08:09:10 AM");
    // 23:59:58 on the twelve-hour clock: 23 less 12 is 11, with PM.
    EXPECT_EQ(Cell(*rows, 2, 2), "12/31/2150 11:59:58 PM");
  }
  if (!IsSqlite()) {  // SQLite's driver reports DECIMAL as text
    // The database's "." becomes the request's ",", so 3.14 reads 3,14.
    EXPECT_EQ(Cell(*rows, 1, 3), "3,14");
  }
  EXPECT_EQ(Cell(*rows, 2, 3), "");  // NULL
  // A NULL is delivered as an empty cell of length 0, so in the result it looks the same as an
  // empty text.
  EXPECT_EQ(rows->GetCellLength(2, 3), 0u);
}

TEST_P(ODBCDataSourceTest, LongTextsAreReadWhole) {
  // MariaDB's TEXT ends at 65,535 bytes, too few for the 100,000 used here.
  const std::string type = IsPostgres() ? "TEXT" : IsSqlite() ? "TEXT" : "LONGTEXT";
  RunSql(*peer, "CREATE TABLE " + table + " (t " + type + ")");
  std::string text;
  // The digits run 0 to 9 over and over, so a byte lost or doubled where two pieces are joined
  // shifts the pattern and shows in the comparison.
  for (int i = 0; text.size() < 100000; ++i) text += std::to_string(i % 10);
  text.resize(100000);
  auto source = Open(&fixture.request);
  ZoText value(text.c_str());
  source->BindParameter(value, data_source::kColumnLongChar, false, nullptr, nullptr, 0, 0, 0, nullptr);
  ASSERT_EQ(source->Execute(ZoText(("INSERT INTO " + table + " VALUES (" + value.GetTextEx() + ")").c_str())), 0);
  auto rows = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT t FROM " + table, *rows), 0);
  // Checked first, with ASSERT, so that a cut-off value is reported as two numbers and not as two
  // huge strings.
  ASSERT_EQ(rows->GetCellLength(1, 1), text.size());
  EXPECT_EQ(Cell(*rows, 1, 1), text);
}

// A first pass sized by the declared column size gives way to the long
// passes when the value is longer than declared (SQLite keeps any length).
TEST_P(ODBCDataSourceTest, ValuesLongerThanTheirDeclaredSizeAreReadWhole) {
  if (!IsSqlite()) GTEST_SKIP() << "the other servers refuse values longer than their columns";
  RunSql(*peer, "CREATE TABLE " + table + " (v VARCHAR(4), n INTEGER)");
  const std::string text(70000, 'x');
  RunSql(*peer, "INSERT INTO " + table + " VALUES ('" + text + "', 12345678)");
  auto source = Open(&fixture.request);
  auto rows = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT v, n FROM " + table, *rows), 0);
  EXPECT_EQ(Cell(*rows, 1, 1), text);
  // The number follows the overlong text in the same row, so this shows that the column after a
  // long read still arrives intact.
  EXPECT_EQ(Cell(*rows, 1, 2), "12345678");
}

TEST_P(ODBCDataSourceTest, TrailingBlanksOfCharacterColumnsFollowStripChars) {
  RunSql(*peer, "CREATE TABLE " + table + " (c CHAR(8), v VARCHAR(8))");
  RunSql(*peer, "INSERT INTO " + table + " VALUES ('ab', 'cd  ')");
  auto source = Open(&fixture.request);
  auto rows = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT c, v FROM " + table, *rows), 0);
  // With stripChars not set by the test, trailing blanks are removed. That hides a server
  // difference: PostgreSQL pads CHAR(8) to eight characters, while SQLite stores 'ab' as given.
  EXPECT_EQ(Cell(*rows, 1, 1), "ab");
  EXPECT_EQ(Cell(*rows, 1, 2), "cd");
  // Changed while the connection is open, and the next query already follows it. That query leaves
  // out c, whose blanks would differ from server to server.
  fixture.application.SetSystem("stripChars", "FALSE");
  rows = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT v FROM " + table, *rows), 0);
  EXPECT_EQ(Cell(*rows, 1, 1), "cd  ");
}

TEST_P(ODBCDataSourceTest, TransactionsCommitRollBackAndTakeTheirIsolation) {
  RunSql(*peer, "CREATE TABLE " + table + " (id INTEGER)");
  auto source = Open(&fixture.request);
  source->BeginTransaction(true, 2);
  // Comes before the first statement, because PostgreSQL refuses to change the isolation level
  // once a query has run in the transaction. Level 2 is the one the servers report as serializable
  // below.
  source->ApplyIsolation();
  EXPECT_TRUE(source->IsInTransaction());
  auto rows = ResultArray();
  if (IsPostgres()) {
    ASSERT_EQ(Query(*source, "SHOW transaction_isolation", *rows), 0);
    EXPECT_EQ(Cell(*rows, 1, 1), "serializable");
  } else if (!IsSqlite()) {
    ASSERT_EQ(Query(*source, "SELECT @@tx_isolation", *rows), 0);
    EXPECT_EQ(Cell(*rows, 1, 1), "SERIALIZABLE");
  }
  ASSERT_EQ(source->Execute(ZoText(("INSERT INTO " + table + " VALUES (1)").c_str())), 0);
  source->Commit(false);  // inside the transaction: nothing yet
  if (!IsSqlite()) {
    // RunSql goes through the peer and not through source, so it can't see an uncommitted row. A
    // count of 0 shows that Commit left the transaction open.
    EXPECT_EQ(RunSql(*peer, "SELECT COUNT(*) FROM " + table), "0\n");
  }
  // False rolls back and true commits; the result tells whether a transaction was open to end.
  EXPECT_TRUE(source->EndTransaction(false));
  EXPECT_FALSE(source->IsInTransaction());
  EXPECT_EQ(RunSql(*peer, "SELECT COUNT(*) FROM " + table), "0\n");

  source->BeginTransaction(true, 1);
  source->ApplyIsolation();
  ASSERT_EQ(source->Execute(ZoText(("INSERT INTO " + table + " VALUES (2)").c_str())), 0);
  EXPECT_TRUE(source->EndTransaction(true));
  // Just the 2 comes back, which confirms both this commit and the earlier rollback of row 1.
  EXPECT_EQ(RunSql(*peer, "SELECT id FROM " + table), "2\n");
  EXPECT_FALSE(source->EndTransaction(true));  // none open
  // Back in auto-commit mode.
  ASSERT_EQ(source->Execute(ZoText(("INSERT INTO " + table + " VALUES (3)").c_str())), 0);
  // Rows 2 and 3. The last one is visible without any commit call.
  EXPECT_EQ(RunSql(*peer, "SELECT COUNT(*) FROM " + table), "2\n");
}

TEST_P(ODBCDataSourceTest, RowRangesAndCounts) {
  RunSql(*peer, "CREATE TABLE " + table + " (id INTEGER)");
  std::string values;
  // Builds "(1),(2),...,(25)". The std::string around "(" is needed because C++ can't add two
  // character pointers.
  for (int i = 1; i <= 25; ++i) values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ")";
  RunSql(*peer, "INSERT INTO " + table + " VALUES " + values);
  auto source = Open(&fixture.request);
  // The second value is a number of rows and not the last row: 11 and 10 give rows 11 to 20.
  source->SetRowRange(ZoText("11"), ZoText("10"));
  auto rows = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT id FROM " + table + " ORDER BY id", *rows), 0);
  ASSERT_EQ(rows->GetRows(), 10u);
  EXPECT_EQ(Cell(*rows, 1, 1), "11");
  EXPECT_EQ(Cell(*rows, 10, 1), "20");
  source->SetRowRange(ZoText("1"), ZoText(""));
  ASSERT_EQ(source->ExecuteCount(ZoText(("SELECT COUNT(*) FROM " + table).c_str())), 0);
  // ExecuteCount hands over the number that the COUNT query found, 25, and not the one row in
  // which it came.
  EXPECT_EQ(source->GetRowsAffected(), 25);
  EXPECT_TRUE(source->IsRowsAffectedKnown());
}

TEST_P(ODBCDataSourceTest, DriverErrorsReachTheRequest) {
  auto source = Open(&fixture.request);
  EXPECT_EQ(source->Execute(ZoText("SELECT * FROM no_such_table_here")), data_source::kErrGeneral);
  // At least two entries are needed: the driver's own error first, then the data source's general
  // error, which is read as the last code.
  ASSERT_GE(fixture.request.GetErrorCount(), 2u);
  const TError* driver = fixture.request.GetError(0);
  EXPECT_EQ(driver->errorClass, kErrorClassDBMS);
  EXPECT_NE(std::string(driver->message1.GetTextEx()).find("no_such_table_here"), std::string::npos)
      << driver->message1.GetTextEx();
  EXPECT_EQ(fixture.request.ErrorCodes().back(), data_source::kErrGeneral);
  // The connection still serves.
  auto rows = ResultArray();
  EXPECT_EQ(Query(*source, "SELECT 1", *rows), 0);
  EXPECT_EQ(Cell(*rows, 1, 1), "1");
}

TEST_P(ODBCDataSourceTest, LiteralsForTheDriver) {
  auto source = Open(&fixture.request);
  ZoText date("02/29/2024");
  // Reads the text by the given format and replaces it with the ODBC escape, whose date is
  // year-month-day whatever the input format was.
  source->FormatDateLiteral(date, ZoText("%m/%d/%Y"));
  EXPECT_STREQ(date.GetTextEx(), "{ d '2024-02-29' }");
  ZoText timestamp("29.02.2024 13:14:15");
  source->FormatTimestampLiteral(timestamp, ZoText("%d.%m.%Y %H:%M:%S"));
  EXPECT_STREQ(timestamp.GetTextEx(), "{ ts '2024-02-29 13:14:15' }");
  auto rows = ResultArray();
  // Runs the escape on the real driver, which has to translate it into the server's own syntax.
  // The return code is checked and the value is not.
  ASSERT_EQ(Query(*source, std::string("SELECT ") + date.GetTextEx(), *rows), 0);
  // Text that is no date never reaches a statement.
  ZoText injected("1' OR '1'='1");
  source->FormatDateLiteral(injected, ZoText("%m/%d/%Y"));
  EXPECT_STREQ(injected.GetTextEx(), "");
  ZoText number("3.5");
  // The second argument is the decimal character to write, here turning 3.5 into 3,5.
  source->FormatNumberLiteral(number, ZoText(","));
  EXPECT_STREQ(number.GetTextEx(), "3,5");
  ZoText sql("x = ");
  // Appends to the text, unlike the Format calls above, which replace it.
  source->AppendNullLiteral(sql, data_source::kColumnVarChar);
  EXPECT_STREQ(sql.GetTextEx(), "x = NULL");
}

// Creates one run of the whole suite per database kind. The names become part of the test names,
// so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, ODBCDataSourceTest, ::testing::ValuesIn(AllDatabaseKinds()),
                         [](const auto& info) { return DatabaseKindName(info.param); });

}  // namespace
}  // namespace quorvel::test
