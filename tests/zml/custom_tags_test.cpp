// Custom tag package files: the header checks, the definitions and their
// rules, the messages of refused packages and definitions, and reloading.
#include "zml/custom_tags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "server/event_capture.h"
#include "support/tag_package.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::TagDef;
using test::TagPackage;
using test::TagPackageFile;

// The blanks around the name and the lower-case type are deliberate: the tests expect the name
// trimmed to "counter.zcf?Class=Counter" and the type read back as "ZCF". Any tag naming "counter"
// as its objectid, in any case, resolves to this definition.
const char kZcfObject[] = "<objectdef id=\"counter\" type=\"zcf\"><name> counter.zcf?Class=Counter </name></objectdef>";

// Each test gets its own directory, log and tag set. Load reads the whole directory, so files
// written earlier in a test take part in every later load until they are removed.
class CustomTagsTest : public ::testing::Test {
 protected:
  // Binary mode keeps the line ends exactly as given, which the header checks depend on: a bare
  // "\n" must not become "\r\n" on disk. The stream is a temporary, so it is closed at the end of
  // the statement and the file is complete before Load runs.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  int Load() { return tags_.Load(dir_.str().c_str()); }
  bool Logged(const std::string& message) const { return log_.Has(message); }

  // Members are destroyed in reverse order, so the tag set goes first, while the log capture and
  // the directory still exist.
  test::TempDir dir_;
  test::EventCapture log_;
  zml::CustomTags tags_;
};

// One package with two objects and two tags. BUMP spells out optional parts that "open" leaves
// away, and the other way round, so that both given values and defaults are seen.
TEST_F(CustomTagsTest, PackageDefinesObjectsTagsAndAttributes) {
  const std::string path = Write(
      "counter.xml",
      TagPackageFile(TagPackage(
          "Counting",
          std::string(kZcfObject) +
              "<objectdef id=\"word\" type=\"COM\" systemobject=\"true\"><name>Word.Application</name>"
              "<initstring>visible</initstring><user>clerk</user><password setting=\"wordPassword\"/>"
              "<scope>user</scope><varname>word</varname></objectdef>",
          TagDef("BUMP", "Counter", "Bump",
                 "<attrdef name=\"step\" required=\"true\"><defaultvalue>1</defaultvalue><type>Text</type></attrdef>"
                 "<attrdef name=\"note\"><defaultvalue> none </defaultvalue></attrdef>",
                 " methodtype=\"get\"") +
              "<tagdef name=\"open\" objectid=\"word\"><method>Open</method><encoding>MultiLine</encoding>"
              "<tagdesc>Opens</tagdesc></tagdef>")));
  // Asserted rather than expected, because the checks below follow pointers that exist only after
  // a successful load.
  ASSERT_EQ(Load(), 0);
  EXPECT_TRUE(Logged("Custom Tag: Registering " + path));

  // The tag was defined as "BUMP" and is found as "bump": tag names are looked up without regard
  // to case. The method type "get" is stored upper-cased.
  const zml::CustomTags::TagDef* bump = tags_.FindTagDef("bump");
  ASSERT_NE(bump, nullptr);
  EXPECT_STREQ(bump->methodType.GetTextEx(), "GET");
  EXPECT_STREQ(bump->package->id.GetTextEx(), "Counting");
  // Attributes keep the order of the document: index 0 is "step", index 1 is "note".
  ASSERT_EQ(bump->attributes.GetCount(), 2u);
  // A required attribute has no default; child values lose their blanks.
  EXPECT_STREQ(bump->attributes.GetAt(0)->required.GetTextEx(), "TRUE");
  EXPECT_STREQ(bump->attributes.GetAt(0)->defaultValue.GetTextEx(), "");
  EXPECT_STREQ(bump->attributes.GetAt(0)->type.GetTextEx(), "Text");
  // "note" has no required attribute, which reads as "FALSE", so its default is kept.
  EXPECT_STREQ(bump->attributes.GetAt(1)->required.GetTextEx(), "FALSE");
  EXPECT_STREQ(bump->attributes.GetAt(1)->defaultValue.GetTextEx(), "none");

  // The tag points at the very definition that the lookup returns, not at a copy. Id "counter",
  // objectid "Counter" and the lookup "COUNTER" all meet, so ids ignore case as well.
  const zml::CustomTags::ObjectDef* counter = bump->object;
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter, tags_.FindObjectDef("COUNTER"));
  EXPECT_STREQ(counter->type.GetTextEx(), "ZCF");
  EXPECT_STREQ(counter->name.GetTextEx(), "counter.zcf?Class=Counter");
  // systemobject was left out of the definition and reads as "FALSE".
  EXPECT_STREQ(counter->systemObject.GetTextEx(), "FALSE");

  const zml::CustomTags::TagDef* open = tags_.FindTagDef("OPEN");
  ASSERT_NE(open, nullptr);
  EXPECT_STREQ(open->encoding.GetTextEx(), "MULTILINE");
  // Without a methodtype the tag gets "INVOKE"; compare BUMP, which asked for "get".
  EXPECT_STREQ(open->methodType.GetTextEx(), "INVOKE");
  const zml::CustomTags::ObjectDef* word = open->object;
  EXPECT_STREQ(word->systemObject.GetTextEx(), "TRUE");
  EXPECT_STREQ(word->initString.GetTextEx(), "visible");
  EXPECT_STREQ(word->user.GetTextEx(), "clerk");
  // The password element carries only a setting name and no text. The password therefore stays
  // empty, and the name is kept in a field of its own for this COM object.
  EXPECT_STREQ(word->password.GetTextEx(), "");
  EXPECT_STREQ(word->passwordSetting.GetTextEx(), "wordPassword");
  EXPECT_STREQ(word->scope.GetTextEx(), "user");
}

// The COM object is refused for its unknown scope, the JavaBean is accepted but stripped of its
// credentials. Both ways of dropping a password are thus covered by one load.
TEST_F(CustomTagsTest, PasswordsAreKeptOnlyForComAndNeverLogged) {
  Write("secret.xml",
        TagPackageFile(TagPackage(
            "Secrets",
            "<objectdef id=\"com\" type=\"COM\"><name>App.Thing</name><user>u</user><password>s3cr3t-one</password>"
            "<scope>nowhere</scope><varname>v</varname></objectdef>"
            "<objectdef id=\"bean\" type=\"JavaBean\"><name>a.B</name><user>u</user><password>s3cr3t-two</password>"
            "<initstring>x</initstring></objectdef>",
            TagDef("t", "bean", "m"))));
  ASSERT_EQ(Load(), 0);
  const zml::CustomTags::ObjectDef* bean = tags_.FindObjectDef("bean");
  ASSERT_NE(bean, nullptr);
  // A JavaBean loses not just the password: user and initstring were given too, and are empty
  // after loading.
  EXPECT_STREQ(bean->password.GetTextEx(), "");
  EXPECT_STREQ(bean->user.GetTextEx(), "");
  EXPECT_STREQ(bean->initString.GetTextEx(), "");
  // The refused COM object is reported by its id only.
  EXPECT_EQ(tags_.FindObjectDef("com"), nullptr);
  EXPECT_TRUE(Logged("Could not add -objectid- 'com', in '" + dir_.file("secret.xml") + "'."));
  // Both passwords share the beginning searched for here, so one search per captured line covers
  // the refused object as well as the accepted one.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

// All bad files lie in one directory beside a good one and are read by a single Load. A refused
// file is logged and skipped; it neither stops the others nor changes the result from 0.
TEST_F(CustomTagsTest, BadPackageFilesAreRefusedWithTheirMessage) {
  // The two header lines are kept without line ends so that each case can join them itself. The
  // lf.xml case has correct lines joined by "\n" alone and fails for just that, since the header
  // needs "\r\n".
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>";
  const std::string doctype = "<!DOCTYPE TAGPACKAGES SYSTEM \"ctags.dtd\" >";
  // The message holds "%s" where the path of the file belongs; it is filled in below, once the
  // directory is known. Every row needs that placeholder, because the replacement does not check
  // for it.
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"lf.xml", declaration + "\n" + doctype + "\n<tagpackages/>", "Invalid xml header in document - '%s'"},
      {"short.xml", "<?xml version=\"1.0\"?>", "Invalid xml document - '%s'"},
      {"utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n" + doctype + "\r\n<tagpackages/>",
       "Invalid xml header in document - '%s'"},
      {"nodoctype.xml", declaration + "\r\n<tagpackages/>", "Invalid xml doctype - '%s'"},
      {"broken.xml", declaration + "\r\n" + doctype + "\r\n<tagpackages><packagedef>", "Invalid xml document - '%s'"},
      {"root.xml", declaration + "\r\n" + doctype + "\r\n<packages/>", "Invalid element, expected -tagpackages-, in '%s'"},
      {"empty.xml", TagPackageFile(""), "Invalid element, expected -packagedef-, in '%s'"},
      {"noid.xml", TagPackageFile("<packagedef><objects/><tags/></packagedef>"), "Packageid was missing in '%s'."},
      {"notags.xml", TagPackageFile("<packagedef id=\"P\"><objects/></packagedef>"),
       "Document did not contain an -objects- or -tags- element, in 'P' of '%s'."},
  };
  for (const auto& c : cases) Write(c.name, c.text);
  // Blanks and case do not matter in the header lines.
  Write("spaced.xml", "<?xml version=\"1.0\"  encoding=\"iso-8859-1\"?>\r\n" + doctype + "\r\n" +
                          "<TagPackages>" + TagPackage("S", kZcfObject, TagDef("spaced", "counter", "Get")) +
                          "</TagPackages>");
  EXPECT_EQ(Load(), 0);
  for (const auto& c : cases) {
    std::string message = c.message;
    message.replace(message.find("%s"), 2, dir_.file(c.name));
    EXPECT_TRUE(Logged(message)) << message;
  }
  EXPECT_NE(tags_.FindTagDef("spaced"), nullptr);
  // The count shows that no refused file left a tag behind: the one tag is that of spaced.xml.
  EXPECT_EQ(tags_.GetTagCount(), 1u);
}

// All broken definitions sit in one package, each breaking a single rule, so that the test also
// shows their neighbours surviving. Definitions are refused one by one and Load still returns 0.
TEST_F(CustomTagsTest, DefinitionRulesRefuseBadObjectsTagsAndAttributes) {
  const std::string file = dir_.file("rules.xml");
  // MY_TAG2 is a valid name, since digits and underscores are allowed after the first letter. It
  // is there so that the later "my_tag2" becomes a duplicate.
  Write("rules.xml",
        TagPackageFile(TagPackage(
            "R",
            std::string(kZcfObject) + "<objectdef id=\"Counter\" type=\"ZCF\"><name>other.zcf</name></objectdef>"
                                      "<objectdef type=\"ZCF\"><name>x</name></objectdef>"
                                      "<objectdef id=\"notype\"><name>x</name></objectdef>"
                                      "<objectdef id=\"noname\" type=\"ZCF\"/>"
                                      "<objectdef id=\"odd\" type=\"Corba\"><name>x</name></objectdef>"
                                      "<objectdef id=\"sys\" type=\"COM\" systemobject=\"maybe\"><name>x</name></objectdef>"
                                      "<objectdef id=\"custom\" type=\"ZCF\"><name>x</name><scope>mine</scope><varname>v</varname></objectdef>"
                                      "<objectdef id=\"novar\" type=\"ZCF\"><name>x</name><scope>session</scope></objectdef>",
            TagDef("2ND", "counter", "Get") + TagDef("MY-TAG", "counter", "Get") + TagDef("MY_TAG2", "counter", "Get") +
                "<tagdef name=\"enc\" objectid=\"counter\"><method>Get</method><encoding>HTML</encoding></tagdef>"
                "<tagdef name=\"kind\" objectid=\"counter\" methodtype=\"call\"><method>Get</method></tagdef>"
                "<tagdef name=\"nomethod\" objectid=\"counter\"/>"
                "<tagdef objectid=\"counter\"><method>Get</method></tagdef>"
                "<tagdef name=\"noobject\"><method>Get</method></tagdef>"
                "<tagdef name=\"my_tag2\" objectid=\"counter\"><method>Again</method></tagdef>"
                "<tagdef name=\"orphan\" objectid=\"nosuch\"><method>Get</method></tagdef>" +
                TagDef("attrs", "counter", "Get",
                       "<attrdef required=\"TRUE\"/><attrdef name=\"a\" required=\"yes\"/><attrdef name=\"b\"/>"))));
  EXPECT_EQ(Load(), 0);
  // Takes the message by value and puts the path in place of the first "FILE". A message without
  // that word is looked up unchanged.
  const auto logged = [&](std::string message) {
    const size_t at = message.find("FILE");
    if (at != std::string::npos) message.replace(at, 4, file);
    EXPECT_TRUE(Logged(message)) << message;
  };
  // "Counter" clashes with the earlier "counter", so the comparison ignores case. The message
  // quotes the id as the duplicate spelled it.
  logged("Package contains a duplicate -objectid-, 'Counter' found in 'R' of 'FILE'.");
  logged("Document did not contain an -objectdef id-, in 'R' of 'FILE'.");
  logged("Object id 'notype' did not contain a -type-, in 'R' of 'FILE'.");
  logged("Object id 'noname' did not contain a -name-, in 'R' of 'FILE'.");
  // An unknown type gives two messages: this one with the reason, then the general one about the
  // object that was not added. Here the path comes before the package id, unlike in the messages
  // above.
  logged("Document did not contain a valid -type- for object 'odd' in 'FILE' of 'R'.");
  logged("Could not add -objectid- 'odd', in 'FILE'.");
  logged("Document did not contain a valid -systemobject- for object 'sys' in 'FILE' of 'R'.");
  logged("Document did not contain a valid -scope- for object 'custom' in 'FILE' of 'R'.");
  logged("Document contained a valid -scope- but not a -varname- for object 'novar' in 'FILE' of 'R'.");
  // A bad first character is likewise reported twice, first with the reason and then with the
  // refusal of the tag.
  logged("First character in -tag name- is not a letter for tag '2ND' in 'R' of 'FILE'.");
  logged("Could not add tag '2ND', in 'R' of 'FILE'");
  // The messages are looked up as written here, spelling included, so a changed wording in the
  // loader has to be changed here too.
  logged("The -tag name- 'MY-TAG' contains non numberic or non albethical characters in 'R' of 'FILE'.");
  logged("Document did not contain a valid -encoding- attribute for 'enc' tag in 'R' of 'FILE'.");
  logged("Document did not contain a valid -methodtype- for 'kind' tag in 'R' of 'FILE'.");
  logged("Document did not contain a -method- for 'nomethod' tag in 'R' of 'FILE'.");
  logged("Document did not contain a -tag name-, in 'R' of 'FILE'.");
  logged("Document did not contain an -objectid- for tag 'noobject', in 'R' of 'FILE'.");
  logged("Document contains a duplicate -tag-, 'my_tag2' found in 'R' of 'FILE'.");
  logged("Could not find corresponding -objectdef- for tag 'orphan', in package 'R' of 'FILE'");
  logged("Document has attributes but no -attribute name-, for 'attrs' tag in 'R' of 'FILE'.");
  logged("Document has attributes but the -required- attribute is invalid, for 'attrs' tag in 'R' of 'FILE'.");
  logged("Could not add -attribure- 'a', in 'FILE'.");

  EXPECT_EQ(tags_.FindTagDef("2nd"), nullptr);
  EXPECT_EQ(tags_.FindTagDef("my-tag"), nullptr);
  ASSERT_NE(tags_.FindTagDef("my_tag2"), nullptr);
  // "Get" belongs to MY_TAG2 and "Again" to the refused duplicate, so the first definition of a
  // tag is the one that stays.
  EXPECT_STREQ(tags_.FindTagDef("my_tag2")->method.GetTextEx(), "Get");
  // Loaded, but never found for evaluation: it has no object.
  EXPECT_EQ(tags_.FindTagDef("orphan"), nullptr);
  ASSERT_NE(tags_.FindTagDef("attrs"), nullptr);
  // Of three attributes only "b" is left: the first has no name, and "a" says "yes", which is no
  // valid value for required. A bad attribute does not cost the tag itself.
  ASSERT_EQ(tags_.FindTagDef("attrs")->attributes.GetCount(), 1u);
  EXPECT_STREQ(tags_.FindTagDef("attrs")->attributes.GetAt(0)->name.GetTextEx(), "b");
  // The first definition of an id counts; the duplicate was refused.
  EXPECT_STREQ(tags_.FindObjectDef("counter")->name.GetTextEx(), "counter.zcf?Class=Counter");
}

// The steps build on each other: the directory starts empty and gains files, and each result
// depends on what the steps before left in it.
TEST_F(CustomTagsTest, LoadResultsAndReloadingTheRememberedDirectory) {
  // A second tag set that has never been given a directory. Null means "load the remembered one
  // again", so here there is nothing to load from.
  zml::CustomTags fresh;
  EXPECT_EQ(fresh.Load(nullptr), zml::CustomTags::kNoDirectory);
  EXPECT_EQ(Load(), zml::CustomTags::kNoPackageFiles);
  // A directory is not a package file even when its name ends in ".xml", and notes.txt has the
  // wrong extension, so the result stays the same.
  std::filesystem::create_directory(dir_.file("folder.xml"));
  Write("notes.txt", "not a package");
  EXPECT_EQ(Load(), zml::CustomTags::kNoPackageFiles);
  // A directory that does not exist and a name of 600 characters are both reported as having no
  // package files, not as kNoDirectory.
  EXPECT_EQ(fresh.Load((dir_.str() + "/nosuch").c_str()), zml::CustomTags::kNoPackageFiles);
  EXPECT_EQ(fresh.Load(std::string(600, 'd').c_str()), zml::CustomTags::kNoPackageFiles);

  // An empty file cannot be read into memory; so cannot one without rights.
  const std::string unreadable = Write("locked.xml", "");
  EXPECT_EQ(Load(), zml::CustomTags::kNoFileOpened);
  // Removed so that the loads below meet only the two good packages.
  std::filesystem::remove(unreadable);

  // Both packages define an object "counter". Ids must differ within a package only: each tag
  // below is found, which requires that it has its object.
  const std::string first = Write("a.xml", TagPackageFile(TagPackage("A", kZcfObject, TagDef("first", "counter", "Get"))));
  // The upper-case extension is accepted too.
  Write("b.XML", TagPackageFile(TagPackage("B", kZcfObject, TagDef("second", "counter", "Get"))));
  EXPECT_EQ(Load(), 0);
  EXPECT_NE(tags_.FindTagDef("first"), nullptr);
  EXPECT_NE(tags_.FindTagDef("second"), nullptr);
  std::filesystem::remove(first);
  // Null reloads the directory of the last call. The old definitions are replaced, not added to:
  // "first" is gone with its file, while "second" is read again.
  EXPECT_EQ(tags_.Load(nullptr), 0);
  EXPECT_EQ(tags_.FindTagDef("first"), nullptr);
  EXPECT_NE(tags_.FindTagDef("second"), nullptr);
}

}  // namespace
}  // namespace quorvel
