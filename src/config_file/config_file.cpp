/*
 * Holds the stanzas of one configuration file in memory and serves lookups, enumeration and
 * merging. Enumeration walks the keys of the directory stanza and resolves a key by a linear
 * search of the stanza list, so a stanza absent from the directory can be found by name but is not
 * enumerated. Methods that use the list take the object's mutex first; helpers ending in Locked
 * expect it to be held already.
 */
#include "config_file/config_file.h"

namespace quorvel::config_file {

ConfigFile::ConfigFile(const char* path, const char* directoryStanzaName) {
  if (path == nullptr) return;
  m_path = path;
  m_directoryName = directoryStanzaName;
}

ConfigFile::~ConfigFile() {
  m_stanzas.clear();
  m_mutex.DestroyMutex();
}

time_t ConfigFile::GetParseTimestamp() {
  MutexLock guard(m_mutex);
  return m_parseTimestamp;
}

ConfigFile::StanzaPtr ConfigFile::FindStanzaLocked(const char* name) const {
  for (const StanzaPtr& stanza : m_stanzas) {
    if (stanza->HasName(name)) return stanza;
  }
  return nullptr;
}

ConfigFile::StanzaPtr ConfigFile::DirectoryStanzaLocked() const {
  return FindStanzaLocked(m_directoryName.GetTextEx());
}

bool ConfigFile::findStanza(const char* name) {
  MutexLock guard(m_mutex);
  return FindStanzaLocked(name) != nullptr;
}

ConfigFile::StanzaPtr ConfigFile::getStanza(const char* name) {
  MutexLock guard(m_mutex);
  return FindStanzaLocked(name);
}

size_t ConfigFile::getNumberOfStanzas() {
  MutexLock guard(m_mutex);
  const StanzaPtr directory = DirectoryStanzaLocked();
  // Counts the directory's keys, not the stanzas held; without a directory stanza the answer is 0.
  return directory != nullptr ? directory->getNumberOfAttributes() : 0;
}

ConfigFile::StanzaPtr ConfigFile::getStanzaAtIndex(size_t index) {
  MutexLock guard(m_mutex);
  const StanzaPtr directory = DirectoryStanzaLocked();
  ZoText name;
  if (directory == nullptr || !directory->getAttributeKey(index, name)) return nullptr;
  // Null also when the directory lists a name that no stanza has.
  return FindStanzaLocked(name.GetTextEx());
}

bool ConfigFile::getStanzaInformationIndex(size_t index, ZoText& name) {
  name.Clear();
  MutexLock guard(m_mutex);
  const StanzaPtr directory = DirectoryStanzaLocked();
  return directory != nullptr && directory->getAttributeKey(index, name);
}

bool ConfigFile::getFirstStanza(ZoText& name) {
  name.Clear();
  MutexLock guard(m_mutex);
  // One cursor serves the whole object, so this restarts an enumeration under way on another
  // thread too.
  m_position = 0;
  const StanzaPtr directory = DirectoryStanzaLocked();
  return directory != nullptr && directory->getAttributeKey(0, name);
}

bool ConfigFile::getNextStanza(ZoText& name) {
  name.Clear();
  MutexLock guard(m_mutex);
  const StanzaPtr directory = DirectoryStanzaLocked();
  const size_t count = directory != nullptr ? directory->getNumberOfAttributes() : 0;
  ++m_position;
  // Without a directory the count is 0 and this branch is taken, so directory is not null below.
  if (m_position >= count) {
    m_position = 0;
    return false;
  }
  return directory->getAttributeKey(static_cast<size_t>(m_position), name);
}

bool ConfigFile::addStanza(Stanza* stanza, bool listInDirectory) {
  return addStanza(StanzaPtr(stanza), listInDirectory);
}

bool ConfigFile::addStanza(StanzaPtr stanza, bool listInDirectory) {
  if (stanza == nullptr) return false;
  MutexLock guard(m_mutex);
  if (listInDirectory) {
    const StanzaPtr directory = DirectoryStanzaLocked();
    // name points into the stanza, so it must be used before the pointer is moved into the list.
    const char* name = stanza->getName().GetTextEx();
    if (directory != nullptr && !directory->findValue(name)) directory->addValue(name, "");
  }
  // Appended without a check for duplicates; lookups return the first match, so a later stanza of
  // the same name stays hidden.
  m_stanzas.push_back(std::move(stanza));
  return true;
}

bool ConfigFile::createDirectoryStanza() {
  MutexLock guard(m_mutex);
  // Calling this again adds nothing, and an existing directory keeps its keys.
  if (DirectoryStanzaLocked() == nullptr)
    m_stanzas.push_back(std::make_shared<Stanza>(m_directoryName.GetTextEx()));
  return true;
}

bool ConfigFile::getValue(const char* stanzaName, const char* key, ZoText& value) {
  value.Clear();
  MutexLock guard(m_mutex);
  const StanzaPtr stanza = FindStanzaLocked(stanzaName);
  return stanza != nullptr && stanza->getValue(key, value);
}

bool ConfigFile::removeAllStanzas() {
  MutexLock guard(m_mutex);
  m_stanzas.clear();
  return true;
}

bool ConfigFile::mergeConfigFiles(ConfigFile& other) {
  // Lock order between two files: the target, then the source.
  MutexLock guard(m_mutex);
  MutexLock otherGuard(other.m_mutex);
  const char* directoryName = m_directoryName.GetTextEx();
  const StanzaPtr target = FindStanzaLocked(directoryName);
  const StanzaPtr source = other.FindStanzaLocked(directoryName);
  // Both files need a directory stanza; without one nothing has been changed yet.
  if (target == nullptr || source == nullptr) return false;
  target->mergeStanza(*source);

  const size_t count = source->getNumberOfAttributes();
  for (size_t i = 0; i < count; ++i) {
    ZoText name;
    if (!source->getAttributeKey(i, name)) continue;
    const StanzaPtr from = other.FindStanzaLocked(name.GetTextEx());
    // A listed name without a stanza behind it is skipped; its key has still been merged into the
    // target's directory.
    if (from == nullptr) continue;
    // An existing stanza is merged in place, so holders of its pointer see the change; a new one
    // is copied, so the two files share no stanza.
    if (const StanzaPtr into = FindStanzaLocked(name.GetTextEx()))
      into->mergeStanza(*from);
    else
      m_stanzas.push_back(std::make_shared<Stanza>(*from));
  }
  return true;
}

}  // namespace quorvel::config_file
