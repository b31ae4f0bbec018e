#pragma once
// Where the configuration directory of the installation is, on this
// platform: the first of
//   1. the environment variable QUORVEL_PATH (the installation directory;
//      "/Configuration/" is appended, after one trailing "/" is dropped);
//   2. the registry stand-in's value "Path" under the Configuration key (the
//      configuration directory itself; "/" is appended);
//   3. a QUORVEL_PATH line in the ".profile" (or, without one, the ".cshrc")
//      of the user "quorvel", read like 1;
//   4. the installation's own: the directory "configuration" beside the
//      program (or the connector's module) that runs this code, when it
//      exists.
// Nothing found gives false: no configuration directory is recorded.
#include <string>

namespace quorvel::posix {

inline constexpr const char* kPathEnvironmentVariable = "QUORVEL_PATH";
inline constexpr const char* kInstallUser = "quorvel";
inline constexpr const char* kConfigurationSuffix = "/Configuration/";
inline constexpr const char* kDefaultConfigurationDirectory = "configuration";

// Writes the configuration directory into buffer (size bytes, terminator
// included). False when none is recorded, or when the directory does not
// fit: then the buffer is unchanged.
bool GetPlatformConfigPath(char* buffer, int size);

// Step 1 and 3's rule: dir (one trailing "/" dropped) + "/Configuration/";
// false, buffer unchanged, when strlen(dir) + 15 >= size - 2.
bool ConfigPathFromInstallDirectory(std::string dir, char* buffer, int size);
// Step 2's rule: the value + "/"; false when it is empty or longer than
// size - 3 characters (it then counts as missing).
bool ConfigPathFromRegistryValue(const std::string& value, char* buffer, int size);
// Reads "<home>/.profile", or "<home>/.cshrc" when the first cannot be
// opened, up to the first line that contains QUORVEL_PATH; dir becomes the
// text from one character after the name to the line end. False when
// neither file opens or the one that opened has no such line.
bool ReadInstallDirectoryFromProfile(const std::string& home, std::string& dir);
// Step 4's rule: the directory "configuration" in the directory of file
// (the program or module), with a trailing "/", when that directory exists;
// false otherwise, or when it does not fit.
bool ConfigPathBesideFile(const std::string& file, char* buffer, int size);
// The file that holds this code: the program, or the shared module a
// connector was loaded from; empty when it cannot be told.
std::string RunningFilePath();

}  // namespace quorvel::posix
