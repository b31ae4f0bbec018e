#pragma once
// The registry stand-in: the keys and values that the installation records
// (configuration directory, installed services, event-log source), kept in
// an INI-style file. Each stanza is a key path below HKEY_LOCAL_MACHINE, each
// line a value; "@" names a key's unnamed (default) value:
//
//   [SOFTWARE\Nobrant Software\Quorvel Server 7\Configuration]
//   Path=/opt/quorvel/Configuration
//
// The file is the one QUORVEL_REGISTRY names, by default
// /etc/quorvel/registry.ini. Key paths, value names and the optional
// "HKEY_LOCAL_MACHINE\" prefix compare without regard to ASCII case.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::system {

inline constexpr const char* kRegistryEnvironmentVariable = "QUORVEL_REGISTRY";
inline constexpr const char* kDefaultRegistryFile = "/etc/quorvel/registry.ini";

inline constexpr const char* kProductKey = "SOFTWARE\\Nobrant Software\\Quorvel Server 7";
// Value "Path": the configuration directory.
inline constexpr const char* kConfigurationKey = "SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Configuration";
inline constexpr const char* kPathValue = "Path";
// Present when the server is installed; its default value is the default
// configuration name; one subkey per installed service.
inline constexpr const char* kServicesKey = "SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Services";
// One subkey per event source, with the values below.
inline constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr const char* kEventMessageFileValue = "EventMessageFile";
inline constexpr const char* kCategoryMessageFileValue = "CategoryMessageFile";
inline constexpr const char* kTypesSupportedValue = "TypesSupported";
inline constexpr const char* kCategoryCountValue = "CategoryCount";
// The unnamed value of a key.
inline constexpr const char* kDefaultValueName = "";

class Registry {
 public:
  // The file QUORVEL_REGISTRY names, or the default when it is unset or empty.
  static std::string GetRegistryFilePath();

  Registry();  // on GetRegistryFilePath()
  explicit Registry(std::string path);

  const std::string& GetPath() const { return path_; }
  // Why the last operation failed, in words for an administrator.
  const std::string& GetLastError() const { return lastError_; }

  // Reads the file. A missing file is an empty registry; a file that cannot
  // be read or has a line that is neither a key, a value, a comment nor
  // blank gives false and keeps nothing of it.
  bool Load();
  // Writes the whole registry to a temporary file beside it and renames it
  // over the old one, so that a failed write leaves the old file intact.
  bool Save();

  // True when the key or a key below it exists.
  bool KeyExists(const char* key) const;
  bool GetValue(const char* key, const char* name, std::string& value) const;
  // A value read as an unsigned decimal or 0x-prefixed hexadecimal number.
  bool GetNumber(const char* key, const char* name, std::uint32_t& value) const;
  // Names of the keys one level below the key, in file order.
  std::vector<std::string> GetSubKeyNames(const char* key) const;

  // Changes in memory; Save (or the Edit* functions) writes them. False for
  // a key, name or value that the file cannot hold (line breaks, brackets in
  // a key, "=" in a name).
  bool CreateKey(const char* key);
  bool SetValue(const char* key, const char* name, const char* value);
  bool SetNumber(const char* key, const char* name, std::uint32_t value);
  bool DeleteValue(const char* key, const char* name);  // false when absent
  bool DeleteKey(const char* key);  // with its subkeys; false when absent

 private:
  struct Value {
    std::string name;
    std::string data;
  };
  struct Key {
    std::string path;
    std::vector<Value> values;
  };

  Key* FindKey(const std::string& path);
  const Key* FindKey(const std::string& path) const;
  bool Fail(std::string message);

  std::string path_;
  std::string lastError_;
  std::vector<Key> keys_;
};

// One value read from the registry file; false when the file, the key or
// the value is missing or unreadable.
bool ReadRegistryValue(const char* key, const char* name, std::string& value);
// Read-modify-write of the registry file under an exclusive lock of
// "<file>.lock", so that concurrent installers do not lose each other's
// changes: loads the file, applies change and saves when change returns
// true. error (when given) receives the reason of a failure.
bool EditRegistry(const std::function<bool(Registry&)>& change, std::string* error = nullptr);
bool WriteRegistryValue(const char* key, const char* name, const char* value, std::string* error = nullptr);
bool CreateRegistryKey(const char* key, std::string* error = nullptr);
bool DeleteRegistryKey(const char* key, std::string* error = nullptr);

}  // namespace quorvel::system
