#pragma once
// Buffered reader over a read routine that hands out CR LF terminated lines
// or counted bytes, optionally capped at a byte limit (an IMAP4 literal).
// Bytes are handed out as they are: NUL bytes are data like any other.
#include <cstdint>

#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::email {

// Delivers up to size bytes into buffer: the count, 0 at the end of the
// input, -1 on error.
using ReadCallback = int (*)(char* buffer, unsigned size, void* context);

class TextBuffer {
 public:
  static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

  // A null routine reads through the object's own Read.
  TextBuffer(ReadCallback callback, void* callbackContext, unsigned size);
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  virtual int Read(char* out, unsigned size);  // 0: the default source; -1 here
  virtual ~TextBuffer();                       // 1

  void SetSource(ReadCallback callback, void* callbackContext);
  // Capacity 4096 for 0, at least 256; drops unread bytes and the limit.
  void Reset(unsigned size);

  // The next line with its CR LF (a lone CR or LF does not end a line),
  // appended to line or replacing it; count gets the bytes added. At the
  // end of the input (or of the limit) nothing is added and it succeeds.
  bool ReadLine(ZoText& line, bool append, unsigned* count);
  // Up to n bytes into out (fewer only when the input or the limit ends).
  bool ReadBytes(ZoData& out, unsigned n);
  // The next byte without taking it; false when none can be had.
  bool PeekChar(char& c);

  std::uint32_t GetTotal() const { return total; }

  // Bytes that may still be handed out; kNoLimit means none in effect.
  std::uint32_t limit = kNoLimit;

 protected:
  ReadCallback readCallback = nullptr;
  void* context = nullptr;
  ZoData buffer;
  std::uint32_t unread = 0;
  std::uint32_t capacity = 0;
  std::uint32_t position = 0;
  std::uint32_t total = 0;

 private:
  static int DefaultRead(char* out, unsigned size, void* self);
  // Reads into the empty buffer: the count, 0 at the end, -1 on error.
  int FillEmpty();
  // Moves the unread bytes to the front and reads behind them: unread, or -1.
  int Fill();
  // Takes n unread bytes (cut to the limit) into out; returns how many.
  std::uint32_t Take(ZoData& out, std::uint32_t n);
};

// Reads a block of memory front to back exactly once.
class MemoryTextBuffer : public TextBuffer {
 public:
  MemoryTextBuffer(const char* bytes, std::uint32_t size, unsigned bufferSize);
  int Read(char* out, unsigned size) override;

 private:
  const char* memory;
  std::uint32_t length;
};

}  // namespace quorvel::email
