#pragma once

#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

// A ZoText over an array of N bytes inside the object: at most N - 1
// characters, no heap block ever. Too long a string is cut; too long a
// ZoText is refused, and the target is emptied rather than left holding its
// old content as if the assignment had worked.
template <size_t N>
class ZoTextLocal : public ZoText {
  static_assert(N >= 2, "room for one character and the terminator");

public:
  ZoTextLocal() { InitTextLocal(); }
  ZoTextLocal(const char* s) {  // NOLINT: built from literals like ZoText
    InitTextLocal();
    ZoText::operator=(s);
  }
  explicit ZoTextLocal(char c) {
    InitTextLocal();
    ZoText::operator=(c);
  }
  ZoTextLocal(const ZoText& other) {  // NOLINT
    InitTextLocal();
    ZoText::operator=(other);
  }
  ZoTextLocal(const ZoTextLocal& other) : ZoText() {
    InitTextLocal();
    ZoText::operator=(other);
  }

  // The array goes with the object: forget it before the buffer's destructor.
  ~ZoTextLocal() override { m_data = nullptr; }

  using ZoText::operator=;
  ZoTextLocal& operator=(const ZoTextLocal& other) {
    ZoText::operator=(other);
    return *this;
  }
  ZoTextLocal& operator=(const ZoText& other) {
    ZoText::operator=(other);
    return *this;
  }
  ZoTextLocal& operator=(const char* s) {
    ZoText::operator=(s);
    return *this;
  }
  ZoTextLocal& operator=(char c) {
    ZoText::operator=(c);
    return *this;
  }

  using ZoText::SetEqualTo;
  // A byte copy that does not fit empties the text.
  size_t SetEqualTo(const ZoData& other) override {
    if (&other != this && other.GetDataSize() > N) {
      Clear();
      return m_dataSize;
    }
    return ZoText::SetEqualTo(other);
  }

  // Nothing to hand out: the array is not a heap block.
  char* ReleaseBuffer(size_t* dataSize, size_t* allocatedSize) override {
    if (dataSize) *dataSize = 0;
    if (allocatedSize) *allocatedSize = 0;
    return nullptr;
  }
  void ReleaseData() override { Clear(); }

  static constexpr size_t Capacity() { return N - 1; }

private:
  void InitTextLocal() {
    m_local[0] = 0;
    SetBuffer(m_local, N, 0);
  }

  char m_local[N];
};

}  // namespace quorvel
