#pragma once
// Method descriptions of object classes, kept for the whole process and
// keyed by the identity's core text (any case). The first thread that asks
// for a class fills its entry; others wait for it (at most 30 s) and then
// read it. Plug-ins reach it through the environment block and read an
// entry's key, method list and count directly.
#include <cstdint>
#include <list>

#include "meta_object/identity.h"
#include "meta_object/info.h"
#include "string/zo_text.h"
#include "system/event.h"
#include "system/mutex.h"

namespace quorvel::meta_object {

class IntrospectionCache {
 public:
  static constexpr unsigned kFillWait = 30000;
  // Entries found this near the front stay where they are.
  static constexpr int kKeepPosition = 9;

  struct Entry {
    explicit Entry(const std::string& entryKey);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    ZoText key;
    std::list<info::cache::CachedMethodInfo*> methods;  // owned
    size_t methodCount = 0;
    Event* fillEvent = nullptr;  // owned; freed once filled and unwatched
    int32_t waiters = 0;
    int32_t useCount = 1;
    bool filled = false;
  };

  IntrospectionCache() = default;
  IntrospectionCache(const IntrospectionCache&) = delete;
  IntrospectionCache& operator=(const IntrospectionCache&) = delete;
  ~IntrospectionCache();

  // True when the caller may use the cache: mustFill tells it to fill the
  // new entry (then AddMethodInfo, then IntrospectDone); false when it
  // must introspect without the cache (the fill failed or took too long).
  bool OpenIntrospect(const Identity& identity, bool& mustFill);
  bool IntrospectDone(const Identity& identity, bool success);
  // Ends one use; the entry stays.
  bool CloseIntrospect(const Identity& identity);
  // A deep copy is appended; false without an entry or when one with the
  // same method ID (exact case) is already there.
  bool AddMethodInfo(const Identity& identity, const info::cache::CachedMethodInfo& method);
  // Owned by the cache; valid while the caller holds a use of the entry.
  const info::cache::CachedMethodInfo* GetMethodInfo(const Identity& identity, const char* methodId);
  const Entry* GetObjectInfo(const Identity& identity);
  // Removes a fifth of the entries from the back, skipping entries that a
  // thread is filling, waiting for or reading.
  void Trim();
  size_t GetEntryCount();

 private:
  // The entry of the key; with reorder, one found far back moves to the
  // front.
  Entry* Find(const std::string& key, bool reorder);
  void ReleaseUse(Entry* entry);
  void Remove(Entry* entry);

  std::list<Entry*> entries_;  // owned; the front holds new and recent entries
  size_t count_ = 0;
  Mutex lock_{Mutex::Private};
  uint32_t trimThreshold_ = 0;
};

}  // namespace quorvel::meta_object
