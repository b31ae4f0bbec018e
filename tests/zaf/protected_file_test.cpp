// Protected and run-only files and enciphered values, written the way the
// quorvel-protect tool writes them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "run_support.h"
#include "support/action_kinds.h"
#include "support/temp_dir.h"
#include "zaf/protect/protection.h"
#include "zaf/zaf_errors.h"
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

using protect::ProtectionKeys;

// Reads in binary mode so that line ends arrive unchanged. A file that cannot be opened gives an
// empty string.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_ZAF_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failure to encipher marks the test as failed but does not stop it, so the caller then goes on
// with whatever is in out.
std::string Enciphered(const std::string& xml, bool runOnly, const ProtectionKeys& keys = ProtectionKeys::Defaults()) {
  std::string out;
  std::string why;
  EXPECT_TRUE(protect::EncipherFile(xml, runOnly, keys, out, why)) << why;
  return out;
}

// The file with another line end after its marker.
std::string WithLineEnd(const std::string& file, bool runOnly, const std::string& lineEnd) {
  const size_t marker = runOnly ? 19 : 20;
  // The marker is 19 or 20 characters long and is followed by a line end of two characters, which
  // marker + 2 skips.
  return file.substr(0, marker) + lineEnd + file.substr(marker + 2);
}

// The plain file enciphered with the given vector (8 bytes) in place of a
// random one.
std::string WithVector(const std::string& plain, bool runOnly, const std::string& vector) {
  // Supplies the marker, line end and digest for the result; its own vector and text are thrown
  // away.
  const std::string random = Enciphered(plain, runOnly);
  std::string text(plain);
  // Pads with blanks to whole blocks of 8: 13 bytes become 16, and 16 stay 16.
  text.resize((text.size() + 7) / 8 * 8, ' ');
  EXPECT_TRUE(protect::EncipherFileText(reinterpret_cast<unsigned char*>(text.data()), text.size(),
                                        reinterpret_cast<const unsigned char*>(vector.data()),
                                        ProtectionKeys::Defaults().filePassPhrase, runOnly));
  const size_t vectorAt = (runOnly ? 19 : 20) + 2;
  // The layout is marker, two-byte line end, 8 bytes of vector, digest, text, which puts the
  // vector at 21 or 22. The digest is taken from the file with the random vector, so this relies
  // on a digest that does not depend on the vector.
  return random.substr(0, vectorAt) + vector + random.substr(vectorAt + 8, protect::kDigestSize) + text;
}

class ProtectedFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& data) {
    std::ofstream(dir.str() + "/" + name, std::ios::binary) << data;
  }

  test::TempDir dir;
};

// Every line end after the marker, also before a vector whose first bytes
// are themselves a CR or LF.
TEST_F(ProtectedFileTest, FilesLoadAndRunWithEveryLineEnd) {
  const std::string plain = Fixture("else.zaf");
  for (const bool runOnly : {false, true}) {
    for (const std::string vector : {"a vector", "\r\nvector", "\rvector.", "\nvector."}) {
      const std::string file = WithVector(plain, runOnly, vector);
      for (const std::string lineEnd : {"", "\n", "\r", "\r\n"}) {
        // The name describes the case, with "cr" to tell the two one-character line ends apart. It
        // can come up again: "a vector" and the vector starting with CR LF both give 2 and 0. So
        // the file has to be written, and the Harness made, anew in each pass.
        const std::string name = std::string(runOnly ? "r" : "p") + std::to_string(lineEnd.size()) +
                                 (lineEnd == "\r" ? "cr" : "") + "-" + std::to_string(vector.find('v')) +
                                 std::to_string(vector[0] == '\n') + ".zaf";
        Write(name, WithLineEnd(file, runOnly, lineEnd));
        Harness harness(dir.str());
        auto request = harness.NewRequest();
        request->Set("limit", "9");
        EXPECT_EQ(RunFile(harness, *request, name), "small;after") << name;
        EXPECT_EQ(request->GetErrorCount(), 0u) << name;
      }
    }
  }
}

TEST_F(ProtectedFileTest, DamagedFilesAreRefused) {
  const std::string plain = Fixture("else.zaf");
  Harness harness;
  auto request = harness.NewRequest();
  for (const bool runOnly : {false, true}) {
    const std::string good = Enciphered(plain, runOnly);
    ActionFile loaded{test::ActionKinds()};
    ASSERT_EQ(LoadText(loaded, good, request.get()), 0);
    EXPECT_TRUE(loaded.IsEnciphered());
    EXPECT_NE(loaded.FindAction("Check"), nullptr);

    // One changed byte after the first blocks: the digest differs.
    std::string changed = good;
    // Flips one bit and keeps the length, so the file still consists of whole blocks and gets as
    // far as the digest. The refused file must not offer a tree either.
    changed[changed.size() - 20] ^= 0x01;
    ActionFile damaged{test::ActionKinds()};
    EXPECT_EQ(LoadText(damaged, changed, request.get()), kErrCorrupt);
    EXPECT_EQ(damaged.FindAction("Check"), nullptr);

    // A cut file is no whole blocks.
    ActionFile cut{test::ActionKinds()};
    // Three bytes less leave a text whose length is no multiple of 8.
    EXPECT_EQ(LoadText(cut, good.substr(0, good.size() - 3), request.get()), kErrCorrupt);

    // Not allowed here: refused before reading.
    ActionFile refused{test::ActionKinds()};
    // The last argument forbids enciphered files, so even the undamaged one is refused.
    EXPECT_EQ(LoadText(refused, good, request.get(), true, "p.zaf", false), kErrEnciphered);
  }
  // The other marker changes the key length: the key check fails and the
  // file loads without a tree.
  const std::string protectedFile = Enciphered(plain, false);
  // Drops the 20 characters of the protected marker and puts the run-only one in front of the
  // unchanged rest.
  const std::string swapped = std::string(protect::kRunOnlyMarker) + protectedFile.substr(20);
  ActionFile other{test::ActionKinds()};
  EXPECT_NE(LoadText(other, swapped, request.get()), 0);
  EXPECT_EQ(other.FindAction("Check"), nullptr);
  ActionFile unchecked{test::ActionKinds()};
  // With the fourth argument false the same file loads with 0 but still has no tree. A result of 0
  // alone therefore does not prove that there are actions, which is why FindAction is checked as
  // well.
  EXPECT_EQ(LoadText(unchecked, swapped, request.get(), false), 0);
  EXPECT_EQ(unchecked.FindAction("Check"), nullptr);

  // Another installation's key: the same.
  ProtectionKeys own = ProtectionKeys::Defaults();
  own.filePassPhrase = "another installation's own pass phrase";
  ActionFile foreign{test::ActionKinds()};
  EXPECT_EQ(LoadText(foreign, Enciphered(plain, false, own), request.get(), false), 0);
  EXPECT_EQ(foreign.FindAction("Check"), nullptr);
}

// The stanza's keys of a test installation; counts its reads.
class StanzaKeys : public protect::KeySource {
 public:
  bool ReadKeySetting(const char* name, ZoText& value) override {
    // Counts before the name is looked at, so refused settings count as reads too.
    ++reads;
    // False means that this source has no such setting, and the built-in key then applies. An
    // empty pass phrase is treated the same way.
    if (std::string(name) != "protectFilePassPhrase" || filePassPhrase.empty()) return false;
    value = filePassPhrase.c_str();
    return true;
  }

  std::string filePassPhrase;
  int reads = 0;
};

TEST_F(ProtectedFileTest, FilesReadTheirSourcesKeysAtEachRead) {
  const std::string plain = Fixture("else.zaf");
  ProtectionKeys own = ProtectionKeys::Defaults();
  own.filePassPhrase = "this installation's own file pass phrase";
  const std::string enciphered = Enciphered(plain, false, own);
  StanzaKeys stanza;
  stanza.filePassPhrase = own.filePassPhrase;
  Harness harness;
  auto request = harness.NewRequest();
  // The file is given the address of the stanza, so the stanza must outlive it. Changing the
  // stanza later changes what a further read finds.
  ActionFile mine(ActionFile::kApplicationFile, test::ActionKinds(), &stanza);
  ASSERT_EQ(LoadText(mine, enciphered, request.get()), 0);
  EXPECT_NE(mine.FindAction("Check"), nullptr);
  EXPECT_GT(stanza.reads, 0);

  // A reload back to the built-in key: the next read uses it.
  stanza.filePassPhrase.clear();
  ActionFile reloaded(ActionFile::kApplicationFile, test::ActionKinds(), &stanza);
  // The file is still enciphered with the installation's own key, which the stanza no longer
  // supplies. It loads without a tree, while the file made with the default key below loads in
  // full.
  EXPECT_EQ(LoadText(reloaded, enciphered, request.get(), false), 0);
  EXPECT_EQ(reloaded.FindAction("Check"), nullptr);
  ActionFile builtIn(ActionFile::kApplicationFile, test::ActionKinds(), &stanza);
  ASSERT_EQ(LoadText(builtIn, Enciphered(plain, false), request.get()), 0);
  EXPECT_NE(builtIn.FindAction("Check"), nullptr);
}

TEST(EncipheredValueTest, ValuesDecodeAndBadOnesAreRefused) {
  const ProtectionKeys keys = ProtectionKeys::Defaults();
  // The lengths matter: empty, shorter than a block of 8, exactly 8 and several blocks. The last
  // value also has characters that could upset the stored form, such as & and %.
  for (const std::string value : {"", "s", "secret78", "a longer pass word with blanks & 'quotes' + %"}) {
    const std::string stored = protect::EncipherActionValue(value, keys, false);
    ASSERT_FALSE(stored.empty());
    // A very short value could turn up in the stored text by chance, so this is checked just for
    // values of more than 8 characters.
    if (value.size() > 8) EXPECT_EQ(stored.find(value), std::string::npos) << "the value is not in the clear";
    ZoText plain;
    ASSERT_TRUE(protect::DecodeActionValue(stored.c_str(), plain)) << stored;
    EXPECT_EQ(std::string(plain.GetTextEx()), value);
    ZoText objectPlain;
    // The true flag selects the form for objects, which is read back with DecodeObjectValue and
    // not DecodeActionValue.
    ASSERT_TRUE(protect::DecodeObjectValue(protect::EncipherActionValue(value, keys, true).c_str(), objectPlain));
    EXPECT_EQ(std::string(objectPlain.GetTextEx()), value);
  }
  // Trailing line feeds go; a value that is no whole blocks is refused.
  ZoText user(protect::EncipherActionValue("user\n\n", keys, false).c_str());
  ZoText empty;
  // The values are passed by address and replaced in place. An empty one is accepted and stays
  // empty.
  EXPECT_TRUE(protect::DecodeEncipheredValues("test", {&user, &empty}));
  EXPECT_STREQ(user.GetTextEx(), "user");
  EXPECT_STREQ(empty.GetTextEx(), "");
  // Whether %41 counts as three characters or as one, this is shorter than a block of 8.
  ZoText broken("x%41");
  EXPECT_FALSE(protect::DecodeEncipheredValues("test", {&broken}));
}

TEST(EncipheredValueTest, SettingsFilesGiveAnInstallationItsOwnKeys) {
  ProtectionKeys keys;
  std::string why;
  // The line starting with # is skipped, and a setting that is not named keeps its default, as the
  // file pass phrase shows below. The vector has exactly 8 characters.
  ASSERT_TRUE(ProtectionKeys::FromSettingsText("# own keys\nprotectValuePassPhrase=mine\nprotectValueVector=12345678\n",
                                               keys, why))
      << why;
  EXPECT_EQ(keys.valuePassPhrase, "mine");
  EXPECT_EQ(keys.filePassPhrase, ProtectionKeys::Defaults().filePassPhrase);
  EXPECT_NE(protect::EncipherActionValue("v", keys, false),
            protect::EncipherActionValue("v", ProtectionKeys::Defaults(), false));
  // One case for each refusal: a vector of 5 characters instead of 8, an unknown name, a line
  // without an equals sign and an empty pass phrase.
  for (const std::string bad : {"protectValueVector=short\n", "unknownSetting=1\n", "no equals sign\n",
                                "protectFilePassPhrase=\n"}) {
    EXPECT_FALSE(ProtectionKeys::FromSettingsText(bad, keys, why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace quorvel::zaf::testing
