// The data-source tags through the engine, over a stand-in for the server's
// data sources; tags_peers holds their run against real pools.

#include <memory>
#include <string>
#include <vector>

#include "data_source/data_source.h"
#include "request/request_data_sources.h"
#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

// Answers as a data-source service with one pool would, and notes what it
// was asked.
class StandInSources : public RequestDataSources {
public:
  // Hands out no connection; tests that need a current one set it on the request's actions
  // themselves.
  data_source::DataSource* AcquireDataSource(const DataSourceUse&, Request&) override { return nullptr; }
  void ReleaseDataSource(data_source::DataSource&, Request&) override {}
  void EndTransaction(data_source::DataSource&, bool) override {}
  void GetName(data_source::DataSource&, ZoText& out) override { out = "shop"; }
  // Replaces each point in place, so 1.5 becomes 1,5 with a decimal comma, and text without a
  // point, such as abc, is unchanged.
  void FormatNumber(data_source::DataSource&, ZoText& value, const ZoText& decimalChar) override {
    value.ReplaceAll(ZoText("."), decimalChar);
  }
  void GetDBMSIdentification(data_source::DataSource&, ZoText& out) override { out = "SQLite/3.40.1"; }
  void GetTypeName(data_source::DataSource&, ZoText& out) override { out = "ODBC"; }
  // Records the filters exactly as they arrive, then returns a new array of one row and ten
  // columns. No pointer to it is kept here.
  variable::Array* ListConnections(const ZoText& name, const ZoText& type, Request*) override {
    asked.push_back("list " + std::string(name.GetTextEx()) + "|" + type.GetTextEx());
    auto* array = new variable::Array("", "", nullptr, 1, 10);
    // The service shows a user reference as its digest.
    const char* cells[] = {"1", "shop", "ODBC", "info", "ann", "1", "0", "0", "digest(USR@secret)", "0"};
    // Array cells count from 1 and the C array from 0, hence the shift.
    for (size_t c = 0; c < 10; ++c) array->SetCell(1, c + 1, cells[c]);
    return array;
  }
  // A null array stands for no status to show; the tag then prints nothing and records no error.
  variable::Array* GetStatusArray(const ZoText& name, const ZoText& type, Request*) override {
    asked.push_back("status " + std::string(name.GetTextEx()) + "|" + type.GetTextEx());
    return nullptr;
  }
  // The recorded instance is -1 when the tag names none. One of the two rows carries a digested
  // user reference, to show that the tag passes it through as it is.
  variable::Array* TestConnections(const ZoText& name, const ZoText& type, int instance, Request*) override {
    asked.push_back("test " + std::string(name.GetTextEx()) + "|" + type.GetTextEx() + "|" +
                    std::to_string(instance));
    auto* array = new variable::Array("", "", nullptr, 2, 4);
    const char* cells[][4] = {{"shop", "ODBC", "1", "Active"}, {"shop", "ODBC", "2", "digest(USR@secret)"}};
    for (size_t r = 0; r < 2; ++r)
      for (size_t c = 0; c < 4; ++c) array->SetCell(r + 1, c + 1, cells[r][c]);
    return array;
  }
  // Notes force only when it is set, so a plain close reads "close shop||2" and a forced one over
  // all instances "close ||-1|force".
  int CloseConnections(const ZoText& name, const ZoText& type, int instance, bool force, Request*) override {
    asked.push_back("close " + std::string(name.GetTextEx()) + "|" + type.GetTextEx() + "|" +
                    std::to_string(instance) + (force ? "|force" : ""));
    return 0;
  }

  // Calls in the order they came. The pool test compares the whole list, so an extra, missing or
  // reordered call fails it.
  std::vector<std::string> asked;
};

class SourcesApplication : public TagsApplication {
public:
  SourcesApplication() { SetSystem("configPasswd", "pw"); }
  RequestDataSources* GetDataSources() override { return &sources; }
  // Wraps the reference visibly, so a value digested twice would read digest(digest(...)) and fail
  // the comparison.
  void DigestUserReference(const ZoText& reference, ZoText& out) override {
    out = "digest(";
    out += reference;
    out += ")";
  }
  StandInSources sources;
};

class DataSourceTagsTest : public ::testing::Test {
protected:
  void SetUp() override { StartTags(); }
  SourcesApplication application;
  // Built from application, so it must stay declared after it: members are constructed in this
  // order and destroyed in reverse.
  TagsRequest request{application};
  data_source::DataSource connection{nullptr, "shop", "shop.db"};
};

// Without a current connection @DSNUM returns its number unchanged and @NUMAFFECTED gives -1,
// which keeps "no count" apart from zero rows.
TEST_F(DataSourceTagsTest, TheCurrentConnectionsDbmsAndNumbers) {
  request.Run([this](TagsRequest& r) {
    // Outside a data-source action nothing is known.
    EXPECT_EQ(r.Substitute("[<@DBMS>][<@DSTYPE>][<@DSNUM 1.5>][<@NUMAFFECTED>][<@SQL>]"), "[][][1.5][-1][]");
    r.Actions().SetCurrentDataSource(&connection);
    r.DbDecimalChar() = ",";
    EXPECT_EQ(r.Substitute("[<@DBMS>][<@DSTYPE>][<@DSNUM 1.5>][<@DSNUM '2.25'>][<@DSNUM abc>]"),
              "[SQLite/3.40.1][ODBC][1,5][2,25][abc]");
    r.Actions().SetRowsAffected(3);
    r.Actions().SetLastStatement("SELECT 1");
    EXPECT_EQ(r.Substitute("[<@NUMAFFECTED>][<@SQL>]"), "[3][SELECT 1]");
    // Takes the fixture's connection off the request again before the run ends.
    r.Actions().SetCurrentDataSource(nullptr);
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
  // A new request starts without them.
  request.Run([](TagsRequest& r) { EXPECT_EQ(r.Substitute("[<@NUMAFFECTED>][<@SQL>]"), "[-1][]"); });
}

TEST_F(DataSourceTagsTest, BoundParametersAreListed) {
  request.Run([](TagsRequest& r) {
    const struct {
      const char* name;
      int direction;
      // Directions 0, 1 and 2 print as IN, OUT and IN/OUT; the 9 checks that an unknown one prints
      // as empty. Unnamed parameters are called v plus their position, so the third is v3. The
      // value of 2000 characters is cut to 1024.
      std::string value;
    } kBound[] = {{"", 0, "a"}, {"total", 1, "7"}, {"", 2, std::string(2000, 'x')}, {"odd", 9, "v"}};
    for (const auto& b : kBound) {
      auto parameter = std::make_unique<BoundParam>();
      parameter->name = b.name;
      parameter->direction = b.direction;
      parameter->value.SetEqualTo(b.value.data(), b.value.size(), 0);
      // The list takes over ownership, so parameter is empty after this line.
      r.Actions().GetBoundParameters().Append(std::move(parameter));
    }
    // Assigning the result keeps it an array, which ArrayText then reads with commas between cells
    // and semicolons between rows.
    r.Substitute("<@ASSIGN bound <@BOUNDVALS>>");
    EXPECT_EQ(r.ArrayText("bound"), "v1,IN,a;total,OUT,7;v3,IN/OUT," + std::string(1024, 'x') + ";odd,,v");
  });
}

TEST_F(DataSourceTagsTest, PoolsAreListedAndAdministered) {
  request.Run([this](TagsRequest& r) {
    // The quotes inside the DSN value are removed before the service is asked, but the type keeps
    // its case: the recorded call is "list shop|odbc".
    r.Substitute("<@ASSIGN pool <@CONNECTIONS DSN='\"shop\"' TYPE=odbc>>");
    // The service's digest shows as it is: digested once, as in the logs.
    EXPECT_EQ(r.ArrayText("pool"), "1,shop,ODBC,info,ann,1,0,0,digest(USR@secret),0");
    EXPECT_EQ(r.Substitute("[<@DATASOURCESTATUS DSN=x>]"), "[]");
    // Closing and testing need the configuration password.
    EXPECT_EQ(r.Substitute("<@DATASOURCEADMIN ACTION=close>"), "<@DATASOURCEADMIN ACTION=close>");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-27});
    // Drops the expected -27 so that the check for no errors at the end covers only the calls made
    // with the password.
    r.ClearErrors();
    // Equals the system value set by SourcesApplication, which unlocks the actions below.
    r.SetVariable("configPasswd", "pw", "user");
    // INSTANCE=ALL reaches the service as -1. The unknown action restart prints nothing and
    // records no error.
    EXPECT_EQ(r.Substitute("[<@DATASOURCEADMIN DSN=shop ACTION=close INSTANCE=2>]"
                           "[<@DATASOURCEADMIN ACTION=forceClose INSTANCE=ALL>][<@DATASOURCEADMIN ACTION=restart>]"),
              "[][][]");
    r.Substitute("<@ASSIGN tested <@DATASOURCEADMIN ACTION=test TYPE=ODBC>>");
    EXPECT_EQ(r.ArrayText("tested"), "shop,ODBC,1,Active;shop,ODBC,2,digest(USR@secret)");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
  // Neither the close refused for lack of a password nor the restart appears here, which proves
  // that they never reached the service.
  EXPECT_EQ(application.sources.asked,
            (std::vector<std::string>{"list shop|odbc", "status x|", "close shop||2", "close ||-1|force",
                                      "test |ODBC|-1"}));
}

}  // namespace
}  // namespace quorvel::tagstest
