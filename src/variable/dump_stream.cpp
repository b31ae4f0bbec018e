/*
 * Writes and reads a dump as a run of fixed-size blocks, either plain or enciphered with a digest
 * for each block. Writers gather bytes in block_, which goes to the file whenever it is full; the
 * caller must end with Flush() to send the last, partly filled one. Readers take fields from
 * window_, which Refill() keeps supplied through ReadBlock(). Both directions share one failure
 * state: after the first error, reads and writes of data fail and the first message is kept.
 */
#include "variable/dump_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"

namespace quorvel::variable {

namespace {

// MD5Update takes the length as unsigned, so the data must be short enough for that type.
void Digest(const char* data, size_t length, unsigned char out[DumpStream::kDigestSize]) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned>(length));
  MD5Final(&context);
  std::memcpy(out, context.digest, DumpStream::kDigestSize);
}

// Reads errno, so call it straight after the failed operation, before another library call can
// change it.
std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

const char DumpStream::kDefaultPassPhrase[] = "ON QuietBOX we keep A MOSSY hut so COZY, Ya Ze";

DumpStream::DumpStream(std::FILE* file, bool encipher, const ZoText& passPhrase)
    : file_(file), encipher_(encipher) {
  std::memset(block_, ' ', sizeof block_);
  if (file_ == nullptr) {
    Fail("no file");
    return;
  }
  // What lies before the reading position does not count.
  struct stat info {};
  // Counting from the current position lets fileSize_ be compared with fileRead_, which also
  // starts there.
  const long at = std::ftell(file_);
  if (fstat(fileno(file_), &info) == 0 && info.st_size > at && at >= 0)
    fileSize_ = static_cast<uint64_t>(info.st_size - at);
  if (!encipher_) return;
  std::string why;
  // On failure cipher_ stays null. The failed_ tests in FlushBlock() and ReadBlock() then keep it
  // from being used.
  if (!crypto::BlowfishCbc::IsAvailable(&why)) {
    Fail(why);
    return;
  }
  // The key is the first five bytes of the pass phrase's digest.
  unsigned char digest[kDigestSize];
  Digest(passPhrase.GetData() != nullptr ? passPhrase.GetData() : "", passPhrase.GetUsableDataSize(), digest);
  cipher_ = std::make_unique<crypto::BlowfishCbc>(digest, kKeyLength);
}

DumpStream::~DumpStream() = default;

// Returns false so that callers can report and leave in one statement. Later errors don't replace
// the first message, which is the one nearest the cause.
bool DumpStream::Fail(const std::string& why) {
  if (!failed_) error_ = why;
  failed_ = true;
  return false;
}

// ---- writing -----------------------------------------------------------------

bool DumpStream::Write(const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    if (failed_) return false;
    const size_t n = std::min(length, kBlockSize - blockUsed_);
    std::memcpy(block_ + blockUsed_, bytes, n);
    blockUsed_ += n;
    bytes += n;
    length -= n;
    if (blockUsed_ == kBlockSize && !Flush()) return false;
  }
  return !failed_;
}

// The newline is the field's end mark for ReadLine(), so text that may itself contain one should
// go through Write() with its length stored beforehand, and be read by ReadBytes().
bool DumpStream::WriteText(const char* text, size_t length) {
  return Write(text, length) && Write("\n", 1);
}

bool DumpStream::WriteUnsigned(unsigned value) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%u\n", value);
  return Write(text, static_cast<size_t>(n));
}

bool DumpStream::WriteInt64(long long value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%lld\n", value);
  return Write(text, static_cast<size_t>(n));
}

bool DumpStream::FlushBlock() {
  if (failed_) return false;
  if (!encipher_) {
    if (std::fwrite(block_, 1, kBlockSize, file_) != kBlockSize) return Fail(SystemError("cannot write"));
    return true;
  }
  unsigned char digest[kDigestSize];
  // The digest is taken from the plain block, because ReadBlock() checks it after deciphering.
  Digest(block_, kBlockSize, digest);
  // The vector is the digest's first bytes, the first four mixed with the
  // time, least significant byte first.
  unsigned char iv[kIvSize];
  std::memcpy(iv, digest, kIvSize);
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  // For a time of 0x01020304 the first four bytes are mixed with 04, 03, 02 and 01. The vector is
  // stored in front of the block, so the reader needs no clock.
  for (int i = 0; i < 4; ++i) iv[i] ^= static_cast<unsigned char>(now >> (8 * i));
  char enciphered[kBlockSize];
  std::memcpy(enciphered, block_, kBlockSize);
  if (!cipher_->Encipher(enciphered, kBlockSize, iv)) return Fail(cipher_->GetLastError());
  // The order vector, digest, data is the one ReadBlock() takes apart by offset; change both
  // together.
  if (std::fwrite(iv, 1, kIvSize, file_) != kIvSize || std::fwrite(digest, 1, kDigestSize, file_) != kDigestSize ||
      std::fwrite(enciphered, 1, kBlockSize, file_) != kBlockSize)
    return Fail(SystemError("cannot write"));
  return true;
}

// Sends a whole block however little is in it, padded with spaces. Refilling with spaces
// afterwards keeps old bytes out of the next block's padding.
bool DumpStream::Flush() {
  const bool written = FlushBlock();
  std::memset(block_, ' ', sizeof block_);
  blockUsed_ = 0;
  return written;
}

// ---- reading -----------------------------------------------------------------

bool DumpStream::ReadBlock() {
  if (failed_) return false;
  // The end of the file isn't an error here; the callers notice it when the bytes they need are
  // absent.
  if (atEnd_) return true;
  char* target = window_ + filled_;
  if (!encipher_) {
    const size_t n = std::fread(target, 1, kBlockSize, file_);
    if (n == 0) {
      if (std::ferror(file_)) return Fail(SystemError("cannot read"));
      atEnd_ = true;
    }
    fileRead_ += n;
    filled_ += n;
    ++blocksRead_;
    return true;
  }
  unsigned char stored[kStoredBlockSize];
  const size_t n = std::fread(stored, 1, kStoredBlockSize, file_);
  fileRead_ += n;
  if (n == 0) {
    if (std::ferror(file_)) return Fail(SystemError("cannot read"));
    atEnd_ = true;
    return true;
  }
  ++blocksRead_;
  // Whole blocks only: a file that ends inside one was cut short.
  if (n != kStoredBlockSize)
    return Fail(std::ferror(file_) ? SystemError("cannot read")
                                   : "the file ends inside block " + std::to_string(blocksRead_));
  std::memcpy(target, stored + kIvSize + kDigestSize, kBlockSize);
  if (!cipher_->Decipher(target, kBlockSize, stored)) return Fail(cipher_->GetLastError());
  unsigned char digest[kDigestSize];
  Digest(target, kBlockSize, digest);
  if (std::memcmp(digest, stored + kIvSize, kDigestSize) != 0)
    return Fail("block " + std::to_string(blocksRead_) +
                " fails its check (written with another pass phrase, or damaged)");
  filled_ += kBlockSize;
  return true;
}

bool DumpStream::FillFirst() {
  started_ = true;
  readPos_ = 0;
  filled_ = 0;
  return ReadBlock() && ReadBlock();
}

// On success the unread bytes start at window_[0] and amount to at least one block, unless the
// file has ended. Reading more only when less than a block is left keeps the window to two blocks
// at most.
bool DumpStream::Refill() {
  if (failed_) return false;
  if (!started_) return FillFirst();
  if (readPos_ > 0) {
    std::memmove(window_, window_ + readPos_, filled_ - readPos_);
    filled_ -= readPos_;
    readPos_ = 0;
  }
  while (filled_ < kBlockSize && !atEnd_) {
    if (!ReadBlock()) return false;
  }
  return true;
}

// Gives the field's length without its delimiter and consumes nothing. Field and delimiter
// together must fit in one block, the amount Refill() guarantees ahead.
bool DumpStream::FindDelimiter(char delimiter, size_t* length) {
  if (!Refill()) return false;
  const size_t available = std::min(filled_ - readPos_, kBlockSize);
  const void* found = std::memchr(window_ + readPos_, delimiter, available);
  if (found == nullptr) return Fail("a field has no end within " + std::to_string(kBlockSize) + " bytes");
  *length = static_cast<size_t>(static_cast<const char*>(found) - (window_ + readPos_));
  return true;
}

// The buffer needs most + 1 bytes for the ending 0. The delimiter is skipped but not copied.
bool DumpStream::ReadLine(char* buffer, char delimiter, size_t most) {
  size_t length = 0;
  if (!FindDelimiter(delimiter, &length)) return false;
  if (length > most) return Fail("a text field is longer than " + std::to_string(most) + " characters");
  std::memcpy(buffer, window_ + readPos_, length);
  buffer[length] = 0;
  readPos_ += length + 1;
  return true;
}

bool DumpStream::ReadNumber(long long* value, char delimiter, size_t most, long long lowest,
                            long long highest) {
  char text[24];
  if (!ReadLine(text, delimiter, std::min(most, sizeof text - 1))) return false;
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (*p == 0) return Fail("a number field is empty");
  unsigned long long magnitude = 0;
  for (; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return Fail("a number field holds \"" + std::string(text) + "\"");
    // Stops before the next step could wrap: any magnitude that passes still fits after being
    // multiplied by 10 and increased by 9.
    if (magnitude > (ULLONG_MAX - 9) / 10) return Fail("a number field is out of range");
    magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
  }
  if (magnitude > static_cast<unsigned long long>(LLONG_MAX)) return Fail("a number field is out of range");
  const long long number = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (number < lowest || number > highest) return Fail("a number field is out of range");
  *value = number;
  return true;
}

bool DumpStream::ReadSigned(int* value, char delimiter) {
  // A signed value may stand as its unsigned 32-bit form: 4294967295 is -1.
  long long number = 0;
  // Twelve characters are enough for "-2147483648" and "4294967295". The cast through 32 bits
  // makes 2147483648 and -2147483648 the same int.
  if (!ReadNumber(&number, delimiter, 12, INT_MIN, UINT_MAX)) return false;
  *value = static_cast<int>(static_cast<uint32_t>(number));
  return true;
}

bool DumpStream::ReadUnsigned(unsigned* value, char delimiter) {
  long long number = 0;
  if (!ReadNumber(&number, delimiter, 12, 0, UINT_MAX)) return false;
  *value = static_cast<unsigned>(number);
  return true;
}

bool DumpStream::ReadInt64(long long* value, char delimiter) {
  return ReadNumber(value, delimiter, 20, LLONG_MIN, LLONG_MAX);
}

// Copies in pieces, so a value may be longer than the window. No delimiter is skipped and no 0
// added; on failure the buffer may be partly filled.
bool DumpStream::ReadBytes(char* buffer, size_t length) {
  while (length > 0) {
    if (!Refill()) return false;
    const size_t n = std::min(length, filled_ - readPos_);
    if (n == 0) return Fail("the file ends inside a value");
    std::memcpy(buffer, window_ + readPos_, n);
    readPos_ += n;
    buffer += n;
    length -= n;
  }
  return !failed_;
}

// An upper bound, since the rest of an enciphered file includes vectors and digests. With 500
// bytes unread in the window and 8000 of 10000 read from the file, it gives 2500. The comparison
// prevents unsigned wrap if more was read than first measured.
uint64_t DumpStream::GetReadableBound() const {
  uint64_t rest = filled_ - readPos_;
  if (fileSize_ > fileRead_) rest += fileSize_ - fileRead_;
  return rest;
}

}  // namespace quorvel::variable
