/*
 * Keeps one client's stanza of a configuration file loaded in a process-wide environment, and
 * creates, completes or replaces the file where needed. SetClientConfigNames stores the two names
 * that ReadClientConfig needs, so it comes first. ReadClientConfig takes the write lock, lets
 * ProcessClientConfig bring file and stanza into shape, and publishes the stanza, the values taken
 * from it and a stamp of the file. ClientThreadProc compares that stamp with the file under the
 * read lock and calls ReadClientConfig again when they differ.
 */
#include "net/clients_ini.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <list>
#include <string>

#include "net/zosp_client_error.h"
#include "system/event_log.h"

namespace quorvel::net {

namespace {

using config_file::ConfigFile;

const char* ResultName(int result) {
  switch (result) {
    case CLIENT_CONFIG_ERR_NULL_FILE: return "CLIENT_CONFIG_ERR_NULL_FILE";
    case CLIENT_CONFIG_ERR_WRITE_STANZA: return "CLIENT_CONFIG_ERR_WRITE_STANZA";
    case CLIENT_CONFIG_ERR_STANZA: return "CLIENT_CONFIG_ERR_STANZA";
    case CLIENT_CONFIG_ERR_HOSTPORT: return "CLIENT_CONFIG_ERR_HOSTPORT";
    default: return "UNKNOWN";
  }
}

// Nothing worth keeping is lost by writing a file that is missing or empty.
bool IsMissingOrEmpty(const char* path) {
  struct stat info;
  // Only ENOENT counts as missing. After another error, such as a directory that may not be
  // searched, the file may well exist, so the caller goes on to parse it instead of writing over
  // it.
  if (stat(path, &info) != 0) return errno == ENOENT;
  return info.st_size == 0;
}

// Moves a file that is no configuration file out of the way, to
// "<path>.bad" (or ".bad.1" to ".bad.9" when those are taken): nothing the
// administrator wrote is overwritten. The name it got, or empty.
std::string SetAside(const std::string& path) {
  for (int n = 0; n < 10; ++n) {
    const std::string aside = path + ".bad" + (n == 0 ? "" : "." + std::to_string(n));
    // RENAME_NOREPLACE makes the test for a taken name and the rename one step, so a file created
    // in between is not overwritten. EEXIST moves on to the next number; another error ends the
    // loop, and the caller reports errno.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) break;
  }
  return std::string();
}

void ReleaseConfiguration(ClientEnvironment& env) {
  env.stanza.reset();
  env.configuration.reset();
  env.stamp = ClientFileStamp();
}

}  // namespace

// A null path or a failed stat gives the default stamp. Two of those are equal, so a file that
// stays missing counts as unchanged.
ClientFileStamp ClientFileStamp::Of(const char* path) {
  ClientFileStamp stamp;
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return stamp;
  stamp.valid = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  return stamp;
}

bool ClientFileStamp::operator==(const ClientFileStamp& other) const {
  return valid == other.valid && device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

ClientEnvironment& GetClientEnvironment() {
  static ClientEnvironment* env = [] {
    auto* made = new ClientEnvironment;  // lives as long as the process: connector threads may outlast main
    // Done inside the static's initializer, which runs once even with several threads, so that no
    // caller gets the environment before its lock exists.
    made->lock.CreateRWLock();
    return made;
  }();
  return *env;
}

bool SetClientConfigNames(const char* iniFileName, const char* clientName) {
  ClientEnvironment& env = GetClientEnvironment();
  if (clientName == nullptr || *clientName == 0) {
    GetClientError().SetErrorMessage("No client name defined");
    return false;
  }
  env.clientName = clientName;
  env.iniFileName = iniFileName != nullptr && *iniFileName != 0 ? iniFileName : kDefaultClientsIni;
  return true;
}

// The separator that comes first tells the forms apart: "a:1,b:2" is older, while "a,1:b,2" and a
// list without a colon give false and leave converted alone. The separators then trade places
// entry by entry: "a:1" becomes "a,1", "b:2" becomes "b,2", and the result is "a,1:b,2".
bool ConvertOlderServerList(const char* list, ZoText& converted) {
  const std::string text = list != nullptr ? list : "";
  const size_t colon = text.find(':');
  const size_t comma = text.find(',');
  if (colon == std::string::npos || (comma != std::string::npos && comma < colon)) return false;
  std::string result;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(',', start);
    std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t separator = entry.find(':');
    if (separator != std::string::npos) entry[separator] = ',';
    if (!result.empty()) result += ':';
    result += entry;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  converted = result.c_str();
  return true;
}

int ProcessClientConfig(ConfigFile* configuration, const char* clientName, ConfigFile::StanzaPtr& stanza) {
  stanza.reset();
  if (configuration == nullptr) return CLIENT_CONFIG_ERR_NULL_FILE;
  const char* path = configuration->GetPath().GetTextEx();
  // Taken before parsing, so that the comparison below shows whether someone wrote the file after
  // this attempt began.
  const ClientFileStamp read = ClientFileStamp::Of(path);
  if (IsMissingOrEmpty(path)) {
    configuration->createDirectoryStanza();
    if (!configuration->writeFile(false)) return CLIENT_CONFIG_ERR_WRITE_STANZA;
  } else if (!configuration->parseConfigFile()) {
    // A file that cannot be read stays as it is, and the set-up fails.
    if (!configuration->WasContentRejected()) return CLIENT_CONFIG_ERR_WRITE_STANZA;
    // One that is no configuration file is kept for the administrator under
    // another name and written anew. One that changed meanwhile (another
    // process of the connector mended it) is read again instead.
    if (!(ClientFileStamp::Of(path) == read)) {
      // One more try only; when it fails too, the file is neither moved nor written.
      if (!configuration->parseConfigFile()) return CLIENT_CONFIG_ERR_WRITE_STANZA;
    } else {
      const std::string aside = SetAside(path);
      if (aside.empty()) {
        ReportSystemEvent(EVENT_ERROR, CATEGORY_CONFIG,
                          "Client configuration: %s does not parse and cannot be moved aside (%s); it stays as it is",
                          path, std::strerror(errno));
        return CLIENT_CONFIG_ERR_WRITE_STANZA;
      }
      ReportSystemEvent(EVENT_WARNING, CATEGORY_CONFIG,
                        "Client configuration: %s does not parse; it was kept as %s and written anew", path,
                        aside.c_str());
      configuration->createDirectoryStanza();
      if (!configuration->writeFile(false)) return CLIENT_CONFIG_ERR_WRITE_STANZA;
    }
  }

  // Remembers whether the stanza was altered below. Writing a complete file again at each reload
  // would change its stamp and so set off the next reload.
  bool changed = false;
  stanza = configuration->getStanza(clientName);
  if (stanza == nullptr) {
    stanza = std::make_shared<ConfigFile::Stanza>(clientName);
    stanza->addValue("QUORVEL_SERVER", kDefaultServerList);
    configuration->createDirectoryStanza();
    configuration->addStanza(stanza, true);
    changed = true;
  }

  ZoText servers;
  if (!stanza->findValue("QUORVEL_SERVER")) {
    ZoText host, ports;
    stanza->getValue("QUORVEL_HOST", host);
    stanza->getValue("QUORVEL_PORT", ports);
    // Both must be present. The host is paired with each port: host "a" with ports "80:81" gives
    // "a,80:a,81". Otherwise servers stays empty and the call ends with
    // CLIENT_CONFIG_ERR_HOSTPORT.
    if (host.GetSize() > 0 && ports.GetSize() > 0) {
      std::list<ZoText> portList;
      ports.Tokenizer(":", false, portList);
      for (const ZoText& port : portList) {
        if (servers.GetSize() > 0) servers += ":";
        servers += host;
        servers += ",";
        servers += port;
      }
      stanza->addValue("QUORVEL_SERVER", servers.GetTextEx());
      changed = true;
    }
  } else {
    stanza->getValue("QUORVEL_SERVER", servers);
    ZoText converted;
    if (ConvertOlderServerList(servers.GetTextEx(), converted)) {
      stanza->changeValue("QUORVEL_SERVER", converted.GetTextEx());
      servers = converted;
      changed = true;
    }
  }
  if (servers.GetSize() == 0) return CLIENT_CONFIG_ERR_HOSTPORT;
  if (changed && !configuration->changeStanzaWithWrite(clientName)) return CLIENT_CONFIG_ERR_STANZA;
  return CLIENT_CONFIG_OK;
}

bool ReadClientConfig(bool report) {
  ClientEnvironment& env = GetClientEnvironment();
  auto fail = [report](const ZoText& message) {
    if (report) GetClientError().SetErrorMessage("%s", message.GetTextEx());
    return false;
  };
  ZoText message;
  if (env.clientName.GetSize() == 0 || env.iniFileName.GetSize() == 0) {
    return fail("ClientName or IniFileName is empty");
  }
  ZoText path;
  if (!ConfigFile::buildConfigPath(env.iniFileName.GetTextEx(), path)) {
    message.Format("Unable to get the file path for the config file: %s. Check that the quorvel configure path "
                   "has been set properly.",
                   env.iniFileName.GetTextEx());
    return fail(message);
  }
  // Held until the function returns, so that holders of the read lock do not see the state between
  // dropping the old configuration and storing the new values.
  WriteLockHolder hold(env.lock);
  if (!hold.IsHeld()) return fail("Cannot write to config file.");

  ReleaseConfiguration(env);
  // Taken before reading, so that a change made while the file is read is
  // seen by the next check.
  const ClientFileStamp before = ClientFileStamp::Of(path.GetTextEx());
  env.configuration = std::make_unique<ConfigFile>(path.GetTextEx(), kClientDirectoryStanza);
  ConfigFile::StanzaPtr stanza;
  const int result = ProcessClientConfig(env.configuration.get(), env.clientName.GetTextEx(), stanza);
  if (result != CLIENT_CONFIG_OK) {
    // Copied because the name is cleared before the message is built. With both names empty, a
    // further call stops at the check at the top until SetClientConfigNames has run again.
    const ZoText clientName = env.clientName;
    ReleaseConfiguration(env);
    env.clientName.Clear();
    env.iniFileName.Clear();
    message.Format("An error occurred while parsing the config file %s for client %s. Check the file format is "
                   "correct and the owner of the http process has file permissions to read the file. (%s)",
                   path.GetTextEx(), clientName.GetTextEx(), ResultName(result));
    return fail(message);
  }
  env.stanza = stanza;
  // A file that ProcessClientConfig itself created no longer matches this stamp, so the next check
  // reads it once more.
  env.stamp = before;

  ZoText value;
  env.timeout = 0;
  if (stanza->getValue("CLIENTIOTIMEOUT", value) && value.GetSize() > 0) {
    const unsigned long seconds = std::strtoul(value.GetTextEx(), nullptr, 10);
    // Seconds become milliseconds, 30 giving 30000. 4294967 is the largest count whose
    // thousandfold, 4294967000, fits 32 bits (up to 4294967295), so larger ones are capped there.
    // Text without digits reads as 0, the socket's default.
    env.timeout = seconds > 4294967u ? 4294967000u : static_cast<unsigned>(seconds * 1000);
  }
  // A key taken out of the file goes back to its default.
  env.documentPath.Clear();
  env.registeredExtensions.Clear();
  if (stanza->getValue("DOCUMENTPATH", value)) env.documentPath = value;
  if (stanza->getValue("REGISTER_EXTNS", value)) env.registeredExtensions = value;
  return true;
}

bool ClientThreadProc(void*) {
  ClientEnvironment& env = GetClientEnvironment();
  {
    // The block ends the read lock before ReadClientConfig asks for the write lock on the same
    // object; still holding it, the thread would wait for itself.
    ReadLockHolder hold(env.lock);
    if (hold.IsHeld() && env.configuration != nullptr &&
        ClientFileStamp::Of(env.configuration->GetPath().GetTextEx()) == env.stamp) {
      return false;
    }
  }
  return !ReadClientConfig(false);
}

}  // namespace quorvel::net
