/*
 * Runs DataFile in its two forms, content held in memory and an open stream, mostly by writing a
 * file and reading it back through the same class. The record test also compares the raw bytes on
 * disk, so a change made to both writer and reader still shows. Other tests fix what a refused
 * call leaves behind: the position, the destination object and the open state. Each DataFile can
 * be opened again once it is closed, and several tests depend on that.
 */
#include "system/data_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorvel::system {
namespace {

constexpr DiskFile::Key kKey = 0x54455354;  // 'TEST'

using test::ReadFile;
using test::WriteFile;

class DataFileTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so file names can repeat between tests, and the
  // directory goes away with the fixture.
  test::TempDir dir;
};

// An empty file gets the same status as a missing one, while a null path counts as a bad argument.
// A failed open leaves the object closed, so the next attempt can use it.
TEST_F(DataFileTest, ReadWholeRejectsEmptyAndMissingFiles) {
  WriteFile(dir.file("empty"), "");
  DataFile file;
  EXPECT_EQ(file.Open(dir.file("empty").c_str(), DataFile::kReadWhole), kFileCannotOpen);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Open(dir.file("missing").c_str(), DataFile::kReadWhole), kFileCannotOpen);
  EXPECT_EQ(file.Open(nullptr, DataFile::kReadWhole), kFileInvalid);
}

TEST_F(DataFileTest, InMemoryRangesAndReadOnly) {
  WriteFile(dir.file("ten"), "0123456789");
  DataFile file;
  ASSERT_EQ(file.Open(dir.file("ten").c_str(), DataFile::kReadWhole), kFileOk);
  EXPECT_TRUE(file.IsInMemory());
  EXPECT_EQ(file.GetSize(), 10u);

  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(kKey, 0, 10, buffer), kFileOk);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // Offset 5 plus 6 bytes ends at 11, one past the ten held. The read is refused as a whole, not
  // cut to five bytes.
  EXPECT_EQ(file.ReadAt(kKey, 5, 6, buffer), kFileInvalid);
  // An offset equal to the size is already out of range for a seek in memory.
  EXPECT_EQ(file.Seek(kKey, 10, 0), kFileInvalid);
  // A failed range leaves the position where it was.
  ASSERT_EQ(file.Seek(kKey, 7, 0), kFileOk);
  // From position 7, four bytes would end at 11 but three end exactly at 10. Getting "789" next
  // proves that the refused read did not move the position.
  EXPECT_EQ(file.Read(4, buffer), kFileInvalid);
  EXPECT_EQ(file.Read(3, buffer), kFileOk);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.Read(1, nullptr), kFileInvalid);

  // Content in memory cannot be written or flushed, and a second Open is refused until Close has
  // run.
  EXPECT_EQ(file.Write(1, "x"), kFileInvalid);
  EXPECT_EQ(file.Flush(), kFileInvalid);
  EXPECT_EQ(file.Open(dir.file("ten").c_str(), DataFile::kReadWhole), kFileInvalid);
  EXPECT_EQ(file.Close(), kFileOk);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Open(dir.file("ten").c_str(), DataFile::kReadWhole), kFileOk);
}

TEST_F(DataFileTest, OverAReleasedBlock) {
  ZoData data;
  data.SetEqualTo("abcdef", 6);
  size_t length = 0;
  // Ownership moves twice, out of data here and into the DataFile on the next line, so that the
  // block is freed once.
  char* block = data.ReleaseBuffer(&length, nullptr);
  DataFile file(block, length);
  ASSERT_TRUE(file.IsInMemory());
  ZoText text;
  // Three bytes from offset 2 of "abcdef" give "cde". The block goes on with "f" there, so the
  // text has to supply its own terminator.
  EXPECT_EQ(file.ReadText(kKey, 2, 3, &text), kFileOk);
  EXPECT_STREQ(text.GetTextEx(), "cde");
  // The destructor frees the block (checked under the address sanitizer).
}

TEST_F(DataFileTest, ScrambleRotatesEveryByte) {
  const std::string path = dir.file("scrambled");
  {
    DataFile file;
    file.SetScramble(true);
    ASSERT_EQ(file.Open(path.c_str(), DataFile::kWrite), kFileOk);
    // 0x81 is 1000 0001 in binary; rotated left by three it becomes 0000 1100, the 0x0C expected
    // on disk. The top bit has to wrap round: a plain shift would leave 0x08.
    const unsigned char byte = 0x81;
    EXPECT_EQ(file.Write(1, &byte), kFileOk);
    EXPECT_EQ(file.Close(), kFileOk);
  }
  EXPECT_EQ(ReadFile(path), std::string(1, '\x0C'));
  // Here 0 only selects the update branch. It is not passed to Open, where it would mean "w+b" and
  // empty the file before the read.
  for (int mode : {0, int(DataFile::kReadWhole)}) {
    DataFile file;
    file.SetScramble(true);
    if (mode == 0) {
      ASSERT_EQ(file.Open(path.c_str(), DataFile::kUpdate), kFileOk);
    } else {
      ASSERT_EQ(file.Open(path.c_str(), DataFile::kReadWhole), kFileOk);
    }
    unsigned char back = 0;
    EXPECT_EQ(file.ReadAt(kKey, 0, 1, &back), kFileOk);
    EXPECT_EQ(back, 0x81) << "mode " << mode;
  }
  // Runs all 256 byte values through both directions in place, since one sample byte would not
  // prove that the two calls are inverses.
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  DataFile file;
  file.Scramble(sizeof all, all);
  file.Unscramble(sizeof all, all);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(all[i], i);
}

// The records lie back to back: the long at 0, "hello" at 4, the empty text at 10, the list at 11
// and the raw data at 21, which makes 23 bytes. Every offset below depends on the sizes before it.
TEST_F(DataFileTest, RecordsRoundTripThroughAStream) {
  const std::string path = dir.file("records");
  DataFile file;
  ASSERT_EQ(file.Open(path.c_str(), 0), kFileOk);  // "w+b"
  size_t count = 0;
  EXPECT_EQ(file.WriteLong(kKey, 0, &count, -2), kFileOk);
  EXPECT_EQ(count, 4u);
  ZoText hello("hello");
  // Five characters and the terminator make six bytes; the empty text after it still takes one.
  EXPECT_EQ(file.WriteText(kKey, 4, &count, &hello, true), kFileOk);
  EXPECT_EQ(count, 6u);
  ZoText empty;
  EXPECT_EQ(file.WriteText(kKey, 10, &count, &empty, true), kFileOk);
  EXPECT_EQ(count, 1u);

  TextPtrArray list;
  list.Append(new ZoText("a"));
  list.Append(new ZoText(""));
  list.Append(new ZoText("bc"));
  EXPECT_EQ(file.WriteTextList(kKey, 11, &count, &list), kFileOk);
  // Four bytes of element count, then "a", "" and "bc", each with its terminator: 4 + 2 + 1 + 3 =
  // 10.
  EXPECT_EQ(count, 4u + 2 + 1 + 3);
  list.DeleteAll();
  ZoData raw;
  raw.SetEqualTo("\x01\x02", 2);
  EXPECT_EQ(file.WriteData(kKey, 21, &count, &raw), kFileOk);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(file.GetSize(), 23u);
  ASSERT_EQ(file.Close(), kFileOk);

  // The length has to be given because the literal holds zero bytes and would otherwise end at the
  // first one. The leading FE FF FF FF is -2 with the low byte first.
  EXPECT_EQ(ReadFile(path), std::string("\xFE\xFF\xFF\xFFhello\0\0\x03\0\0\0a\0\0bc\0\x01\x02", 23));

  // The same file must read alike through a stream and from memory.
  for (int mode : {int(DataFile::kUpdate), int(DataFile::kReadWhole)}) {
    SCOPED_TRACE(mode);
    DataFile in;
    ASSERT_EQ(in.Open(path.c_str(), mode), kFileOk);
    int32_t value = 0;
    EXPECT_EQ(in.ReadLong(kKey, 0, 0, value), kFileOk);
    EXPECT_EQ(value, -2);
    // The old content shows that a read replaces the text and does not append to it.
    ZoText text("old");
    EXPECT_EQ(in.ReadText(kKey, 4, 6, &text), kFileOk);
    EXPECT_STREQ(text.GetTextEx(), "hello");
    TextPtrArray texts;
    EXPECT_EQ(in.ReadTextList(kKey, 11, 10, &texts), kFileOk);
    ASSERT_EQ(texts.GetCount(), 3u);
    EXPECT_STREQ(texts.GetAt(0)->GetTextEx(), "a");
    EXPECT_STREQ(texts.GetAt(1)->GetTextEx(), "");
    EXPECT_STREQ(texts.GetAt(2)->GetTextEx(), "bc");
    texts.DeleteAll();
    // A count promising more texts than the record holds stops at its end.
    EXPECT_EQ(in.ReadTextList(kKey, 11, 7, &texts), kFileOk);
    EXPECT_EQ(texts.GetCount(), 2u);
    texts.DeleteAll();
    ZoData data;
    EXPECT_EQ(in.ReadData(kKey, 21, 2, &data), kFileOk);
    EXPECT_TRUE(data.Equals("\x01\x02", 2));
    EXPECT_EQ(in.ReadData(kKey, 0, 1, nullptr), kFileInvalid);
  }
}

TEST_F(DataFileTest, ShortStreamReadIsAnErrorNotContent) {
  const std::string path = dir.file("short");
  WriteFile(path, "abc");
  DataFile file;
  ASSERT_EQ(file.Open(path.c_str(), DataFile::kUpdate), kFileOk);
  ZoText text("kept");
  // Eight bytes are asked of a three-byte file. The text comes back empty, so the partial "abc"
  // cannot pass for a value.
  EXPECT_EQ(file.ReadText(kKey, 0, 8, &text), kFileReadFailed);
  EXPECT_EQ(text.GetSize(), 0u);
  ZoData data;
  data.SetEqualTo("old", 3);
  // Unlike ReadText, a failed ReadData leaves its destination as it was.
  EXPECT_EQ(file.ReadData(kKey, 1, 8, &data), kFileReadFailed);
  EXPECT_TRUE(data.Equals("old", 3));
}

TEST_F(DataFileTest, StreamModesAndRemove) {
  const std::string path = dir.file("modes");
  DataFile file;
  ASSERT_EQ(file.Open(path.c_str(), DataFile::kWrite), kFileOk);
  EXPECT_EQ(file.Open(path.c_str(), DataFile::kWrite), kFileInvalid);  // already open
  EXPECT_EQ(file.Write(3, "abc"), kFileOk);
  EXPECT_EQ(file.Flush(), kFileOk);
  EXPECT_EQ(file.Write(1, nullptr), kFileInvalid);
  ASSERT_EQ(file.Close(), kFileOk);
  // Append mode keeps the three bytes already there, where kWrite would start the file afresh.
  ASSERT_EQ(file.Open(path.c_str(), DataFile::kAppend), kFileOk);
  EXPECT_EQ(file.Write(2, "de"), kFileOk);
  ASSERT_EQ(file.Close(), kFileOk);
  EXPECT_EQ(ReadFile(path), "abcde");

  EXPECT_EQ(file.Write(1, "x"), kFileInvalid);  // no stream
  // Opening for writing does not create missing directories, and kUpdate does not create a missing
  // file.
  EXPECT_EQ(file.Open(dir.file("no/such/dir").c_str(), DataFile::kWrite), kFileCannotOpen);
  EXPECT_EQ(file.Open(dir.file("missing").c_str(), DataFile::kUpdate), kFileCannotOpen);

  // Remove works on the path it is given, with no file open. The second removal fails because the
  // first one took the file away.
  EXPECT_EQ(file.Remove(nullptr), kFileInvalid);
  EXPECT_EQ(file.Remove(path.c_str()), kFileOk);
  EXPECT_EQ(file.Remove(path.c_str()), kFileRemoveFailed);
}

// The extension is what follows the last dot of the whole path. Slashes are not considered, so
// "/dir.x/file" yields "x/file", and a dot in first place does not count, so ".profile" has none.
TEST(DiskFileTest, GetExtension) {
  struct Case {
    const char* path;
    int sign;  // > 0 found, <= 0 not
    const char* extension;
  };
  const Case cases[] = {
      {"/dir/file.zaf", 1, "zaf"},
      {"/dir.x/file", 1, "x/file"},
      {".profile", 0, "unchanged"},
      {"file", 0, "unchanged"},
      {"", 0, "unchanged"},
      {"a.b.c", 1, "c"},
  };
  for (const Case& c : cases) {
    DataFile file;
    file.SetPath(c.path);
    // The preset word shows that the output is not touched when no extension is found.
    ZoText out("unchanged");
    const int rc = file.GetExtension(out);
    EXPECT_EQ(rc > 0, c.sign > 0) << c.path;
    EXPECT_STREQ(out.GetTextEx(), c.extension) << c.path;
  }
  DataFile file;
  file.SetPath("/x/y.txt");
  ZoText path;
  file.GetPath(path);
  EXPECT_STREQ(path.GetTextEx(), "/x/y.txt");
}

}  // namespace
}  // namespace quorvel::system
