#pragma once
// Hash table keyed by text without regard to case (Latin-1 upper-case
// values), with sorted bucket lists and a small cache of recent look-ups.
// Values are pointers the map does not own. Not thread-safe: the stores
// call it under their own locks.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "string/zo_text.h"

namespace quorvel {

namespace text_hash {
// Bucket index of a text for a table of n buckets.
int Hash(const char* text, int n);
// Order of two texts by their upper-case values.
int Compare(const char* a, const char* b);
}  // namespace text_hash

class TextHashTable {
public:
  // The cache of recent look-ups: M slots of {key; value; use count}.
  class LookupCache {
  public:
    struct Slot {
      ZoText key;
      void* value = nullptr;
      int uses = 0;
    };
    explicit LookupCache(int slots) : slots_(static_cast<size_t>(slots > 0 ? slots : 0)) {}
    // The slot holding key (one more use), or the least-used slot taken over
    // for key with one use and no value.
    Slot* Find(const char* key);
    // Clears value and use count of the slot holding key.
    void Forget(const char* key);
    void Clear();

  private:
    std::vector<Slot> slots_;
  };
};

template <class V>
class TextHashMap {
  static_assert(std::is_pointer_v<V>, "the map holds pointers");

public:
  TextHashMap(int buckets, int cacheSlots)
      : buckets_(static_cast<size_t>(buckets > 0 ? buckets : 1)),
        cache_(cacheSlots > 0 ? std::make_unique<TextHashTable::LookupCache>(cacheSlots) : nullptr) {}
  ~TextHashMap() { Clear(); }
  TextHashMap(const TextHashMap&) = delete;
  TextHashMap& operator=(const TextHashMap&) = delete;

  // The value of text, or null.
  V Find(const char* text) {
    if (text == nullptr) return nullptr;
    TextHashTable::LookupCache::Slot* slot = nullptr;
    if (cache_ != nullptr) {
      slot = cache_->Find(text);
      if (slot->value != nullptr) return static_cast<V>(slot->value);
      if (slot->uses >= 2) return nullptr;  // known to be absent
    }
    Node* node = FindNode(text);
    V value = node != nullptr ? node->value : nullptr;
    if (slot != nullptr) slot->value = value;
    return value;
  }

  // False when text is there already (or value is null).
  bool Insert(const char* text, V value) {
    if (text == nullptr || value == nullptr) return false;
    TextHashTable::LookupCache::Slot* slot = nullptr;
    if (cache_ != nullptr) {
      slot = cache_->Find(text);
      if (slot->value != nullptr) return false;
    }
    Bucket& bucket = buckets_[static_cast<size_t>(text_hash::Hash(text, BucketCount()))];
    Node** link = &bucket.first;
    while (*link != nullptr && text_hash::Compare((*link)->key.GetTextEx(), text) < 0)
      link = &(*link)->next;
    if (*link != nullptr && text_hash::Compare((*link)->key.GetTextEx(), text) == 0) return false;
    Node* node = new Node{ZoText(text), value, *link};
    *link = node;
    ++bucket.count;
    if (slot != nullptr) slot->value = value;
    return true;
  }

  // Takes text out; its value, or null when absent.
  V Remove(const char* text) {
    if (text == nullptr) return nullptr;
    if (cache_ != nullptr) cache_->Forget(text);
    Bucket& bucket = buckets_[static_cast<size_t>(text_hash::Hash(text, BucketCount()))];
    for (Node** link = &bucket.first; *link != nullptr; link = &(*link)->next) {
      const int order = text_hash::Compare((*link)->key.GetTextEx(), text);
      if (order > 0) break;
      if (order == 0) {
        Node* node = *link;
        *link = node->next;
        --bucket.count;
        V value = node->value;
        delete node;
        return value;
      }
    }
    return nullptr;
  }

  // The stored key text of an entry (its own spelling), or null.
  const ZoText* FindKey(const char* text) const {
    Node* node = text != nullptr ? FindNode(text) : nullptr;
    return node != nullptr ? &node->key : nullptr;
  }

  int GetCount() const {
    int n = 0;
    for (const Bucket& bucket : buckets_) n += bucket.count;
    return n;
  }
  int BucketCount() const { return static_cast<int>(buckets_.size()); }

  // Calls f(key, value) for every entry in bucket order until f returns false;
  // false when it stopped.
  template <class F>
  bool ForEach(F f) const {
    for (const Bucket& bucket : buckets_) {
      for (Node* node = bucket.first; node != nullptr; node = node->next) {
        if (!f(node->key, node->value)) return false;
      }
    }
    return true;
  }

  // Removes every entry (values are not touched).
  void Clear() {
    for (Bucket& bucket : buckets_) {
      while (bucket.first != nullptr) {
        Node* node = bucket.first;
        bucket.first = node->next;
        delete node;
      }
      bucket.count = 0;
    }
    if (cache_ != nullptr) cache_->Clear();
  }

private:
  struct Node {
    ZoText key;
    V value;
    Node* next;
  };
  struct Bucket {
    Node* first = nullptr;
    int count = 0;
  };

  Node* FindNode(const char* text) const {
    const Bucket& bucket = buckets_[static_cast<size_t>(text_hash::Hash(text, BucketCount()))];
    Node* node = bucket.first;
    while (node != nullptr && text_hash::Compare(node->key.GetTextEx(), text) < 0) node = node->next;
    if (node != nullptr && text_hash::Compare(node->key.GetTextEx(), text) == 0) return node;
    return nullptr;
  }

  std::vector<Bucket> buckets_;
  std::unique_ptr<TextHashTable::LookupCache> cache_;
};

}  // namespace quorvel
