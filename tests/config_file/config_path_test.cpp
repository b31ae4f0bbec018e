/*
 * Checks how ConfigFile finds its configuration directory and derives file paths from it. Tests
 * record a directory in a registry file of their own, or set an environment variable, then call
 * static functions of ConfigFile and compare the text. Both settings are process-wide environment
 * state, so the fixture sets them up before each test and removes them afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config_file/config_file.h"
#include "posix/config_path.h"
#include "support/temp_dir.h"
#include "system/registry.h"

namespace quorvel::config_file {
namespace {

class ConfigDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An override inherited from the shell would win over the registry values under test.
    unsetenv(posix::kPathEnvironmentVariable);
    // This only names the registry file; it does not exist until Record writes a value.
    setenv(system::kRegistryEnvironmentVariable, dir.file("registry.ini").c_str(), 1);
  }
  void TearDown() override {
    unsetenv(posix::kPathEnvironmentVariable);
    unsetenv(system::kRegistryEnvironmentVariable);
  }

  void Record(const std::string& value) {
    // A failed ASSERT leaves only Record, not the test that called it.
    ASSERT_TRUE(
        system::WriteRegistryValue(system::kConfigurationKey, system::kPathValue, value.c_str()));
  }

  static std::string Directory(int size = 1024) {
    std::string buffer(static_cast<size_t>(size), '\0');
    if (!ConfigFile::getPlatformConfigPath(&buffer[0], size)) return "<none>";
    // Going through c_str() ends the text at the first null; the buffer itself would compare with
    // its full size.
    return buffer.c_str();
  }

  test::TempDir dir;
};

TEST_F(ConfigDirectoryTest, DirectoryFromTheRegistry) {
  struct Case {
    const char* value;
    const char* want;
  };
  // One slash is added whether or not the value ends in one, and backslashes become slashes.
  const Case cases[] = {
      {"/opt/quorvel/configuration", "/opt/quorvel/configuration/"},
      {"/opt/quorvel/configuration/", "/opt/quorvel/configuration//"},
      {"\\opt\\quorvel\\configuration", "/opt/quorvel/configuration/"},
  };
  for (const Case& c : cases) {
    Record(c.value);
    EXPECT_EQ(Directory(), c.want) << c.value;
  }
}

TEST_F(ConfigDirectoryTest, MissingDirectory) {
  // No registry file at all, then an empty value.
  EXPECT_EQ(Directory(), "<none>");
  // The form with an output argument leaves it untouched on failure, while the forms that return a
  // path give an empty one.
  ZoText path("unchanged");
  EXPECT_FALSE(ConfigFile::buildConfigPath("server.ini", path));
  EXPECT_STREQ(path.GetTextEx(), "unchanged");
  EXPECT_EQ(ConfigFile::buildConfigPath(ZoText("server.ini")).GetSize(), 0u);
  EXPECT_EQ(ConfigFile::buildMiscFilesPath(ZoText("timeout.html")).GetSize(), 0u);
  EXPECT_EQ(ConfigFile::buildPath(ZoText("webroot")).GetSize(), 0u);
  Record("");
  EXPECT_EQ(Directory(), "<none>");
  EXPECT_FALSE(ConfigFile::getPlatformConfigPath(nullptr, 10));
}

TEST_F(ConfigDirectoryTest, BuiltPaths) {
  Record("/srv/configuration/site/configuration");
  ZoText path;
  ASSERT_TRUE(ConfigFile::buildConfigPath("server.ini", path));
  EXPECT_STREQ(path.GetTextEx(), "/srv/configuration/site/configuration/server.ini");
  EXPECT_STREQ(ConfigFile::buildConfigPath(ZoText("clients.ini")).GetTextEx(),
               "/srv/configuration/site/configuration/clients.ini");
  // Only the first occurrence is replaced.
  EXPECT_STREQ(ConfigFile::buildMiscFilesPath(ZoText("timeout.html")).GetTextEx(),
               "/srv/MiscFiles/site/configuration/timeout.html");
  // The argument takes the place of the word itself, and no file name is added at the end.
  EXPECT_STREQ(ConfigFile::buildPath(ZoText("webroot")).GetTextEx(),
               "/srv/webroot/site/configuration/");

  // The word is matched with its case: no siblings for "Configuration".
  Record("/srv/Configuration");
  EXPECT_STREQ(ConfigFile::buildMiscFilesPath(ZoText("timeout.html")).GetTextEx(),
               "/srv/Configuration/timeout.html");
}

TEST_F(ConfigDirectoryTest, ShortBuffersAndTheEnvironmentOverride) {
  // buildConfigPath with a name reads the directory with 255 bytes: a value
  // of 253 characters no longer fits and counts as missing.
  Record("/" + std::string(251, 'd'));
  ZoText path;
  EXPECT_TRUE(ConfigFile::buildConfigPath("a", path));
  Record("/" + std::string(252, 'd'));
  EXPECT_FALSE(ConfigFile::buildConfigPath("a", path));
  // The form that returns the path still finds the longer directory.
  EXPECT_NE(ConfigFile::buildConfigPath(ZoText("a")).GetSize(), 0u);

  // The variable wins over the registry value still recorded, and "Configuration/" is appended to
  // it.
  setenv(posix::kPathEnvironmentVariable, "/install/", 1);
  EXPECT_EQ(Directory(), "/install/Configuration/");
}

}  // namespace
}  // namespace quorvel::config_file
