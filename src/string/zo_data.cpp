/*
 * Keeps bytes in one of three places: the object's inline array, a heap block or a caller's block.
 * SetBufferSize picks between the first two and does the growing; assignments and replacements
 * that need room ask it before they write. The used size is held at or below the allocated size,
 * and the reading methods rely on that for their bounds. Failed allocations are tallied per
 * thread, because several methods show a failure only through the size they return.
 */
#include "string/zo_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvel {

namespace {

// Compares addresses as integers, since ordering pointers into unrelated blocks is unspecified.
// The end of the block counts as outside.
bool PointsInto(const char* p, const char* block, size_t size) {
  if (p == nullptr || block == nullptr) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const auto b = reinterpret_cast<std::uintptr_t>(block);
  return a >= b && a < b + size;
}

}  // namespace

ZoData::ZoData() = default;

ZoData::ZoData(size_t n) {
  if (n != 0) ZoData::SetBufferSize(n);
}

// Overrides of derived classes are not reached during construction, and the qualified call makes
// that plain.
ZoData::ZoData(const ZoData& other) { ZoData::SetEqualTo(other); }

ZoData& ZoData::operator=(const ZoData& other) {
  SetEqualTo(other);
  return *this;
}

ZoData::~ZoData() {
  ZoData::Clear();
  if (!m_callerOwned && !IsInline()) std::free(m_data);
  m_allocSize = 0;
}

// For setting the size after writing straight into the block. A size beyond the allocation is
// ignored, and the result tells which size holds.
size_t ZoData::SetUsableDataSize(size_t n) {
  if (n <= m_allocSize) m_dataSize = n;
  return m_dataSize;
}

size_t ZoData::GetUsableDataSize() const { return m_dataSize; }

namespace {
// The count only rises, so a caller detects a failure by comparing it before and after its work.
thread_local ZoData::AllocationFailures t_allocationFailures;
}  // namespace

ZoData::AllocationFailures ZoData::ThreadAllocationFailures() { return t_allocationFailures; }

bool ZoData::SetBufferSize(size_t n) {
  const size_t a = m_allocSize;
  if (m_callerOwned) return n <= a;
  if (n == 0) {
    ReleaseData();
    return true;
  }
  // A request up to 31 bytes below the allocation keeps the block, which avoids a realloc for
  // small changes.
  if (n <= a && a - n <= 31) return true;

  size_t m = n;
  if (a > 0 && n > a) {
    // Growth goes to the next multiple of 16 or 4096 strictly above n, so repeated appends
    // reallocate less: from 40 bytes, a request for 48 gives 64. First allocations and shrinks
    // take exactly n.
    m = a <= 4096 ? (n & ~static_cast<size_t>(15)) + 16 : (n & ~static_cast<size_t>(4095)) + 4096;
    if (m < n) {  // the step overflowed
      ++t_allocationFailures.count;
      t_allocationFailures.lastSize = n;
      return false;
    }
  }
  // Text that has moved to the heap stays there, even when it shrinks below kInlineSize.
  if (m <= kInlineSize && (m_data == nullptr || IsInline())) {
    if (m_data == nullptr) {
      m_data = m_inline;
      m_data[0] = 0;
    }
    m_allocSize = m;
    if (m_dataSize > m) m_dataSize = m;
    return true;
  }
  char* block = nullptr;
  // The inline array never came from malloc, so realloc cannot take it; its bytes are copied over
  // instead.
  if (IsInline()) {
    block = static_cast<char*>(std::malloc(m));
    if (block != nullptr) std::memcpy(block, m_inline, std::min(a, m));
  } else {
    block = static_cast<char*>(std::realloc(m_data, m));
  }
  if (block == nullptr) {
    ++t_allocationFailures.count;
    t_allocationFailures.lastSize = m;
    return false;
  }
  const bool hadBlock = m_data != nullptr;
  m_data = block;
  if (!hadBlock) m_data[0] = 0;
  m_allocSize = m;
  if (m_dataSize > m) m_dataSize = m;
  return true;
}

char* ZoData::ReleaseBuffer(size_t* dataSize, size_t* allocatedSize) {
  char* block = m_data;
  if (IsInline()) {
    // The caller frees what it gets: a block inside the object goes out as a heap copy.
    block = static_cast<char*>(std::malloc(m_allocSize));
    // On failure the object keeps its data, while the caller gets null and zero sizes.
    if (block == nullptr) {
      ++t_allocationFailures.count;
      t_allocationFailures.lastSize = m_allocSize;
      if (dataSize) *dataSize = 0;
      if (allocatedSize) *allocatedSize = 0;
      return nullptr;
    }
    std::memcpy(block, m_inline, m_allocSize);
  }
  if (dataSize) *dataSize = m_dataSize;
  if (allocatedSize) *allocatedSize = m_allocSize;
  m_data = nullptr;
  m_dataSize = 0;
  m_allocSize = 0;
  return block;
}

void ZoData::ReleaseData() {
  // Clear writes to the first byte, so it has to run before the block is freed.
  Clear();
  if (!m_callerOwned && m_data != nullptr) {
    if (!IsInline()) std::free(m_data);
    m_data = nullptr;
  }
  m_allocSize = 0;
}

void ZoData::Clear() {
  m_dataSize = 0;
  if (m_data != nullptr && m_allocSize > 0) m_data[0] = 0;
}

bool ZoData::Equals(const void* bytes, size_t n) const {
  if (n != m_dataSize) return false;
  // Two empty values are equal even when a pointer is null, and memcmp is not called with one.
  if (n == 0) return true;
  return bytes != nullptr && std::memcmp(m_data, bytes, n) == 0;
}

bool ZoData::Equals(const ZoData& other) const {
  if (other.m_dataSize != m_dataSize) return false;
  return m_dataSize == 0 || std::memcmp(m_data, other.m_data, m_dataSize) == 0;
}

size_t ZoData::SetEqualTo(const void* source, size_t len, size_t allocSize) {
  const char* src = static_cast<const char*>(source);
  const size_t want = std::max(len, allocSize);
  // Resizing is skipped for such a source, because a realloc could free the bytes still to be
  // read.
  if (PointsInto(src, m_data, m_allocSize)) {
    // Moving within our own block: never read past its end.
    const size_t room = static_cast<size_t>(m_data + m_allocSize - src);
    if (len > room) len = room;
  } else if (!SetBufferSize(want)) {
    // Without enough room the text is cut, but the extra space requested through allocSize is
    // still kept free: with a 10-byte caller's block, len 12 and allocSize 13, the reserve is 1
    // and 9 bytes are copied.
    const size_t reserve = want - len;
    if (reserve >= m_allocSize) {
      Clear();
      return m_dataSize;
    }
    len = std::min(len, m_allocSize - reserve);
  }
  if (m_data != nullptr) {
    const size_t count = std::min(len, m_allocSize);
    if (src != nullptr && src != m_data && count > 0) std::memmove(m_data, src, count);
    m_dataSize = count;
  }
  return m_dataSize;
}

size_t ZoData::SetEqualTo(const ZoData& other) {
  if (&other == this) return m_dataSize;
  const size_t n = other.m_dataSize;
  // Here a failed resize leaves the old contents whole, with nothing cut to fit.
  if (!SetBufferSize(n)) return m_dataSize;
  const size_t count = std::min(n, m_allocSize);
  if (count > 0 && other.m_data != nullptr && other.m_data != m_data)
    std::memmove(m_data, other.m_data, count);
  m_dataSize = count;
  return m_dataSize;
}

size_t ZoData::Copy(void* dst, size_t dstLen, size_t pos, size_t len) const {
  if (dst == nullptr || m_data == nullptr || pos >= m_dataSize) return 0;
  len = std::min(len, m_dataSize - pos);
  len = std::min(len, dstLen);
  if (len > 0) std::memmove(dst, m_data + pos, len);
  return len;
}

size_t ZoData::Copy(void* dst, size_t dstLen) const {
  return ZoData::Copy(dst, dstLen, 0, m_dataSize);
}

size_t ZoData::Copy(ZoData& dst, size_t pos, size_t len) const {
  const char* src = nullptr;
  if (m_data != nullptr && pos < m_dataSize) {
    src = m_data + pos;
    len = std::min(len, m_dataSize - pos);
  } else {
    len = 0;
  }
  // A position outside the data passes null and zero, which empties dst.
  dst.SetEqualTo(src, len, 0);
  return dst.GetDataSize();
}

void ZoData::Replace(size_t pos, size_t len, int32_t value) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(value));
  Replace(pos, len, digits, static_cast<size_t>(n));
}

void ZoData::Replace(size_t pos, size_t len, char byte) { Replace(pos, len, &byte, 1); }

void ZoData::Replace(size_t pos, size_t len, const void* source, size_t srcLen) {
  const char* src = static_cast<const char*>(source);
  const size_t s = m_dataSize;
  // With no data there is no position to honour, so the source becomes the whole content.
  if (s == 0) {
    SetEqualTo(src, srcLen, 0);
    return;
  }
  // A source inside our own block would move under us (shift or realloc).
  std::string kept;
  if (srcLen > 0 && PointsInto(src, m_data, m_allocSize)) {
    srcLen = std::min(srcLen, static_cast<size_t>(m_data + m_allocSize - src));
    kept.assign(src, srcLen);
    src = kept.data();
  }
  pos = std::min(pos, s);
  len = std::min(len, s - pos);
  if (srcLen > len) {
    const size_t g = srcLen - len;
    // Each early return from here on comes before any byte moves, so a failed growth leaves the
    // data unchanged.
    if (g > SIZE_MAX - s) return;
    if (s + g > m_allocSize) {
      if (g > SIZE_MAX - m_allocSize || !SetBufferSize(m_allocSize + g)) return;
      if (s + g > m_allocSize) return;
    }
  }
  // The tail moves before the source is written over its old place: replacing 1 byte at 2 of
  // "abcdef" with "XYZ" shifts "def" from 3 to 5, giving "abXYZdef" and size 8.
  if (srcLen != len) std::memmove(m_data + pos + srcLen, m_data + pos + len, s - pos - len);
  if (src != nullptr && srcLen > 0) std::memcpy(m_data + pos, src, srcLen);
  m_dataSize = s + srcLen - len;
}

void ZoData::Replace(size_t pos, size_t len, const ZoData& src) {
  Replace(pos, len, src.m_data, src.m_dataSize);
}

char* ZoData::operator[](size_t i) const {
  if (m_data != nullptr && i < m_dataSize) return m_data + i;
  // Callers may write through the result; keep the byte zero for the next one.
  static thread_local char zero;
  zero = 0;
  return &zero;
}

void ZoData::SetBuffer(void* block, size_t allocatedSize, size_t dataSize) {
  // This must precede the change of m_callerOwned, which decides whether the old block is freed.
  ReleaseData();
  m_data = static_cast<char*>(block);
  m_allocSize = block != nullptr ? allocatedSize : 0;
  m_dataSize = std::min(dataSize, m_allocSize);
  m_callerOwned = true;
}

}  // namespace quorvel
