#pragma once
// The server's configuration keys with their compiled-in defaults. The key
// names are the catalogue's upper-case configuration names (group 12903,
// ordinal = key number + 1); the code reads settings under the mixed-case
// names of group 12901, which name the same settings since variable names
// compare without regard to case.
#include <string>
#include <vector>

#include "string/zo_text.h"

namespace quorvel {

// Catalogue groups of the configuration names.
inline constexpr short kConfigurationNamesGroup = 12901;
inline constexpr short kConfigurationKeysGroup = 12903;
// The catalogue's HTTP template of the default response head.
inline constexpr short kHttpHeaderTemplate = 128;

struct ConfigurationDefault {
  std::string key;    // upper-case name
  std::string value;  // default text
};

// How a key takes part in writing defaults.
enum class DefaultUse {
  Always,        // written into a new stanza and added to an old one
  NewStanzaOnly, // LOCKCONFIG: written only into a new stanza
  Never,         // MAXHEAPSIZE, MAXSESSIONS, PIDFILE
};

// The default of every key of the table, in catalogue order, for the given
// configuration name. The paths come from the configuration directory;
// CONFIGPASSWD is drawn anew on each call.
std::vector<ConfigurationDefault> BuildConfigurationDefaults(const char* configurationName);
DefaultUse GetDefaultUse(const std::string& key);

// 16 characters from the operating system's random generator, each drawn
// uniformly from the 32 of "abcdefghjkmnpqrstuvwxy1234567890".
std::string GenerateConfigPassword();

// The sibling directory name of a prefix and the configuration name, with
// every blank turned into "_": ("log ", "Quorvel Server 7") gives
// "log_Quorvel_Server_7".
std::string SiblingDirectoryName(const char* prefix, const char* configurationName);

// The login name of the user the process runs as (at most 255 characters);
// empty when it cannot be read.
std::string GetProcessUserName();

}  // namespace quorvel
