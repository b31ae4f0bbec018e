#pragma once
// The one concrete DiskFile: either an open stdio stream, or the whole file
// held in a heap block (read-only). Every byte can pass through the byte
// scrambling of Scramble/Unscramble.
#include <cstdio>

#include "system/disk_file.h"

namespace quorvel::system {

class DataFile : public DiskFile {
 public:
  // Open modes; any value not listed opens "w+b".
  enum OpenMode : int {
    kReadWhole = 1,   // the whole file into memory
    kWrite = 2,       // "wb"
    kAppend = 3,      // "ab"
    kUpdate = 4,      // "r+b"
    kReadAppend = 6,  // "a+b"
  };

  // A closed file, or one over a stream the object takes over.
  explicit DataFile(FILE* stream = nullptr);
  // An in-memory file over a malloc'ed block that the object takes over.
  DataFile(char* block, size_t length);
  // Closes what is still open: an owner that forgets Close leaks nothing.
  ~DataFile() override;

  int Close() override;
  int Remove(const char* path) override;
  int Flush() override;
  int Open(const char* path, int mode) override;
  size_t GetSize() override;
  int Seek(Key key, size_t offset, size_t size) override;
  int Read(size_t size, void* bytes) override;
  int Write(size_t size, const void* bytes) override;
  void Scramble(size_t size, void* bytes) override;
  void Unscramble(size_t size, void* bytes) override;

  bool IsInMemory() const { return m_inMemory; }
  bool IsOpen() const { return m_inMemory || m_stream != nullptr; }
  // The contents while in memory (null otherwise).
  const char* GetMemory() const { return m_inMemory ? m_memory : nullptr; }
  size_t GetMemoryLength() const { return m_memoryLength; }

 private:
  int ReadWhole(const char* path);

  FILE* m_stream = nullptr;
  bool m_inMemory = false;
  char* m_memory = nullptr;
  size_t m_memoryLength = 0;
  size_t m_readPosition = 0;
};

}  // namespace quorvel::system
