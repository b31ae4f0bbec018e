#pragma once

#include <cstddef>

#include "string/zo_data.h"

namespace quorvel::collect {

// Array of fixed-size elements kept as plain bytes in the buffer; nothing in
// an element is constructed or destroyed. Room grows four elements at a time.
// Index results of npos (all ones) mean "out of range" or "no room".
class DynamicArray : public ZoData {
public:
  explicit DynamicArray(size_t elementSize);
  DynamicArray(const DynamicArray& other);
  DynamicArray& operator=(const DynamicArray& other);
  ~DynamicArray() override;

  using ZoData::SetEqualTo;
  size_t SetEqualTo(const void* src, size_t len, size_t allocSize = 0) override;  // 9
  size_t SetEqualTo(const ZoData& other) override;                               // 10
  virtual bool Reserve(size_t n);                                                // 18

  size_t GetElementOffset(size_t index) const { return index * m_elementSize; }
  size_t InsertAt(size_t index, const void* element);
  size_t Append(const void* element) { return InsertAt(m_count, element); }
  size_t Prepend(const void* element) { return InsertAt(0, element); }
  size_t GetAt(size_t index, void* out) const;
  size_t RemoveAt(size_t index);
  size_t RemoveAll();

  size_t GetCount() const { return m_count; }
  size_t GetCapacity() const { return m_capacity; }
  size_t GetElementSize() const { return m_elementSize; }
  // Address of an element inside the buffer, null when out of range; valid
  // until the next insertion or removal.
  void* ElementAt(size_t index) const;

private:
  size_t m_capacity = 0;
  size_t m_count = 0;
  size_t m_elementSize;
};

}  // namespace quorvel::collect
