#pragma once
// The block layer of the variable dump file. The records are a text stream
// cut into blocks of 2000 bytes, the last one filled up with blanks. In the
// enciphered form each block is stored as 2024 bytes: an initialisation
// vector (8), the MD5 digest of the plain block (16) and the block
// enciphered with Blowfish-CBC under a 5-byte key drawn from a pass phrase.
// A block whose digest does not match (another pass phrase, a damaged file)
// fails the read and every read after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "string/zo_text.h"

namespace quorvel {
namespace crypto {
class BlowfishCbc;
}

namespace variable {

class DumpStream {
public:
  static constexpr size_t kBlockSize = 2000;
  static constexpr size_t kIvSize = 8;
  static constexpr size_t kDigestSize = 16;
  static constexpr size_t kStoredBlockSize = kIvSize + kDigestSize + kBlockSize;
  static constexpr size_t kKeyLength = 5;
  // The pass phrase that every server uses unless its settings name another.
  static const char kDefaultPassPhrase[];

  // The file stays the caller's. Writing and reading are not mixed on one
  // stream.
  DumpStream(std::FILE* file, bool encipher, const ZoText& passPhrase = ZoText(kDefaultPassPhrase));
  ~DumpStream();
  DumpStream(const DumpStream&) = delete;
  DumpStream& operator=(const DumpStream&) = delete;

  // Writing. Each field is followed by a line feed; Write adds nothing.
  bool Write(const void* data, size_t length);
  bool WriteText(const char* text, size_t length);
  bool WriteUnsigned(unsigned value);
  bool WriteInt64(long long value);
  // Writes the current block (filled with blanks) and starts a blank one.
  bool FlushBlock();
  bool Flush();

  // Reading. A field is the text before its delimiter, which must lie
  // within the next 2000 bytes. Buffers of ReadLine hold most + 1 bytes.
  bool ReadLine(char* buffer, char delimiter, size_t most);
  bool ReadSigned(int* value, char delimiter);
  bool ReadUnsigned(unsigned* value, char delimiter);
  bool ReadInt64(long long* value, char delimiter);
  bool ReadBytes(char* buffer, size_t length);
  // The most record bytes the rest of the file can hold, so that a length
  // read from it can be refused before anything is allocated for it.
  uint64_t GetReadableBound() const;

  // A failure is kept: every later operation fails too. The first reason
  // stays.
  bool HasFailed() const { return failed_; }
  const std::string& GetError() const { return error_; }
  bool Fail(const std::string& why);

private:
  bool FindDelimiter(char delimiter, size_t* length);
  // Reads the first blocks into the window.
  bool FillFirst();
  // Moves the unread bytes to the front and appends blocks until the
  // window holds a block's worth or the file ends.
  bool Refill();
  // Appends the next block of the file; at the end of the file nothing.
  bool ReadBlock();
  bool ReadNumber(long long* value, char delimiter, size_t most, long long lowest,
                  long long highest);

  std::FILE* file_;
  bool encipher_;
  std::unique_ptr<crypto::BlowfishCbc> cipher_;
  // Writing: the current block and the position in it.
  char block_[kBlockSize];
  size_t blockUsed_ = 0;
  // Reading: the window of unread bytes [readPos_, filled_).
  char window_[2 * kBlockSize];
  size_t readPos_ = 0;
  size_t filled_ = 0;
  bool started_ = false;
  bool atEnd_ = false;
  unsigned blocksRead_ = 0;
  // The bytes of the file from where reading began, and those read so far.
  uint64_t fileSize_ = 0;
  uint64_t fileRead_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace variable
}  // namespace quorvel
