/*
 * Buffers bytes from a callback or an overridden Read and hands them out as CRLF lines, counted
 * blocks or a single look-ahead character. Unread data lies at position, unread bytes long, and
 * ReadLine and ReadBytes refill the buffer only when it is empty. Take is where bytes leave the
 * buffer and where the optional limit is counted down. A source returns the number of bytes
 * delivered, 0 at its end and a negative number on failure.
 */
#include "email/text_buffer.h"

#include <algorithm>
#include <cstring>

#include "email/wire_text.h"

namespace quorvel::email {

TextBuffer::TextBuffer(ReadCallback callback, void* callbackContext, unsigned size) {
  SetSource(callback, callbackContext);
  Reset(size);
}

TextBuffer::~TextBuffer() = default;

int TextBuffer::Read(char* /*out*/, unsigned /*size*/) { return -1; }

int TextBuffer::DefaultRead(char* out, unsigned size, void* self) {
  return static_cast<TextBuffer*>(self)->Read(out, size);
}

void TextBuffer::SetSource(ReadCallback callback, void* callbackContext) {
  if (callback == nullptr) {
    readCallback = DefaultRead;
    // DefaultRead casts this pointer back to reach Read, so the context must remain the address of
    // this very object.
    context = this;
  } else {
    readCallback = callback;
    context = callbackContext;
  }
}

void TextBuffer::Reset(unsigned size) {
  // Size 0 gives 4096 and 100 is raised to 256. One byte more is allocated for the NUL that
  // follows the data.
  capacity = size == 0 ? 4096 : std::max(size, 256u);
  buffer.Clear();
  if (buffer.SetBufferSize(capacity + 1) && buffer.GetAllocatedSize() >= capacity + 1) {
    buffer.SetUsableDataSize(capacity + 1);
    buffer.GetData()[capacity] = 0;
  } else {
    capacity = 0;  // every read then fails
  }
  // Buffered bytes are dropped and the limit is lifted, but total keeps counting from where it
  // was.
  unread = 0;
  position = 0;
  limit = kNoLimit;
}

// Overwrites the buffer from its start, so it may be called only when unread is 0.
int TextBuffer::FillEmpty() {
  if (readCallback == nullptr || capacity == 0) return -1;
  const int got = readCallback(buffer.GetData(), capacity, context);
  if (got < 0 || static_cast<std::uint32_t>(got) > capacity) return -1;
  unread = static_cast<std::uint32_t>(got);
  total += unread;
  position = 0;
  buffer.GetData()[unread] = 0;
  return got;
}

// Keeps the unread bytes by moving them to the front, then reads behind them. It returns all that
// is now unread, not just the new bytes, and fails when the buffer is full.
int TextBuffer::Fill() {
  if (readCallback == nullptr || capacity == 0 || unread == capacity) return -1;
  char* data = buffer.GetData();
  if (position != 0 && unread != 0) std::memmove(data, data + position, unread);
  position = 0;
  const int got = readCallback(data + unread, capacity - unread, context);
  if (got < 0 || static_cast<std::uint32_t>(got) > capacity - unread) return -1;
  total += static_cast<std::uint32_t>(got);
  unread += static_cast<std::uint32_t>(got);
  data[unread] = 0;
  return static_cast<int>(unread);
}

// The caller must not ask for more than unread. With limit 10 and n 25, 10 bytes are taken and the
// limit drops to 0; a result of 0 also stands for a failed append.
std::uint32_t TextBuffer::Take(ZoData& out, std::uint32_t n) {
  if (limit != kNoLimit) n = std::min(n, limit);
  if (n == 0) return 0;
  if (!AppendData(out, buffer.GetData() + position, n)) return 0;
  unread -= n;
  position += n;
  // Without a limit nothing is counted down, so a long session never runs
  // into a limit it did not ask for.
  if (limit != kNoLimit) limit -= n;
  return n;
}

bool TextBuffer::ReadLine(ZoText& line, bool append, unsigned* count) {
  if (!append) line.Clear();
  const std::size_t start = line.GetSize();
  if (count != nullptr) *count = static_cast<unsigned>(start);
  bool pendingCR = false;  // the last byte taken was a CR
  while (limit != 0) {
    if (unread == 0) {
      const int got = FillEmpty();
      if (got < 0) return false;
      // The end of the source is no failure: the call returns true with what it has, and a count
      // of 0 tells the caller that nothing came.
      if (got == 0) break;
    }
    const char* p = buffer.GetData() + position;
    std::uint32_t n = unread;
    bool lineEnd = false;
    if (pendingCR && p[0] == '\n') {
      n = 1;
      lineEnd = true;
    } else {
      // memchr, not a string scan: NUL bytes do not hide the line end.
      for (std::uint32_t i = 0; i + 1 < unread;) {
        // The search leaves out the last unread byte, so p[i + 1] is always in the buffer. In
        // "OK\r\nX" the CR is at 2, n becomes 4 and "X" stays unread.
        const void* hit = std::memchr(p + i, '\r', unread - 1 - i);
        if (hit == nullptr) break;
        i = static_cast<std::uint32_t>(static_cast<const char*>(hit) - p);
        if (p[i + 1] == '\n') {
          n = i + 2;
          lineEnd = true;
          break;
        }
        ++i;
      }
    }
    const std::uint32_t wanted = n;
    const std::uint32_t took = Take(line, n);
    if (took == 0) return false;
    if (lineEnd && took == wanted) break;
    // A CRLF may be split between two fills: after "AB\r" the flag is set, and a next fill of
    // "\nC" gives up just its first byte.
    pendingCR = line.GetTextEx()[line.GetSize() - 1] == '\r';
  }
  if (count != nullptr) *count = static_cast<unsigned>(line.GetSize() - start);
  return true;
}

// True does not promise n bytes: the limit or the end of the source may cut the block short, so
// the caller has to check the size of out.
bool TextBuffer::ReadBytes(ZoData& out, unsigned n) {
  ClearData(out);
  std::uint32_t taken = 0;
  while (limit != 0 && taken < n) {
    if (unread == 0) {
      const int got = FillEmpty();
      if (got < 0) return false;
      if (got == 0) break;
    }
    const std::uint32_t took = Take(out, std::min<std::uint32_t>(n - taken, unread));
    if (took == 0) return false;
    taken += took;
  }
  return true;
}

bool TextBuffer::PeekChar(char& c) {
  // The look-ahead never reaches past the limit.
  if (limit == 0) return false;
  if (unread == 0 && Fill() <= 0) return false;
  c = buffer.GetData()[position];
  return true;
}

MemoryTextBuffer::MemoryTextBuffer(const char* bytes, std::uint32_t size, unsigned bufferSize)
    : TextBuffer(nullptr, nullptr, bufferSize), memory(bytes), length(size) {}

int MemoryTextBuffer::Read(char* out, unsigned size) {
  if (memory == nullptr || out == nullptr || size == 0) return -1;
  // The base class adds each result to total, which serves as the read offset here. With length 10
  // and total 8, 2 bytes are left; the next call returns 0, the end.
  const std::uint32_t left = length - std::min(length, total);
  const std::uint32_t n = std::min<std::uint32_t>(size, left);
  std::memcpy(out, memory + total, n);
  return static_cast<int>(n);
}

}  // namespace quorvel::email
