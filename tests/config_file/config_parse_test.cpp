/*
 * Checks how ConfigFile reads INI-style text: which input parses, what the stanzas then give back,
 * and what stays in place when a reload fails or runs beside readers. The fixture writes text into
 * a temporary directory, parses it into a fresh object with Parse, and looks results up with
 * Value. Parse has to come before Value, because it creates the object that Value queries. Tests
 * that follow one object over several parses build their own ConfigFile and rewrite the file under
 * the same path.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config_file/config_file.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system/event_log.h"

namespace quorvel::config_file {
namespace {

class ConfigParseTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content, const char* name = "test.ini") {
    const std::string path = dir.file(name);
    test::WriteFile(path, content);
    return path;
  }

  // Parses content into a fresh object.
  bool Parse(const std::string& content) {
    // A new object for each call matters because a failed parse keeps the earlier configuration,
    // so a reused one could answer from the case before.
    file = std::make_unique<ConfigFile>(Write(content).c_str(), "Directory");
    return file->parseConfigFile();
  }

  std::string Value(const char* stanza, const char* key) {
    // The preset text would show up in a comparison if getValue reported success without setting
    // the value.
    ZoText value("not found");
    // The marker keeps an absent key apart from a key whose value is empty, which gives "".
    if (!file->getValue(stanza, key, value)) return "<missing>";
    return value.GetTextEx();
  }

  // Declared before file, so it is destroyed after the object that was given a path inside it.
  test::TempDir dir;
  std::unique_ptr<ConfigFile> file;
};

TEST_F(ConfigParseTest, AcceptsAndRejects) {
  struct Case {
    const char* content;
    bool valid;
  };
  // The CR LF rows at the end repeat the LF rows with and without a separating line, so "\r\n"
  // alone has to count as an empty line. A line of blanks does not: it is taken as a key without
  // '='.
  const Case cases[] = {
      {"[a]\nk=v\n", true},
      {"[a]\nk=v", true},                        // last line needs no line feed
      {"[a]", false},                            // end of file right after ]
      {"[a] \nk=v\n", false},                    // blank after the header
      {"[a] \t; note\nk=v\n", true},             // blanks and a comment are fine
      {"[a];note\nk=v\n", true},
      {"[a]x\nk=v\n", false},
      {"[a]\nk=v\n[b]\nk=v\n", false},           // no separating line
      {"[a]\n[b]\nk=v\n", false},                // header right after a header
      {"[a]\nk=v\n\n[b]\nk=v\n", true},
      {"[a]\nk=v\n; c\n[b]\nk=v\n", true},       // a comment line ends a stanza
      {"k=v\n[a]\nk=v\n", false},                // key before the first header
      {"[a]\n=v\n", false},                      // '=' as the very first character
      {"[a]\nkey\nk=v\n", false},                // key without '='
      {"[a]\nke;y=v\n", false},
      {"[a]\nke[y=v\n", false},
      {"[a]\n \t\nk=v\n", false},                // a line of only blanks
      {"[a]\n  =v\n", true},                     // blanks then '=': empty key
      {"[a]\nk=v\nkey", true},                   // a key cut by the end of file is dropped
      {"; only\n\n  ; comments\n\n", true},
      {"[a]\r\nk=v\r\n\r\n[b]\r\nx=y\r\n", true},  // CR LF lines
      {"[a]\r\nk=v\r\n[b]\r\nx=y\r\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.content), c.valid) << c.content;
}

TEST_F(ConfigParseTest, ValuesKeysAndNames) {
  // C++ escapes are resolved first: "\\n" reaches the file as a backslash and an n, which the
  // parser decodes, while "\n" is a real line end.
  ASSERT_TRUE(Parse(
      "  ; comment\n"
      "[Server]\n"
      "  Port=8080\n"
      "key =x\n"
      "Path= C:\\dir\\sub;x=[y]\n"
      "Escapes=a\\\\b\\nc\\rd\\x\n"
      "Windows=C:\\temp\\dir\n"
      "Turns=C:\\new\n"
      "Trail=ends\\\n"
      "Empty=\n"
      "\n"
      "[Multi\nLine]\n"
      "a=1\n"));
  EXPECT_EQ(Value("server", "PORT"), "8080");
  EXPECT_EQ(Value("Server", "key "), "x");
  // Blanks before a key are skipped, as with Port, but a blank before '=' belongs to the key.
  EXPECT_EQ(Value("Server", "key"), "<missing>");
  // After the first '=' the rest of the line is the value, with its leading blank and with ';',
  // '=' and brackets as plain text.
  EXPECT_EQ(Value("Server", "Path"), " C:\\dir\\sub;x=[y]");
  // Only \\, \n and \r are decoded here; the unknown \x keeps its backslash.
  EXPECT_EQ(Value("Server", "Escapes"), "a\\b\nc\rd\\x");
  EXPECT_EQ(Value("Server", "Windows"), "C:\\temp\\dir");
  // The \n in the path is decoded as well, so the value is "C:", a line feed and "ew". The Windows
  // entry survives because \t and \d are not decoded.
  EXPECT_EQ(Value("Server", "Turns"), "C:\new");
  EXPECT_EQ(Value("Server", "Trail"), "ends\\");
  EXPECT_EQ(Value("Server", "Empty"), "");
  EXPECT_EQ(Value("Multi\nLine", "a"), "1");
  EXPECT_EQ(Value("Missing", "a"), "<missing>");
  EXPECT_EQ(Value("Server", ""), "<missing>");
}

TEST_F(ConfigParseTest, CrLfReadsLikeLf) {
  // A CR is dropped only right before a line feed: the one inside "x\ry" stays, and "z=" gives an
  // empty value, not "\r".
  ASSERT_TRUE(Parse("[a]\r\nk=v\r\nlone=x\ry\r\n\r\n[b]\r\nz=\r\n"));
  EXPECT_EQ(Value("a", "k"), "v");
  EXPECT_EQ(Value("a", "lone"), "x\ry");
  EXPECT_EQ(Value("b", "z"), "");
}

TEST_F(ConfigParseTest, LongValuesKeysAndNames) {
  const std::string longValue(5000, 'v');
  const std::string key254(254, 'k'), key255(255, 'k');
  const std::string name255(255, 'n');
  ASSERT_TRUE(Parse("[a]\nlong=" + longValue + "\nnext=1\n" + key254 + "=x\n" + key255 +
                    "=y\n\n[" + name255 + "]\nz=2\n"));
  // The first 4095 of the 5000 characters are kept and the rest of the line is skipped, so the
  // following key still reads correctly.
  EXPECT_EQ(Value("a", "long"), std::string(4095, 'v'));
  EXPECT_EQ(Value("a", "next"), "1");
  EXPECT_EQ(Value("a", key254.c_str()), "x");
  EXPECT_EQ(file->getStanza("a")->getNumberOfAttributes(), 3u);  // the 255 key is dropped
  EXPECT_EQ(Value("", "z"), "2");                                // a name too long is empty
}

TEST_F(ConfigParseTest, RepeatedKeysAndStanzas) {
  // The stanzas [a] and [A] match the same name. The lookup gives the first one and they are not
  // merged, or x would occur three times.
  ASSERT_TRUE(Parse("[a]\nx=1\nX=2\ny=3\n\n[A]\nx=9\n"));
  auto stanza = file->getStanza("A");
  ASSERT_NE(stanza, nullptr);
  EXPECT_EQ(stanza->getNumOccurrences("x"), 2u);
  ZoText value;
  // Occurrences count from 1, so 0 is refused below, while attribute indexes count from 0.
  EXPECT_TRUE(stanza->getValue("x", 1, value));
  EXPECT_STREQ(value.GetTextEx(), "1");
  EXPECT_TRUE(stanza->getValue("x", 2, value));
  EXPECT_STREQ(value.GetTextEx(), "2");
  EXPECT_FALSE(stanza->getValue("x", 3, value));
  // A failed lookup clears the value instead of leaving the earlier "2".
  EXPECT_STREQ(value.GetTextEx(), "");
  EXPECT_FALSE(stanza->getValue("x", 0, value));
  EXPECT_TRUE(stanza->getValue("X", value));
  EXPECT_STREQ(value.GetTextEx(), "1");
  EXPECT_TRUE(stanza->getAttributeKey(1, value));
  EXPECT_STREQ(value.GetTextEx(), "X");
  EXPECT_TRUE(stanza->getAttributeValue(2, value));
  EXPECT_STREQ(value.GetTextEx(), "3");
  EXPECT_FALSE(stanza->getAttributeValue(3, value));
  EXPECT_STREQ(value.GetTextEx(), "");
}

TEST_F(ConfigParseTest, SizeLimits) {
  const std::string logPath = dir.file("events.log");
  // Opened before the failing parses, because their messages are searched for in this file
  // afterwards.
  ASSERT_TRUE(OpenSystemEventLog(logPath.c_str(), nullptr));
  const std::string head = "[a]\nk=";
  // The head takes 6 of the n bytes and ';' is plain text inside a value, so the size alone
  // decides the result.
  auto sized = [&](size_t n) { return head + std::string(n - head.size(), ';'); };
  EXPECT_TRUE(Parse(sized(ConfigFile::kMaxFileSize)));
  EXPECT_FALSE(Parse(sized(ConfigFile::kMaxFileSize + 1)));
  EXPECT_FALSE(Parse(""));
  ConfigFile missing(dir.file("missing.ini").c_str(), "Directory");
  EXPECT_FALSE(missing.parseConfigFile());
  EXPECT_EQ(missing.getModificationDate(), 0);
  CloseSystemEventLog();

  const std::string log = test::ReadFile(logPath);
  EXPECT_NE(log.find("CONFIG     ERROR    Invalid size (131073) of the file " + dir.file("test.ini")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Invalid size (0) of the file"), std::string::npos);
  EXPECT_NE(log.find("] could not open file " + dir.file("missing.ini")), std::string::npos);
}

TEST_F(ConfigParseTest, FailedReloadKeepsWholePreviousConfiguration) {
  const std::string path = Write("[a]\nk=1\n\n[b]\nk=2\n");
  ConfigFile config(path.c_str(), "Directory");
  ASSERT_TRUE(config.parseConfigFile());
  const time_t stamp = config.GetParseTimestamp();
  EXPECT_NE(stamp, 0);
  const ConfigFile::StanzaPtr held = config.getStanza("b");

  // The error comes last: [broken] follows k=3 with no separating line. By then the new [a] and
  // [c] have been read, yet neither may replace the old content.
  Write("[a]\nk=new\n\n[c]\nk=3\n[broken]\n");
  EXPECT_FALSE(config.parseConfigFile());
  ZoText value;
  EXPECT_TRUE(config.getValue("a", "k", value));
  EXPECT_STREQ(value.GetTextEx(), "1");
  EXPECT_TRUE(config.findStanza("b"));
  EXPECT_FALSE(config.findStanza("c"));
  EXPECT_EQ(config.GetParseTimestamp(), stamp);

  // A stanza held across a successful reload stays usable as it was.
  Write("[a]\nk=new\n");
  ASSERT_TRUE(config.parseConfigFile());
  EXPECT_FALSE(config.findStanza("b"));
  EXPECT_TRUE(held->getValue("k", value));
  EXPECT_STREQ(value.GetTextEx(), "2");
}

TEST_F(ConfigParseTest, StanzasStayUsableWhileOtherThreadsReload) {
  const std::string path = Write("[Directory]\na=\n\n[a]\nk=v\n");
  ConfigFile config(path.c_str(), "Directory");
  ASSERT_TRUE(config.parseConfigFile());
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reloader([&] {
    for (int i = 0; i < 200; ++i) {
      if (!config.parseConfigFile()) ++wrong;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        // The shared pointer keeps this stanza alive when a reload replaces it. A null result
        // would mean the reader saw a listed name without its stanza.
        const ConfigFile::StanzaPtr stanza = config.getStanzaAtIndex(0);
        ZoText value;
        if (stanza == nullptr || !stanza->getValue("k", value) || value != "v") ++wrong;
      }
    });
  }
  reloader.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ConfigParseTest, DirectoryStanzaEnumeration) {
  // The keys of the directory stanza are the stanza names. The count takes listed names, so
  // "second" is included although it has no stanza.
  ASSERT_TRUE(Parse("[Directory]\nfirst=\nsecond=\nthird=\n\n[first]\nv=1\n\n[third]\nv=3\n"));
  EXPECT_EQ(file->getNumberOfStanzas(), 3u);
  ASSERT_NE(file->getStanzaAtIndex(0), nullptr);
  EXPECT_STREQ(file->getStanzaAtIndex(0)->getName().GetTextEx(), "first");
  EXPECT_EQ(file->getStanzaAtIndex(1), nullptr);  // listed but absent
  EXPECT_EQ(file->getStanzaAtIndex(3), nullptr);

  ZoText name;
  EXPECT_TRUE(file->getStanzaInformationIndex(2, name));
  EXPECT_STREQ(name.GetTextEx(), "third");
  EXPECT_FALSE(file->getStanzaInformationIndex(3, name));

  EXPECT_TRUE(file->getFirstStanza(name));
  EXPECT_STREQ(name.GetTextEx(), "first");
  EXPECT_TRUE(file->getNextStanza(name));
  EXPECT_STREQ(name.GetTextEx(), "second");
  EXPECT_TRUE(file->getNextStanza(name));
  EXPECT_STREQ(name.GetTextEx(), "third");
  EXPECT_FALSE(file->getNextStanza(name));
  EXPECT_STREQ(name.GetTextEx(), "");
  // The position went back to 0, so the next call gives index 1.
  EXPECT_TRUE(file->getNextStanza(name));
  EXPECT_STREQ(name.GetTextEx(), "second");

  ConfigFile none(nullptr, "Directory");
  EXPECT_EQ(none.getNumberOfStanzas(), 0u);
  EXPECT_FALSE(none.getFirstStanza(name));
  EXPECT_FALSE(none.getNextStanza(name));
}

}  // namespace
}  // namespace quorvel::config_file
