#pragma once

#include <cstddef>
#include <type_traits>

#include "collect/dynamic_array.h"

namespace quorvel::collect {

// Array of pointers to objects its owner deletes one by one (DeleteElement,
// or DeleteAll) before destroying the array; the array itself frees only the
// pointer storage.
template <class T>
class ObjectPtrArray : public DynamicArray {
public:
  ObjectPtrArray() : DynamicArray(sizeof(T*)) {}
  // Copies would share the objects and delete them twice.
  ObjectPtrArray(const ObjectPtrArray&) = delete;
  ObjectPtrArray& operator=(const ObjectPtrArray&) = delete;
  ~ObjectPtrArray() override = default;

  // Slot 19: destroys and frees one element object. An array of void
  // pointers cannot know how; its derived class says.
  virtual void DeleteElement(T* element) {
    if constexpr (!std::is_void_v<T>) delete element;
  }

  size_t Append(T* element) { return DynamicArray::Append(&element); }
  size_t Prepend(T* element) { return DynamicArray::Prepend(&element); }
  size_t InsertAt(size_t index, T* element) { return DynamicArray::InsertAt(index, &element); }

  using DynamicArray::GetAt;
  // The pointer at index, null when out of range.
  T* GetAt(size_t index) const {
    T* element = nullptr;
    DynamicArray::GetAt(index, &element);
    return element;
  }

  // Deletes every non-null element, then frees the pointer storage. Returns
  // the number of elements the array had.
  size_t DeleteAll() {
    const size_t n = GetCount();
    for (size_t i = 0; i < n; ++i) {
      if (T* element = GetAt(i)) DeleteElement(element);
    }
    return RemoveAll();
  }
};

}  // namespace quorvel::collect
