// Loading application files, pages and their headers.
#include <gtest/gtest.h>

#include "support/action_kinds.h"
#include "zaf/action_file.h"
#include "zaf/zaf_errors.h"
#include "zaf_test_util.h"

namespace quorvel::zaf::testing {
namespace {

// The smallest program with visible output: one reference to one result action that prints hello.
// Tests copy it and replace just the declaration or the output text, so a different outcome can
// only come from that change.
const std::string kOneResult =
    AppFile("<ActionRef Ref=\"R\"/>", "<ResultAction ID=\"R\"><ResultsOutput Ref=\"o\"/></ResultAction>",
            "<Output ID=\"o\">hello</Output>");

class ActionFileTest : public ::testing::Test {
 protected:
  // The harness is declared before the request because the request's initializer uses it. Members
  // are also destroyed in reverse order, so the harness outlives the request.
  Harness harness;
  std::unique_ptr<ZafRequest> request = harness.NewRequest();
};

TEST_F(ActionFileTest, ReadsHeaderFieldsAndTheProgram) {
  ActionFile file{test::ActionKinds()};
  const std::string text = std::string(kDeclaration) +
                           "<zaf Version=\"2000002\" Title=\"T\" Author=\"A\" Revision=\"7\" Debug=\"TRUE\" "
                           "Cache=\"false\"><Comments>c</Comments><Program><ActionRef Ref=\"R\"/></Program>"
                           "<Actions><ResultAction ID=\"R\"/></Actions></zaf>";
  ASSERT_EQ(LoadText(file, text, request.get()), 0);
  // The version is read as hexadecimal even without the 0x prefix, so the text 2000002 gives
  // 0x02000002 and not two million and two.
  EXPECT_EQ(file.GetVersion(), 0x02000002u);
  EXPECT_EQ(file.GetKind(), ActionFile::kApplicationFile);
  EXPECT_STREQ(file.GetTitle().GetTextEx(), "T");
  EXPECT_STREQ(file.GetAuthor().GetTextEx(), "A");
  EXPECT_STREQ(file.GetRevision().GetTextEx(), "7");
  EXPECT_STREQ(file.GetComments().GetTextEx(), "c");
  EXPECT_TRUE(file.IsDebug());
  EXPECT_FALSE(file.IsCached());
  EXPECT_FALSE(file.IsEnciphered());
  // The program's references do not form the top of the tree; a container is placed above them,
  // and R is its child.
  EXPECT_EQ(Shape(file.GetActionTree()), "ContainerSpecif__1(R)");
  // The size also counts what the file holds, so it must exceed that of the bare object.
  EXPECT_GT(file.GetSize(), sizeof(ActionFile));
}

// Versions 0x02000001 and 0x02000002 are accepted under either root name. A newer, absent or
// unreadable version is refused, and so is an unknown root name with a good version.
TEST_F(ActionFileTest, HeaderVersionsAndRootNames) {
  struct Case {
    const char* root;
    int expected;
  } cases[] = {
      {"<ZAF Version=\"0x02000002\">", 0},        {"<ZAF Version=\"0x02000001\">", 0},
      {"<ZHTML Version=\"2000001\">", 0},         {"<ZAF Version=\"0x02000003\">", kErrBadFormat},
      {"<ZAF>", kErrBadFormat},                   {"<ZAF Version=\"zz\">", kErrBadFormat},
      {"<Other Version=\"0x02000002\">", kErrBadFormat},
  };
  for (const Case& c : cases) {
    std::string root = c.root;
    // Takes the element name from the opening tag: in "<ZAF Version" the space is at 4, so three
    // characters from position 1 give ZAF. The closing tag then matches, and a refusal comes from
    // the header and not from broken XML.
    const std::string name = root.substr(1, root.find_first_of(" >") - 1);
    const std::string text = std::string(kDeclaration) + root +
                             "<Program/><Actions/></" + name + ">";
    ActionFile file{test::ActionKinds()};
    EXPECT_EQ(LoadText(file, text, request.get()), c.expected) << c.root;
  }
}

// Each flag changes only on its own word. Any other value leaves the default, so Cache="no" still
// caches and Debug="yes" does not turn debugging on.
TEST_F(ActionFileTest, CacheAndDebugFlags) {
  for (const char* value : {"False", "FALSE", "false"}) {
    ActionFile file{test::ActionKinds()};
    ASSERT_EQ(LoadText(file, AppFile("", "", "", std::string("Version=\"0x02000002\" Cache=\"") + value + "\"")), 0);
    EXPECT_FALSE(file.IsCached()) << value;
  }
  ActionFile other{test::ActionKinds()};
  ASSERT_EQ(LoadText(other, AppFile("", "", "", "Version=\"0x02000002\" Cache=\"no\" Debug=\"yes\"")), 0);
  EXPECT_TRUE(other.IsCached());
  EXPECT_FALSE(other.IsDebug());
}

// The two failures differ: a well-formed file without a required section has a bad format, while
// text without any root element is not XML at all and counts as corrupt.
TEST_F(ActionFileTest, SectionsMissing) {
  ActionFile noProgram{test::ActionKinds()};
  EXPECT_EQ(LoadText(noProgram, std::string(kDeclaration) + "<ZAF Version=\"0x02000002\"><Actions/></ZAF>"),
            kErrBadFormat);
  ActionFile noActions{test::ActionKinds()};
  EXPECT_EQ(LoadText(noActions, std::string(kDeclaration) + "<ZAF Version=\"0x02000002\"><Program/></ZAF>"),
            kErrBadFormat);
  ActionFile noRoot{test::ActionKinds()};
  EXPECT_EQ(LoadText(noRoot, std::string(kDeclaration) + "<!-- nothing -->"), kErrCorrupt);
}

TEST_F(ActionFileTest, DeclarationDecidesWhetherTheFileIsRead) {
  // The copies differ from the good file only in the declaration: one uses single quotes, the
  // other a different encoding.
  std::string single = kOneResult;
  single.replace(0, std::string(kDeclaration).size(), "<?xml version='1.0' encoding='ISO-8859-1'?>\n");
  std::string latin2 = kOneResult;
  latin2.replace(0, std::string(kDeclaration).size(), "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n");
  for (const std::string& text : {single, latin2, std::string("<ZAF/>")}) {
    // A new request for each text, since an error left by the one before would satisfy the check
    // below.
    auto fresh = harness.NewRequest();
    ActionFile file{test::ActionKinds()};
    EXPECT_EQ(LoadText(file, text, fresh.get()), kErrCorrupt);
    EXPECT_EQ(file.GetActionTree(), nullptr);
    EXPECT_TRUE(fresh->HasError(kErrNullNode));
    ActionFile unchecked{test::ActionKinds()};
    // With the check off, the same text returns 0 but still builds no tree. A caller must
    // therefore test the tree as well as the return code.
    EXPECT_EQ(LoadText(unchecked, text, nullptr, false), 0);
    EXPECT_EQ(unchecked.GetActionTree(), nullptr);
  }
  // Declarations differing only in letter case or naming UTF-8
  // (what the program's own writer produces) are read.
  std::string upper = kOneResult;
  upper.replace(0, std::string(kDeclaration).size(), "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n");
  std::string utf8 = kOneResult;
  utf8.replace(0, std::string(kDeclaration).size(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  for (const std::string& text : {upper, utf8}) {
    ActionFile file{test::ActionKinds()};
    ASSERT_EQ(LoadText(file, text, request.get()), 0);
    // The first child is taken because the top of the tree is the container; the action that
    // prints is below it.
    EXPECT_EQ(Output(file.GetActionTree()->firstChild), "hello");
  }
}

TEST_F(ActionFileTest, BadXmlAndBadOutputReferenceAreCorrupt) {
  ActionFile broken{test::ActionKinds()};
  // Program is never closed, so the XML parser itself rejects this text. The next file is
  // well-formed and fails only because no output has the ID gone.
  EXPECT_EQ(LoadText(broken, std::string(kDeclaration) + "<ZAF Version=\"0x02000002\"><Program>"), kErrCorrupt);
  ActionFile dangling{test::ActionKinds()};
  EXPECT_EQ(LoadText(dangling, AppFile("<ActionRef Ref=\"R\"/>",
                                       "<ResultAction ID=\"R\"><ResultsOutput Ref=\"gone\"/></ResultAction>")),
            kErrCorrupt);
}

// Either mark at the start makes the file count as enciphered. With the last argument false,
// loading stops there with its own error; with it true, loading goes on and fails because the body
// yields no readable file.
TEST_F(ActionFileTest, EncipheredFiles) {
  for (const std::string mark : {"<?zelto run-only ?>", "<?zelto protected ?>"}) {
    ActionFile refused{test::ActionKinds()};
    EXPECT_EQ(LoadText(refused, mark + "\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", request.get(), true, "p.zaf", false),
              kErrEnciphered);
    // The flag is set although the load failed, so a caller can still ask why.
    EXPECT_TRUE(refused.IsEnciphered());
    ActionFile unreadable{test::ActionKinds()};
    EXPECT_EQ(LoadText(unreadable, mark + "\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", request.get(), true, "p.zaf", true),
              kErrCorrupt);
  }
  // Loading without any text gives an error code and needs no request to report it.
  EXPECT_EQ(ActionFile(ActionFile::kNotRead, test::ActionKinds()).Load(nullptr, nullptr, true, true), kErrNoData);
}

// The extension, in any letter case, decides that a file is a page, so its content need not be
// XML. The text becomes the output of a single result action.
TEST_F(ActionFileTest, PagesAreWrappedIntoOneResultAction) {
  struct Case {
    const char* path;
    const char* text;
    int expected;
    const char* output;
  } cases[] = {
      {"index.HTM", "x", 0, "x"},
      {"a.zml", "<b>a\r\nb\rc\nd</b>", 0, "<b>a\r\nb\r\nc\r\nd</b>"},
      {"page.ZHTML", "]]> & <", 0, "]]> & <"},
      {"empty.html", "", kErrNoData, ""},
  };
  for (const Case& c : cases) {
    ActionFile file{test::ActionKinds()};
    ASSERT_EQ(LoadText(file, c.text, request.get(), true, c.path), c.expected) << c.path;
    // A page that failed to load has no action to look up.
    if (c.expected != 0) continue;
    EXPECT_EQ(file.GetKind(), ActionFile::kApplicationFile);
    EXPECT_EQ(file.GetVersion(), ActionFile::kVersionCurrent);
    // The generated action can be found under the fixed name ZHTML, whatever the path was. A page
    // has no header, so it is given the current version.
    ActionNode* result = file.FindAction("ZHTML");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Spec()->GetTypeCode(), kTypeNull);
    EXPECT_EQ(Output(result), c.output) << c.path;
  }
  // Only the last extension counts.
  ActionFile notAPage{test::ActionKinds()};
  // This path is read as an application file, and a bare x is not XML.
  EXPECT_EQ(LoadText(notAPage, "x", request.get(), true, "page.htm.zaf"), kErrCorrupt);
}

TEST_F(ActionFileTest, EqualsComparesHeaderAndTrees) {
  ActionFile a{test::ActionKinds()};
  ActionFile b{test::ActionKinds()};
  // The two files are loaded separately, so they share no nodes and can be equal only by content.
  ASSERT_EQ(LoadText(a, kOneResult), 0);
  ASSERT_EQ(LoadText(b, kOneResult), 0);
  EXPECT_TRUE(a.Equals(b));

  std::string changedOutput = kOneResult;
  // One letter changes and the length stays the same, so comparing sizes would not be enough.
  changedOutput.replace(changedOutput.find("hello"), 5, "Hello");
  ActionFile c{test::ActionKinds()};
  ASSERT_EQ(LoadText(c, changedOutput), 0);
  EXPECT_FALSE(a.Equals(c));

  ActionFile d{test::ActionKinds()};
  // The action is the same but is referred to twice, so only the shape of the tree differs. In the
  // file after this one the trees match and only the title differs.
  ASSERT_EQ(LoadText(d, AppFile("<ActionRef Ref=\"R\"/><ActionRef Ref=\"R\"/>", "<ResultAction ID=\"R\"><ResultsOutput Ref=\"o\"/></ResultAction>",
                               "<Output ID=\"o\">hello</Output>")),
            0);
  EXPECT_FALSE(a.Equals(d));

  ActionFile e{test::ActionKinds()};
  ASSERT_EQ(LoadText(e, AppFile("<ActionRef Ref=\"R\"/>", "<ResultAction ID=\"R\"><ResultsOutput Ref=\"o\"/></ResultAction>",
                               "<Output ID=\"o\">hello</Output>", "Version=\"0x02000002\" Title=\"t\"")),
            0);
  EXPECT_FALSE(a.Equals(e));
}

TEST_F(ActionFileTest, FindActionAndSetActionTree) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadText(file, AppFile("<ActionRef Ref=\"G\"><ActionRef Ref=\"In\"/></ActionRef><ActionRef Ref=\"Out\"/>",
                                   "<GroupAction ID=\"G\"/><ResultAction ID=\"In\"/><ResultAction ID=\"Out\"/>")),
            0);
  // The lookup ignores letter case and reaches nested actions, while the name keeps the spelling
  // of the file.
  ActionNode* inner = file.FindAction("in");
  ASSERT_NE(inner, nullptr);
  EXPECT_STREQ(inner->Spec()->Name().GetTextEx(), "In");
  EXPECT_EQ(file.FindAction("missing"), nullptr);
  // The two forms report a miss differently: with one argument the result is null, with a starting
  // node it is an end marker that can be dereferenced. A null start means the whole tree.
  EXPECT_TRUE(file.FindAction("missing", nullptr)->IsEndMarker());
  ActionNode* group = file.FindAction("G");
  // The search stays below the given node. Out follows the group as a sibling, so it is not found,
  // while In inside the group is.
  EXPECT_TRUE(file.FindAction("Out", group)->IsEndMarker());
  EXPECT_EQ(file.FindAction("In", group), inner);

  // inner and group point into the old tree, so nothing below uses them.
  file.SetActionTree(nullptr);
  EXPECT_EQ(file.GetActionTree(), nullptr);
  EXPECT_EQ(file.FindAction("In"), nullptr);
  // The end marker is returned even when there is no tree, so callers of this form need no null
  // test.
  EXPECT_TRUE(file.FindAction("In", nullptr)->IsEndMarker());
}

TEST_F(ActionFileTest, LoadFromDocumentSkipsTheCheck) {
  // A break outside any loop is valid XML but breaks a rule of the program check, which makes it a
  // good probe for whether that check ran.
  auto document = Parse(AppFile("<ActionRef Ref=\"Stray\"/>", "<BreakAction ID=\"Stray\"/>"));
  ActionFile file(ActionFile::kApplicationFile, test::ActionKinds());
  ASSERT_EQ(file.LoadFromDocument(document.get()), 0);
  ASSERT_NE(file.GetActionTree(), nullptr);
  // The same file read with the check is refused: a Break outside a loop.
  ActionFile checked{test::ActionKinds()};
  EXPECT_EQ(LoadText(checked, AppFile("<ActionRef Ref=\"Stray\"/>", "<BreakAction ID=\"Stray\"/>"), request.get()),
            kErrCorrupt);
  EXPECT_TRUE(request->HasError(kErrBreakPlace));
  // A missing document counts as a bad format, unlike missing text in Load, which is reported as
  // no data.
  EXPECT_EQ(ActionFile(ActionFile::kNotRead, test::ActionKinds()).LoadFromDocument(nullptr), kErrBadFormat);
}

}  // namespace
}  // namespace quorvel::zaf::testing
