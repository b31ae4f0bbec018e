#pragma once
// INI-style configuration files: stanzas of key=value attributes. The object
// is bound to one path and to the name of its directory stanza, whose keys
// list the other stanzas for enumeration and merging.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "collect/attribute.h"
#include "collect/attribute_list.h"
#include "string/zo_text.h"
#include "system/mutex.h"

namespace quorvel::config_file {

class ConfigFile {
 public:
  class Stanza;
  // Stanzas are shared: one handed out stays valid (detached, unchanged)
  // after the file is parsed again, since readers on other threads may hold
  // it across a reload.
  using StanzaPtr = std::shared_ptr<Stanza>;

  static constexpr size_t kMaxFileSize = 131072;
  static constexpr size_t kMaxValueLength = 4095;
  // Names and keys are taken only when shorter than this.
  static constexpr size_t kNameLimit = 255;

  ConfigFile(const char* path, const char* directoryStanzaName);
  virtual ~ConfigFile();
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  // Reads the whole file. On any failure the stanzas in force stay as they
  // were.
  bool parseConfigFile();
  // Whether no file is at path (an optional file that was never written);
  // other failures to examine it are left to the read, which reports them.
  static bool IsMissing(const char* path);
  // After a failed parseConfigFile: whether the file was read but is no
  // configuration file (its syntax or size), rather than unreadable.
  bool WasContentRejected() const { return m_contentRejected; }
  // The file's modification time in seconds; 0 when it cannot be examined.
  time_t getModificationDate();
  time_t GetParseTimestamp();

  bool findStanza(const char* name);
  StanzaPtr getStanza(const char* name);  // the first of that name
  size_t getNumberOfStanzas();
  StanzaPtr getStanzaAtIndex(size_t index);
  bool getFirstStanza(ZoText& name);
  bool getNextStanza(ZoText& name);
  bool getStanzaInformationIndex(size_t index, ZoText& name);
  // Takes ownership. With listInDirectory the name is also added to the
  // directory stanza (when that exists and lacks it).
  bool addStanza(Stanza* stanza, bool listInDirectory);
  bool addStanza(StanzaPtr stanza, bool listInDirectory);
  bool createDirectoryStanza();
  bool getValue(const char* stanzaName, const char* key, ZoText& value);
  bool removeAllStanzas();

  // Merges other (the source) into this object (the target).
  bool mergeConfigFiles(ConfigFile& other);
  // Replaces the file on disk: the new content goes to a temporary file
  // beside it, is flushed to disk and renamed over the old one under the
  // file's exclusive lock, so a failed write leaves the old file whole. With
  // merge, entries that exist only on disk are kept. The second flag has no
  // effect.
  bool writeFile(bool merge, bool unused = false);
  // Replaces one stanza in the file on disk by this object's copy of it.
  bool changeStanzaWithWrite(const char* name, bool unused = false);

  const ZoText& GetPath() const { return m_path; }
  const ZoText& GetDirectoryStanzaName() const { return m_directoryName; }

  // Configuration directory and paths derived from it.
  static bool getPlatformConfigPath(char* buffer, int size);
  static bool buildConfigPath(const char* name, ZoText& path);
  static ZoText buildConfigPath(const ZoText& name);
  static ZoText buildMiscFilesPath(const ZoText& name);
  static ZoText buildPath(const ZoText& directoryName);

 private:
  StanzaPtr FindStanzaLocked(const char* name) const;
  StanzaPtr DirectoryStanzaLocked() const;
  bool WriteStanzas(const std::vector<StanzaPtr>& stanzas);

  uint64_t m_position = 0;
  bool m_contentRejected = false;
  ZoText m_path;
  ZoText m_directoryName;
  time_t m_parseTimestamp = 0;
  std::vector<StanzaPtr> m_stanzas;
  Mutex m_mutex{Mutex::Private};
};

class ConfigFile::Stanza {
 public:
  explicit Stanza(const char* name);
  Stanza(const char* name, const collect::AttributeList& attributes);
  Stanza(const Stanza& other);
  Stanza& operator=(const Stanza&) = delete;
  virtual ~Stanza();

  virtual size_t getNumOccurrences(const char* key);
  virtual bool findValue(const char* key);
  // index counts occurrences of key from 1.
  virtual bool getValue(const char* key, size_t index, ZoText& value);
  virtual bool getValue(const char* key, ZoText& value);
  virtual bool getAttributeValue(size_t index, ZoText& value);
  virtual bool getAttributeKey(size_t index, ZoText& key);

  size_t getNumberOfAttributes();
  bool getAttribute(const char* key, collect::Attribute& attribute);
  bool getAttributeIndex(size_t index, collect::Attribute& attribute);
  bool addValue(const char* key, const char* value);
  bool changeValue(const char* key, const char* value);
  bool mergeStanza(Stanza& other);
  // Replaces the attributes by a copy of other's; false when the copy could
  // not be taken.
  bool copyAttributeList(Stanza& other);
  // Writes the stanza in its written form; false on the first write error.
  bool saveStanza(FILE* file);
  // Whether the written form reads back as this stanza: no name or key holds
  // a character that ends it early or is too long, no value is cut.
  bool IsWritable();

  // The name never changes after construction.
  const ZoText& getName() const { return m_name; }
  bool HasName(const char* name) const;

 private:
  // A copy of the attributes taken under the lock, so that no two stanza
  // locks are ever held at once.
  bool Snapshot(collect::AttributeList& out);

  ZoText m_name;
  collect::AttributeList m_attributes;
  Mutex m_mutex{Mutex::Private};
};

}  // namespace quorvel::config_file
