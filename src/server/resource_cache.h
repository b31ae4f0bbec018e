#pragma once
// A size-limited, thread-safe cache of parsed files kept between requests.
// Objects are shared: removing an entry never invalidates an object that a
// request still holds; the last holder destroys it.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "string/zo_text.h"

namespace quorvel {

// The size an object counts for in its cache: a text counts its length,
// anything else the size figure it keeps.
inline std::uint64_t ResourceSizeOf(const ZoText& text) { return text.GetSize(); }
template <class T>
std::uint64_t ResourceSizeOf(const T& object) {
  return object.GetSizeFigure();
}

template <class T>
class ResourceCache {
 public:
  // The three texts are compared byte for byte, with case.
  struct Key {
    Key(const ZoText& appfileText, const ZoText& clientName, const ZoText& webRoot)
        : appfile(appfileText.GetTextEx(), appfileText.GetSize()),
          client_name(clientName.GetTextEx(), clientName.GetSize()),
          webroot(webRoot.GetTextEx(), webRoot.GetSize()) {
      std::size_t seed = 0;
      Combine(seed, client_name);
      Combine(seed, webroot);
      Combine(seed, appfile);
      hash = seed;
    }
    bool operator==(const Key& other) const {
      return appfile == other.appfile && client_name == other.client_name && webroot == other.webroot;
    }

    std::string appfile;
    std::string client_name;
    std::uint64_t hash = 0;
    std::string webroot;

   private:
    static void Combine(std::size_t& seed, const std::string& part) {
      seed ^= std::hash<std::string_view>()(part) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
    }
  };

  struct Entry {
    ZoText domain;
    // Whole seconds; renewed by every lookup that finds the entry.
    std::time_t lastUse = 0;
    std::shared_ptr<T> object;
  };

  using Clock = std::function<std::time_t()>;

  ResourceCache() = default;
  ResourceCache(const ResourceCache&) = delete;
  ResourceCache& operator=(const ResourceCache&) = delete;

  std::shared_ptr<T> Find(const Key& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = table_.find(key);
    if (found == table_.end()) return nullptr;
    found->second.lastUse = Now();
    return found->second.object;
  }

  // Adds the entry unless the key is present, then evicts. The entry's last
  // use becomes now.
  void Insert(const Key& key, Entry entry) {
    if (!entry.object) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (table_.count(key) != 0) return;
    entry.lastUse = Now();
    total_ += ResourceSizeOf(*entry.object);
    table_.emplace(key, std::move(entry));
    EvictLocked();
  }

  bool Erase(const Key& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = table_.find(key);
    if (found == table_.end()) return false;
    RemoveLocked(found);
    return true;
  }

  std::size_t EraseAll(const ZoText& clientName, const ZoText& webRoot) {
    return EraseIf([&](const Key& key) { return Belongs(key, clientName, webRoot); });
  }

  // Entries of the client and web root whose path begins with the prefix,
  // letter case ignored.
  std::size_t EraseUnder(const ZoText& clientName, const ZoText& webRoot, const ZoText& prefix) {
    return EraseIf([&](const Key& key) {
      return Belongs(key, clientName, webRoot) && key.appfile.size() >= prefix.GetSize() &&
             _strnicmp(key.appfile.c_str(), prefix.GetTextEx(), prefix.GetSize()) == 0;
    });
  }

  std::size_t Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::size_t count = table_.size();
    table_.clear();
    total_ = 0;
    return count;
  }

  // 0: no limit.
  void SetLimit(std::uint64_t limit) {
    std::lock_guard<std::mutex> hold(mutex_);
    limit_ = limit;
    EvictLocked();
  }

  std::size_t GetCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return table_.size();
  }

  std::uint64_t GetTotalSize() {
    std::lock_guard<std::mutex> hold(mutex_);
    return total_;
  }

  // Copies of the client's and web root's entries; last uses are not renewed.
  std::vector<std::pair<Key, Entry>> List(const ZoText& clientName, const ZoText& webRoot) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::pair<Key, Entry>> rows;
    for (const auto& item : table_) {
      if (Belongs(item.first, clientName, webRoot)) rows.emplace_back(item.first, item.second);
    }
    return rows;
  }

  // Test seam: the source of "now" in whole seconds.
  void SetClock(Clock clock) {
    std::lock_guard<std::mutex> hold(mutex_);
    clock_ = std::move(clock);
  }

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return static_cast<std::size_t>(key.hash); }
  };
  using Table = std::unordered_map<Key, Entry, KeyHash>;

  static bool Belongs(const Key& key, const ZoText& clientName, const ZoText& webRoot) {
    return key.client_name == std::string_view(clientName.GetTextEx(), clientName.GetSize()) &&
           key.webroot == std::string_view(webRoot.GetTextEx(), webRoot.GetSize());
  }

  std::time_t Now() const { return clock_ ? clock_() : std::time(nullptr); }

  void RemoveLocked(typename Table::iterator at) {
    total_ -= ResourceSizeOf(*at->second.object);
    table_.erase(at);
  }

  template <class Predicate>
  std::size_t EraseIf(Predicate matches) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t count = 0;
    for (auto at = table_.begin(); at != table_.end();) {
      if (matches(at->first)) {
        auto next = std::next(at);
        RemoveLocked(at);
        at = next;
        ++count;
      } else {
        ++at;
      }
    }
    return count;
  }

  // Removes the least recently used entries until the total fits.
  void EvictLocked() {
    if (limit_ == 0) return;
    while (limit_ < total_ && !table_.empty()) {
      auto oldest = table_.begin();
      for (auto at = table_.begin(); at != table_.end(); ++at) {
        if (at->second.lastUse < oldest->second.lastUse) oldest = at;
      }
      RemoveLocked(oldest);
    }
  }

  std::uint64_t limit_ = 0;
  std::mutex mutex_;
  Table table_;
  std::uint64_t total_ = 0;
  Clock clock_;
};

}  // namespace quorvel
