// The variable dump file: the block layer, the store's records, the
// re-ageing of restored keys, and saving and restoring through the service.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <thread>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "support/event_log_file.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system/tick_clock.h"
#include "variable/array.h"
#include "variable/dump_stream.h"
#include "variable/scalar.h"
#include "variable/variable_heap_store.h"
#include "variable/variable_store_service.h"

namespace quorvel::variable {
namespace {

// unique_ptr skips its deleter for a null pointer, so fclose is not called when tmpfile failed.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Rewinds after writing because a stream open for update needs a repositioning call between a
// write and a read, and because the reader has to start at the first byte.
FilePtr FileWith(const std::string& bytes) {
  FilePtr file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

// Reads the whole file from its start whatever the current position, and leaves the position at
// the end. A caller that wants to read the same file again through a DumpStream must rewind it
// first.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// The explicit length keeps NULs inside the literal; building a string from the bare pointer would
// stop at the first one.
std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

// Gives a missing variable, a variable of another kind and an empty text three different results,
// so a test that expects "" cannot pass because the variable was lost. Lookup hands out a
// reference, which is released once the text has been copied.
std::string Text(VariableStore& store, const char* name, const char* key) {
  Variable* variable = nullptr;
  if (store.Lookup(name, key, &variable) != kStoreDone) return "<absent>";
  std::string text = "<not text>";
  if (variable->GetType() == kKindText) {
    const ZoData& value = static_cast<Scalar*>(variable)->Value();
    // A null data pointer is replaced by "" because assign must not be given null. The size is
    // passed along so that NULs in the value survive.
    text.assign(value.GetData() != nullptr ? value.GetData() : "", value.GetDataSize());
  }
  ReleaseVariable(variable);
  return text;
}

// Takes the key before the name, while StoreText takes the name first. The ASSERT leaves this
// helper only: the calling test is marked as failed but runs on.
void Put(VariableStore& store, const char* key, const char* name, const std::string& value,
         uint32_t flags = 0) {
  ASSERT_EQ(store.StoreText(nullptr, name, key, value.data(), value.size(), &flags, nullptr), kStoreDone);
}

// The store's records as a plain stream, without the blanks that fill the
// last block.
std::string PlainRecords(VariableHeapStore& store, VariableHeapStore::DumpOmissions* omitted = nullptr) {
  FilePtr file(std::tmpfile());
  DumpStream stream(file.get(), false);
  EXPECT_TRUE(store.WriteDump(stream, omitted) && stream.Flush()) << stream.GetError();
  std::string records = Contents(file.get());
  // The blanks that fill the block come after the last line feed, so cutting behind the last
  // non-blank leaves whole records that LoadPlain can read back.
  records.erase(records.find_last_not_of(' ') + 1);
  return records;
}

// Reads plain records into the store; the reason of a failure in error.
bool LoadPlain(VariableHeapStore& store, const std::string& records, std::string* error = nullptr) {
  FilePtr file = FileWith(records);
  DumpStream stream(file.get(), false);
  const bool loaded = store.ReadDump(stream);
  if (error != nullptr) *error = stream.GetError();
  return loaded;
}

std::string Header(size_t keys) { return std::string(VariableHeapStore::kDumpMagic) + "\n" + std::to_string(keys) + "\n"; }

// One key's fields; savedAt is the wall clock plus the offset in seconds.
std::string KeyRecord(const std::string& key, long offset, const std::string& timeout, unsigned left,
                      unsigned variables = 0) {
  // The sum is cut to 32 bits, the width of the saved time in a record. A negative offset makes a
  // dump that was written in the past, a positive one a dump from the future.
  const auto savedAt = static_cast<uint32_t>(std::time(nullptr) + offset);
  return key + "\n" + std::to_string(savedAt) + "\n" + timeout + "\n" + std::to_string(left) + "\n" +
         std::to_string(variables) + "\n";
}

// The seconds-left field of each key in plain records written by a store
// whose keys hold no variables.
std::vector<unsigned> SecondsLeftOf(const std::string& records) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = records.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(records.substr(at, end - at));
  std::vector<unsigned> left;
  for (size_t i = 2; i + 4 < lines.size(); i += 5) left.push_back(static_cast<unsigned>(std::stoul(lines[i + 3])));
  return left;
}

// ---- the block layer -------------------------------------------------------------

TEST(DumpStream, AnEmptyStoreIsOneBlockOfMagicCountAndBlanks) {
  VariableHeapStore store(1800);
  FilePtr file(std::tmpfile());
  {
    DumpStream stream(file.get(), true);
    ASSERT_TRUE(store.WriteDump(stream) && stream.Flush()) << stream.GetError();
  }
  EXPECT_EQ(Contents(file.get()).size(), DumpStream::kStoredBlockSize);

  FilePtr plain(std::tmpfile());
  DumpStream stream(plain.get(), false);
  ASSERT_TRUE(store.WriteDump(stream) && stream.Flush());
  const std::string head = "Quorvel Variable Dump 1.0\n0\n";
  // Blanks fill the block after the two header lines, so even a store without keys takes up one
  // full block.
  EXPECT_EQ(Contents(plain.get()), head + std::string(DumpStream::kBlockSize - head.size(), ' '));
}

// Takes a stored block apart with MD5 and Blowfish directly instead of reading it back through
// DumpStream. A change made to both the writer and the reader would pass the round trip tests but
// fail here, and would leave existing dumps unreadable.
TEST(DumpStream, EachBlockIsVectorDigestAndBlowfishCbcUnderThePhrasesDigest) {
  VariableHeapStore store(1800);
  FilePtr file(std::tmpfile());
  {
    DumpStream stream(file.get(), true);
    ASSERT_TRUE(store.WriteDump(stream) && stream.Flush());
  }
  const std::string block = Contents(file.get());
  ASSERT_EQ(block.size(), DumpStream::kStoredBlockSize);
  const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());

  MD5_CTX phrase;
  MD5Init(&phrase);
  MD5Update(&phrase, reinterpret_cast<const unsigned char*>(DumpStream::kDefaultPassPhrase),
            static_cast<unsigned>(std::strlen(DumpStream::kDefaultPassPhrase)));
  MD5Final(&phrase);
  ASSERT_EQ(std::strlen(DumpStream::kDefaultPassPhrase), 46u);
  // The cipher's key is the MD5 digest of the pass phrase, not the phrase itself.
  crypto::BlowfishCbc cipher(phrase.digest, 5);
  // The first 24 bytes stay outside the cipher: 8 of vector and 16 of digest. What follows
  // deciphers to exactly one plain block, so a stored block is 24 bytes longer than a plain one.
  std::string plain = block.substr(24);
  ASSERT_TRUE(cipher.Decipher(plain.data(), plain.size(), bytes)) << cipher.GetLastError();
  const std::string head = "Quorvel Variable Dump 1.0\n0\n";
  EXPECT_EQ(plain, head + std::string(DumpStream::kBlockSize - head.size(), ' '));

  MD5_CTX digest;
  MD5Init(&digest);
  MD5Update(&digest, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<unsigned>(plain.size()));
  MD5Final(&digest);
  EXPECT_EQ(std::memcmp(bytes + 8, digest.digest, 16), 0) << "bytes 8-23: the plain block's digest";
  EXPECT_EQ(std::memcmp(bytes + 4, digest.digest + 4, 4), 0) << "vector bytes 4-7: the digest's";
  uint32_t time = 0;
  // Undoes the XOR of the first four vector bytes with the digest and puts the time together from
  // its lowest byte up. The unsigned subtraction below also rejects a time in the future, since
  // that would wrap to a huge number.
  for (int i = 0; i < 4; ++i) time |= static_cast<uint32_t>(bytes[i] ^ digest.digest[i]) << (8 * i);
  EXPECT_LE(static_cast<uint32_t>(std::time(nullptr)) - time, 5u) << "vector bytes 0-3: the digest's with the time";
}

TEST(DumpStream, FieldsAndBytesCrossBlocksAndComeBackExactly) {
  std::string value;
  for (int i = 0; i < 5000; ++i) value += static_cast<char>(i % 251);  // line feeds and NULs among them
  for (const bool encipher : {true, false}) {
    FilePtr file(std::tmpfile());
    {
      DumpStream out(file.get(), encipher);
      EXPECT_TRUE(out.WriteUnsigned(4294967295u) && out.WriteInt64(-5) && out.WriteText("name", 4) &&
                  out.Write(value.data(), value.size()) && out.WriteUnsigned(7) && out.Flush());
    }
    // The fields take 11 + 3 + 5 bytes with their line feeds, the value 5000 and the last number
    // 2. These 5021 bytes need three blocks, so the value runs across block borders.
    EXPECT_EQ(Contents(file.get()).size(), 3 * (encipher ? DumpStream::kStoredBlockSize : DumpStream::kBlockSize));
    std::rewind(file.get());
    DumpStream in(file.get(), encipher);
    // Written as the unsigned 4294967295 and read as signed: the same 32 bits come back as -1.
    int minusOne = 0;
    long long minusFive = 0;
    char name[8];
    std::string bytes(value.size(), 0);
    unsigned seven = 0;
    // The fields have to be read in the order they were written. ReadBytes goes by length alone,
    // so the line feeds inside the value do not end it, and the number behind it is found only if
    // exactly 5000 bytes were taken.
    ASSERT_TRUE(in.ReadSigned(&minusOne, '\n') && in.ReadInt64(&minusFive, '\n') && in.ReadLine(name, '\n', 7) &&
                in.ReadBytes(bytes.data(), bytes.size()) && in.ReadUnsigned(&seven, '\n'))
        << in.GetError();
    EXPECT_EQ(minusOne, -1);
    EXPECT_EQ(minusFive, -5);
    EXPECT_STREQ(name, "name");
    EXPECT_EQ(bytes, value);
    EXPECT_EQ(seven, 7u);
  }
}

// Covers a wrong pass phrase, a changed byte and a file that was cut short. The error has to name
// the block as well as the failure, counting from 1, so a maintainer can tell a wrong phrase,
// which fails at block 1, from damage further on.
TEST(DumpStream, RefusesFilesItCannotTrust) {
  FilePtr written(std::tmpfile());
  {
    DumpStream out(written.get(), true);
    const std::string filler(1500, 'x');
    ASSERT_TRUE(out.WriteText(filler.data(), filler.size()) && out.WriteText(filler.data(), filler.size()) &&
                out.Flush());
  }
  const std::string good = Contents(written.get());
  ASSERT_EQ(good.size(), 2 * DumpStream::kStoredBlockSize);
  std::string flipped = good;
  // Offset 100 lies behind the 24 bytes of vector and digest, so the changed bit is in the
  // enciphered part of the second block.
  flipped[DumpStream::kStoredBlockSize + 100] ^= 0x20;
  struct Case {
    std::string bytes;
    const char* passPhrase;
    const char* reason;
  } cases[] = {
      {good, "another phrase", "block 1 fails its check"},
      {flipped, DumpStream::kDefaultPassPhrase, "block 2 fails its check"},
      {good.substr(0, DumpStream::kStoredBlockSize + 1000), DumpStream::kDefaultPassPhrase, "ends inside block 2"},
  };
  for (const Case& c : cases) {
    FilePtr file = FileWith(c.bytes);
    DumpStream in(file.get(), true, ZoText(c.passPhrase));
    char line[4000];
    EXPECT_FALSE(in.ReadLine(line, '\n', sizeof line - 1)) << c.reason;
    EXPECT_NE(in.GetError().find(c.reason), std::string::npos) << in.GetError();
    unsigned after = 0;
    EXPECT_FALSE(in.ReadUnsigned(&after, '\n')) << "a failure is kept";
  }
  // The unchanged bytes with the default phrase read well, so the refusals above come from what
  // each case changed.
  FilePtr file = FileWith(good);
  DumpStream in(file.get(), true);
  char line[4000];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(in.ReadLine(line, '\n', sizeof line - 1)) << in.GetError();
    EXPECT_EQ(std::strlen(line), 1500u);
  }
}

// Number fields take digits with at most a leading minus: no blanks, no trailing letters, no empty
// field. Length counts as well: 0000000000042 is refused though its value would fit.
TEST(DumpStream, NumberAndTextFieldsAreStrict) {
  struct Case {
    std::string field;
    char kind;  // u unsigned, s signed, l line of at most 10
    bool accepted;
    long long value;
  } cases[] = {
      {"42\n", 'u', true, 42},          {"4294967295\n", 'u', true, 4294967295LL},
      {"4294967296\n", 'u', false, 0},  {"-1\n", 'u', false, 0},
      {"12a\n", 'u', false, 0},         {"\n", 'u', false, 0},
      {" 7\n", 'u', false, 0},          {"0000000000042\n", 'u', false, 0},
      {"4294967295\n", 's', true, -1}, {"-2147483648\n", 's', true, -2147483648LL},
      {"-2147483649\n", 's', false, 0}, {"0123456789\n", 'l', true, 0},
      {"0123456789A\n", 'l', false, 0}, {std::string(2001, 'x') + "\n", 'l', false, 0},
  };
  for (const Case& c : cases) {
    FilePtr file = FileWith(c.field);
    DumpStream in(file.get(), false);
    bool read = false;
    long long value = 0;
    if (c.kind == 'u') {
      unsigned u = 0;
      read = in.ReadUnsigned(&u, '\n');
      value = u;
    } else if (c.kind == 's') {
      int s = 0;
      read = in.ReadSigned(&s, '\n');
      value = s;
    } else {
      // Ten characters and the closing NUL. The limit given to ReadLine does not count the NUL, so
      // the buffer must be one larger than the limit.
      char line[11];
      read = in.ReadLine(line, '\n', 10);
    }
    EXPECT_EQ(read, c.accepted) << c.field.substr(0, 20);
    if (read && c.kind != 'l') {
      EXPECT_EQ(value, c.value) << c.field;
    }
  }
}

// ---- the store's records --------------------------------------------------------

TEST(DumpRecords, SharedKeysComeBackByteForByte) {
  VariableHeapStore saved(1800);
  // The 31 bytes are 9 up to the first line feed, 8 more, the NUL and 13 after it. Both bytes
  // could cut a value short if it were handled as a line or as a C string.
  const std::string text = Bytes("line one\nline two\0after the nul", 31);
  Put(saved, "USR@ann", "note", text, kFlagReadOnly);
  Put(saved, "USR@ann", "empty", "");
  Variable* stored = nullptr;
  ASSERT_TRUE(saved.CreateArray(&stored, "table", "USR@ann", 2, 2));
  // CreateArray hands back a reference along with the new array. It is not needed here, as the
  // cells are filled in a separate grid that is then stored over the array.
  ReleaseVariable(stored);
  Array grid("table", "USR@ann", nullptr, 2, 2);
  // Row 0 holds the column names and column 0 the row names, which is why FindColumn("name") and
  // FindRow("first") both give 1 after the restore.
  grid.SetCell(0, 1, "name");
  grid.SetCell(1, 0, "first");
  grid.SetCell(1, 1, Bytes("a\nb\0c", 5).c_str(), 5);
  grid.SetCell(2, 2, "last");
  ASSERT_EQ(saved.StoreVariable(nullptr, "table", "USR@ann", &grid, nullptr), kStoreDone);
  Put(saved, "CUS@shop", "open", "yes");
  Put(saved, "USR@ann", "scratch", "not kept", kFlagTransient);
  ASSERT_TRUE(saved.SetKeyTimeout("CUS@shop", 600));
  // Private, by-reference and copied keys stay behind.
  Put(saved, "__private", "p", "1");
  ASSERT_TRUE(saved.CreateKey("USR@byref", true));
  Put(saved, "USR@byref", "r", "1");
  ASSERT_TRUE(saved.CopyKey("CUS@shop", "CUS@copy"));

  FilePtr file(std::tmpfile());
  {
    DumpStream out(file.get(), true);
    ASSERT_TRUE(saved.WriteDump(out) && out.Flush()) << out.GetError();
  }
  std::rewind(file.get());
  VariableHeapStore restored(1800);
  DumpStream in(file.get(), true);
  ASSERT_TRUE(restored.ReadDump(in)) << in.GetError();

  // Two of the five keys are left, USR@ann and CUS@shop.
  EXPECT_EQ(restored.CountKeys(), 2);
  EXPECT_EQ(Text(restored, "note", "USR@ann"), text);
  EXPECT_EQ(Text(restored, "empty", "USR@ann"), "");
  EXPECT_EQ(Text(restored, "scratch", "USR@ann"), "<absent>") << "transient variables are placeholders";
  EXPECT_EQ(Text(restored, "open", "CUS@shop"), "yes");
  EXPECT_EQ(restored.GetKeyTimeout("CUS@shop"), 600);
  // No time-out was set for this key, so it has to come back as -1, the store's own time-out, and
  // not as a fixed 1800.
  EXPECT_EQ(restored.GetKeyTimeout("USR@ann"), -1);
  EXPECT_FALSE(restored.HasKey("__private") || restored.HasKey("USR@byref") || restored.HasKey("CUS@copy"));
  uint32_t flags = 0;
  int kind = 0;
  ASSERT_EQ(restored.GetVariableInfo("note", "USR@ann", &flags, &kind), kStoreDone);
  // Compared for equality, so a flag picked up on the way through the dump would fail too.
  EXPECT_EQ(flags, static_cast<uint32_t>(kFlagReadOnly));
  Variable* table = nullptr;
  ASSERT_EQ(restored.Lookup("table", "USR@ann", &table), kStoreDone);
  ASSERT_EQ(table->GetType(), kKindArray);
  const auto* array = static_cast<Array*>(table);
  EXPECT_EQ(array->GetRows(), 2u);
  EXPECT_EQ(array->GetColumns(), 2u);
  EXPECT_EQ(Bytes(array->GetCellData(1, 1), array->GetCellLength(1, 1)), Bytes("a\nb\0c", 5));
  EXPECT_EQ(array->FindColumn("name"), 1);
  EXPECT_EQ(array->FindRow("first"), 1);
  EXPECT_EQ(Bytes(array->GetCellData(2, 2), array->GetCellLength(2, 2)), "last");
  EXPECT_EQ(array->GetCellLength(2, 1), 0u);
  ReleaseVariable(table);
}

TEST(DumpRecords, KeysOnTheStoresTimeOutKeepTheirSecondsLeft) {
  VariableHeapStore saved(1800);
  Put(saved, "USR@own", "v", "1");
  // Storing and then removing a variable leaves a key with none, which SecondsLeftOf needs for its
  // five lines per key.
  ASSERT_TRUE(saved.RemoveVariable("v", "USR@own"));  // a key used just now
  const std::string records = PlainRecords(saved);
  EXPECT_NE(records.find("USR@own\n"), std::string::npos);
  // The time-out -1 is written as an unsigned number. The test looks for it between line feeds so
  // that it matches a whole field.
  EXPECT_NE(records.find("\n4294967295\n"), std::string::npos) << records;
  ASSERT_EQ(SecondsLeftOf(records).size(), 1u);
  // One second may pass between the removal and the dump, hence 1799 as well as 1800.
  EXPECT_GE(SecondsLeftOf(records)[0], 1799u) << records;

  VariableHeapStore restored(1800);
  ASSERT_TRUE(LoadPlain(restored, records));
  EXPECT_EQ(restored.GetKeyTimeout("USR@own"), -1);
  restored.ExpireKeys(false);
  EXPECT_TRUE(restored.HasKey("USR@own")) << "a -1 time-out does not expire at once";
}

// The time between saving and loading counts against a key. Saved 100 s ago with 600 s left gives
// 500; saved 700 s ago leaves nothing. A saved time in the future takes nothing off, and a
// time-out of 0 never runs out however old the dump is.
TEST(DumpRecords, RestoredKeysAreReAgedByTheWallClock) {
  struct Case {
    const char* key;
    const char* timeout;
    unsigned left;
    long savedOffset;  // seconds from now
    bool expires;
    unsigned leftAfter;  // seconds left when written again (at most 1 less)
  } cases[] = {
      {"USR@hundred", "1800", 600, -100, false, 500},
      {"USR@late", "1800", 600, -700, true, 0},
      {"USR@clockback", "1800", 600, 1000, false, 600},
      {"USR@storewide", "4294967295", 1000, -100, false, 900},
      {"DMN@never", "0", 0, -100000, false, 0},
  };
  for (const Case& c : cases) {
    VariableHeapStore store(1800);
    ASSERT_TRUE(LoadPlain(store, Header(1) + KeyRecord(c.key, c.savedOffset, c.timeout, c.left))) << c.key;
    // Written out before ExpireKeys runs, since USR@late would be gone afterwards and its 0
    // seconds could not be seen.
    const std::vector<unsigned> left = SecondsLeftOf(PlainRecords(store));
    ASSERT_EQ(left.size(), 1u) << c.key;
    EXPECT_LE(left[0], c.leftAfter) << c.key;
    EXPECT_GE(left[0] + 1, c.leftAfter) << c.key;
    store.ExpireKeys(false);
    EXPECT_EQ(store.HasKey(c.key), !c.expires) << c.key;
  }
}

// The last use is in milliseconds and is set back so that the right time is left: 600 - 100 = 500
// s left of 1800 means used 1300 s ago, or now - 1300000. That is below zero here and wraps, which
// unsigned tick arithmetic allows for. A key that is due gets one millisecond more than its
// time-out.
TEST(DumpRecords, RestoredLastUse) {
  const unsigned now = 1000000;
  struct Case {
    uint32_t wallNow, savedAt;
    int timeout;
    uint32_t left;
    unsigned lastUse;
  } cases[] = {
      {5000, 4900, 1800, 600, now - 1300000u},      // 500 s left of 1800
      {5000, 5000, 1800, 1800, now},                 // untouched
      {5000, 4000, 1800, 600, now - 1800000u - 1},   // due
      {5000, 6000, 1800, 600, now - 1200000u},       // the clock went back: no time passed
      {5000, 4900, 60, 600, now},                    // more left than the time-out: a full one
      {5000, 100, 0, 0, now},                        // never expires
      {0x00000010, 0xFFFFFFF0, 1800, 600, now - 1232000u},  // the 32-bit seconds wrapped: 32 s passed
  };
  for (const Case& c : cases)
    EXPECT_EQ(VariableHeapStore::RestoredLastUse(now, c.wallNow, c.savedAt, c.timeout, c.left), c.lastUse)
        << c.savedAt << " " << c.timeout << " " << c.left;
}

// A key or name ends at a line feed in the dump, so one that contains a line feed cannot be
// written. Such a key is left out and counted as unreadable; such a variable costs only itself,
// and its key USR@ok is restored without variables.
TEST(DumpRecords, KeysOfAnyLengthAUserReferenceTakesRoundTrip) {
  VariableHeapStore saved(1800);
  const std::string longKey = "USR@" + std::string(128, 'k');
  Put(saved, longKey.c_str(), "v", "long");
  Put(saved, "USR@line\nfeed", "v", "lost");
  Put(saved, "USR@ok", "bad\nname", "placeholder");
  VariableHeapStore::DumpOmissions omitted;
  const std::string records = PlainRecords(saved, &omitted);
  EXPECT_EQ(omitted.unreadable, 1u);
  VariableHeapStore restored(1800);
  std::string error;
  ASSERT_TRUE(LoadPlain(restored, records, &error)) << error;
  EXPECT_EQ(Text(restored, "v", longKey.c_str()), "long");
  EXPECT_EQ(restored.CountKeys(), 2);
  EXPECT_EQ(restored.CountVariables("USR@ok"), 0);
}

TEST(DumpRecords, KeysOtherThreadsHoldAreAwaitedForAWhileOnly) {
  VariableHeapStore saved(1800);
  Put(saved, "USR@brief", "v", "1");
  Put(saved, "USR@stuck", "v", "2");
  // A visit holds its key's mutex for as long as the visitor runs.
  std::promise<void> briefHeld, stuckHeld, releaseStuck;
  // Shared because the waiting lambda goes into a std::function, which has to be copyable; a plain
  // future is not.
  std::shared_future<void> stuckRelease = releaseStuck.get_future().share();
  auto hold = [&saved](const char* key, std::promise<void>* held, std::function<void()> wait) {
    // The thread outlives the call of hold, so key, held and wait are captured by value. The visit
    // itself lives on the thread's stack for as long as ForEachVariable runs.
    return std::thread([&saved, key, held, wait] {
      struct Visit {
        std::promise<void>* held;
        std::function<void()> wait;
      } visit{held, wait};
      saved.ForEachVariable(key, [](Variable*, void* data) {
        auto* v = static_cast<Visit*>(data);
        // Each of the two keys holds one variable, so the promise is set once. A second variable
        // would call this again, and set_value throws the second time.
        v->held->set_value();
        v->wait();
        return false;
      }, &visit);
    });
  };
  std::thread brief = hold("USR@brief", &briefHeld, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
  std::thread stuck = hold("USR@stuck", &stuckHeld, [stuckRelease] { stuckRelease.wait(); });
  // Both threads must be inside their visits before the dump starts, or it could pass a key that
  // is not held yet and the count of busy keys would be wrong.
  briefHeld.get_future().wait();
  stuckHeld.get_future().wait();
  VariableHeapStore::DumpOmissions omitted;
  const std::string records = PlainRecords(saved, &omitted);
  // Comes after the dump, which therefore has to give up on USR@stuck by itself, and before the
  // joins, which would otherwise wait for ever.
  releaseStuck.set_value();
  brief.join();
  stuck.join();
  EXPECT_EQ(omitted.busy, 1u);
  VariableHeapStore restored(1800);
  ASSERT_TRUE(LoadPlain(restored, records));
  EXPECT_EQ(Text(restored, "v", "USR@brief"), "1");
  EXPECT_FALSE(restored.HasKey("USR@stuck"));
}

TEST(DumpRecords, MalformedRecordsFailWithAReason) {
  // Announces one key with one variable, so what a case appends is read as that variable's record,
  // beginning with its kind.
  const std::string one = Header(1) + KeyRecord("USR@a", 0, "1800", 100, 1);
  struct Case {
    std::string records;
    const char* reason;
  } cases[] = {
      {"Quorvel Variable Dump 2.0\n0\n", "does not begin as a variable dump"},
      {Header(1) + "USR@a\n", "no end"},
      {one + "9\n", "unknown kind 9"},
      {one + "2\nt\n1000000000\n1000000000\n", "more cells than the file holds"},
      {one + "2\nt\n-1\n1\n", "more cells than the file holds"},
      {one + "1\nx\n0\n999999\nshort", "longer than the rest of the file"},
      {one + "2\nt\n0\n0\n0\n", "no end"},
      {one + "1\n\n0\n0\n", "has no name"},
      {Header(1) + KeyRecord(std::string(300, 'k'), 0, "0", 0), "longer than 254"},
      {Header(1) + KeyRecord("USR@a", 0, "x", 0), "holds \"x\""},
  };
  for (const Case& c : cases) {
    VariableHeapStore store(1800);
    std::string error;
    EXPECT_FALSE(LoadPlain(store, c.records, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.reason << ": " << error;
  }
}

// ---- saving and restoring through the service -----------------------------------

class DumpFileTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(service.Initialize(2)); }
  void TearDown() override { service.Deinitialize(); }

  void Assign(VariableStoreService& target, const char* key, const char* name, const std::string& value) {
    Put(target.GetSharedStore(), key, name, value);
  }
  std::string DumpPath() const { return dir.file("cfg.dump"); }
  std::string Log() const {
    std::string all;
    // Every line gets its line feed back, so a test can look for text that ends a line, as the
    // check for the set-aside name does.
    for (const std::string& line : log.Lines()) all += line + "\n";
    return all;
  }

  // Members are destroyed in reverse order, so the service goes before the log and the folder it
  // writes to.
  test::TempDir dir;
  test::EventLogFile log;
  VariableStoreService service;
};

TEST_F(DumpFileTest, ARestartedServiceGetsTheVariablesBack) {
  Assign(service, "USR@ann", "cart", Bytes("3 items\0\n", 9));
  Assign(service, "CUS@shop", "open", "yes");
  ASSERT_TRUE(service.SaveDump(dir.str().c_str(), "cfg")) << Log();
  struct stat info {};
  ASSERT_EQ(stat(DumpPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the users' variables are the server's to read";
  EXPECT_FALSE(std::filesystem::exists(DumpPath() + ".tmp"));

  // A second service with a store of its own, so the values found below can have come only from
  // the file.
  VariableStoreService restarted;
  ASSERT_TRUE(restarted.Initialize(2));
  ASSERT_TRUE(restarted.RestoreDump(dir.str().c_str(), "cfg")) << Log();
  EXPECT_EQ(Text(restarted.GetSharedStore(), "cart", "USR@ann"), Bytes("3 items\0\n", 9));
  EXPECT_EQ(Text(restarted.GetSharedStore(), "open", "CUS@shop"), "yes");
  EXPECT_NE(Log().find("Variable cache: Restored 2 keys from " + DumpPath()), std::string::npos) << Log();
  restarted.Deinitialize();
  EXPECT_TRUE(std::filesystem::exists(DumpPath())) << "a good dump stays where it is";
}

TEST_F(DumpFileTest, AFailedSaveLeavesThePreviousDump) {
  Assign(service, "USR@ann", "v", "first");
  ASSERT_TRUE(service.SaveDump(dir.str().c_str(), "cfg"));
  const std::string before = test::ReadFile(DumpPath());

  // A temporary file that a save cut off is replaced.
  test::WriteFile(DumpPath() + ".tmp", "left over");
  Assign(service, "USR@ann", "v", "second");
  ASSERT_TRUE(service.SaveDump(dir.str().c_str(), "cfg")) << Log();
  EXPECT_FALSE(std::filesystem::exists(DumpPath() + ".tmp"));
  const std::string second = test::ReadFile(DumpPath());
  EXPECT_NE(second, before);

  // Something that is no file where the temporary goes: the save fails
  // and the last dump is untouched.
  std::filesystem::create_directory(DumpPath() + ".tmp");
  // An entry inside keeps the folder from being removed the way a left-over temporary file may be;
  // an empty one could be deleted by remove.
  std::filesystem::create_directory(DumpPath() + ".tmp/inside");
  Assign(service, "USR@ann", "v", "third");
  EXPECT_FALSE(service.SaveDump(dir.str().c_str(), "cfg"));
  EXPECT_EQ(test::ReadFile(DumpPath()), second);
  EXPECT_NE(Log().find("Cannot open " + DumpPath() + ".tmp: "), std::string::npos) << Log();

  // The folder is made when it is missing, and refused when it cannot be.
  EXPECT_TRUE(service.SaveDump(dir.file("new").c_str(), "cfg")) << Log();
  EXPECT_TRUE(std::filesystem::exists(dir.file("new/cfg.dump")));
  // A plain file where the folder should be: it exists but cannot hold the dump, and the log has
  // to give the system's reason.
  test::WriteFile(dir.file("plain"), "a file");
  EXPECT_FALSE(service.SaveDump(dir.file("plain").c_str(), "cfg"));
  EXPECT_NE(Log().find("Cannot create " + dir.file("plain") + ": Not a directory"), std::string::npos) << Log();
}

TEST_F(DumpFileTest, AnUnreadableDumpIsSetAsideAndTheStoreStartsEmpty) {
  Assign(service, "USR@ann", "v", "kept");
  ASSERT_TRUE(service.SaveDump(dir.str().c_str(), "cfg"));
  const std::string good = test::ReadFile(DumpPath());

  // The order of the cases matters: each pass leaves its set-aside file behind, so the next has to
  // pick a free name, from .bad to .bad.1 to .bad.2.
  struct Case {
    std::string bytes;
    const char* passPhrase;
    const char* setAside;
  } cases[] = {
      {good, "not the phrase that wrote it", ".bad"},
      {"no dump at all", DumpStream::kDefaultPassPhrase, ".bad.1"},
      {good.substr(0, good.size() - 10), DumpStream::kDefaultPassPhrase, ".bad.2"},
  };
  for (const Case& c : cases) {
    // Put back on every pass, because the restore before it moved the dump away.
    test::WriteFile(DumpPath(), c.bytes);
    VariableStoreService restarted;
    restarted.SetDumpPassPhrase(ZoText(c.passPhrase));
    ASSERT_TRUE(restarted.Initialize(2));
    EXPECT_FALSE(restarted.RestoreDump(dir.str().c_str(), "cfg"));
    EXPECT_EQ(restarted.GetSharedStore().CountKeys(), 0);
    EXPECT_FALSE(std::filesystem::exists(DumpPath()));
    EXPECT_EQ(test::ReadFile(DumpPath() + c.setAside), c.bytes) << "never deleted";
    const std::string lines = Log();
    EXPECT_NE(lines.find("ERROR    Could not load variable cache from disk."), std::string::npos) << lines;
    EXPECT_NE(lines.find("it was kept as " + DumpPath() + c.setAside + "\n"), std::string::npos) << lines;
    restarted.Deinitialize();
  }

  // No dump is no error: the first start of a server.
  VariableStoreService fresh;
  ASSERT_TRUE(fresh.Initialize(2));
  // Counted after Initialize, so that lines the start itself may log are not taken for a complaint
  // about the missing dump.
  const size_t lines = log.Lines().size();
  EXPECT_FALSE(fresh.RestoreDump(dir.str().c_str(), "cfg"));
  EXPECT_EQ(log.Lines().size(), lines);
  fresh.Deinitialize();
}

TEST_F(DumpFileTest, ADumpThatFailsPartWayCallsNoTrigger) {
  Assign(service, "USR@ann", "big", std::string(8000, 'b'));
  ASSERT_TRUE(service.SaveDump(dir.str().c_str(), "cfg"));
  std::string bytes = test::ReadFile(DumpPath());
  ASSERT_GE(bytes.size(), 4 * DumpStream::kStoredBlockSize);
  // 8000 bytes of text reach into the fourth block, and offset 100 is past its 24-byte head. Three
  // blocks are therefore good and the failure comes in the middle of the value.
  bytes[3 * DumpStream::kStoredBlockSize + 100] ^= 1;
  test::WriteFile(DumpPath(), bytes);

  // The key is made, with the trigger of the settings, before block 4
  // fails; removing it again makes no copy for a trigger request.
  VariableStoreService restarted;
  ASSERT_TRUE(restarted.Initialize(2));
  const char url[] = "http://127.0.0.1:1/expired";
  // Set before the restore so that the key made from the dump picks the trigger up. The size
  // leaves out the closing NUL of the array.
  restarted.GetSystemStore().StoreText(nullptr, "variableTimeoutTrigger", kSystemKey, url, sizeof url - 1, nullptr,
                                       nullptr);
  EXPECT_FALSE(restarted.RestoreDump(dir.str().c_str(), "cfg"));
  EXPECT_NE(Log().find("block 4 fails its check"), std::string::npos) << Log();
  EXPECT_EQ(restarted.GetSharedStore().CountKeys(), 0);
  EXPECT_EQ(restarted.GetQueuedTriggerCount(), 0u);
  restarted.Deinitialize();
}

TEST_F(DumpFileTest, APassPhraseOfItsOwnReadsItsOwnDumps) {
  service.SetDumpPassPhrase(ZoText("our own phrase"));
  Assign(service, "USR@ann", "v", "secret");
  ASSERT_TRUE(service.SaveDump(dir.str().c_str(), "cfg"));
  // The value must not be readable in the file; with the plain form of the dump it would be found.
  EXPECT_EQ(test::ReadFile(DumpPath()).find("secret"), std::string::npos);
  VariableStoreService restarted;
  // The phrase is not taken from the dump: the service that restores has to be given the same one
  // as the service that saved.
  restarted.SetDumpPassPhrase(ZoText("our own phrase"));
  ASSERT_TRUE(restarted.Initialize(2));
  ASSERT_TRUE(restarted.RestoreDump(dir.str().c_str(), "cfg")) << Log();
  EXPECT_EQ(Text(restarted.GetSharedStore(), "v", "USR@ann"), "secret");
  restarted.Deinitialize();
}

}  // namespace
}  // namespace quorvel::variable
