#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Growable byte buffer. Either owns its block (realloc/free, so a block
// handed out by ReleaseBuffer can be freed with free) or works over a block
// its caller supplied with SetBuffer, which it never reallocates or frees.
// An owned block of up to kInlineSize bytes lives inside the object, so the
// many short texts of a request (names, scopes, keys) cost no heap block; the
// allocated size reported is the one a heap block would have had.
// The virtual operations keep a fixed order: derived texts and arrays adjust
// them while the growth and copy rules stay here.
class ZoData {
public:
  // "Not found" / "failed" as an unsigned all-ones value.
  static constexpr size_t npos = static_cast<size_t>(-1);
  static constexpr size_t kInlineSize = 40;

  // The allocations that failed on the calling thread: how many, and the
  // size the last one asked for. A failed growth leaves the data as it was
  // and returns false; the request looks here, so a value cut short by a
  // failed allocation is reported rather than used.
  struct AllocationFailures {
    unsigned long count = 0;
    size_t lastSize = 0;
  };
  static AllocationFailures ThreadAllocationFailures();

  ZoData();
  explicit ZoData(size_t n);
  ZoData(const ZoData& other);
  ZoData& operator=(const ZoData& other);

  virtual ~ZoData();                                                        // 0
  virtual size_t SetUsableDataSize(size_t n);                               // 1
  virtual size_t GetUsableDataSize() const;                                 // 2
  virtual bool SetBufferSize(size_t n);                                     // 3
  virtual char* ReleaseBuffer(size_t* dataSize, size_t* allocatedSize);     // 4
  virtual void ReleaseData();                                               // 5
  virtual void Clear();                                                     // 6
  virtual bool Equals(const void* bytes, size_t n) const;                   // 7
  virtual bool Equals(const ZoData& other) const;                           // 8
  virtual size_t SetEqualTo(const void* src, size_t len, size_t allocSize = 0);  // 9
  virtual size_t SetEqualTo(const ZoData& other);                           // 10
  virtual size_t Copy(void* dst, size_t dstLen, size_t pos, size_t len) const;  // 11
  virtual size_t Copy(void* dst, size_t dstLen) const;                      // 12
  virtual size_t Copy(ZoData& dst, size_t pos, size_t len) const;           // 13
  virtual void Replace(size_t pos, size_t len, int32_t value);              // 14
  virtual void Replace(size_t pos, size_t len, char byte);                  // 15
  virtual void Replace(size_t pos, size_t len, const void* src, size_t srcLen);  // 16
  virtual void Replace(size_t pos, size_t len, const ZoData& src);          // 17

  // An unsigned char is one byte too, not a number to print.
  void Replace(size_t pos, size_t len, unsigned char byte) {
    Replace(pos, len, static_cast<char>(byte));
  }

  // Pointer to byte i, or to a static zero byte when i is outside the data.
  char* operator[](size_t i) const;

  size_t GetDataSize() const { return m_dataSize; }
  size_t GetAllocatedSize() const { return m_allocSize; }
  bool IsCallerOwned() const { return m_callerOwned; }
  char* GetData() { return m_data; }
  const char* GetData() const { return m_data; }

  // Adopts a caller-owned block (never reallocated, never freed here).
  void SetBuffer(void* block, size_t allocatedSize, size_t dataSize);

protected:
  char* m_data = nullptr;
  size_t m_dataSize = 0;
  size_t m_allocSize = 0;
  bool m_callerOwned = false;

private:
  bool IsInline() const { return m_data == m_inline; }
  // Arrays keep pointers and numbers here: a pointer at an odd offset is
  // neither safe to read nor seen by leak checks.
  alignas(8) char m_inline[kInlineSize];
};

}  // namespace quorvel
