// The connection base over a scripted driver: the template operations'
// rules (no-data, pending results, bound parameters, transactions, time
// limits), the column lookup and the statistics record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_source/data_source.h"
#include "data_source/data_source_errors.h"
#include "data_source/data_source_status.h"
#include "data_source_fixture.h"
#include "system/exceptions.h"

namespace quorvel::test {
namespace {

using data_source::DataSource;

// Answers Execute with `executeResult`, delivers `rows` of cells, and
// records which primitives ran.
class ScriptedDriver : public DataSource {
 public:
  using DataSource::DataSource;
  // The statement and the call are recorded before the throw, so a test sees "execute" even when
  // the exception ends it. The exception is allocated with new, and whoever catches it must delete
  // it.
  int DoExecute(const ZoText& sql) override {
    fLastSQL = sql;
    calls.push_back("execute");
    if (throwOnExecute) throw new ExError("time limit");
    return executeResult;
  }
  int DoCommit() override {
    calls.push_back("commit");
    return 0;
  }
  int DoRollback() override {
    calls.push_back("rollback");
    return 0;
  }
  int DoDisconnect(bool) override {
    calls.push_back("disconnect");
    return 0;
  }
  // Rewinding here lets the same rows be delivered again by a second FetchAll.
  void BeforeFetch() override {
    next = 0;
    column = 0;
  }
  // next moves on only after the base has read the row, because IsEndOfRow and GetColumnData take
  // their cells from rows[next].
  int FetchRow() override {
    if (next >= rows.size()) return data_source::kErrNoData;
    column = 0;
    const int rc = DataSource::FetchRow();
    ++next;
    return rc;
  }
  // The test on next must come first, since rows[next] does not exist past the last row.
  bool IsEndOfRow() override { return next >= rows.size() || column >= rows[next].size(); }
  // Valid only while IsEndOfRow is false, as neither index is checked here.
  int GetColumnData(size_t& length) override {
    fColumnBuffer = rows[next][column++].c_str();
    length = fColumnBuffer.GetUsableDataSize() + 1;
    return 0;
  }
  void SetColumnNames(const std::vector<std::string>& names) {
    fColumnNames.clear();
    for (const auto& name : names) fColumnNames.emplace_back(name.c_str());
  }
  void SetLastSQL(const char* sql) { fLastSQL = sql; }

  int executeResult = 0;
  bool throwOnExecute = false;
  std::vector<std::vector<std::string>> rows;
  size_t next = 0;
  size_t column = 0;
  std::vector<std::string> calls;
};

class DataSourceBaseTest : public ::testing::Test {
 protected:
  // Declared before driver, which keeps a pointer to the request: the request is then built first
  // and destroyed last.
  RequestFixture fixture;
  ScriptedDriver driver{&fixture.request, "Sales", "db"};
};

// A driver's no-data code is turned into 0 and records no error, as a DELETE that hits no row is
// no failure. A real failure such as a time-out is returned unchanged and also recorded in the
// request.
TEST_F(DataSourceBaseTest, NoDataCountsAsSuccessAndLeavesResultsPending) {
  driver.executeResult = data_source::kErrNoData;
  EXPECT_EQ(driver.Execute(ZoText("DELETE FROM t")), 0);
  EXPECT_TRUE(driver.AreResultsPending());
  EXPECT_EQ(fixture.request.GetErrorCount(), 0u);
  driver.executeResult = data_source::kErrTimedOut;
  EXPECT_EQ(driver.Execute(ZoText("SELECT")), data_source::kErrTimedOut);
  EXPECT_EQ(fixture.request.ErrorCodes(), std::vector<int>{data_source::kErrTimedOut});
}

// A target that already has a row is refused and left untouched; the fetch then succeeds with an
// empty one and the same rows.
TEST_F(DataSourceBaseTest, FetchAllNeedsAnEmptyTarget) {
  driver.rows = {{"1", "a  "}, {"2", "  "}};
  auto target = ResultArray();
  target->AddRows(1);
  driver.SetResultTarget(target.get());
  EXPECT_EQ(driver.FetchAll(), data_source::kErrFailed);
  EXPECT_EQ(target->GetRows(), 1u);
  auto empty = ResultArray();
  driver.SetResultTarget(empty.get());
  EXPECT_EQ(driver.FetchAll(), 0);
  ASSERT_EQ(empty->GetRows(), 2u);
  EXPECT_EQ(Cell(*empty, 1, 2), "a  ");  // no column descriptions: nothing stripped
  EXPECT_EQ(Cell(*empty, 2, 1), "2");
}

// An empty input is not bound and returns 0, while an output without a value is bound. Four calls
// therefore leave three parameters, and the indexes below are 0 for the decimal, 1 for the output
// and 2 for the text.
TEST_F(DataSourceBaseTest, BoundParametersTakeTheirDefaults) {
  ZoText decimal("1.5");
  EXPECT_EQ(driver.BindParameter(decimal, data_source::kColumnDecimal, false, nullptr, nullptr, 0, 0, 0, nullptr), 1);
  ZoText empty;
  EXPECT_EQ(driver.BindParameter(empty, data_source::kColumnLong, false, nullptr, nullptr, 0, 0, 0, nullptr), 0);
  ZoText out;
  const ZoText name("n");
  EXPECT_EQ(driver.BindParameter(out, data_source::kColumnLong, false, nullptr, nullptr, 1, 0, 0, &name), 1);
  ZoText text("b");
  driver.BindParameter(text, data_source::kColumnVarChar, false, nullptr, nullptr, 0, 0, 0, &name);
  const auto& bound = driver.GetBoundParameters();
  ASSERT_EQ(bound.size(), 3u);
  // A size given as 0 is replaced by a default for the type: 15 with scale 2 for decimals, 10 for
  // longs and 254 for varying text.
  EXPECT_EQ(bound[0]->size, 15u);
  EXPECT_EQ(bound[0]->scale, 2u);
  EXPECT_GE(bound[0]->value.GetAllocatedSize(), 19u);
  EXPECT_EQ(bound[1]->size, 10u);
  EXPECT_EQ(bound[2]->size, 254u);
  ZoText described;
  driver.FormatBoundValues(described);
  // A parameter bound without a name is described by its position, here v1.
  EXPECT_STREQ(described.GetTextEx(), "[v1='1.5'; n=''; n='b']");
  ZoText value;
  EXPECT_FALSE(driver.GetOutputParameter(0, value));  // an input
  EXPECT_TRUE(driver.GetOutputParameter(1, value));
  EXPECT_FALSE(driver.GetOutputParameter(3, value));
  // The next statement starts afresh.
  ASSERT_EQ(driver.Execute(ZoText("x")), 0);
  driver.FormatBoundValues(described);
  EXPECT_STREQ(described.GetTextEx(), "");
  // One entry, not four: the earlier parameters went with the statement that used them.
  driver.BindParameter(text, data_source::kColumnVarChar, false, nullptr, nullptr, 0, 0, 0, nullptr);
  EXPECT_EQ(driver.GetBoundParameters().size(), 1u);
}

// With nothing recorded by BeginTransaction, Commit(false) reaches the driver at once, and
// EndTransaction answers false without adding a driver call of its own to what was checked.
TEST_F(DataSourceBaseTest, CommitWaitsForTheTransactionsEnd) {
  driver.BeginTransaction(true, 1);  // the base records nothing
  driver.Commit(false);
  EXPECT_EQ(driver.calls, std::vector<std::string>{"commit"});
  EXPECT_FALSE(driver.EndTransaction(true));
}

// Execute must let the exception through to its caller, but disconnect first, since the state of
// the connection is unknown after an interrupted statement.
TEST_F(DataSourceBaseTest, AnExceptionDropsTheDriverConnection) {
  driver.throwOnExecute = true;
  try {
    driver.Execute(ZoText("SELECT"));
    FAIL() << "no exception";
  } catch (ExError* error) {
    delete error;
  }
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"execute", "disconnect"}));
}

// Names are compared without regard to case and numbered from 1, with 0 for not found. When two
// columns share a name, the select list of the last statement decides: b.price is its second item.
// The list also helps when the driver reports another name, as "cost" for a.price.
TEST_F(DataSourceBaseTest, ColumnsAreFoundByNameOrByTheSelectList) {
  driver.SetColumnNames({"ID", "Price"});
  EXPECT_EQ(driver.GetColumnNumber(nullptr, nullptr, "price"), 2u);
  driver.SetColumnNames({"price", "PRICE"});
  driver.SetLastSQL("SELECT a.price, b.price FROM a, b");
  EXPECT_EQ(driver.GetColumnNumber(nullptr, "b", "price"), 2u);
  driver.SetColumnNames({"id", "cost"});
  driver.SetLastSQL("select a.id, a.price from a");
  EXPECT_EQ(driver.GetColumnNumber(nullptr, "a", "price"), 2u);
  EXPECT_EQ(driver.GetColumnNumber(nullptr, nullptr, "price"), 0u);  // "price" alone is no item
  // The extra qualifier "o" does not occur in the select list, so the item a.price is no match.
  EXPECT_EQ(driver.GetColumnNumber("o", "a", "price"), 0u);
  EXPECT_TRUE(DataSource::NeedsQuoting("2020"));
  EXPECT_TRUE(DataSource::NeedsQuoting("my table"));
  EXPECT_FALSE(DataSource::NeedsQuoting("sales"));
  EXPECT_FALSE(DataSource::NeedsQuoting(""));
}

TEST(DataSourceStatus, CountsStatementsAndRows) {
  data_source::DataSourceStatus status(ZoText("Sales"), ZoText("bob"), ZoText("ODBC"));
  // Before the first query the average is 0 and not a division by zero.
  EXPECT_EQ(status.AverageQueryTime(), 0u);
  status.RecordQuery(10);
  status.RecordQuery(31);
  status.RecordRowSet(4);
  EXPECT_EQ(status.GetQueries(), 2u);
  EXPECT_EQ(status.GetMaxQueryTime(), 31u);
  // (10 + 31) / 2 is 20.5, cut to 20. The row average is also taken over the queries: 4 rows / 2
  // queries = 2, although only one row set was recorded.
  EXPECT_EQ(status.AverageQueryTime(), 20u);
  EXPECT_EQ(status.AverageRowSetSize(), 2u);
  status.ConnectionClosed();
  EXPECT_EQ(status.GetOpenConnections(), 0u);  // never below 0
  EXPECT_EQ(status.GetClosedConnections(), 1u);
}

}  // namespace
}  // namespace quorvel::test
