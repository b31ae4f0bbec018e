/*
 * Decides whether an object of a given kind and class may be created. Load turns each stanza named
 * in the directory stanza into one entry, replacing the earlier set. IsAllowed has GetKindRule
 * find the entry and copy its rule under the lock, then applies the copy with the lock released. A
 * kind that has no entry is refused.
 */
#include "server/object_security.h"

#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "config_file/config_file.h"
#include "resource/string_catalogue.h"
#include "system/event_log.h"

namespace quorvel {

namespace {

// Catalogue group of the rule names All, None, Only, Except.
constexpr short kRuleGroup = 12911;
// Ordinals count from 1 in the order above, so All is 1 and Except is 4.
constexpr int kRuleNone = 2;

}  // namespace

ObjectSecurity::ObjectSecurity() = default;

ObjectSecurity::~ObjectSecurity() { Clear(); }

void ObjectSecurity::Clear() {
  MutexLock hold(mutex_);
  entries_.DeleteAll();
  beanPaths_.DeleteAll();
}

size_t ObjectSecurity::GetEntryCount() {
  MutexLock hold(mutex_);
  return entries_.GetCount();
}

void ObjectSecurity::Load(const char* path) {
  if (!path || !*path) return;
  // A new installation has none: nothing is allowed until it is written.
  if (config_file::ConfigFile::IsMissing(path)) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Object Security: %s does not exist; no objects may be created",
                      path);
    return;
  }
  config_file::ConfigFile file(path, kDirectoryStanza);
  if (!file.parseConfigFile()) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Cannot parse the configuration file (%s)", path);
    return;
  }
  const config_file::ConfigFile::StanzaPtr directory = file.getStanza(kDirectoryStanza);
  if (!directory) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Cannot find the %s section in the configuration file (%s)",
                      kDirectoryStanza, path);
    return;
  }
  // The old rules go only after the file has parsed and its directory stanza is found, so the
  // early returns above leave them in force.
  Clear();
  const size_t listed = directory->getNumberOfAttributes();
  for (size_t i = 0; i < listed; ++i) {
    ZoText name;
    if (!directory->getAttributeKey(i, name)) break;
    const config_file::ConfigFile::StanzaPtr stanza = file.getStanza(name.GetTextEx());
    // A listed stanza that the file lacks ends the loading.
    if (!stanza) break;
    auto entry = std::make_unique<TZeltoObjSecurity>();
    entry->kind = name;
    ZoText rule;
    stanza->getValue("Rule", rule);
    // Starting from None means that a missing or unrecognised Rule value refuses the whole kind.
    GetStringResource(kRuleGroup, kRuleNone, entry->rule);
    for (int ordinal = 1; ordinal <= 4; ++ordinal) {
      ZoText word;
      GetStringResource(kRuleGroup, ordinal, word);
      // An empty rule is not compared, since it could match a catalogue word that came back empty.
      if (rule.GetSize() > 0 && rule == word) {
        entry->rule = rule;
        break;
      }
    }
    const size_t objects = stanza->getNumOccurrences("Object");
    for (size_t k = 1; k <= objects; ++k) {
      ZoText value;
      if (!stanza->getValue("Object", k, value)) continue;
      // Names are separated by ';' or ',' (the separator of handlers.ini's
      // lists), with blanks around them: no class, ProgID or class-file
      // name holds either.
      std::list<ZoText> names;
      value.Tokenizer(";,", false, names);
      for (ZoText& className : names) {
        className.TrimWhiteSpaces(false);
        className.TrimWhiteSpaces(true);
        // A piece left empty by the trimming is dropped: "A; ;B" adds only A and B.
        if (className.GetUsableDataSize() > 0) entry->classes.Append(new ZoText(className));
      }
    }
    // The entry is built without the lock because no other thread can see it yet; only the appends
    // to the shared arrays need it.
    MutexLock hold(mutex_);
    if (name == "JAVABEAN") {
      const size_t paths = stanza->getNumOccurrences("BEANPATH");
      for (size_t k = 1; k <= paths; ++k) {
        ZoText value;
        if (stanza->getValue("BEANPATH", k, value)) beanPaths_.Append(new ZoText(value));
      }
    }
    // The array takes ownership here, and Clear deletes the entry later.
    entries_.Append(entry.release());
  }
}

ObjectSecurity::KindRule ObjectSecurity::GetKindRule(const char* kind) {
  KindRule copy;
  if (!kind) return copy;
  MutexLock hold(mutex_);
  TZeltoObjSecurity* entry = nullptr;
  // The search stops at the first match, so of two entries for the same kind the later one has no
  // effect.
  for (size_t i = 0, n = entries_.GetCount(); i < n && !entry; ++i) {
    TZeltoObjSecurity* candidate = entries_.GetAt(i);
    if (candidate && candidate->kind == kind) entry = candidate;
  }
  if (!entry) return copy;
  // Indexed by ordinal less one. The enum has its own order, with kNone first, so an ordinal can't
  // simply be cast to a Rule.
  static const KindRule::Rule kByOrdinal[] = {KindRule::kAll, KindRule::kNone, KindRule::kOnly, KindRule::kExcept};
  for (int ordinal = 1; ordinal <= 4; ++ordinal) {
    ZoText word;
    GetStringResource(kRuleGroup, ordinal, word);
    if (entry->rule == word) copy.rule = kByOrdinal[ordinal - 1];
  }
  // All and None are decided without the names, so the list is copied only for the two rules that
  // consult it.
  if (copy.rule == KindRule::kOnly || copy.rule == KindRule::kExcept) {
    for (size_t i = 0, n = entry->classes.GetCount(); i < n; ++i) {
      if (const ZoText* name = entry->classes.GetAt(i)) copy.classes.emplace_back(name->GetTextEx(), name->GetUsableDataSize());
    }
  }
  return copy;
}

bool ObjectSecurity::KindRule::Allows(const char* className, const Matcher& sameObject) const {
  if (rule == kAll) return true;
  if (rule == kNone) return false;
  bool listed = false;
  for (size_t i = 0; i < classes.size() && !listed; ++i) {
    // A matcher replaces the text comparison entirely; without one, a null className counts as not
    // listed.
    listed = sameObject ? sameObject(classes[i]) : className && ZoText(classes[i].c_str()) == className;
  }
  // With A and B listed, Only allows A and refuses C, while Except refuses A and allows C.
  return rule == kOnly ? listed : !listed;
}

bool ObjectSecurity::IsAllowed(const char* kind, const char* className, const Matcher& sameObject) {
  // Applied outside the lock: finding what a listed name stands for may read files.
  return GetKindRule(kind).Allows(className, sameObject);
}

}  // namespace quorvel
