// Objects through the running program: the handler plug-in that
// handlers.ini names (the test plug-in, loaded as the COM handler) and the
// class files serve objects to pages, and the custom tag packages of the
// configuration's CustomTags folder call both kinds with their attributes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/server_test_environment.h"
#include "server/program_process.h"
#include "support/tag_package.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

class ObjectsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ServerTestEnvironment::UniqueName("Objects Over Http");
    const std::string site = env_.dir().file("site");
    std::filesystem::create_directories(site);
    std::filesystem::copy_file(QUORVEL_COUNTER_CLASS_FILE, site + "/counter.zcf");
    WriteSite(site);
    test::WriteFile(env_.ConfigFile("handlers.ini"),
                    "[Handlers]\nCOM=\n\n[COM]\nServerPath=" QUORVEL_TEST_PLUGIN "\nLoadHandler=1\n");
    // Class-file objects need their own stanza; the plug-in asks for "Test".
    test::WriteFile(env_.ConfigFile("objects.ini"),
                    "[Objects]\nZCF=\nTest=\n\n[ZCF]\nRule=All\n\n[Test]\nRule=Only\nObject=Counter;List\n");
    std::filesystem::create_directories(env_.ConfigFile("CustomTags"));
    package_ = env_.ConfigFile("CustomTags") + "/tools.xml";
    test::WriteFile(
        package_,
        test::TagPackageFile(test::TagPackage(
            "Tools",
            "<objectdef id=\"speaker\" type=\"ZCF\"><name>counter.zcf?Class=Counter</name></objectdef>"
            "<objectdef id=\"adder\" type=\"COM\"><name>Counter</name><scope>request</scope>"
            "<varname>adder</varname></objectdef>"
            "<objectdef id=\"echo\" type=\"ZCF\"><name>echo.zcf?Class=Echo</name></objectdef>",
            test::TagDef("SPEAK", "speaker", "Speak") +
                test::TagDef("ADD", "adder", "Add", "<attrdef name=\"n\"><defaultvalue>1</defaultvalue></attrdef>") +
                test::TagDef("ECHO", "echo", "Echo", "<attrdef name=\"v\"/>") +
                test::TagDef("QUIET", "echo", "Nothing"))));
    test::WriteFile(env_.ConfigFile("CustomTags") + "/broken.xml", "<?xml version=\"1.0\"?>\n<tagpackages/>\n");

    server_ = test::StartSiteServer(QUORVEL_PROGRAM, env_.ConfigDir(), name, site,
                                    "THREADPOOLSIZE=2\nZCFSEARCHPATH=" + site + "\nCUSTOMSCOPESWITCH=on\n",
                                    env_.dir().file("stdout"), base_);
    ASSERT_TRUE(server_->Started());
    ASSERT_TRUE(test::WaitFor(
        [&] { return server_->Out().find("User Requests: Starting processing") != std::string::npos; }, 90))
        << server_->Out();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
  }

  static void WriteSite(const std::string& site) {
    const auto page = [&](const char* name, const std::string& text) { test::WriteFile(site + "/" + name, text); };
    page("plugin.zml",
         "<@ASSIGN NAME=n VALUE='<@CREATEOBJECT TYPE=COM OBJECTID=Counter>'>"
         "<@ASSIGN NAME=l VALUE='<@CREATEOBJECT TYPE=COM OBJECTID=List>'>"
         "[<@CALLMETHOD n 'Add(<@ARG step>)'>][<@CALLMETHOD n Get>]"
         "[<@OBJECTS l it><@VAR it>,</@OBJECTS>][<@NUMOBJECTS l>][<@OBJECTAT l NUM=3>]");
    page("refused.zml", "<@ASSIGN NAME=b VALUE='<@CREATEOBJECT TYPE=COM OBJECTID=Broken>'>[<@ISNULLOBJECT b>]");
    page("classfile.zml",
         "<@ASSIGN NAME=c VALUE='<@CREATEOBJECT TYPE=ZCF OBJECTID=\"counter.zcf?Class=Counter\">'>"
         "[<@CALLMETHOD c Speak>][<@CALLMETHOD c 'Bump(<@ARG step>)'>]");
    page("tags.zml", "[<@SPEAK>][<@ADD N=<@ARG n>>][<@ADD>][<@ADD n=''>]");
    page("handlers.zml", "<@ROWS ARRAY=<@METAOBJECTHANDLERS>><@COL 2>;</@ROWS>");
    page("empty.zml", "[<@QUIET>][<@ECHO V=x>][<@ECHO V=''>][<@ECHO>]");
    // Methods whose results are texts, empty ones among them.
    page("echo.zcf",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZCF Version=\"0x02000002\" Title=\"Echo\"><Classes><Class>"
         "<Name>Echo</Name><Variables/><On_Create><Implementation/></On_Create>"
         "<On_Destroy><Implementation/></On_Destroy><Methods>"
         "<Method><Name>Echo</Name><MethodParameterList><Parameter DataType=\"Text\" Direction=\"In\"><Name>v</Name>"
         "</Parameter></MethodParameterList><Implementation/><ReturnValue>STATIC</ReturnValue>"
         "<ReturnStaticText><![CDATA[<@VAR v>]]></ReturnStaticText></Method>"
         "<Method><Name>Nothing</Name><MethodParameterList/><Implementation/><ReturnValue>STATIC</ReturnValue>"
         "<ReturnStaticText></ReturnStaticText></Method>"
         "</Methods></Class></Classes><Actions/></ZCF>\n");
  }

  std::string Body(const std::string& path) {
    const std::string response = test::RunCommand("curl -s -i --max-time 60 '" + base_ + path + "'");
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? response : response.substr(end + 4);
  }

  ServerTestEnvironment env_{false};
  std::unique_ptr<test::ServerProgram> server_;
  std::string base_;
  std::string package_;
};

TEST_F(ObjectsOverHttp, PluginAndClassFileObjectsServePagesAndCustomTags) {
  EXPECT_EQ(Body("/plugin.zml?step=4"), "[4][4][alpha,beta,gamma,][3][gamma]");
  EXPECT_EQ(Body("/classfile.zml?step=5"), "[spoken by 10][15]");
  EXPECT_EQ(Body("/handlers.zml"), "COM;ZCF;");
  EXPECT_EQ(Body("/tags.zml?n=5"), "[spoken by 10][5][6][7]");
  // A method's empty text prints nothing, never a reference to where it was kept.
  EXPECT_EQ(Body("/empty.zml"), "[][x][][]");
  // A class the object rules do not list is refused.
  EXPECT_NE(Body("/refused.zml").find("-805"), std::string::npos);

  const std::string out = server_->Out();
  EXPECT_NE(out.find("Custom Tag: Registering " + package_), std::string::npos) << out;
  EXPECT_NE(out.find("Invalid xml document - '" + env_.ConfigFile("CustomTags") + "/broken.xml'"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace quorvel
