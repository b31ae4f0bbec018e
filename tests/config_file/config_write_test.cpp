/*
 * Checks how ConfigFile puts stanzas on disk and what the file holds when a write fails. Tests
 * build stanzas in memory, write them whole, merged with the file or one at a time, then compare
 * the exact text or parse it back with a second object. Others limit the file size, kill the
 * writer or run readers beside it, and expect a complete file at every point. The ConfigStanzaTest
 * cases edit stanzas and the directory list in memory only.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config_file/config_file.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace quorvel::config_file {
namespace {

using Stanza = ConfigFile::Stanza;

class ConfigWriteTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content, const char* name = "test.ini") {
    const std::string path = dir.file(name);
    test::WriteFile(path, content);
    return path;
  }

  // Names in the directory other than the ones given.
  std::vector<std::string> Leftovers(const std::vector<std::string>& expected) {
    std::vector<std::string> extra;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      bool known = false;
      for (const auto& e : expected) known = known || e == name;
      if (!known) extra.push_back(name);
    }
    return extra;
  }

  test::TempDir dir;
};

TEST_F(ConfigWriteTest, WrittenFormSortsKeysAndEscapes) {
  ConfigFile config(dir.file("out.ini").c_str(), "Directory");
  auto* stanza = new Stanza("Na\\me");
  stanza->addValue("zeta", "1");
  stanza->addValue("Alpha", "line\nbreak\r\\");
  stanza->addValue("", "empty key");
  stanza->addValue("beta", "");
  config.addStanza(stanza, false);
  config.addStanza(new Stanza("second"), false);
  ASSERT_TRUE(config.writeFile(false));
  // Keys come out sorted although zeta was added first, while stanzas keep the order they were
  // added in. The empty key gets a blank before '=', because the parser rejects a line that starts
  // with '=' but reads blanks and '=' as an empty key.
  EXPECT_EQ(test::ReadFile(dir.file("out.ini")),
            "[Na\\\\me]\n =empty key\nAlpha=line\\nbreak\\r\\\\\nbeta=\nzeta=1\n\n"
            "[second]\n\n");

  ConfigFile back(dir.file("out.ini").c_str(), "Directory");
  ASSERT_TRUE(back.parseConfigFile());
  ZoText value;
  EXPECT_TRUE(back.getValue("Na\\me", "alpha", value));
  EXPECT_STREQ(value.GetTextEx(), "line\nbreak\r\\");
  EXPECT_TRUE(back.findStanza("second"));
  ZoText empty;
  // Index 0 is the empty key, which sorts first, so this shows it survived the round trip.
  EXPECT_TRUE(back.getStanza("na\\me")->getAttributeValue(0, empty));
  EXPECT_STREQ(empty.GetTextEx(), "empty key");
  EXPECT_EQ(Leftovers({"out.ini"}), std::vector<std::string>{});
}

TEST_F(ConfigWriteTest, RefusesWhatCannotBeReadBack) {
  const std::string old = "[a]\nx=1\n\n";
  const std::string path = Write(old);
  struct Case {
    const char* name;
    std::string key;
    std::string value;
  };
  // Each row would read back differently or not at all: ']' ends a name early, '=' ends a key, ';'
  // and '[' are rejected in keys, a leading blank is skipped, a key of 255 characters is dropped
  // and a value of 4096 is cut to 4095.
  const Case cases[] = {
      {"a]b", "k", "v"},
      {"a", "k=y", "v"},
      {"a", "k;y", "v"},
      {"a", "k[y", "v"},
      {"a", " k", "v"},
      {"a", std::string(255, 'k'), "v"},
      {"a", "k", std::string(4096, 'v')},
  };
  for (const Case& c : cases) {
    ConfigFile config(path.c_str(), "Directory");
    auto stanza = std::make_shared<Stanza>(c.name);
    stanza->addValue(c.key.c_str(), c.value.c_str());
    config.addStanza(stanza, false);
    EXPECT_FALSE(config.writeFile(false)) << c.name << " " << c.key;
    // The refusal has to come before the existing file is touched.
    EXPECT_EQ(test::ReadFile(path), old);
  }
  ConfigFile fits(path.c_str(), "Directory");
  // These are the longest name, key and value that the parser reads back whole: 254, 254 and 4095
  // characters.
  auto stanza = std::make_shared<Stanza>(std::string(254, 'n').c_str());
  stanza->addValue(std::string(254, 'k').c_str(), std::string(4095, 'v').c_str());
  stanza->addValue("key ", "trailing blank stays");
  fits.addStanza(stanza, false);
  EXPECT_TRUE(fits.writeFile(false));
  ConfigFile back(path.c_str(), "Directory");
  ASSERT_TRUE(back.parseConfigFile());
  ZoText value;
  EXPECT_TRUE(back.getValue(std::string(254, 'n').c_str(), std::string(254, 'k').c_str(), value));
  EXPECT_EQ(value.GetSize(), 4095u);
  EXPECT_TRUE(back.getValue(std::string(254, 'n').c_str(), "key ", value));
}

TEST_F(ConfigWriteTest, MergeWriteNeedsAFileAndKeepsDiskEntries) {
  ConfigFile fresh(dir.file("none.ini").c_str(), "Directory");
  fresh.createDirectoryStanza();
  // A merge needs a file to merge with; it fails here and does not create one.
  EXPECT_FALSE(fresh.writeFile(true));
  EXPECT_EQ(Leftovers({}), std::vector<std::string>{});

  const std::string path =
      Write("[Directory]\na=\nb=\n\n[a]\nx=1\ny=2\n\n[b]\nz=1\n\n[unlisted]\nq=1\n");
  // This object never parses the file, so whatever survives of b and unlisted comes from the disk
  // during the merge.
  ConfigFile memory(path.c_str(), "Directory");
  memory.createDirectoryStanza();
  auto* a = new Stanza("a");
  a->addValue("x", "9");
  memory.addStanza(a, true);
  auto* c = new Stanza("c");
  c->addValue("w", "1");
  memory.addStanza(c, true);
  memory.addStanza(new Stanza("d"), false);  // not listed: not written
  ASSERT_TRUE(memory.writeFile(true));

  // The merge works key by key: x takes the value from memory and y stays from disk. The new
  // stanza c is added to the directory list and at the end of the file.
  EXPECT_EQ(test::ReadFile(path),
            "[Directory]\na=\nb=\nc=\n\n[a]\nx=9\ny=2\n\n[b]\nz=1\n\n[unlisted]\nq=1\n\n"
            "[c]\nw=1\n\n");
}

TEST_F(ConfigWriteTest, ChangeOneStanzaOnDisk) {
  const std::string path = Write("[Directory]\na=\n\n[a]\nx=1\ny=2\n\n[b]\nz=1\n");
  ConfigFile memory(path.c_str(), "Directory");
  memory.createDirectoryStanza();
  auto* a = new Stanza("a");
  a->addValue("x", "new");
  memory.addStanza(a, true);
  ASSERT_TRUE(memory.changeStanzaWithWrite("a"));
  // Unlike a merge, this replaces the whole stanza, so y is gone, while [b] is carried over from
  // disk.
  EXPECT_EQ(test::ReadFile(path), "[Directory]\na=\n\n[a]\nx=new\n\n[b]\nz=1\n\n");

  auto* n = new Stanza("n");
  n->addValue("k", "v");
  memory.addStanza(n, true);
  ASSERT_TRUE(memory.changeStanzaWithWrite("n"));
  // A stanza new to the file is listed in the directory stanza and appended at the end.
  EXPECT_EQ(test::ReadFile(path), "[Directory]\na=\nn=\n\n[a]\nx=new\n\n[b]\nz=1\n\n[n]\nk=v\n\n");

  // A name known neither in memory nor on disk counts as success and leaves the text as it was.
  ASSERT_TRUE(memory.changeStanzaWithWrite("nowhere"));
  EXPECT_EQ(test::ReadFile(path), "[Directory]\na=\nn=\n\n[a]\nx=new\n\n[b]\nz=1\n\n[n]\nk=v\n\n");

  // A new stanza cannot be listed without directory stanzas on both sides.
  ConfigFile bare(path.c_str(), "Directory");
  // The file has a directory stanza but this object has none, so one side alone is not enough.
  bare.addStanza(new Stanza("m"), false);
  EXPECT_FALSE(bare.changeStanzaWithWrite("m"));
  EXPECT_FALSE(ConfigFile(dir.file("missing.ini").c_str(), "Directory").changeStanzaWithWrite("a"));
}

TEST_F(ConfigWriteTest, KeepsModeAndWritesThroughALink) {
  const std::string path = Write("[a]\nx=1\n");
  // Set explicitly so that the mode checked below does not depend on the umask.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::string link = dir.file("link.ini");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  ConfigFile config(link.c_str(), "Directory");
  ASSERT_TRUE(config.parseConfigFile());
  // The change goes through the shared stanza, so the object writes it out without adding the
  // stanza again.
  config.getStanza("a")->changeValue("x", "2");
  ASSERT_TRUE(config.writeFile(false));

  struct stat info;
  // Moving a new file over the given name would turn the link into a regular file. lstat shows
  // this because it does not follow links.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask removes the file type bits, leaving the permissions to compare.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(test::ReadFile(path), "[a]\nx=2\n\n");
}

// A stanza large enough to pass a small file-size limit.
ConfigFile::StanzaPtr BigStanza() {
  auto stanza = std::make_shared<Stanza>("big");
  // A line takes at least 106 bytes: "key0=" has 5, the value 100 and the line feed 1. The 200
  // lines therefore exceed 21,000 bytes, well above the 4096 limit used below.
  for (int i = 0; i < 200; ++i)
    stanza->addValue(("key" + std::to_string(i)).c_str(), std::string(100, 'v').c_str());
  return stanza;
}

TEST_F(ConfigWriteTest, FullDiskLeavesOldFileWhole) {
  const std::string old = "[a]\nx=1\n\n";
  const std::string path = Write(old);
  ConfigFile config(path.c_str(), "Directory");
  ASSERT_TRUE(config.parseConfigFile());
  config.addStanza(BigStanza(), false);

  // A file-size limit makes writes fail as on a full disk (EFBIG).
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With the signal ignored, an oversized write returns an error; the default action would end the
  // test process.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is stored and checked later, because the limit covers the whole process, including
  // test output sent to a file.
  const bool written = config.writeFile(false);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(written);
  EXPECT_EQ(test::ReadFile(path), old);
  EXPECT_EQ(Leftovers({"test.ini"}), std::vector<std::string>{});
  ConfigFile back(path.c_str(), "Directory");
  EXPECT_TRUE(back.parseConfigFile());
}

TEST_F(ConfigWriteTest, WriterKilledHalfWayLeavesOldFileWhole) {
  const std::string old = "[a]\nx=1\n\n";
  const std::string path = Write(old);
  // The limit and the death by signal stay within the child, so the test process goes on.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The kernel kills the writer with SIGXFSZ once the new file passes the
    // limit, in the middle of writing it.
    ConfigFile config(path.c_str(), "Directory");
    config.addStanza(BigStanza(), false);
    // The default action ends the process; an ignored signal inherited from the parent would only
    // make the write fail.
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit small;
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    config.writeFile(false);
    // Reached only if the signal did not come, which WIFSIGNALED then reports. _exit skips
    // destructors, so the child's copy of the fixture does not clean up the directory the parent
    // still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  // Extra names are not checked here, since a killed process has no chance to tidy up.
  EXPECT_EQ(test::ReadFile(path), old);
  ConfigFile back(path.c_str(), "Directory");
  ASSERT_TRUE(back.parseConfigFile());
  ZoText value;
  EXPECT_TRUE(back.getValue("a", "x", value));
  EXPECT_STREQ(value.GetTextEx(), "1");
}

TEST_F(ConfigWriteTest, ReadersNeverSeeAHalfWrittenFile) {
  const std::string path = Write("[a]\nn=0\n");
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    ConfigFile config(path.c_str(), "Directory");
    for (int i = 1; i <= 50; ++i) {
      // Without this, the stanzas of earlier rounds would stay in the object next to the new one.
      config.removeAllStanzas();
      auto stanza = BigStanza();
      stanza->addValue("n", std::to_string(i).c_str());
      config.addStanza(stanza, false);
      if (!config.writeFile(false)) ++failures;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> parses{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      ConfigFile config(path.c_str(), "Directory");
      while (!done) {
        // Whatever moment a reader opens the file, it has to find either the old or the new text
        // complete; a partial one could fail to parse.
        if (!config.parseConfigFile()) ++failures;
        ++parses;
      }
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  // Guards against an empty pass in which the writer finished before any reader had parsed.
  EXPECT_GT(parses.load(), 0);
  EXPECT_EQ(Leftovers({"test.ini"}), std::vector<std::string>{});
}

TEST(ConfigStanzaTest, EditingMergingCopying) {
  Stanza target("t");
  target.addValue("a", "1");
  target.addValue("a", "2");
  // Only the first of the two "a" entries changes, so the second still reads "2".
  EXPECT_TRUE(target.changeValue("A", "first"));
  // Changing a key that is absent adds it.
  EXPECT_TRUE(target.changeValue("b", "new"));
  ZoText value;
  EXPECT_TRUE(target.getValue("a", 2, value));
  EXPECT_STREQ(value.GetTextEx(), "2");
  EXPECT_TRUE(target.getValue("a", value));
  EXPECT_STREQ(value.GetTextEx(), "first");
  EXPECT_TRUE(target.findValue("B"));
  EXPECT_FALSE(target.findValue(""));

  Stanza source("s");
  source.addValue("b", "merged");
  source.addValue("c", "added");
  EXPECT_TRUE(target.mergeStanza(source));
  // The existing b is overwritten and c is added, which gives a, a, b and c.
  EXPECT_EQ(target.getNumberOfAttributes(), 4u);
  EXPECT_TRUE(target.getValue("b", value));
  EXPECT_STREQ(value.GetTextEx(), "merged");
  collect::Attribute attribute;
  EXPECT_TRUE(target.getAttribute("c", attribute));
  EXPECT_STREQ(attribute.getValueText().GetTextEx(), "added");
  EXPECT_TRUE(target.getAttributeIndex(3, attribute));
  EXPECT_STREQ(attribute.getName().GetTextEx(), "c");
  EXPECT_FALSE(target.getAttributeIndex(4, attribute));

  // Copying replaces the list instead of merging, so only b and c remain; the name stays "t", as
  // the copy below shows.
  EXPECT_TRUE(target.copyAttributeList(source));
  EXPECT_EQ(target.getNumberOfAttributes(), 2u);
  Stanza copy(target);
  EXPECT_STREQ(copy.getName().GetTextEx(), "t");
  EXPECT_EQ(copy.getNumOccurrences("c"), 1u);
}

TEST(ConfigStanzaTest, DirectoryListingAndRemoval) {
  // Without a path the object still works in memory; only writing fails.
  ConfigFile config(nullptr, "Directory");
  config.addStanza(new Stanza("early"), true);  // no directory stanza yet: not listed
  EXPECT_TRUE(config.createDirectoryStanza());
  // A second call also succeeds when the directory stanza is already there.
  EXPECT_TRUE(config.createDirectoryStanza());
  config.addStanza(new Stanza("x"), true);
  config.addStanza(new Stanza("X"), true);  // already listed (names ignore case)
  // Only x counts: "early" is stored but not listed, so findStanza still finds it.
  EXPECT_EQ(config.getNumberOfStanzas(), 1u);
  EXPECT_TRUE(config.findStanza("EARLY"));
  EXPECT_TRUE(config.removeAllStanzas());
  EXPECT_FALSE(config.findStanza("x"));
  // The directory stanza is removed with the others, so no listed names remain.
  EXPECT_EQ(config.getNumberOfStanzas(), 0u);
  EXPECT_FALSE(config.writeFile(false));  // bound to no path
}

}  // namespace
}  // namespace quorvel::config_file
