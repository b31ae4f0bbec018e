// The test peers themselves: each answers through unixODBC with its DSN and
// the user and password it gives, and in UTF-8.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <string>

#include "support/database_peers.h"

namespace quorvel::test {
namespace {

// Runs two checks for each database kind that AllDatabaseKinds lists. The first writes a row
// through RunSql, reads it back with raw ODBC calls and then again through RunSql, so both routes
// must give the same text. The second makes a statement fail and searches the exception's message.
// The ODBC handles depend on each other: environment, connection and statement are made in that
// order and released in reverse.
class DatabasePeersTest : public ::testing::TestWithParam<DatabaseKind> {};

// Reads only the first diagnostic record of the handle. The buffers start zeroed, so a handle
// without a record gives a single blank and not garbage.
std::string OdbcError(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

TEST_P(DatabasePeersTest, AnswersThroughOdbcInUtf8) {
  const DatabasePeer& peer = DatabasePeerFor(GetParam());
  const std::string table = UniqueName("peer");
  RunSql(peer, "CREATE TABLE " + table + " (id INTEGER, name VARCHAR(40))");
  RunSql(peer, "INSERT INTO " + table + " VALUES (1, 'Grüße')");

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
  // The version has to be set before a connection handle is allocated; the driver manager refuses
  // the allocation otherwise.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
  const SQLRETURN connected =
      SQLConnect(dbc, (SQLCHAR*)peer.dsn.c_str(), SQL_NTS, (SQLCHAR*)peer.user.c_str(), SQL_NTS,
                 (SQLCHAR*)peer.password.c_str(), SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(connected)) << OdbcError(SQL_HANDLE_DBC, dbc);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
  const std::string select = "SELECT id, name FROM " + table;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS))) << OdbcError(SQL_HANDLE_STMT, stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  char name[64] = {0};
  SQLLEN length = 0;
  // Column 2 is the name, whose five characters take seven bytes in UTF-8, well within the buffer.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &length)));
  EXPECT_EQ(std::string(name), "Grüße");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  // RunSql separates columns with a tab and ends the row with a newline.
  EXPECT_EQ(RunSql(peer, "SELECT id, name FROM " + table), "1\tGrüße\n");
}

TEST_P(DatabasePeersTest, RunSqlReportsTheClientsMessage) {
  const DatabasePeer& peer = DatabasePeerFor(GetParam());
  try {
    RunSql(peer, "SELECT * FROM no_such_table_at_all");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no_such_table_at_all"), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatabasePeersTest, ::testing::ValuesIn(AllDatabaseKinds()),
                         [](const auto& info) { return DatabaseKindName(info.param); });

}  // namespace
}  // namespace quorvel::test
