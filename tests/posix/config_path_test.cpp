/*
 * Checks how the configuration directory is found and written into a caller's fixed buffer.
 * GetPlatformConfigPath is tested with the environment variable and the registry value, of which
 * the environment wins. The shell profile files and the directory beside the program are tested
 * through their own functions. The fixture keeps the registry in a temporary file, so the
 * machine's own settings don't count.
 */
#include "posix/config_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "system/registry.h"

namespace quorvel::posix {
namespace {

class ConfigPathTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so each test starts with the path variable
  // cleared and TearDown removes both variables again.
  void SetUp() override {
    unsetenv(kPathEnvironmentVariable);
    setenv(system::kRegistryEnvironmentVariable, dir.file("registry.ini").c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kPathEnvironmentVariable);
    unsetenv(system::kRegistryEnvironmentVariable);
  }
  test::TempDir dir;
  // The starting text is a marker: finding it afterwards proves that a failed call wrote nothing.
  char buffer[1024] = "unchanged";
};

TEST_F(ConfigPathTest, EnvironmentNamesTheInstallDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/quorvel", "/opt/quorvel/Configuration/"},
      {"/opt/quorvel/", "/opt/quorvel/Configuration/"},  // one slash between
      {"", "/Configuration/"},
  };
  for (const auto& [value, expected] : cases) {
    setenv(kPathEnvironmentVariable, value, 1);
    ASSERT_TRUE(GetPlatformConfigPath(buffer, sizeof buffer)) << value;
    EXPECT_STREQ(buffer, expected);
  }
}

TEST_F(ConfigPathTest, TooLongDirectoryLeavesTheBufferUnchanged) {
  // "/Configuration/" adds 15 characters and the terminator one more: 1010 + 16 = 1026 doesn't fit
  // in 1024, while 1006 + 16 = 1022 does.
  const std::string longDir = "/" + std::string(1009, 'd');  // 1010 characters
  setenv(kPathEnvironmentVariable, longDir.c_str(), 1);
  EXPECT_FALSE(GetPlatformConfigPath(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_TRUE(ConfigPathFromInstallDirectory(longDir.substr(0, 1006), buffer, sizeof buffer));
}

TEST_F(ConfigPathTest, RegistryValueWhenNoEnvironment) {
  EXPECT_FALSE(GetPlatformConfigPath(buffer, sizeof buffer));  // nothing recorded (and no user)
  // The registry value already names the configuration directory, so just a slash is added. The
  // environment variable names its parent.
  ASSERT_TRUE(system::WriteRegistryValue(system::kConfigurationKey, system::kPathValue,
                                         "/srv/quorvel/Configuration"));
  ASSERT_TRUE(GetPlatformConfigPath(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/srv/quorvel/Configuration/");
  setenv(kPathEnvironmentVariable, "/override", 1);  // the environment wins
  ASSERT_TRUE(GetPlatformConfigPath(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/override/Configuration/");
}

TEST_F(ConfigPathTest, RegistryValueRules) {
  // With 8 bytes the longest accepted value has 5 characters, which take 7 bytes with the slash
  // and the terminator.
  char small[8];
  EXPECT_TRUE(ConfigPathFromRegistryValue("/a/b/", small, sizeof small));
  EXPECT_STREQ(small, "/a/b//");  // a separator is always appended
  EXPECT_TRUE(ConfigPathFromRegistryValue("/abcd", small, sizeof small));
  EXPECT_FALSE(ConfigPathFromRegistryValue("/abcde", small, sizeof small));  // longer than size - 3
  EXPECT_FALSE(ConfigPathFromRegistryValue("", small, sizeof small));        // empty: missing
}

TEST_F(ConfigPathTest, ProfileLines) {
  const std::string home = dir.str();
  std::string found;
  EXPECT_FALSE(ReadInstallDirectoryFromProfile(home, found));  // neither file

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read.
  std::ofstream(dir.file(".cshrc")) << "set prompt=x\nsetenv QUORVEL_PATH /from/cshrc\n";
  ASSERT_TRUE(ReadInstallDirectoryFromProfile(home, found));
  EXPECT_EQ(found, "/from/cshrc");

  // A .profile without the variable wins over a .cshrc that has it.
  std::ofstream(dir.file(".profile")) << "PATH=/bin\n";
  EXPECT_FALSE(ReadInstallDirectoryFromProfile(home, found));

  std::ofstream(dir.file(".profile")) << "PATH=/bin\nexport QUORVEL_PATH=/from/profile/\n";
  ASSERT_TRUE(ReadInstallDirectoryFromProfile(home, found));
  // The value comes back as written, trailing slash included; the join below then adds no second
  // one.
  EXPECT_EQ(found, "/from/profile/");
  ASSERT_TRUE(ConfigPathFromInstallDirectory(found, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/from/profile/Configuration/");
}

TEST_F(ConfigPathTest, WithNothingRecordedTheInstallationsOwnDirectoryBesideTheProgram) {
  // The program file itself is never created, so the lookup has to work from its path alone.
  const std::string program = dir.file("bin/quorvel");
  EXPECT_FALSE(ConfigPathBesideFile(program, buffer, sizeof buffer)) << "only a directory that exists";
  EXPECT_STREQ(buffer, "unchanged");
  std::filesystem::create_directories(dir.file("bin/configuration"));
  ASSERT_TRUE(ConfigPathBesideFile(program, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), dir.file("bin/configuration/"));
  // "bin/configuration/" alone is 18 characters long, so 8 bytes can't hold the path.
  char small[8];
  EXPECT_FALSE(ConfigPathBesideFile(program, small, sizeof small));
  // The running program is this test.
  EXPECT_EQ(std::filesystem::path(RunningFilePath()).filename(), "test_posix");
}

}  // namespace
}  // namespace quorvel::posix
