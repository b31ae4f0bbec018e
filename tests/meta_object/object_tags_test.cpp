// The object tags and custom tags over class-file objects and the test
// plug-in's objects (loaded as the COM handler): creating objects in assignments, calling methods with
// arguments, walking, counting and reading collections, null objects, the
// handler list, and custom tags of a package calling both kinds of object.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "class_file_fixture.h"
#include "support/tag_package.h"
#include "support/temp_dir.h"
#include "zml/custom_tags.h"
#include "zml/substitute.h"

namespace quorvel::meta_object {
namespace {

// A configuration directory whose handlers.ini loads the test plug-in as
// the COM handler (it stands in for an automation server); made before the
// fixture's service starts.
class PluginConfiguration {
 protected:
  PluginConfiguration() {
    const std::string configuration = dir_.file("Configuration");
    std::filesystem::create_directory(configuration);
    std::ofstream(configuration + "/handlers.ini")
        << "[Handlers]\nCOM=\n\n[COM]\nServerPath=" QUORVEL_TEST_PLUGIN "\nLoadHandler=1\n";
    setenv("QUORVEL_PATH", dir_.str().c_str(), 1);
  }
  ~PluginConfiguration() { unsetenv("QUORVEL_PATH"); }

  test::TempDir dir_;
};

class ObjectTagsTest : public PluginConfiguration, public ClassFileObjectsTest {
 protected:
  std::string Page(const std::string& page) {
    ZoText text(page.c_str(), page.size());
    SubstituteMetaTags(request_.get(), text, kWholeText, false, false, true, false);
    return std::string(text.GetTextEx(), text.GetUsableDataSize());
  }
  std::vector<int> Errors() { return request_->ErrorCodes(); }
};

TEST_F(ObjectTagsTest, ClassFileObjectsAreCreatedInAssignmentsAndCalled) {
  // On its own the tag makes nothing.
  EXPECT_EQ(Page("[<@CREATEOBJECT TYPE=ZCF OBJECTID='counter.zcf?Class=Counter'>]"), "[]");
  EXPECT_EQ(Log("created"), "");
  EXPECT_EQ(Page("<@ASSIGN NAME=c VALUE='<@CREATEOBJECT TYPE=zcf OBJECTID=\"counter.zcf?Class=Counter\">'>"), "");
  EXPECT_EQ(Log("created"), "1");
  EXPECT_EQ(Page("[<@ISNULLOBJECT c>][<@CALLMETHOD OBJECT=c METHOD=Speak>]"), "[0][spoken by 10]");
  Page("<@ASSIGN two 2>");
  EXPECT_EQ(Page("[<@CALLMETHOD c 'Bump(5)'>][<@CALLMETHOD c ' Bump ( <@VAR two> ) '>]"), "[15][17]");
  // The result into a variable.
  EXPECT_EQ(Page("<@ASSIGN NAME=spoken VALUE='<@CALLMETHOD c Speak>'>[<@VAR spoken>]"), "[spoken by 17]");
  EXPECT_EQ(Errors(), std::vector<int>{});

  EXPECT_EQ(Page("[<@CALLMETHOD OBJECT=nosuch METHOD=Speak>]"), "[<@CALLMETHOD OBJECT=nosuch METHOD=Speak>]");
  EXPECT_EQ(Errors(), std::vector<int>{kErrNotFound});
  request_->ClearErrors();
  EXPECT_EQ(Page("<@ASSIGN NAME=d VALUE='<@CREATEOBJECT TYPE=ZCF>'>"), "");
  EXPECT_EQ(Errors(), std::vector<int>{kErrBadIdentity});
  request_->ClearErrors();
  Page("<@ASSIGN NAME=d VALUE='<@CREATEOBJECT TYPE=ZCF OBJECTID=missing.zcf>'>");
  EXPECT_EQ(Errors(), (std::vector<int>{kErrLocateObject, kErrInstanceNotCreated}));
}

TEST_F(ObjectTagsTest, PluginObjectsAreCalledAndTheirCollectionsWalked) {
  Page("<@ASSIGN n '<@CREATEOBJECT COM Counter>'><@ASSIGN l '<@CREATEOBJECT COM List>'>");
  ASSERT_EQ(Errors(), std::vector<int>{});
  EXPECT_EQ(Page("[<@CALLMETHOD n 'Add(5)'>][<@CALLMETHOD n 'Add(2)'>][<@CALLMETHOD n Get>]"), "[5][7][7]");
  EXPECT_EQ(Page("[<@CALLMETHOD n \"Echo('a, b')\">][<@CALLMETHOD n 'Echo(<@VAR x>)'>]"), "[a, b][]");

  EXPECT_EQ(Page("[<@NUMOBJECTS l>][<@NUMOBJECTS nosuch>]"), "[3][0]");
  EXPECT_EQ(Page("<@OBJECTS OBJECT=l ITEMVAR=it>(<@VAR it>)</@OBJECTS>"), "(alpha)(beta)(gamma)");
  EXPECT_EQ(Page("<@OBJECTS OBJECT=l ITEMVAR=it START=2 STOP=3>(<@VAR it>)</@OBJECTS>"), "(beta)(gamma)");
  EXPECT_EQ(Page("<@OBJECTS l it>(<@VAR it>)<@BREAK>x</@OBJECTS>[<@VAR it>]"), "(alpha)[alpha]");
  EXPECT_EQ(Page("[<@OBJECTAT l NUM=2>][<@OBJECTAT l NUM=9>]"), "[beta][<@OBJECTAT l NUM=9>]");
  EXPECT_EQ(Page("<@ASSIGN first '<@OBJECTAT l NUM=1>'>[<@VAR first>]"), "[alpha]");
  EXPECT_EQ(Errors(), std::vector<int>{});

  // A counter has no collection.
  EXPECT_EQ(Page("[<@NUMOBJECTS n>]"), "[<@NUMOBJECTS n>]");
  EXPECT_EQ(Errors(), std::vector<int>{kErrCollectionsUnsupported});
  request_->ClearErrors();
  EXPECT_EQ(Page("[<@OBJECTS OBJECT=nosuch ITEMVAR=it>x</@OBJECTS>]"), "[<@OBJECTS OBJECT=nosuch ITEMVAR=it>x</@OBJECTS>]");
  EXPECT_EQ(Errors(), std::vector<int>{kErrNotFound});
  request_->ClearErrors();

  // Every item and reference went back: the objects go with their variables.
  Page("<@PURGE n><@PURGE l>");
  service_->GetServer().ProcessIdle();
  EXPECT_EQ(LiveZcfObjects("COM"), 0u);
}

TEST_F(ObjectTagsTest, NullObjectsAndTheHandlerList) {
  EXPECT_EQ(Page("<@ASSIGN x '<@NULLOBJECT>'><@ASSIGN t text>[<@ISNULLOBJECT x>][<@ISNULLOBJECT t>][<@ISNULLOBJECT none>]"),
            "[1][0][]");
  Page("<@ASSIGN handlers '<@METAOBJECTHANDLERS>'>");
  EXPECT_EQ(Page("<@ROWS ARRAY=handlers><@COL 1>,<@COL 2>,<@COL 3>;</@ROWS>"),
            std::string("Test Handler,COM,") + QUORVEL_TEST_PLUGIN + ";Quorvel Class Files,ZCF,[Internal];");
  EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(ObjectTagsTest, CustomTagsCallClassFileAndPluginObjects) {
  test::TempDir folder;
  std::ofstream(folder.file("tools.xml")) << test::TagPackageFile(test::TagPackage(
      "Tools",
      "<objectdef id=\"speaker\" type=\"ZCF\"><name>counter.zcf?Class=Counter</name></objectdef>"
      "<objectdef id=\"tally\" type=\"zcf\"><name>counter.zcf?Class=Counter</name><scope>request</scope>"
      "<varname>tally</varname></objectdef>"
      "<objectdef id=\"lost\" type=\"ZCF\"><name>nowhere.zcf</name></objectdef>"
      "<objectdef id=\"adder\" type=\"COM\"><name>Counter</name><user>clerk</user>"
      "<password setting=\"adderPassword\"/><scope>request</scope><varname>adder</varname></objectdef>",
      test::TagDef("SPEAK", "speaker", "Speak", "", "") +
          "<tagdef name=\"SPEAKURL\" objectid=\"speaker\"><method>Speak</method><encoding>url</encoding></tagdef>" +
          test::TagDef("BUMP", "tally", "Bump",
                       "<attrdef name=\"step\"><defaultvalue>3</defaultvalue></attrdef>") +
          test::TagDef("STRICT", "tally", "Bump", "<attrdef name=\"step\" required=\"true\"/>") +
          test::TagDef("LOST", "lost", "Get") +
          test::TagDef("ADD", "adder", "Add", "<attrdef name=\"n\" required=\"true\"/>") +
          test::TagDef("TOTAL", "adder", "Get")));
  zml::CustomTags tags;
  ASSERT_EQ(tags.Load(folder.str().c_str()), 0);

  application_.customTags = &tags;
  const auto page = [&](const std::string& text) { return Page(text); };
  OfflineRequest& request = *request_;
  // A new object for each call without a variable; one kept in the variable.
  EXPECT_EQ(page("[<@SPEAK>][<@speak>]"), "[spoken by 10][spoken by 10]");
  // The definition's encoding, unless the tag names its own.
  EXPECT_EQ(page("[<@SPEAKURL>][<@SPEAKURL ENCODING=NONE>]"), "[spoken%20by%2010][spoken by 10]");
  EXPECT_EQ(page("[<@BUMP STEP=5>][<@BUMP step=''>][<@BUMP>][<@ISNULLOBJECT tally>]"), "[15][18][21][0]");
  EXPECT_EQ(request.ErrorCodes(), std::vector<int>{});
  page("<@ASSIGN two 2>");
  EXPECT_EQ(page("[<@ADD N=4>][<@ADD n='<@VAR two>'>][<@TOTAL>]"), "[4][6][6]");
  EXPECT_EQ(request.ErrorCodes(), std::vector<int>{});
  EXPECT_EQ(page("[<@STRICT>]"), "[<@STRICT>]");
  EXPECT_EQ(request.ErrorCodes(), std::vector<int>{kErrPrepareParameters});
  EXPECT_STREQ(request.GetError(0)->message2.GetTextEx(), "step");
  request.ClearErrors();
  EXPECT_EQ(page("[<@LOST>]"), "[<@LOST>]");
  EXPECT_EQ(request.ErrorCodes(), (std::vector<int>{kErrLocateObject, kErrInstanceNotCreated}));
  request.ClearErrors();
  // A name no package defines stays as written, without an error.
  EXPECT_EQ(page("[<@NOSUCHTAG a=1>]"), "[<@NOSUCHTAG a=1>]");
  EXPECT_EQ(request.ErrorCodes(), std::vector<int>{});
  // The plug-in's object goes before the service stops.
  page("<@PURGE adder>");
  application_.customTags = nullptr;
}

}  // namespace
}  // namespace quorvel::meta_object
