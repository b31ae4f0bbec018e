// JDBC data sources through the running program, as a visitor meets them:
// the page of a JDBC action without a Java VM, the start-up without a
// jdbc.ini, an H2 database (Debian's h2.jar) in the program's own VM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/site_process_fixture.h"

namespace quorvel {
namespace {

// An application file that runs statements in turn on the JDBC data source
// of that host, each writing its rows with output (default: the columns
// named a and b between bars).
std::string JdbcFile(const std::vector<std::string>& statements, const std::string& host = "h2",
                     const std::string& output = "<@ROWS>|<@COLUMN a>|<@COLUMN b>|</@ROWS>") {
  std::string program, actions;
  for (size_t i = 0; i < statements.size(); ++i) {
    const std::string id = "S" + std::to_string(i);
    program += "<ActionRef Ref=\"" + id + "\"/>";
    actions += "<DirectDBMSAction ID=\"" + id + "\" DSID=\"d\"><Custom><![CDATA[" + statements[i] +
               "]]></Custom><ResultsOutput Ref=\"rows\"/><NoResultsOutput Ref=\"none\"/></DirectDBMSAction>";
  }
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>" + program +
         "</Program><Actions>" + actions + "</Actions><Outputs><Output ID=\"rows\"><![CDATA[" + output +
         "]]></Output><Output ID=\"none\"></Output></Outputs><DataSources><DataSource ID=\"d\">"
         "<DSType>JDBC</DSType><DSN>" + host + "</DSN><Host>" + host + "</Host><Database></Database>"
         "</DataSource></DataSources></ZAF>";
}

class JdbcPages : public test::SiteProcessTest {
 protected:
  // Starts the program with the stanza's own lines; with a Java VM when vm
  // is set.
  void Start(bool vm, const std::string& lines = "") {
    StartSite("JDBC Pages", (vm ? "JAVAVIRTUALMACHINE=" QUORVEL_TEST_JVM_LIBRARY "\n" : "") + lines);
  }

  // jdbc.ini naming "h2", a database file of the test's own, with more
  // stanzas after it.
  void WriteJdbcIni(const std::string& more = "") {
    test::WriteFile(env_.ConfigFile("jdbc.ini"), "[Drivers]\nh2=/usr/share/java/h2.jar\n\n[h2]\nurl=jdbc:h2:" +
                                                     env_.dir().file("h2db") + "\n" + more);
  }
};

// Without a Java VM a JDBC page says why it cannot connect (it said "not
// enough memory").
TEST_F(JdbcPages, WithoutAJavaVMThePageSaysSo) {
  Page("q.zaf", JdbcFile({"SELECT 1 AS a, 2 AS b"}));
  ASSERT_NO_FATAL_FAILURE(Start(false));
  const std::string page = Get("/q.zaf");
  EXPECT_NE(page.find("-113"), std::string::npos) << page;
  EXPECT_NE(page.find("Can't support JDBC datasource, the java VM is not loaded"), std::string::npos) << page;
  EXPECT_EQ(page.find("not enough memory"), std::string::npos) << page;
}

// A VM without jdbc.ini: a warning that names the file and what it is for,
// not an error whose whole text is the path; the interface is disabled.
TEST_F(JdbcPages, AMissingJdbcIniIsAWarningThatNamesIt) {
  Page("q.zaf", JdbcFile({"SELECT 1 AS a, 2 AS b"}));
  ASSERT_NO_FATAL_FAILURE(Start(true));
  const std::string out = server_->Out();
  const std::string path = env_.ConfigFile("jdbc.ini");
  const size_t line = out.find(path);
  ASSERT_NE(line, std::string::npos) << out;
  const std::string whole = out.substr(out.rfind('\n', line) + 1, out.find('\n', line) - out.rfind('\n', line) - 1);
  EXPECT_NE(whole.find("WARNING"), std::string::npos) << whole;
  EXPECT_NE(whole.find("does not exist; it names the data sources"), std::string::npos) << whole;
  EXPECT_NE(out.find("JDBC Interface: Disabled"), std::string::npos) << out;
  const std::string page = Get("/q.zaf");
  EXPECT_NE(page.find("-109"), std::string::npos) << page;
  EXPECT_NE(page.find("The JDBC interface is disabled"), std::string::npos) << page;
}

// Dates before 15 October 1582 (and leap and far ones) come back from H2
// as they were written, and a page that writes a shown date back finds its
// row (the bridge moved them by days through java.util.Date).
TEST_F(JdbcPages, DatesCrossAsTheirFields) {
  WriteJdbcIni();
  const char* const dates[] = {"0001-01-01", "1200-02-29", "1500-01-01", "1582-10-04", "1582-10-15",
                               "1600-02-29", "1900-02-28", "2024-02-29", "9999-12-31"};
  std::vector<std::string> setup = {"CREATE TABLE dates (n INT, d DATE, t TIMESTAMP)",
                                    "CREATE TABLE copies (d DATE, t TIMESTAMP)"};
  std::string expected;
  for (size_t i = 0; i < std::size(dates); ++i) {
    const std::string n = std::to_string(i + 1);
    setup.push_back("INSERT INTO dates VALUES (" + n + ", DATE '" + dates[i] + "', TIMESTAMP '" + dates[i] +
                    " 23:59:58')");
    expected += "|" + std::string(dates[i]) + "|" + dates[i] + " 23:59:58|";
  }
  Page("setup.zaf", JdbcFile(setup));
  Page("read.zaf", JdbcFile({"SELECT d AS a, t AS b FROM dates ORDER BY n"}));
  ASSERT_NO_FATAL_FAILURE(Start(true, "DATEFORMAT=%Y-%m-%d\nTIMESTAMPFORMAT=%Y-%m-%d %H:%M:%S\n"));
  EXPECT_EQ(Body("/setup.zaf"), "");
  EXPECT_EQ(Body("/read.zaf"), expected);
  // Each date as a page shows it goes back in, bound as a date, and finds
  // its row.
  for (size_t i = 0; i < std::size(dates); ++i) {
    SCOPED_TRACE(dates[i]);
    Page("copy" + std::to_string(i) + ".zaf",
         JdbcFile({"SELECT d AS a, t AS b FROM dates WHERE n = " + std::to_string(i + 1),
                   "DELETE FROM copies",
                   "INSERT INTO copies VALUES (<@BIND NAME=d SCOPE=request DATATYPE=DATE>, "
                   "<@BIND NAME=t SCOPE=request DATATYPE=TIMESTAMP>)",
                   "SELECT COUNT(*) AS a, 0 AS b FROM dates JOIN copies ON dates.d = copies.d AND "
                   "dates.t = copies.t"},
                  "h2", "<@ROWS><@ASSIGN NAME=d VALUE=\"<@COLUMN a>\" SCOPE=request>"
                        "<@ASSIGN NAME=t VALUE=\"<@COLUMN b>\" SCOPE=request>[<@COLUMN a>]</@ROWS>"));
    EXPECT_EQ(Body("/copy" + std::to_string(i) + ".zaf"), "[" + std::string(dates[i]) + "][1]");
  }
}

// A URL of jdbc.ini that no driver takes is shown with its credentials
// masked, on the page and in the logs.
TEST_F(JdbcPages, UrlCredentialsAreMasked) {
  WriteJdbcIni("[query]\nurl=jdbc:h2x:mem:x?user=admin&password=S3cretPW\n"
               "[userinfo]\nurl=jdbc:h2x://admin:S3cretPW@localhost/db\n"
               "[params]\nurl=jdbc:h2x:mem:x;USER=admin;PASSWORD=S3cretPW\n");
  Page("query.zaf", JdbcFile({"SELECT 1 AS a, 2 AS b"}, "query"));
  Page("userinfo.zaf", JdbcFile({"SELECT 1 AS a, 2 AS b"}, "userinfo"));
  Page("params.zaf", JdbcFile({"SELECT 1 AS a, 2 AS b"}, "params"));
  ASSERT_NO_FATAL_FAILURE(Start(true, "LOGGINGLEVEL=4\n"));
  const struct {
    const char* page;
    const char* shown;
  } cases[] = {
      {"/query.zaf", "No JDBC driver takes the URL jdbc:h2x:mem:x?user=admin&amp;password=********"},
      {"/userinfo.zaf", "No JDBC driver takes the URL jdbc:h2x://admin:********&#64;localhost/db"},
      {"/params.zaf", "No JDBC driver takes the URL jdbc:h2x:mem:x;USER=admin;PASSWORD=********"},
  };
  for (const auto& c : cases) {
    const std::string page = Get(c.page);
    EXPECT_NE(page.find(c.shown), std::string::npos) << page;
    EXPECT_EQ(page.find("S3cretPW"), std::string::npos) << page;
  }
  EXPECT_EQ(server_->Out().find("S3cretPW"), std::string::npos) << server_->Out();
  EXPECT_EQ(test::ReadTree(logs_).find("S3cretPW"), std::string::npos) << test::ReadTree(logs_);
}

}  // namespace
}  // namespace quorvel
