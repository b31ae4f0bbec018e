// The sample site's page in UTF-8 (sample/site/greetings.zaf) on SQLite and
// PostgreSQL, through ODBC and through the JDBC bridge: a text its form
// sends is stored as those bytes (as each database's own client shows
// them), and shown as it was typed by the page on either road.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data_source/jdbc/jdbc_site_process.h"
#include "server/greeting_texts.h"

namespace quorvel::test {
namespace {

const std::string kSample = QUORVEL_SOURCE_DIR "/sample/site/";

class SampleGreetings : public JdbcSiteProcess {
 protected:
  // The sample's page with its data source on that road to the peer.
  void WritePage(DatabaseKind kind, Road road) {
    std::string sources = RoadDataSources(DatabasePeerFor(kind), road);
    sources.replace(sources.find("ID=\"DS\""), 7, "ID=\"Guests\"");
    const std::string page = std::regex_replace(ReadFile(kSample + "greetings.zaf"),
                                                std::regex("<DataSources>[^]*</DataSources>"), sources);
    ASSERT_NE(page.find(sources), std::string::npos);
    WriteSiteFile(Page(kind, road), page);
  }
  static std::string Page(DatabaseKind kind, Road road) {
    return "greetings_" + RoadName(road) + "_" + DatabaseKindName(kind) + ".zaf";
  }

  std::string Post(const std::string& page, const std::string& message) {
    return RunCommand("curl -s --max-time 60 --data-urlencode " + ShellQuoted("message=" + message) + " " +
                      ShellQuoted(base_ + "/" + page));
  }

  // The stored texts' bytes in hexadecimal, as the database's own client
  // shows them, sorted.
  std::vector<std::string> Stored(DatabaseKind kind) {
    const std::string hex = kind == DatabaseKind::kPostgres ? "upper(encode(convert_to(message, 'UTF8'), 'hex'))"
                                                           : "upper(hex(message))";
    std::istringstream lines(RunSql(DatabasePeerFor(kind), "SELECT " + hex + " FROM greetings"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) rows.push_back(line);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(SampleGreetings, AnyTextRoundTripsThroughOdbcAndJdbc) {
  const std::vector<DatabaseKind> kinds = {DatabaseKind::kSqlite, DatabaseKind::kPostgres};
  for (DatabaseKind kind : kinds) {
    RunSql(DatabasePeerFor(kind), "DROP TABLE IF EXISTS greetings");
    tables_.emplace_back(kind, "greetings");
    for (Road road : {Road::kOdbc, Road::kJdbc}) ASSERT_NO_FATAL_FAILURE(WritePage(kind, road));
  }
  // The page's templates beside it.
  for (const char* file : {"greetings.inc", "footer.inc"}) WriteSiteFile(file, ReadFile(kSample + file));
  StartWithJava("THREADPOOLSIZE=3\n");

  for (DatabaseKind kind : kinds) {
    std::vector<std::string> expected;
    for (Road road : {Road::kOdbc, Road::kJdbc}) {
      const Road other = road == Road::kOdbc ? Road::kJdbc : Road::kOdbc;
      for (const GreetingText& text : kGreetingTexts) {
        SCOPED_TRACE(DatabaseKindName(kind) + ", written by " + RoadName(road) + ": " + text.typed);
        const std::string written = Post(Page(kind, road), text.typed);
        EXPECT_NE(written.find(text.shown), std::string::npos) << written;
        // The other road shows the row as it is.
        const std::string read = Post(Page(kind, other), "");
        EXPECT_NE(read.find(text.shown), std::string::npos) << read;
        expected.push_back(text.hex);
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Stored(kind), expected) << DatabaseKindName(kind);
  }
}

}  // namespace
}  // namespace quorvel::test
