#pragma once
// The connector's configuration: its stanza of clients.ini, read at set-up
// and whenever the file changes, and the process-wide state of the client
// API that depends on it.
#include <sys/types.h>

#include <ctime>
#include <memory>

#include "config_file/config_file.h"
#include "string/zo_text.h"
#include "system/read_write_lock.h"
#include "system/thread.h"

namespace quorvel::net {

// Results of ProcessClientConfig.
enum ClientConfigResult : int {
  CLIENT_CONFIG_OK = 0,
  CLIENT_CONFIG_ERR_NULL_FILE = 3,
  CLIENT_CONFIG_ERR_WRITE_STANZA = 4,
  CLIENT_CONFIG_ERR_STANZA = 5,
  CLIENT_CONFIG_ERR_HOSTPORT = 6,
};

inline constexpr const char kClientDirectoryStanza[] = "Quorvel Client Definitions";
inline constexpr const char kDefaultClientsIni[] = "clients.ini";
inline constexpr const char kDefaultServerList[] = "127.0.0.1,18170";
inline constexpr unsigned kClientReloadPeriod = 5000;  // ms

// What identifies the file's content as last read: any change of it means
// the file was written since.
struct ClientFileStamp {
  bool valid = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static ClientFileStamp Of(const char* path);
  bool operator==(const ClientFileStamp& other) const;
};

// The API's process-wide state. The configuration and everything read from
// it change only under the write lock and are read under the read lock.
struct ClientEnvironment {
  bool initialized = false;
  bool oneShot = false;
  std::unique_ptr<PeriodicThread> reloadThread;
  ZoText clientName;
  ZoText iniFileName{kDefaultClientsIni};
  ZoText documentPath;
  ZoText registeredExtensions;
  ReadWriteLock lock;
  std::unique_ptr<config_file::ConfigFile> configuration;
  config_file::ConfigFile::StanzaPtr stanza;
  unsigned timeout = 0;  // ms; 0: the socket's default
  ClientFileStamp stamp;
};

ClientEnvironment& GetClientEnvironment();

// An empty client name fails ("No client name defined"); an empty file name
// means clients.ini.
bool SetClientConfigNames(const char* iniFileName, const char* clientName);
// (Re)reads the client's stanza; with report, failures go to the calling
// thread's error record.
bool ReadClientConfig(bool report);
// Finds or creates the client's stanza in configuration and completes it;
// a ClientConfigResult.
int ProcessClientConfig(config_file::ConfigFile* configuration, const char* clientName,
                        config_file::ConfigFile::StanzaPtr& stanza);
// The reload thread's callback: re-reads the file when it changed; true
// (which ends the thread) when that failed.
bool ClientThreadProc(void* userData);

// A server list written with ":" between host and port and "," between
// entries, in the current form; false when it is not in the older form.
bool ConvertOlderServerList(const char* list, ZoText& converted);

}  // namespace quorvel::net
