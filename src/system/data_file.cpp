/*
 * Gives DiskFile's record functions real bytes to work on, through a stdio stream or from a heap
 * block that holds the whole file. Open chooses between the two, Close ends either, and an object
 * has at most one of them at a time. Seek sets where Read continues and, outside the append modes,
 * where Write does; in those modes stdio writes at the end. While m_scramble is set, Write rotates
 * the bits of the bytes it stores and Read rotates them back.
 */
#include "system/data_file.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvel::system {

namespace {

const char* StreamMode(int mode) {
  switch (mode) {
    case DataFile::kWrite:
      return "wb";
    case DataFile::kAppend:
      return "ab";
    case DataFile::kUpdate:
      return "r+b";
    case DataFile::kReadAppend:
      return "a+b";
    default:
      // "w+b" empties an existing file, so a caller must not pass an unlisted mode just to read
      // one.
      return "w+b";
  }
}

}  // namespace

DataFile::DataFile(FILE* stream) : m_stream(stream) {}

DataFile::DataFile(char* block, size_t length)
    : m_inMemory(block != nullptr), m_memory(block), m_memoryLength(block ? length : 0) {}

// The result of Close is lost here, so an owner that must know whether the last buffered bytes
// were written calls Close itself first.
DataFile::~DataFile() { Close(); }

int DataFile::Close() {
  if (m_inMemory || m_memory != nullptr) {
    std::free(m_memory);
    m_memory = nullptr;
    m_inMemory = false;
    m_memoryLength = 0;
    m_readPosition = 0;
    return kFileOk;
  }
  if (m_stream == nullptr) return kFileOk;
  // fclose writes what is still buffered: its failure means lost data.
  const int rc = std::fclose(m_stream);
  // After fclose the stream is unusable even on failure, so it is forgotten, and a second Close
  // returns kFileOk.
  m_stream = nullptr;
  return rc == 0 ? kFileOk : kFileFlushFailed;
}

int DataFile::Remove(const char* path) {
  if (path == nullptr) return kFileInvalid;
  return std::remove(path) == 0 ? kFileOk : kFileRemoveFailed;
}

int DataFile::Flush() {
  if (m_inMemory) return kFileInvalid;
  if (m_stream == nullptr) return kFileInvalid;
  return std::fflush(m_stream) == 0 ? kFileOk : kFileFlushFailed;
}

int DataFile::Open(const char* path, int mode) {
  // Opening over an open file would lose the stream or the block.
  if (m_inMemory || m_stream != nullptr) return kFileInvalid;
  if (path == nullptr) return kFileInvalid;
  if (mode == kReadWhole) return ReadWhole(path);
  m_stream = std::fopen(path, StreamMode(mode));
  return m_stream != nullptr ? kFileOk : kFileCannotOpen;
}

int DataFile::ReadWhole(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return kFileCannotOpen;
  size_t size = 0;
  if (fseeko(file, 0, SEEK_END) == 0) {
    const off_t end = ftello(file);
    if (end > 0) size = static_cast<size_t>(end);
  }
  // An empty file ends here too, as does one that cannot be measured, because size is still 0.
  if (fseeko(file, 0, SEEK_SET) != 0 || size == 0) {
    std::fclose(file);
    return kFileCannotOpen;
  }
  // The extra byte is for a terminator, which m_memoryLength does not count.
  char* block = static_cast<char*>(std::malloc(size + 1));
  if (block == nullptr) {
    std::fclose(file);
    return kFileCannotOpen;
  }
  const size_t got = std::fread(block, 1, size, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (got == 0 || failed) {
    std::free(block);
    return kFileCannotOpen;
  }
  // A file that shrank since it was measured holds only what was read.
  block[got] = 0;
  m_memory = block;
  m_memoryLength = got;
  m_readPosition = 0;
  m_inMemory = true;
  return kFileOk;
}

// On a stream this leaves the position at the end, so Seek again before the next Read.
size_t DataFile::GetSize() {
  if (m_inMemory) return m_memoryLength;
  if (m_stream == nullptr || fseeko(m_stream, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(m_stream);
  return end > 0 ? static_cast<size_t>(end) : 0;
}

int DataFile::Seek(Key, size_t offset, size_t) {
  if (m_inMemory) {
    // In memory the end itself is refused: with 10 bytes, offsets 0 to 9 are valid.
    if (offset >= m_memoryLength) return kFileInvalid;
    m_readPosition = offset;
    return kFileOk;
  }
  if (m_stream == nullptr) return kFileSeekFailed;
  if (offset > static_cast<size_t>(INT64_MAX)) return kFileSeekFailed;
  return fseeko(m_stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? kFileOk : kFileSeekFailed;
}

int DataFile::Read(size_t size, void* bytes) {
  if (bytes == nullptr) return kFileInvalid;
  if (m_inMemory) {
    // Subtracting avoids the overflow that position plus size could cause: with 10 bytes and
    // position 8, a size of 3 exceeds the 2 left and nothing is copied.
    if (m_readPosition > m_memoryLength || size > m_memoryLength - m_readPosition)
      return kFileInvalid;
    std::memcpy(bytes, m_memory + m_readPosition, size);
    m_readPosition += size;
    // Only the caller's copy is rotated back; the block stays as stored, so the same bytes can be
    // read again.
    if (m_scramble) Unscramble(size, bytes);
    return kFileOk;
  }
  if (m_stream == nullptr) return kFileReadFailed;
  const size_t got = std::fread(bytes, 1, size, m_stream);
  if (m_scramble) Unscramble(got, bytes);
  // Fewer bytes than asked for leaves the rest of the destination unread:
  // that is no record content, so it counts as a failed read.
  if (got != size) return kFileReadFailed;
  return kFileOk;
}

int DataFile::Write(size_t size, const void* bytes) {
  if (m_inMemory || m_stream == nullptr || bytes == nullptr) return kFileInvalid;
  if (size == 0) return kFileOk;
  size_t written;
  if (m_scramble) {
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(bytes),
                                    static_cast<const unsigned char*>(bytes) + size);
    Scramble(size, copy.data());
    written = std::fwrite(copy.data(), 1, size, m_stream);
  } else {
    written = std::fwrite(bytes, 1, size, m_stream);
  }
  return written == size ? kFileOk : kFileWriteFailed;
}

// Rotates each byte left by 3: 0x81 becomes 0x0C, which Unscramble's left rotation by 5 turns into
// 0x81 again. No byte depends on its neighbours or its offset, so a record can be read in pieces.
void DataFile::Scramble(size_t size, void* bytes) {
  auto* p = static_cast<unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(p[i] << 3 | p[i] >> 5);
}

void DataFile::Unscramble(size_t size, void* bytes) {
  auto* p = static_cast<unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(p[i] << 5 | p[i] >> 3);
}

}  // namespace quorvel::system
