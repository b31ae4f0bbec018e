/*
 * Runs the email text buffer over in-memory text and over a callback source that controls how much
 * each fill delivers. The tests read lines, raw bytes and single look-ahead characters, and
 * compare the results with text built by hand. A successful ReadLine with a count of zero means
 * the end of the input, while a false return means a failed read, and the tests keep the two
 * apart.
 */
#include "email/text_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::email {
namespace {

// Builds the string from pointer and length, so NUL bytes inside the data survive the comparison.
// The empty literal stands in for a null pointer, which std::string must not be given.
std::string Str(const ZoData& d) {
  return std::string(d.GetData() != nullptr ? d.GetData() : "", d.GetUsableDataSize());
}

// Hands out the input in the given chunk sizes, then reports the end (or an
// error when failAtEnd is set).
struct ChunkedSource {
  std::string input;
  // Indexed by call number; once the list is used up, a call hands out as much as the reader asks
  // for.
  std::vector<unsigned> chunks;
  bool failAtEnd = false;
  size_t pos = 0;
  size_t calls = 0;

  static int Read(char* out, unsigned size, void* context) {
    auto* self = static_cast<ChunkedSource*>(context);
    if (self->pos >= self->input.size()) return self->failAtEnd ? -1 : 0;
    unsigned n = self->calls < self->chunks.size() ? self->chunks[self->calls] : size;
    ++self->calls;
    n = std::min<unsigned>({n, size, static_cast<unsigned>(self->input.size() - self->pos)});
    self->input.copy(out, n, self->pos);
    self->pos += n;
    return static_cast<int>(n);
  }
};

std::vector<std::string> Lines(TextBuffer& reader) {
  std::vector<std::string> lines;
  ZoText line;
  // ReadLine still succeeds at the end of the input, so the zero count is what stops the loop
  // there. A failed read stops it too, and shows only as missing lines.
  unsigned count = 0;
  while (reader.ReadLine(line, false, &count) && count > 0) lines.push_back(Str(line));
  return lines;
}

TEST(TextBuffer, LinesEndOnlyAtCrLf) {
  const char raw[] = "a\rb\nc\r\n\r\nnul\0byte\r\nlast";
  // The explicit length keeps the text past the embedded NUL; the minus one drops the literal's
  // own terminator.
  const std::string text(raw, sizeof raw - 1);
  MemoryTextBuffer reader(text.data(), static_cast<uint32_t>(text.size()), 0);
  const auto lines = Lines(reader);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a\rb\nc\r\n");
  EXPECT_EQ(lines[1], "\r\n");
  EXPECT_EQ(lines[2], std::string("nul\0byte\r\n", 10)) << "a NUL byte is data";
  EXPECT_EQ(lines[3], "last") << "a last line without a line end";
  EXPECT_EQ(reader.GetTotal(), text.size());
}

TEST(TextBuffer, LineEndSplitAcrossFillsAndLongLines) {
  ChunkedSource source;
  // The calls deliver "ab\r", then "\n", then as much as is asked for. The line of 1002 bytes
  // cannot fit the capacity of 256.
  source.input = "ab\r" "\nnext\r\n" + std::string(1000, 'x') + "\r\n";
  source.chunks = {3, 1};  // the CR closes the first fill, its LF opens the second
  TextBuffer reader(ChunkedSource::Read, &source, 256);
  const auto lines = Lines(reader);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ab\r\n");
  EXPECT_EQ(lines[1], "next\r\n");
  EXPECT_EQ(lines[2], std::string(1000, 'x') + "\r\n") << "assembled over several fills";
}

TEST(TextBuffer, ReadErrorsFail) {
  ChunkedSource source;
  source.input = "partial";
  source.failAtEnd = true;
  TextBuffer reader(ChunkedSource::Read, &source, 0);
  ZoText line;
  // The seven bytes arrive first and the error follows, so the unfinished line must not pass for a
  // last line without a line end.
  EXPECT_FALSE(reader.ReadLine(line, false, nullptr));
  TextBuffer base(nullptr, nullptr, 0);
  EXPECT_FALSE(base.ReadLine(line, false, nullptr)) << "the base has no data source";
  char c = 0;
  EXPECT_FALSE(base.PeekChar(c));
}

TEST(TextBuffer, LimitCapsLinesAndBytes) {
  const std::string text = "0123456789abcdefghij\r\nrest\r\n";
  MemoryTextBuffer reader(text.data(), static_cast<uint32_t>(text.size()), 0);
  // The limit is what may still be read from here, not a position in the input: after these ten
  // bytes, setting it to 5 allows "abcde".
  reader.limit = 10;
  ZoText line("keep:");
  unsigned count = 0;
  ASSERT_TRUE(reader.ReadLine(line, true, &count));
  EXPECT_EQ(Str(line), "keep:0123456789");
  EXPECT_EQ(count, 10u);
  ASSERT_TRUE(reader.ReadLine(line, false, &count));
  EXPECT_EQ(count, 0u) << "the limit ends the input";
  char c = 0;
  EXPECT_FALSE(reader.PeekChar(c)) << "no look-ahead past the limit";

  reader.limit = 5;
  ZoData bytes;
  ASSERT_TRUE(reader.ReadBytes(bytes, 100));
  EXPECT_EQ(Str(bytes), "abcde");
  reader.limit = TextBuffer::kNoLimit;
  ASSERT_TRUE(reader.PeekChar(c));
  EXPECT_EQ(c, 'f');
  ASSERT_TRUE(reader.ReadBytes(bytes, 100));
  EXPECT_EQ(Str(bytes), "fghij\r\nrest\r\n") << "fewer bytes at the end of the input";
  ASSERT_TRUE(reader.ReadBytes(bytes, 0));
  EXPECT_EQ(bytes.GetUsableDataSize(), 0u);
}

TEST(TextBuffer, ResetAndCapacity) {
  const std::string text(600, 'y');
  MemoryTextBuffer reader(text.data(), static_cast<uint32_t>(text.size()), 10);
  char c = 0;
  ASSERT_TRUE(reader.PeekChar(c));
  EXPECT_EQ(reader.GetTotal(), 256u) << "a capacity below 256 is raised to 256";
  // The peek filled 256 bytes and consumed none. Reset discards them all and the source carries on
  // behind them, so 344 of the 600 bytes remain.
  reader.Reset(0);
  ZoData bytes;
  ASSERT_TRUE(reader.ReadBytes(bytes, 1000));
  EXPECT_EQ(bytes.GetUsableDataSize(), 600u - 256u) << "reset drops unread bytes";
}

}  // namespace
}  // namespace quorvel::email
