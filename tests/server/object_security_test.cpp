/*
 * Writes small rule files to a temporary directory, loads them into an ObjectSecurity registry and
 * checks what it then allows. A listed kind is decided by its stanza's Rule and Object lines, and
 * a kind with no entry is refused. Loading follows the [Objects] list in order, so that list, not
 * the stanzas alone, settles which rules exist. A load that fails leaves the earlier rules in
 * force; Clear drops them.
 */
#include "server/object_security.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "event_capture.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// An empty line before every stanza header but the first.
std::string Paragraphs(std::string text) {
  // The insert pushes the matched "\n[" one place right, so the search resumes at + 3, past the
  // bracket. In "a\n[b" the match at 1 becomes "a\n\n[b" and the search goes on at 4; resuming at
  // + 1 would find the same header again and never end. A header at offset 0 has no newline before
  // it and is left alone.
  for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 3)) text.insert(at, "\n");
  return text;
}

class ObjectSecurityTest : public ::testing::Test {
 protected:
  // Stanzas are written one per paragraph, as the file format wants.
  std::string Write(const std::string& text) {
    // Every call reuses this name, so a second Write replaces the file an earlier path refers to:
    // load one before writing the next.
    const std::string path = dir.file("objects.ini");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned.
    std::ofstream(path) << Paragraphs(text);
    return path;
  }

  test::TempDir dir;
  ObjectSecurity registry;
};

TEST_F(ObjectSecurityTest, RulesDecideByKindAndClass) {
  registry.Load(Write("[Objects]\n"
                      "COM=\n"
                      "Mixed=\n"
                      "Open=\n"
                      "Odd=\n"
                      "[COM]\n"
                      "Rule=only\n"
                      "Object=Excel.Application;Word.Application\n"
                      "[Mixed]\n"
                      "Rule=Except\n"
                      "Object=Excel.Application;;Word.Application\n"
                      "Object=Access.Application\n"
                      "[Open]\n"
                      "Rule=ALL\n"
                      "[Odd]\n"
                      "Rule=Sometimes\n"
                      "Object=Excel.Application\n")
                    .c_str());
  // Odd counts as an entry although its Rule is not a known word; the table below shows that it
  // refuses even the object it lists.
  ASSERT_EQ(registry.GetEntryCount(), 4u);
  const struct {
    const char* kind;
    const char* name;
    bool allowed;
  } cases[] = {
      {"COM", "excel.application", true},   {"com", "Word.Application", true},
      {"COM", "Excel", false},              {"COM", "Outlook.Application", false},
      {"Mixed", "Excel.Application", false}, {"Mixed", "access.application", false},
      {"Mixed", "Outlook.Application", true}, {"Open", "Anything.At.All", true},
      {"Odd", "Excel.Application", false},  {"JAVABEAN", "java.util.Date", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry.IsAllowed(c.kind, c.name), c.allowed) << c.kind << " " << c.name;
  }
  // A kind whose objects have several spellings hands in what a listed name
  // stands for: the rule then holds for every spelling of a listed object.
  const auto sameAsWord = [](const std::string& listed) { return listed == "Word.Application"; };
  EXPECT_FALSE(registry.IsAllowed("Mixed", "another spelling", sameAsWord));
  EXPECT_TRUE(registry.IsAllowed("COM", "another spelling", sameAsWord));
  // The predicate replaces the comparison of names: Excel.Application is listed for COM, yet is
  // refused when the predicate matches nothing.
  EXPECT_FALSE(registry.IsAllowed("COM", "Excel.Application", [](const std::string&) { return false; }));
  EXPECT_TRUE(registry.IsAllowed("Open", "x", [](const std::string&) { return false; }));
}

TEST_F(ObjectSecurityTest, OnlyTheFirstStanzaOfAKindCountsAndBeanPathsStayWhole) {
  registry.Load(Write("[Objects]\n"
                      "JavaBean=\n"
                      "COM=\n"
                      "[JavaBean]\n"
                      "Rule=All\n"
                      "BEANPATH=/opt/beans/a.jar;/opt/beans/b.jar\n"
                      "BEANPATH=/opt/classes\n"
                      "[COM]\n"
                      "Rule=All\n"
                      "BEANPATH=/ignored.jar\n")
                    .c_str());
  const auto& paths = registry.GetBeanPaths();
  // Each BEANPATH line gives one entry, semicolons included, and the one under COM adds none.
  ASSERT_EQ(paths.GetCount(), 2u);
  EXPECT_STREQ(paths.GetAt(0)->GetTextEx(), "/opt/beans/a.jar;/opt/beans/b.jar");
  EXPECT_STREQ(paths.GetAt(1)->GetTextEx(), "/opt/classes");
}

TEST_F(ObjectSecurityTest, AMissingListedStanzaEndsTheLoading) {
  registry.Load(Write("[Objects]\nCOM=\nGhost=\nLater=\n[COM]\nRule=All\n[Later]\nRule=All\n").c_str());
  // COM precedes the missing Ghost and stays; Later has a stanza but comes after Ghost in the
  // list, so it is not loaded.
  EXPECT_EQ(registry.GetEntryCount(), 1u);
  EXPECT_FALSE(registry.IsAllowed("Later", "x"));
}

TEST_F(ObjectSecurityTest, UnreadableFilesWarnAndKeepTheRules) {
  registry.Load(Write("[Objects]\nCOM=\n[COM]\nRule=All\n").c_str());
  ASSERT_TRUE(registry.IsAllowed("COM", "x"));
  // Created after the first, successful load, so that only the events of the failing loads are
  // captured.
  test::EventCapture events;
  registry.Load("");
  const std::string missing = dir.file("missing.ini");
  registry.Load(missing.c_str());
  // A file that was never written is a new installation's normal state.
  EXPECT_TRUE(events.Has("Object Security: " + missing + " does not exist; no objects may be created"));
  // Must run before the broken file is loaded: here the lines can only come from the empty path
  // and the missing file, which may log nothing above INFO.
  for (const std::string& line : events.Lines()) EXPECT_NE(line.find(" START      INFO     "), std::string::npos) << line;
  const std::string broken = Write(std::string("[Objects]\nCOM=\n[COM]\nRule=All\n") + std::string(140000, 'x'));
  registry.Load(broken.c_str());
  EXPECT_TRUE(events.Has("Cannot parse the configuration file (" + broken + ")"));
  const std::string other = Write("[Something]\nkey=value\n");
  registry.Load(other.c_str());
  EXPECT_TRUE(events.Has("Cannot find the Objects section in the configuration file (" + other + ")"));
  // Four loads have failed by now, and the answer still comes from the first file.
  EXPECT_TRUE(registry.IsAllowed("COM", "x"));
  registry.Clear();
  EXPECT_FALSE(registry.IsAllowed("COM", "x"));
  EXPECT_EQ(registry.GetEntryCount(), 0u);
}

}  // namespace
}  // namespace quorvel
