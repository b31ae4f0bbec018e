// The data-source tags over the data-source service's real pools: an
// SQLite file and a PostgreSQL server started for the test program.

#include <filesystem>
#include <memory>
#include <string>

#include "data_source/data_source_fixture.h"
#include "data_source/data_source_service.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "zml/tags/tags_fixture.h"

namespace quorvel::tagstest {
namespace {

using test::DatabaseKind;

// Puts a real data-source service behind the tags: GetDataSources hands out the same service
// object that the test drives directly, so a connection the test takes is one that the tags report
// on.
class PoolApplication : public TagsApplication {
public:
  PoolApplication() {
    // The test later gives the user variable configPasswd this same value, before it runs the
    // DATASOURCEADMIN tags.
    SetSystem("configPasswd", "pw");
    data_source::RegisterBuiltInKinds(service.Kinds());
  }
  RequestDataSources* GetDataSources() override { return &service; }
  data_source::DataSourceService service;
};

class DataSourceTagsPeers : public ::testing::TestWithParam<DatabaseKind> {
protected:
  void SetUp() override {
    StartTags();
    // The path and its Configuration directory are in place before Initialize runs, so the service
    // starts on an empty installation of its own.
    setenv("QUORVEL_PATH", install.str().c_str(), 1);
    std::filesystem::create_directory(install.path() / "Configuration");
    ASSERT_TRUE(application.service.Initialize());
    application.service.SetDataSourceLife(30);
    peer = &test::DatabasePeerFor(GetParam());
    action = std::make_unique<test::PeerAction>(test::PeerDescriptor(*peer));
  }
  void TearDown() override {
    application.service.Deinitialize();
    unsetenv("QUORVEL_PATH");
  }

  // Members are destroyed in reverse order, so the action and the request go before the
  // application that the request refers to, and the directory goes last.
  test::TempDir install;
  PoolApplication application;
  TagsRequest request{application};
  const test::DatabasePeer* peer = nullptr;
  std::unique_ptr<test::PeerAction> action;
};

TEST_P(DataSourceTagsPeers, TagsReportOnThePool) {
  const std::string expectedDbms = GetParam() == DatabaseKind::kSqlite ? "SQLite" : "PostgreSQL";
  request.Run([&](TagsRequest& r) {
    data_source::DataSource* connection = application.service.GetDataSource(action.get(), &r);
    ASSERT_NE(connection, nullptr);
    r.Actions().SetCurrentDataSource(connection);
    // Finding the name at position 0 is a prefix test, so text after the DBMS name, such as a
    // version, does not matter.
    EXPECT_EQ(r.Substitute("<@DBMS>").rfind(expectedDbms, 0), 0u) << r.Substitute("<@DBMS>");
    EXPECT_EQ(r.Substitute("<@DSTYPE>"), "ODBC");
    EXPECT_EQ(r.Substitute("[<@SQL>]"), "[]");
    EXPECT_EQ(connection->Execute(ZoText("SELECT 1")), 0);
    EXPECT_EQ(r.Substitute("[<@SQL>]"), "[SELECT 1]");

    r.Substitute("<@ASSIGN pool <@CONNECTIONS>>");
    const std::string pool = r.ArrayText("pool");
    // Rows are separated by "|" and cells by ",": after the header row comes the pool's row, with
    // version 1, the DSN and the type. The cells after these vary and are not compared.
    EXPECT_EQ(pool.rfind("Version,Name,Type,Info,UserName,NumConnections,MinutesOpened,MinutesIdle,LastUsedBy,"
                         "ErrorsGenerated|1," + peer->dsn + ",ODBC,",
                         0),
              0u)
        << pool;
    // The user reference of the connection's user is not shown.
    ZoText reference;
    r.GetUserReference(reference);
    EXPECT_EQ(pool.find(reference.GetTextEx()), std::string::npos) << pool;
    r.Substitute("<@ASSIGN none <@CONNECTIONS TYPE=JDBC>>");
    // The first "|" is also the last character, which means a header row with no row after it: no
    // connection has the type JDBC.
    EXPECT_EQ(r.ArrayText("none").find('|'), r.ArrayText("none").size() - 1) << r.ArrayText("none");

    r.Substitute("<@ASSIGN status <@DATASOURCESTATUS DSN=" + peer->dsn + ">>");
    const std::string status = r.ArrayText("status");
    EXPECT_NE(status.find("|1," + peer->dsn + ",ODBC,"), std::string::npos) << status;

    // The request lets go of the connection before it is released, so no later tag can reach it
    // through the request.
    r.Actions().SetCurrentDataSource(nullptr);
    application.service.ReleaseDataSource(connection);
    r.SetVariable("configPasswd", "pw", "user");
    r.Substitute("<@ASSIGN tested <@DATASOURCEADMIN ACTION=test INSTANCE=all>>");
    const std::string tested = r.ArrayText("tested");
    EXPECT_EQ(tested.rfind("Name,Type,ID,TestResult|" + peer->dsn + ",ODBC,", 0), 0u) << tested;
    // The text ",Active" is seven characters long, so this compares the end of the last row.
    EXPECT_EQ(tested.substr(tested.size() - 7), ",Active") << tested;
    EXPECT_EQ(r.Substitute("[<@DATASOURCEADMIN ACTION=close DSN=" + peer->dsn + ">]"), "[]");
    // With its one connection closed, the tag gives no text at all, not even a header.
    EXPECT_EQ(r.Substitute("[<@CONNECTIONS>]"), "[]");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

// The generator turns the kind into the last part of the test's name, so a failure tells which
// database it came from.
INSTANTIATE_TEST_SUITE_P(Peers, DataSourceTagsPeers, ::testing::Values(DatabaseKind::kSqlite, DatabaseKind::kPostgres),
                         [](const auto& info) { return test::DatabaseKindName(info.param); });

}  // namespace
}  // namespace quorvel::tagstest
