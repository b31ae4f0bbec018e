// JDBC data sources through the running program, as a visitor meets them:
// the page of a JDBC action without a Java VM, the start-up without a
// jdbc.ini, an H2 database (Debian's h2.jar) in the program's own VM.
#include <gtest/gtest.h>

#include <string>

#include "server/site_process_fixture.h"

namespace quorvel {
namespace {

// An application file that runs one statement on the JDBC data source
// "h2" and writes each row's cells between bars.
std::string JdbcFile(const std::string& sql) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>"
         "<ActionRef Ref=\"Run\"/></Program><Actions>"
         "<DirectDBMSAction ID=\"Run\" DSID=\"d\"><Custom><![CDATA[" + sql + "]]></Custom>"
         "<ResultsOutput Ref=\"rows\"/><NoResultsOutput Ref=\"none\"/></DirectDBMSAction>"
         "</Actions><Outputs>"
         "<Output ID=\"rows\"><![CDATA[<@ROWS>|<@COLUMN 1>|<@COLUMN 2>|\n</@ROWS>]]></Output>"
         "<Output ID=\"none\">done</Output>"
         "</Outputs><DataSources><DataSource ID=\"d\"><DSType>JDBC</DSType><DSN>h2</DSN>"
         "<Host>h2</Host><Database></Database></DataSource></DataSources></ZAF>";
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
  Page("q.zaf", JdbcFile("SELECT 1, 2"));
  ASSERT_NO_FATAL_FAILURE(Start(false));
  const std::string page = Get("/q.zaf");
  EXPECT_NE(page.find("-113"), std::string::npos) << page;
  EXPECT_NE(page.find("Can't support JDBC datasource, the java VM is not loaded"), std::string::npos) << page;
  EXPECT_EQ(page.find("not enough memory"), std::string::npos) << page;
}

// A VM without jdbc.ini: a warning that names the file and what it is for,
// not an error whose whole text is the path; the interface is disabled.
TEST_F(JdbcPages, AMissingJdbcIniIsAWarningThatNamesIt) {
  Page("q.zaf", JdbcFile("SELECT 1, 2"));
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

}  // namespace
}  // namespace quorvel
