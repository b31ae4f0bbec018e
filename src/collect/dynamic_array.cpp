/*
 * Stores fixed-size elements back to back in the inherited byte buffer, finding each at index
 * times element size. InsertAt makes room through Reserve, hands the bytes to the inherited
 * Replace and counts the element only once the byte size shows that it arrived. Capacity and count
 * are in elements, while m_dataSize is in bytes.
 */
#include "collect/dynamic_array.h"

#include <cstring>
#include <limits>

namespace quorvel::collect {

DynamicArray::DynamicArray(size_t elementSize) : m_elementSize(elementSize) {}

DynamicArray::DynamicArray(const DynamicArray& other) : ZoData(), m_elementSize(other.m_elementSize) {
  // The base starts out empty and is filled here, so that count and capacity are taken over along
  // with the bytes.
  DynamicArray::SetEqualTo(static_cast<const ZoData&>(other));
}

DynamicArray& DynamicArray::operator=(const DynamicArray& other) {
  SetEqualTo(static_cast<const ZoData&>(other));
  return *this;
}

DynamicArray::~DynamicArray() = default;

size_t DynamicArray::SetEqualTo(const void* src, size_t len, size_t allocSize) {
  return ZoData::SetEqualTo(src, len, allocSize);
}

size_t DynamicArray::SetEqualTo(const ZoData& other) {
  if (&other == this) return m_dataSize;
  const size_t result = ZoData::SetEqualTo(other);
  if (m_dataSize == other.GetDataSize()) {
    if (const auto* array = dynamic_cast<const DynamicArray*>(&other)) {
      m_count = array->m_count;
      m_elementSize = array->m_elementSize;
      m_capacity = array->m_capacity;
    } else if (m_elementSize > 0) {
      // Plain bytes: as many whole elements as they hold.
      m_count = m_dataSize / m_elementSize;
      // Ten bytes of 4-byte elements give a count of 2, and the capacity claims no more than that.
      m_capacity = m_count;
    }
  }
  return result;
}

bool DynamicArray::Reserve(size_t n) {
  const size_t c = m_capacity;
  // Up to three spare elements are tolerated. With more to spare the code goes on, so a call can
  // also shrink the block.
  if (c >= n && c - n <= 3) return true;
  if (!(c == 0 && n == 1)) {
    if (n > std::numeric_limits<size_t>::max() - 4) return false;
    // Goes to the next multiple of four above n, even when n is one already: 5 becomes 8 and 8
    // becomes 12. The check before it keeps the addition from wrapping. A first request for one
    // element skips this and gets room for exactly one.
    n = n + 4 - (n % 4);
  }
  if (n == c) return false;
  if (m_elementSize > 0 && n > std::numeric_limits<size_t>::max() / m_elementSize) return false;
  if (!SetBufferSize(n * m_elementSize)) return false;
  m_capacity = n;
  // Shrinking drops elements from the end: with capacity 12 and count 10, Reserve(2) rounds to 4
  // and the count falls to 4.
  if (m_count > n) m_count = n;
  // Keep the bytes in step with the count even when the block was kept.
  if (m_dataSize > m_count * m_elementSize) m_dataSize = m_count * m_elementSize;
  return true;
}

size_t DynamicArray::InsertAt(size_t index, const void* element) {
  if (element == nullptr || m_elementSize == 0) return npos;
  if (m_capacity < m_count + 1 && !Reserve(m_count + 1)) return npos;
  // An index past the end means append.
  const size_t pos = index < m_count ? index : m_count;
  const size_t before = m_dataSize;
  Replace(GetElementOffset(pos), 0, element, m_elementSize);
  if (m_dataSize != before + m_elementSize) return npos;
  ++m_count;
  return pos;
}

size_t DynamicArray::GetAt(size_t index, void* out) const {
  if (index >= m_count || out == nullptr) return npos;
  std::memcpy(out, m_data + GetElementOffset(index), m_elementSize);
  return index;
}

void* DynamicArray::ElementAt(size_t index) const {
  return index < m_count ? m_data + GetElementOffset(index) : nullptr;
}

size_t DynamicArray::RemoveAt(size_t index) {
  if (index >= m_count) return npos;
  Replace(GetElementOffset(index), m_elementSize, nullptr, 0);
  --m_count;
  return index;
}

size_t DynamicArray::RemoveAll() {
  const size_t old = m_count;
  ReleaseData();
  m_capacity = 0;
  m_count = 0;
  return old;
}

}  // namespace quorvel::collect
