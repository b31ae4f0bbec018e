// The Oracle connection over the project's stand-in for an Oracle client
// library (SQLite underneath): loading the library from its configured
// path, logging on, statements with bound and rewritten literals, result
// conversion, row ranges, transactions, errors and the lost session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data_source/data_source_errors.h"
#include "data_source/oci/oci_data_source.h"
#include "data_source_fixture.h"
#include "request/request_error.h"
#include "support/data_source_kinds.h"
#include "support/event_log_file.h"
#include "support/temp_dir.h"
#include "system/exceptions.h"

namespace quorvel::test {
namespace {

using data_source::oci::OCIDataSource;

// Checks the Oracle connection from two sides: through the connection object, and through a
// separate sqlite3 client that prepares and reads the same database file, which tells committed
// data from data the session merely holds. SetUp loads the library and creates the file, Open logs
// on, and Rows turns a filled result array into strings to compare. Errors gather on the one
// request in the fixture, shared by the sources a test creates, so a test that counts them clears
// them between cases. The loaded library belongs to the OCIDataSource class and not to an object,
// so a test that unloads it affects whatever runs next in the process.
class OCIDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OCIDataSource::InitEnvironment(QUORVEL_TEST_OCI_STANDIN));
    database = dir.file("oracle.db");
    // The file has to exist before a logon: a database name without a file is refused with 12154,
    // as the logon test shows. Creating any table brings it into being.
    RunSql(*SqliteFile(), "CREATE TABLE seed (id INTEGER)");
    // Timestamps in results are shown in this format, so a stored "1999-12-31 23:59:58" is
    // expected back as "1999/12/31 23:59:58".
    fixture.application.SetSystem("timestampFormat", "%Y/%m/%d %H:%M:%S");
  }

  // The SQLite file as a peer, for the sqlite3 client.
  std::unique_ptr<DatabasePeer> SqliteFile() {
    auto peer = std::make_unique<DatabasePeer>();
    peer->kind = DatabaseKind::kSqlite;
    peer->database = database;
    return peer;
  }

  // User name and password are set before Connect, which needs both. A failed logon is only
  // recorded as a test failure, since ASSERT cannot be used in a function that returns a value;
  // the caller still gets the source, unconnected. The source points to the fixture's request, so
  // it must be gone before the fixture is.
  std::unique_ptr<OCIDataSource> Open(const char* user = "scott", const char* password = "tiger") {
    auto source = std::make_unique<OCIDataSource>(&fixture.request, database.c_str(), "");
    source->SetUserName(ZoText(user));
    source->SetPassword(ZoText(password));
    EXPECT_EQ(source->Connect(), 0);
    return source;
  }

  // Copies the cells as text, row by row. Rows and columns count from 1 and both ends are
  // included; a result with fewer rows than from gives an empty table.
  std::vector<std::vector<std::string>> Rows(const variable::Array& result, size_t from = 1) {
    std::vector<std::vector<std::string>> rows;
    for (size_t r = from; r <= result.GetRows(); ++r) {
      rows.emplace_back();
      for (size_t c = 1; c <= result.GetColumns(); ++c) rows.back().push_back(Cell(result, r, c));
    }
    return rows;
  }

  // Members are destroyed in reverse order, so the request fixture goes first and the directory
  // with the database file last.
  TempDir dir;
  std::string database;
  RequestFixture fixture;
};

using Table = std::vector<std::vector<std::string>>;

TEST_F(OCIDataSourceTest, TheClientLibraryComesOnlyFromTheConfiguredPath) {
  EventLogFile events;
  data_source::DataSourceKind* kind = test::BuiltInKinds().FindByName("oracle");
  ASSERT_NE(kind, nullptr);
  // Undoes the loading done by SetUp; otherwise the checks below that no library is loaded would
  // fail from the start.
  OCIDataSource::TerminateEnvironment();
  const struct {
    std::string path;
    std::string reason;
  } refused[] = {
      {"", "OCILIBPATH names no client library"},
      {"libclntsh.so", "OCILIBPATH must be an absolute path: libclntsh.so"},
      {dir.file("missing.so"), dir.file("missing.so") + " could not be loaded: "},
      {dir.str(), dir.file("libclntsh.so") + " could not be loaded: "},
      {"/usr/lib/x86_64-linux-gnu/libsqlite3.so.0", "lacks the entry points OCIEnvCreate, OCIEnvNlsCreate"},
  };
  // Each refusal must leave the class without a library, so the cases do not depend on one
  // another. The directory case fails here because it holds no libclntsh.so yet; the same
  // directory is accepted further down, once the link is in it.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    ZoText reason;
    EXPECT_FALSE(OCIDataSource::InitEnvironment(c.path.c_str(), &reason));
    EXPECT_NE(std::string(reason.GetTextEx()).find(c.reason), std::string::npos) << reason.GetTextEx();
    EXPECT_FALSE(OCIDataSource::IsLibraryLoaded());
  }
  // Every Oracle connection is refused while there is no client.
  EXPECT_EQ(kind->Create(&fixture.request, database.c_str(), ""), nullptr);
  EXPECT_EQ(fixture.request.ErrorCodes(), std::vector<int>{data_source::kErrClientLibraryMissing});
  // Built directly, past the kind's Create, to show that the connection itself also refuses to
  // connect without a client.
  OCIDataSource unloaded(&fixture.request, database.c_str(), "");
  EXPECT_EQ(unloaded.DoConnect(false), data_source::kErrClientLibraryMissing);

  data_source::InterfaceSettings settings;
  settings.ociLibraryPath = "relative.so";
  EXPECT_FALSE(kind->StartInterface(settings));
  // A directory holding the client under its platform name.
  std::filesystem::create_symlink(QUORVEL_TEST_OCI_STANDIN, dir.file("libclntsh.so"));
  settings.ociLibraryPath = dir.str().c_str();
  EXPECT_TRUE(kind->StartInterface(settings));
  const std::vector<std::string> lines = events.Lines();
  // The relative path accounts for two lines, the reason and "Disabled", and the good path for
  // one, "Enabled". The count also shows that the direct InitEnvironment calls above, which hand
  // their reason back to the caller, wrote nothing to the log.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Oracle Call Interface (OCI): OCILIBPATH must be an absolute path: relative.so"),
            std::string::npos);
  EXPECT_NE(lines[1].find("Oracle Call Interface (OCI): Disabled"), std::string::npos);
  EXPECT_NE(lines[2].find("Oracle Call Interface (OCI): Enabled"), std::string::npos);
  // The same call gave a null pointer while no client was loaded. The caller owns the object it
  // returns.
  std::unique_ptr<data_source::DataSource> created(kind->Create(&fixture.request, database.c_str(), ""));
  EXPECT_NE(created, nullptr);
}

TEST_F(OCIDataSourceTest, LogsOnAndTellsWhoItIs) {
  auto source = Open();
  EXPECT_TRUE(source->IsConnected());
  EXPECT_TRUE(source->IsAlive());
  ZoText identification, type;
  source->GetDBMSIdentification(identification);
  source->GetTypeName(type);
  EXPECT_STREQ(identification.GetTextEx(), "Oracle/10");
  EXPECT_STREQ(type.GetTextEx(), "Oracle");
  EXPECT_EQ(source->GetTypeCode(), data_source::kTypeOCI);
  EXPECT_TRUE(source->CanBeginTransaction());
  // The connect step ran the banner query.
  EXPECT_STREQ(source->GetLastSQL().GetTextEx(), "select banner from v$version");
  EXPECT_EQ(source->Disconnect(true), 0);
  EXPECT_FALSE(source->IsConnected());
  EXPECT_FALSE(source->IsAlive());
  EXPECT_TRUE(fixture.request.ErrorCodes().empty());
}

TEST_F(OCIDataSourceTest, RefusedLogonsGiveTheClientsRecordAndBadLogin) {
  RunSql(*SqliteFile(), "CREATE TABLE oci_standin_login (user_name TEXT, password TEXT);"
                        "INSERT INTO oci_standin_login VALUES ('scott', 'tiger')");
  const struct {
    std::string name, user, password;
    int number;
  } cases[] = {
      {database, "scott", "wrong", 1017},
      {dir.file("absent.db"), "scott", "tiger", 12154},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Clears the record of the case before, so that the count of one below belongs to this logon
    // alone.
    fixture.request.ClearErrors();
    OCIDataSource source(&fixture.request, c.name.c_str(), "");
    source.SetUserName(ZoText(c.user.c_str()));
    source.SetPassword(ZoText(c.password.c_str()));
    // Both causes give the same return value; only the record on the request tells a wrong
    // password (1017) from an unknown database (12154).
    EXPECT_EQ(source.Connect(), data_source::kErrBadLogin);
    ASSERT_EQ(fixture.request.GetErrorCount(), 1u);
    const TError* record = fixture.request.GetError(0);
    EXPECT_EQ(record->errorClass, kErrorClassDBMS);
    EXPECT_EQ(record->number1, c.number);
    EXPECT_NE(std::string(record->message1.GetTextEx()).find("ORA-"), std::string::npos);
    EXPECT_FALSE(source.IsConnected());
  }
  // A logon without a password never reaches the client.
  fixture.request.ClearErrors();
  OCIDataSource anonymous(&fixture.request, database.c_str(), "");
  anonymous.SetUserName(ZoText("scott"));
  EXPECT_EQ(anonymous.Connect(), data_source::kErrBadLogin);
  // The result is the same bad login as above but without a client record, which is how the test
  // sees that the client was not asked.
  EXPECT_TRUE(fixture.request.ErrorCodes().empty());
  auto good = Open();
  EXPECT_TRUE(good->IsConnected());
}

TEST_F(OCIDataSourceTest, StatementsWithBoundValuesGiveConvertedRows) {
  auto source = Open();
  ASSERT_EQ(source->Execute(ZoText("CREATE TABLE staff (id NUMBER(5), name VARCHAR2(20), code CHAR(5), "
                                   "hired DATE, pay NUMBER(8,2), note LONG)")),
            0);
  const struct {
    const char* id;
    const char* name;
    const char* code;
    const char* hired;
    const char* pay;
  } staff[] = {
      {"1", "Ann", "ab", "1999-12-31 23:59:58", "1200.5"},
      {"2", "O'Brien", "cdefg", "2015-09-30", "990"},
      {"3", "", "x", "1950-06-01 08:00:00", ""},
  };
  for (const auto& s : staff) {
    ZoText id(s.id), name(s.name), code(s.code), hired(s.hired), pay(s.pay);
    ZoText sql("INSERT INTO staff (id, name, code, hired, pay) VALUES (");
    // A return of 1 means the value was bound, and its text is replaced by the placeholder to put
    // into the statement. The name is ":v1" in each pass of the loop, so numbering starts again
    // after a statement has been executed.
    ASSERT_EQ(source->BindParameter(id, data_source::kColumnLong, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
    EXPECT_STREQ(id.GetTextEx(), ":v1");
    sql += id;
    sql += ", ";
    ZoText nameText(name);
    // An empty value is not bound and the result is not 1, so a null literal takes its place. The
    // third row goes this way and reads back as an empty cell.
    if (source->BindParameter(nameText, data_source::kColumnVarChar, false, nullptr, nullptr, 0, 0, 0, nullptr) == 1) {
      sql += nameText;
    } else {
      source->AppendNullLiteral(sql, data_source::kColumnVarChar);
    }
    sql += ", ";
    const ZoText codeName("code");
    // A parameter given a name gets that name as its placeholder, ":code", in place of a numbered
    // one.
    ASSERT_EQ(source->BindParameter(code, data_source::kColumnText, false, nullptr, nullptr, 0, 0, 0, &codeName), 1);
    EXPECT_STREQ(code.GetTextEx(), ":code");
    sql += code;
    sql += ", ";
    // The stand-in keeps dates as text "YYYY-MM-DD HH:MM:SS".
    ZoText value = hired;
    // Ten characters means a date without a time: "2015-09-30" becomes "2015-09-30 00:00:00" and
    // is read back as "2015/09/30 00:00:00".
    if (std::strlen(s.hired) == 10) value += " 00:00:00";
    ASSERT_EQ(source->BindParameter(value, data_source::kColumnTimestamp, false, nullptr, nullptr, 0, 0, 0, nullptr),
              1);
    sql += value;
    sql += ", ";
    if (source->BindParameter(pay, data_source::kColumnDecimal, false, nullptr, nullptr, 0, 0, 0, nullptr) == 1) {
      sql += pay;
    } else {
      sql += "NULL";
    }
    sql += ")";
    ASSERT_EQ(source->Execute(sql), 0) << sql.GetTextEx();
  }
  // The sqlite3 client below is a connection of its own and sees the three rows only once they are
  // committed.
  source->Commit(false);
  EXPECT_EQ(RunSql(*SqliteFile(), "SELECT count(*) FROM staff"), "3\n");

  // The database's decimal point is replaced by the request's decimal character on reading: 1200.5
  // comes back as "1200,5", while 990 has none and stays as it is.
  fixture.request.DbDecimalChar() = ".";
  fixture.request.DecimalChar() = ",";
  auto result = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT id, name, code, hired, pay FROM staff ORDER BY id", *result), 0);
  EXPECT_EQ(Rows(*result), (Table{{"1", "Ann", "ab", "1999/12/31 23:59:58", "1200,5"},
                                  {"2", "O'Brien", "cdefg", "2015/09/30 00:00:00", "990"},
                                  {"3", "", "x", "1950/06/01 08:00:00", ""}}));
  // Without stripChars "false" the blanks of CHAR stay.
  fixture.application.SetSystem("stripChars", "false");
  result = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT code FROM staff WHERE id = 1", *result), 0);
  // CHAR(5) pads "ab" with three blanks, and all five characters arrive now; the query before the
  // setting gave just "ab".
  EXPECT_EQ(Cell(*result, 1, 1), "ab   ");
  // Counting.
  EXPECT_EQ(source->ExecuteCount(ZoText("SELECT count(*) FROM staff")), 0);
  // ExecuteCount returns a status, 0 for success; the number counted is fetched separately here.
  EXPECT_EQ(source->GetRowsAffected(), 3);
  EXPECT_TRUE(fixture.request.ErrorCodes().empty());
}

TEST_F(OCIDataSourceTest, LiteralsAndTypeNames) {
  // Never connected: writing literals and looking up type names need no session.
  OCIDataSource source(&fixture.request, database.c_str(), "");
  const struct {
    const char* value;
    const char* format;
    int kind;  // 0 date, 1 time, 2 timestamp
    const char* literal;
  } cases[] = {
      {"30.09.2015", "%d.%m.%Y", 0, "TO_DATE('2015-09-30','YYYY-MM-DD')"},
      {"13:05:09", "%H:%M:%S", 1, "TO_DATE('13:05:09','HH24:MI:SS')"},
      {"2015-09-30 13:05:09", "%Y-%m-%d %H:%M:%S", 2, "TO_DATE('2015-09-30 13:05:09','YYYY-MM-DD HH24:MI:SS')"},
      {"x'); DROP TABLE t; --", "%Y-%m-%d", 0, ""},
  };
  // The value is read by the given format and replaced in place by a TO_DATE call in a fixed
  // format, so "30.09.2015" becomes '2015-09-30'. Text that does not fit the format becomes empty,
  // so none of it can end up in a statement.
  for (const auto& c : cases) {
    ZoText value(c.value);
    if (c.kind == 0) source.FormatDateLiteral(value, ZoText(c.format));
    if (c.kind == 1) source.FormatTimeLiteral(value, ZoText(c.format));
    if (c.kind == 2) source.FormatTimestampLiteral(value, ZoText(c.format));
    EXPECT_STREQ(value.GetTextEx(), c.literal);
  }
  ZoText sql;
  source.AppendNullLiteral(sql, data_source::kColumnClob);
  EXPECT_STREQ(sql.GetTextEx(), "NULL");
  const struct {
    const char* name;
    data_source::TypeCode code;
  } types[] = {{"varchar2", data_source::kColumnVarChar}, {"NUMBER", data_source::kColumnDecimal},
               {"Long Raw", data_source::kColumnLongBinary}, {"DATE", data_source::kColumnTimestamp},
               {"CHAR", data_source::kColumnText},          {"XMLTYPE", data_source::kColumnVarChar}};
  // The lookup ignores case, as "varchar2" and "Long Raw" show. DATE maps to a timestamp because
  // an Oracle DATE also holds a time of day.
  for (const auto& t : types) EXPECT_EQ(OCIDataSource::TypeCodeOfOracleType(t.name), t.code) << t.name;
}

TEST_F(OCIDataSourceTest, LongAndMultiLineLiteralsBecomeBindVariables) {
  auto source = Open();
  ASSERT_EQ(source->Execute(ZoText("CREATE TABLE notes (id NUMBER, body VARCHAR2(4000), tag VARCHAR2(60))")), 0);
  const std::string longText(2100, 'L');
  const std::string shortText(50, 's');
  std::string sql = "INSERT INTO notes (id, body, tag) VALUES (1, '" + longText + "', '" + shortText + "')";
  // Pads the statement with trailing blanks to exactly 2500 characters: it has 2202 so far, so 290
  // and then 8 are added. The subtraction is unsigned, so a longer literal that takes the
  // statement past 2492 characters would wrap around and make the string constructor throw.
  sql += std::string(2500 - sql.size() - 8, ' ') + "        ";
  ASSERT_EQ(sql.size(), 2500u);
  ASSERT_EQ(source->Execute(ZoText(sql.c_str())), 0);
  const std::string sent = source->GetSQL().GetTextEx();
  // GetSQL gives the statement as rewritten: the literal of 2100 characters has become a bind
  // variable, while the one of 50 stays in the text.
  EXPECT_NE(sent.find("VALUES (1, :v1, '" + shortText + "')"), std::string::npos);
  EXPECT_EQ(sent.find(longText), std::string::npos);
  // A carriage return binds a literal of any length; "''" is one quote.
  ASSERT_EQ(source->Execute(ZoText("INSERT INTO notes (id, body, tag)\r\nVALUES (2, 'it''s\r\nhere', 'x')")), 0);
  // Outside literals each carriage return is turned into a line feed, so "\r\n" becomes two of
  // them. The bound value keeps its "\r\n", as the rows read back below show.
  EXPECT_STREQ(source->GetSQL().GetTextEx(), "INSERT INTO notes (id, body, tag)\n\nVALUES (2, :v1, 'x')");
  source->Commit(false);
  auto result = ResultArray();
  ASSERT_EQ(Query(*source, "SELECT body, tag FROM notes ORDER BY id", *result), 0);
  EXPECT_EQ(Rows(*result), (Table{{longText, shortText}, {"it's\r\nhere", "x"}}));
}

TEST_F(OCIDataSourceTest, RowRangesHoldForOneFetch) {
  RunSql(*SqliteFile(), "CREATE TABLE numbers (n NUMBER);"
                        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10) "
                        "INSERT INTO numbers SELECT x FROM c");
  auto source = Open();
  // Passing a null start sets no range at all, which lets the second call show whether the earlier
  // range was dropped.
  auto fetch = [&](const char* start, const char* maximum) {
    if (start != nullptr) source->SetRowRange(ZoText(start), ZoText(maximum));
    auto result = ResultArray();
    EXPECT_EQ(Query(*source, "SELECT n FROM numbers ORDER BY n", *result), 0);
    std::string cells;
    for (size_t r = 1; r <= result->GetRows(); ++r) cells += Cell(*result, r, 1) + " ";
    return cells;
  };
  // The first number is the starting row, the second the most rows to give: from row 3, five rows,
  // hence 3 to 7.
  EXPECT_EQ(fetch("3", "5"), "3 4 5 6 7 ");
  // The range is gone afterwards: every row again.
  EXPECT_EQ(fetch(nullptr, nullptr), "1 2 3 4 5 6 7 8 9 10 ");
  // An empty start means the first row, and a maximum of 0, two calls further on, means no limit.
  // A start beyond the last row gives no rows and no error.
  EXPECT_EQ(fetch("", "4"), "1 2 3 4 ");
  EXPECT_EQ(fetch("1", "2"), "1 2 ");
  EXPECT_EQ(fetch("9", "0"), "9 10 ");
  EXPECT_EQ(fetch("20", "5"), "");
}

TEST_F(OCIDataSourceTest, TransactionsCommitOrRollBack) {
  auto source = Open();
  ASSERT_EQ(source->Execute(ZoText("CREATE TABLE ledger (amount NUMBER)")), 0);
  source->BeginTransaction(true, 2);
  source->ApplyIsolation();
  EXPECT_TRUE(source->IsInTransaction());
  ASSERT_EQ(source->Execute(ZoText("INSERT INTO ledger VALUES (5)")), 0);
  source->Commit(false);  // inside the transaction: nothing yet
  EXPECT_TRUE(source->EndTransaction(false));
  // Zero rows show both that the rollback worked and that the Commit call inside the transaction
  // had not written the row.
  EXPECT_EQ(RunSql(*SqliteFile(), "SELECT count(*) FROM ledger"), "0\n");
  source->BeginTransaction(true, 1);
  ASSERT_EQ(source->Execute(ZoText("INSERT INTO ledger VALUES (7)")), 0);
  EXPECT_TRUE(source->EndTransaction(true));
  // Only the 7 is there, so the row rolled back before did not return with the second
  // transaction's commit.
  EXPECT_EQ(RunSql(*SqliteFile(), "SELECT amount FROM ledger"), "7\n");
  EXPECT_TRUE(fixture.request.ErrorCodes().empty());
}

TEST_F(OCIDataSourceTest, FailingStatementsFailWithTheClientsRecords) {
  auto source = Open();
  const struct {
    const char* sql;
    int number;
  } cases[] = {
      {"SELEKT 1 FROM dual", 900},
      {"SELECT * FROM no_such_table", 942},
      {"ALTER SESSION ISOLATION_LEVEL SERIALIZABLE", 922},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    fixture.request.ClearErrors();
    EXPECT_EQ(source->Execute(ZoText(c.sql)), data_source::kErrGeneral);
    // The order matters: the client's own record comes first and the general error after it, so
    // the first error names the cause.
    ASSERT_EQ(fixture.request.ErrorCodes(), (std::vector<int>{c.number, data_source::kErrGeneral}));
    EXPECT_EQ(fixture.request.GetError(0)->errorClass, kErrorClassDBMS);
  }
  // A statement that fails does not cost the session; compare the lost session further down, which
  // closes the connection.
  EXPECT_TRUE(source->IsConnected());
  fixture.request.ClearErrors();
  EXPECT_EQ(source->Execute(ZoText("")), data_source::kErrGeneral);
}

TEST_F(OCIDataSourceTest, TruncatedValuesAreReported) {
  // SQLite keeps text that is no number as it is, even in a NUMBER column, which is how a value
  // too long for the column's buffer gets in.
  RunSql(*SqliteFile(), "CREATE TABLE wide (n NUMBER); INSERT INTO wide VALUES ('" + std::string(30, 'x') + "')");
  auto source = Open();
  auto result = ResultArray();
  // Truncation does not fail the query: it returns 0 with the shortened value, and the loss is
  // told only by the record on the request.
  ASSERT_EQ(Query(*source, "SELECT n FROM wide", *result), 0);
  EXPECT_EQ(Cell(*result, 1, 1), std::string(22, 'x'));
  ASSERT_EQ(fixture.request.GetErrorCount(), 1u);
  EXPECT_STREQ(fixture.request.GetError(0)->message1.GetTextEx(),
               "Data was truncated for row 1, col 1 (\"n\") to 22 bytes.  The original length is 30 bytes.");
}

TEST_F(OCIDataSourceTest, ALostSessionIsReportedAndClosed) {
  auto source = Open();
  auto result = ResultArray();
  // The session goes while the row is fetched.
  EXPECT_NE(Query(*source, "SELECT oci_standin_drop_session() FROM dual", *result), 0);
  ASSERT_GE(fixture.request.GetErrorCount(), 1u);
  EXPECT_EQ(fixture.request.GetError(0)->number1, data_source::kErrConnectionLost);
  EXPECT_FALSE(source->IsConnected());
  EXPECT_FALSE(source->IsAlive());
  fixture.request.ClearErrors();
  // The source does not log on again by itself; a later statement is refused as not connected.
  EXPECT_EQ(source->Execute(ZoText("SELECT 1 FROM dual")), data_source::kErrNotConnected);
}

TEST_F(OCIDataSourceTest, TheTimeLimitBreaksOffANonBlockingCall) {
  EventLogFile events;
  auto source = Open();
  // The request is out of time before the statement starts, so the test does not have to wait for
  // a real limit to pass.
  fixture.request.MarkTimedOut();
  bool thrown = false;
  try {
    source->Execute(ZoText("/*stall*/ SELECT 1 FROM dual"));
  } catch (ExError* error) {
    // The exception is thrown as a pointer, so whoever catches it has to delete it.
    thrown = true;
    delete error;
  }
  EXPECT_TRUE(thrown);
  const std::vector<std::string> lines = events.Lines();
  // Stops the test here if nothing was logged, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Caught exception during non-blocked OCI call"), std::string::npos);
  // The statement's connection was dropped on the way out.
  EXPECT_FALSE(source->IsConnected());
}

}  // namespace
}  // namespace quorvel::test
