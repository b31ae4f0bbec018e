/*
 * Keeps the attributes of one named stanza behind a mutex and writes them in the form ConfigReader
 * reads. Work that involves a second stanza or a file runs on a Snapshot, so a stanza's mutex is
 * held neither during output nor while another stanza's is taken. WriteStanzas calls IsWritable on
 * every stanza before it saves the first, because saveStanza does not repeat those checks. The
 * methods here read the name without the lock, as none of them changes it.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "config_file/config_escape.h"
#include "config_file/config_file.h"
#include "string/ascii_compare.h"

namespace quorvel::config_file {

using collect::Attribute;
using collect::AttributeList;

ConfigFile::Stanza::Stanza(const char* name) : m_name(name) {}

ConfigFile::Stanza::Stanza(const char* name, const AttributeList& attributes)
    : m_name(name), m_attributes(attributes) {}

ConfigFile::Stanza::Stanza(const Stanza& other) : m_name(other.m_name) {
  // The source may be in use by other threads; the new stanza is not yet.
  const_cast<Stanza&>(other).Snapshot(m_attributes);
}

// The lock is made by the member's constructor and must be destroyed by its
// owner.
ConfigFile::Stanza::~Stanza() { m_mutex.DestroyMutex(); }

bool ConfigFile::Stanza::HasName(const char* name) const {
  return _stricmp(m_name.GetTextEx(), name != nullptr ? name : "") == 0;
}

// False means the lock was not obtained and out is as it was. The guard lets go on return, so
// callers work on out without holding the mutex.
bool ConfigFile::Stanza::Snapshot(AttributeList& out) {
  MutexLock guard(m_mutex);
  if (!guard.IsLocked()) return false;
  out = m_attributes;
  return true;
}

size_t ConfigFile::Stanza::getNumberOfAttributes() {
  MutexLock guard(m_mutex);
  return m_attributes.count();
}

size_t ConfigFile::Stanza::getNumOccurrences(const char* key) {
  MutexLock guard(m_mutex);
  return m_attributes.numOccurrences(key);
}

bool ConfigFile::Stanza::findValue(const char* key) {
  MutexLock guard(m_mutex);
  return m_attributes.existsAttribute(key);
}

bool ConfigFile::Stanza::getValue(const char* key, ZoText& value) {
  // Emptied before the lookup, so a missing key does not leave the caller with an earlier result.
  value.Clear();
  MutexLock guard(m_mutex);
  const Attribute* attribute = m_attributes.findAttribute(key);
  if (attribute == nullptr) return false;
  attribute->getValue(value);
  return true;
}

bool ConfigFile::Stanza::getValue(const char* key, size_t index, ZoText& value) {
  value.Clear();
  // Occurrences count from 1. A 0 has to be refused here, since the decrement below would wrap it
  // round to a huge count.
  if (index == 0) return false;
  MutexLock guard(m_mutex);
  for (const Attribute& attribute : m_attributes.attributes()) {
    // The index drops only on a match: with the key at positions 0 and 2 and index 2, the first
    // match leaves 1 and the second reaches 0 and is returned.
    if (attribute == key && --index == 0) {
      attribute.getValue(value);
      return true;
    }
  }
  return false;
}

bool ConfigFile::Stanza::getAttribute(const char* key, Attribute& out) {
  MutexLock guard(m_mutex);
  const Attribute* attribute = m_attributes.findAttribute(key);
  if (attribute == nullptr) return false;
  out = *attribute;
  return true;
}

// Unlike the occurrence index of getValue, this index counts from 0 and runs over the attributes
// of all keys. Past the end, out is left alone.
bool ConfigFile::Stanza::getAttributeIndex(size_t index, Attribute& out) {
  MutexLock guard(m_mutex);
  for (const Attribute& attribute : m_attributes.attributes()) {
    if (index-- == 0) {
      out = attribute;
      return true;
    }
  }
  return false;
}

bool ConfigFile::Stanza::getAttributeKey(size_t index, ZoText& key) {
  key.Clear();
  Attribute attribute;
  if (!getAttributeIndex(index, attribute)) return false;
  key = attribute.getName();
  return true;
}

bool ConfigFile::Stanza::getAttributeValue(size_t index, ZoText& value) {
  value.Clear();
  Attribute attribute;
  if (!getAttributeIndex(index, attribute)) return false;
  attribute.getValue(value);
  return true;
}

bool ConfigFile::Stanza::addValue(const char* key, const char* value) {
  MutexLock guard(m_mutex);
  return m_attributes.addAttribute(key, value);
}

bool ConfigFile::Stanza::changeValue(const char* key, const char* value) {
  MutexLock guard(m_mutex);
  return m_attributes.changeAttribute(key, value);
}

// The other stanza's lock is released before this one's is taken, so two threads merging a into b
// and b into a cannot deadlock.
bool ConfigFile::Stanza::mergeStanza(Stanza& other) {
  if (&other == this) return true;
  AttributeList source;
  if (!other.Snapshot(source)) return false;
  MutexLock guard(m_mutex);
  return m_attributes.mergeAttributeList(source);
}

// Replaces the whole list where mergeStanza combines two. changeStanzaWithWrite relies on the
// false result to stop before it writes the old attributes back.
bool ConfigFile::Stanza::copyAttributeList(Stanza& other) {
  if (&other == this) return true;
  AttributeList copy;
  if (!other.Snapshot(copy)) return false;
  MutexLock guard(m_mutex);
  if (!guard.IsLocked()) return false;
  m_attributes = copy;
  return true;
}

namespace {

// Whether a name or key written as it is reads back as the same text: the
// reader ends a name at ']' and a key at ';', '=' or '[', skips blanks before
// a key, and takes only names and keys shorter than the limit.
bool ReadsBack(const ZoText& text, const char* stops, bool isKey) {
  const char* chars = text.GetTextEx();
  const size_t n = text.GetSize();
  if (n >= ConfigFile::kNameLimit) return false;
  if (isKey && n > 0 && (chars[0] == ' ' || chars[0] == '\t')) return false;
  for (size_t i = 0; i < n; ++i) {
    // strchr also finds the terminating NUL of stops, so text with a NUL inside its length is
    // refused too.
    if (std::strchr(stops, chars[i]) != nullptr) return false;
  }
  return true;
}

}  // namespace

bool ConfigFile::Stanza::IsWritable() {
  AttributeList attributes;
  if (!Snapshot(attributes) || !ReadsBack(m_name, "]", false)) return false;
  for (const Attribute& attribute : attributes.attributes()) {
    // Values need only a length check here: in value mode the reader takes ';', '=' and '[' as
    // plain text. A value exactly at its limit passes, while names and keys must stay below
    // theirs.
    if (!ReadsBack(attribute.getName(), ";=[", true) ||
        attribute.getValueText().GetSize() > ConfigFile::kMaxValueLength)
      return false;
  }
  return true;
}

bool ConfigFile::Stanza::saveStanza(FILE* file) {
  if (file == nullptr) return false;
  AttributeList attributes;
  if (!Snapshot(attributes)) return false;
  // The pointers refer into the local attributes list, which must stay unchanged until the last
  // line is written.
  std::vector<const Attribute*> sorted;
  for (const Attribute& attribute : attributes.attributes()) sorted.push_back(&attribute);
  // The stable sort keeps attributes that compare equal in their list order, so repeated keys do
  // not change places among themselves.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Attribute* a, const Attribute* b) { return *a < *b; });

  if (std::fputc('[', file) == EOF || !WriteEscaped(file, m_name) ||
      std::fputs("]\n", file) == EOF)
    return false;
  for (const Attribute* attribute : sorted) {
    // A line may not start with '=': an empty key reads back after a blank.
    if (attribute->getName().GetSize() == 0 && std::fputc(' ', file) == EOF) return false;
    if (!WriteEscaped(file, attribute->getName()) || std::fputc('=', file) == EOF ||
        !WriteEscaped(file, attribute->getValueText()) || std::fputc('\n', file) == EOF)
      return false;
  }
  // The empty line ends the stanza. Without it ParseContent would meet the next '[' where it
  // expects a key and reject the file.
  return std::fputc('\n', file) != EOF;
}

}  // namespace quorvel::config_file
