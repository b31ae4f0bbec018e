/*
 * Keeps one entry of method descriptions per object class and lets a single thread fill it while
 * others wait. OpenIntrospect creates or joins an entry and takes a use of it, IntrospectDone
 * publishes the result and wakes the waiters, and CloseIntrospect gives the use back. The use
 * count, the waiter count and the filled mark together decide when the fill event and the entry
 * may be freed. The private helpers take no lock themselves, so their callers must hold lock_.
 */
#include "meta_object/introspection_cache.h"

#include <algorithm>

#include "string/ascii_compare.h"

namespace quorvel::meta_object {

IntrospectionCache::Entry::Entry(const std::string& entryKey) : key(entryKey.c_str()) {}

IntrospectionCache::Entry::~Entry() {
  for (info::cache::CachedMethodInfo* method : methods) delete method;
  if (fillEvent != nullptr) {
    fillEvent->DestroyEvent();
    delete fillEvent;
  }
}

IntrospectionCache::~IntrospectionCache() {
  for (Entry* entry : entries_) delete entry;
  lock_.Destroy();
}

IntrospectionCache::Entry* IntrospectionCache::Find(const std::string& key, bool reorder) {
  int position = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it, ++position) {
    // Positions 0 to 9 stay in place; a match at position 10 or later moves to the front, which
    // spares it from Trim, as that works from the back.
    if (_stricmp((*it)->key.GetTextEx(), key.c_str()) != 0) continue;
    Entry* entry = *it;
    if (reorder && position > kKeepPosition) {
      entries_.erase(it);
      entries_.push_front(entry);
    }
    return entry;
  }
  return nullptr;
}

void IntrospectionCache::Remove(Entry* entry) {
  entries_.remove(entry);
  --count_;
  delete entry;
}

void IntrospectionCache::ReleaseUse(Entry* entry) {
  if (entry->useCount > 0) --entry->useCount;
  // The event must outlive its last waiter. After a successful fill that nobody waits for, the
  // filler's CloseIntrospect frees it here.
  if (entry->fillEvent != nullptr && entry->waiters == 0 && (entry->filled || entry->useCount == 0)) {
    entry->fillEvent->DestroyEvent();
    delete entry->fillEvent;
    entry->fillEvent = nullptr;
  }
}

bool IntrospectionCache::OpenIntrospect(const Identity& identity, bool& mustFill) {
  mustFill = false;
  MutexLock lock(lock_);
  Entry* entry = Find(identity.GetCore(), false);
  if (entry == nullptr) {
    // A new entry starts with a use count of 1, which is the filler's own use.
    entry = new Entry(identity.GetCore());
    entry->fillEvent = new Event(true, false);
    entry->fillEvent->CreateEvent();
    entries_.push_front(entry);
    ++count_;
    mustFill = true;
    return true;
  }
  // Both counts go up before the lock is released: the use keeps the entry from Trim, the waiter
  // count keeps the event from ReleaseUse.
  ++entry->useCount;
  if (entry->filled || entry->fillEvent == nullptr) return true;
  ++entry->waiters;
  Event* event = entry->fillEvent;
  lock_.UnLock();
  // The wait happens outside the lock; the use held keeps the entry.
  event->WaitForEvent(kFillWait);
  lock_.Lock();
  --entry->waiters;
  // The filled mark decides, not the result of the wait, so a fill that ends just after the
  // timeout still counts.
  if (entry->filled) return true;
  ReleaseUse(entry);
  if (entry->useCount == 0) Remove(entry);
  return false;
}

bool IntrospectionCache::IntrospectDone(const Identity& identity, bool success) {
  MutexLock lock(lock_);
  Entry* entry = Find(identity.GetCore(), false);
  if (entry == nullptr) return false;
  if (!entry->filled && entry->fillEvent != nullptr) {
    entry->filled = success;
    entry->fillEvent->SetEvent();
  }
  // After a failure the filler gives up its use here; if waiters remain, the last of them to leave
  // removes the entry. After a success the use lasts until CloseIntrospect.
  if (!success) {
    ReleaseUse(entry);
    if (entry->useCount == 0) Remove(entry);
  }
  return true;
}

bool IntrospectionCache::CloseIntrospect(const Identity& identity) {
  MutexLock lock(lock_);
  Entry* entry = Find(identity.GetCore(), false);
  if (entry == nullptr) return false;
  ReleaseUse(entry);
  return true;
}

bool IntrospectionCache::AddMethodInfo(const Identity& identity, const info::cache::CachedMethodInfo& method) {
  MutexLock lock(lock_);
  Entry* entry = Find(identity.GetCore(), true);
  if (entry == nullptr) return false;
  for (const info::cache::CachedMethodInfo* held : entry->methods) {
    if (held->methodId.compare(method.methodId.getWideCharPtr()) == 0) return false;
  }
  entry->methods.push_back(new info::cache::CachedMethodInfo(method));
  ++entry->methodCount;
  return true;
}

const info::cache::CachedMethodInfo* IntrospectionCache::GetMethodInfo(const Identity& identity,
                                                                      const char* methodId) {
  const WideString wanted(methodId);
  MutexLock lock(lock_);
  Entry* entry = Find(identity.GetCore(), true);
  if (entry == nullptr) return nullptr;
  for (const info::cache::CachedMethodInfo* method : entry->methods) {
    if (method->methodId.compare(wanted.getWideCharPtr()) == 0) return method;
  }
  return nullptr;
}

const IntrospectionCache::Entry* IntrospectionCache::GetObjectInfo(const Identity& identity) {
  MutexLock lock(lock_);
  return Find(identity.GetCore(), true);
}

void IntrospectionCache::Trim() {
  MutexLock lock(lock_);
  if (count_ <= trimThreshold_) return;
  // Integer division: 12 entries give 2 removals, fewer than 5 give none.
  size_t remove = count_ / 5;
  for (auto it = entries_.end(); remove > 0 && it != entries_.begin();) {
    --it;
    Entry* entry = *it;
    // An entry a thread fills, waits for or reads is never freed under it.
    if (entry->useCount > 0 || entry->waiters > 0) continue;
    // erase returns the element behind the removed one, so the next decrement reaches the one
    // before it.
    it = entries_.erase(it);
    --count_;
    --remove;
    delete entry;
  }
}

size_t IntrospectionCache::GetEntryCount() {
  MutexLock lock(lock_);
  return count_;
}

}  // namespace quorvel::meta_object
