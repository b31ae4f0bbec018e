// The data-source configuration table: reading dsconfig.ini, the lookups
// of the per-data-source settings, changing cells and writing the file
// back, and the configuration directory as the only place for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "data_source/data_source_service.h"
#include "data_source/odbc/odbc_data_source.h"
#include "support/database_peers.h"
#include "support/event_log_file.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorvel::data_source {
namespace {

using test::ReadFile;
using test::WriteFile;

// Gives each test its own temporary installation, named by QUORVEL_PATH, and a service with no
// table read yet. Files written through Write land in the configuration directory, the one place
// the service accepts them from.
class ConfigTableTest : public ::testing::Test {
 protected:
  // The configuration directory is "Configuration" below the installation.
  void SetUp() override {
    // The data sources made here start the process's ODBC environment, and
    // the driver manager keeps the configuration it found then: the test
    // program's own is put in place first, for the cases that follow.
    test::OdbcConfigurationDirectory();
    setenv("QUORVEL_PATH", install.str().c_str(), 1);
    std::filesystem::create_directory(Configuration());
  }
  std::filesystem::path Configuration() const { return install.path() / "Configuration"; }
  void TearDown() override { unsetenv("QUORVEL_PATH"); }

  // Returns the full path, so tests using it also show that an absolute path is accepted as long
  // as it lies inside the configuration directory.
  ZoText Write(const std::string& name, const std::string& text) {
    WriteFile(Configuration() / name, text);
    return ZoText((Configuration() / name).c_str());
  }

  // The call's own result is ignored: a failed lookup shows as the empty text that value started
  // with, which differs from the "0" of a setting missing in a known data source.
  std::string Lookup(TypeCode code, const char* name, int row) {
    ZoText value;
    service.LookupConfigValue(code, ZoText(name), row, value, false, nullptr);
    return value.GetTextEx();
  }

  test::TempDir install;
  test::EventLogFile events;
  DataSourceService service;
};

// Stanzas are separated by an empty line.
const char kFile[] =
    "[Data Sources]\n"
    "Sales=\n"
    "Orders=\n"
    "\n"
    "[Sales]\n"
    "TYPE=ODBC\n"
    "MAXCONNECTIONS=3\n"
    "SQL92OUTERJOINS=No\n"
    "SQLUSECOLUMNALIASES=yes\n"
    "\n"
    "[Orders]\n"
    "TYPE=oracle\n"
    "SINGLETHREADED=\n"
    "SQL92OUTERJOINS=\n";

// The table has one column per listed data source, whose header joins kind and name, as in
// "ODBC.Sales", and one row per setting. The rows do not depend on the file: it names four
// settings besides TYPE, yet there are five rows, and GLOBALPOOL can be looked up without
// appearing in it.
TEST_F(ConfigTableTest, ReadsOneColumnPerDataSource) {
  ASSERT_TRUE(service.ReadDSConfig(Write("dsconfig.ini", kFile), "Data Sources"));
  variable::Array copy("dsConfig", "system", nullptr, 0, 0);
  service.CopyDSConfig(copy);
  ASSERT_EQ(copy.GetRows(), 5u);
  ASSERT_EQ(copy.GetColumns(), 2u);
  ZoText header;
  copy.GetCellText(0, 1, header);
  EXPECT_STREQ(header.GetTextEx(), "ODBC.Sales");
  EXPECT_EQ(Lookup(kTypeODBC, "sales", kConfigMaxConnections), "3");  // case does not matter
  EXPECT_EQ(Lookup(kTypeOCI, "Orders", kConfigMaxConnections), "0");  // missing reads as "0"
  EXPECT_EQ(Lookup(kTypeOCI, "Orders", kConfigGlobalPool), "0");
  EXPECT_EQ(Lookup(kTypeJDBC, "Sales", kConfigMaxConnections), "");  // another kind
  // Starts at a value the file does not contain, so the 3 can only have come from the lookup.
  unsigned number = 99;
  ZoText value;
  EXPECT_TRUE(service.LookupConfigValue(kTypeODBC, ZoText("Sales"), kConfigMaxConnections, value, true, &number));
  EXPECT_EQ(number, 3u);

  odbc::ODBCDataSource sales(nullptr, "Sales", "");
  // "Other" is not in the table and shows the defaults: 0 for outer joins, which differs from the
  // 2 that an explicit "No" gives, and false for column aliases.
  odbc::ODBCDataSource other(nullptr, "Other", "");
  EXPECT_EQ(service.ReadOuterJoinsSetting(&sales), 2);
  EXPECT_EQ(service.ReadOuterJoinsSetting(&other), 0);
  EXPECT_TRUE(service.ReadColumnAliasesSetting(&sales));
  EXPECT_FALSE(service.ReadColumnAliasesSetting(&other));
  // The Sales stanza has no SINGLETHREADED line, and without one the data source counts as
  // thread-safe.
  EXPECT_TRUE(service.ReadThreadSafeSetting(&sales));
}

TEST_F(ConfigTableTest, AListedDataSourceWithoutStanzaStopsTheRead) {
  const std::string file = kFile;
  // The first empty line in kFile ends its list, so the substring keeps both stanzas and only the
  // list is replaced. Reports, which has no stanza, now stands between Sales and Orders, so the
  // read has one good column behind it when it fails.
  const ZoText listed =
      Write("listed.ini", "[Data Sources]\nSales=\nReports=\nOrders=\n" + file.substr(file.find("\n\n")));
  EXPECT_FALSE(service.ReadDSConfig(listed, "Data Sources"));
  EXPECT_EQ(Lookup(kTypeODBC, "Sales", kConfigMaxConnections), "3");  // the columns read before it stay
  bool logged = false;
  for (const std::string& line : events.Lines())
    logged |= line.find("Incorrect format for " + std::string(listed.GetTextEx()) +
                        ".  Configuration variable dsConfig could not be loaded.") != std::string::npos;
  EXPECT_TRUE(logged);
  // A file lacking the requested list section fails as well.
  EXPECT_FALSE(service.ReadDSConfig(Write("nodir.ini", "[Other]\nx=1\n"), "Data Sources"));
}

TEST_F(ConfigTableTest, WritesEveryColumnBackAndReadsItAgain) {
  ASSERT_TRUE(service.ReadDSConfig(
      Write("dsconfig.ini", "[Data Sources]\nOrders=\nLedger=\n\n[Orders]\nTYPE=Oracle\nMAXCONNECTIONS=2\n\n"
                            "[Ledger]\nTYPE=jdbc\nGLOBALPOOL=4\n"),
      "Data Sources"));
  // Cells are addressed as [row,column]. Orders is listed first and so is column 1, and row 1 is
  // MAXCONNECTIONS, which changes from 2 to 7 here.
  EXPECT_TRUE(service.SetDSConfigCell(ZoText("dsConfig[1,1]"), ZoText("7")));
  EXPECT_FALSE(service.SetDSConfigCell(ZoText("dsConfig[0,1]"), ZoText("odbc.X")));  // headers stay
  // A row outside the table and, below, a name without an index are both refused and must leave
  // the table as it was.
  EXPECT_FALSE(service.SetDSConfigCell(ZoText("dsConfig[9,1]"), ZoText("1")));
  EXPECT_FALSE(service.SetDSConfigCell(ZoText("dsConfig"), ZoText("1")));
  ASSERT_TRUE(service.WriteDSConfig(nullptr, ZoText("written.ini")));
  const std::string text = ReadFile(Configuration() / "written.ini");
  // Cuts one stanza out, up to the next empty line. For a last stanza with no empty line after it,
  // find gives npos and substr takes the rest of the text. A missing stanza gives an empty string,
  // so the checks below fail instead of throwing.
  auto stanza = [&](const std::string& name) {
    const size_t start = text.find("[" + name + "]\n");
    return start == std::string::npos ? std::string() : text.substr(start, text.find("\n\n", start) - start);
  };
  EXPECT_NE(stanza("Orders").find("\nTYPE=Oracle"), std::string::npos) << text;
  EXPECT_NE(stanza("Orders").find("\nMAXCONNECTIONS=7"), std::string::npos) << text;
  EXPECT_NE(stanza("Ledger").find("\nTYPE=jdbc"), std::string::npos) << text;  // kept, whatever its kind
  ZoText path;
  service.GetDSConfigPath(path);
  // The service reports the path with symbolic links resolved, so the expected one is made
  // canonical too; the temporary directory may itself be reached through a link.
  EXPECT_EQ(std::string(path.GetTextEx()), (std::filesystem::canonical(Configuration()) / "written.ini").string());

  // A second service starts without a table, so the values it finds must come from the written
  // file and not from the cells changed above.
  DataSourceService reader;
  ASSERT_TRUE(reader.ReadDSConfig(ZoText("written.ini"), "Data Sources"));
  ZoText value;
  reader.LookupConfigValue(kTypeOCI, ZoText("Orders"), kConfigMaxConnections, value, false, nullptr);
  EXPECT_STREQ(value.GetTextEx(), "7");
  reader.LookupConfigValue(kTypeJDBC, ZoText("Ledger"), kConfigGlobalPool, value, false, nullptr);
  EXPECT_STREQ(value.GetTextEx(), "4");
}

TEST_F(ConfigTableTest, OnlyFilesInsideTheConfigurationDirectory) {
  const std::filesystem::path outside = std::filesystem::temp_directory_path() / "quorvel-outside-dsconfig.ini";
  // The outside file holds a valid configuration, so a refusal cannot be blamed on its content.
  WriteFile(outside, kFile);
  std::filesystem::create_directory(Configuration() / "sub");
  // Makes "escape/..." look like a path below the configuration directory although it leads out of
  // it. Only resolving the link before comparing reveals that.
  std::filesystem::create_directory_symlink(std::filesystem::temp_directory_path(), Configuration() / "escape");
  const char* refused[] = {"/etc/passwd", "../quorvel-outside-dsconfig.ini", "escape/quorvel-outside-dsconfig.ini",
                           outside.c_str()};
  for (const char* path : refused) {
    ZoText resolved;
    EXPECT_FALSE(DataSourceService::ResolveDSConfigPath(ZoText(path), resolved)) << path;
    EXPECT_FALSE(service.ReadDSConfig(ZoText(path), "Data Sources")) << path;
    EXPECT_FALSE(service.WriteDSConfig(nullptr, ZoText(path))) << path;
  }
  ZoText resolved;
  EXPECT_FALSE(DataSourceService::ResolveDSConfigPath(ZoText(""), resolved));
  // ".." is allowed while the result stays inside, and the file need not exist: ds.ini is never
  // created.
  EXPECT_TRUE(DataSourceService::ResolveDSConfigPath(ZoText("sub/../sub/ds.ini"), resolved));
  EXPECT_EQ(std::string(resolved.GetTextEx()), (std::filesystem::canonical(Configuration()) / "sub/ds.ini").string());
  EXPECT_EQ(ReadFile(outside), kFile);  // never written
  std::filesystem::remove(outside);
}

}  // namespace
}  // namespace quorvel::data_source
