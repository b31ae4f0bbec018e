// Objects through the running program: the handler plug-in that
// handlers.ini names (the test plug-in, loaded as the COM handler) and the
// class files serve objects to pages, and the custom tag packages of the
// configuration's CustomTags folder call both kinds with their attributes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"
#include "support/tag_package.h"

namespace quorvel {
namespace {

using test::ServerTestEnvironment;

// A class file of one class whose methods (no parameters) each return a
// fixed text.
std::string ClassFile(const std::string& name, const std::vector<std::pair<std::string, std::string>>& methods) {
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZCF Version=\"0x02000002\" Title=\"" + name +
                     "\"><Classes><Class><Name>" + name +
                     "</Name><Variables/><On_Create><Implementation/></On_Create>"
                     "<On_Destroy><Implementation/></On_Destroy><Methods>";
  for (const auto& [method, result] : methods) {
    text += "<Method><Name>" + method +
            "</Name><MethodParameterList/><Implementation/><ReturnValue>STATIC</ReturnValue>"
            "<ReturnStaticText><![CDATA[" +
            result + "]]></ReturnStaticText></Method>";
  }
  return text + "</Methods></Class></Classes><Actions/></ZCF>\n";
}

class ObjectsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ServerTestEnvironment::UniqueName("Objects Over Http");
    const std::string site = env_.dir().file("site");
    // The class files live outside the web root, where ZCFSEARCHPATH names
    // them; the web root and its folder lib hold others of the same names.
    classes_ = env_.dir().file("classes");
    std::filesystem::create_directories(site + "/lib");
    std::filesystem::create_directories(classes_);
    std::filesystem::copy_file(QUORVEL_COUNTER_CLASS_FILE, classes_ + "/counter.zcf");
    test::WriteFile(classes_ + "/where.zcf", ClassFile("Where", {{"Where", "server directory"}}));
    test::WriteFile(site + "/where.zcf", ClassFile("Where", {{"Where", "web root"}}));
    test::WriteFile(site + "/lib/where.zcf", ClassFile("Where", {{"Where", "web lib"}}));
    test::WriteFile(site + "/lib/inlib.zcf", ClassFile("Where", {{"Where", "web lib"}}));
    test::WriteFile(env_.dir().file("secret.zcf"), ClassFile("Where", {{"Where", "beside the directory"}}));
    // Class files the object rules refuse, in the web root and the class
    // directory, and one of the same name in a web folder.
    std::filesystem::create_directories(site + "/sub");
    test::WriteFile(site + "/secretive.zcf", ClassFile("Where", {{"Where", "secretive"}}));
    test::WriteFile(site + "/sub/secretive.zcf", ClassFile("Where", {{"Where", "another secretive"}}));
    test::WriteFile(classes_ + "/hidden.zcf", ClassFile("Where", {{"Where", "hidden"}}));
    // Methods whose results are texts, empty ones among them.
    std::filesystem::copy_file(QUORVEL_ECHO_CLASS_FILE, classes_ + "/echo.zcf");
    WriteSite(site);
    test::WriteFile(env_.ConfigFile("handlers.ini"),
                    "[Handlers]\nCOM=\n\n[COM]\nServerPath=" QUORVEL_TEST_PLUGIN "\nLoadHandler=1\n");
    // Class-file objects need their own stanza; the plug-in asks for "Test".
    test::WriteFile(env_.ConfigFile("objects.ini"),
                    "[Objects]\nZCF=\nTest=\n\n[ZCF]\nRule=Except\nObject=secretive.zcf;hidden.zcf\n\n"
                    "[Test]\nRule=Only\nObject=Counter;List\n");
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
                                    "THREADPOOLSIZE=2\nZCFSEARCHPATH=" + classes_ + ";lib;/zcf\nCUSTOMSCOPESWITCH=on\n",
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
    const std::string where =
        "<@ASSIGN NAME=w VALUE='<@CREATEOBJECT TYPE=ZCF OBJECTID=\"<@ARG file>?Class=Where\">'>[<@CALLMETHOD w Where>]";
    page("where.zml", where);
    page("pathed.zml", "<@ASSIGN NAME=ZCFSEARCHPATH VALUE='<@ARG path>' SCOPE=request>" + where);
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
  std::string classes_;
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

// ZCFSEARCHPATH entries that the server's configuration writes as
// directories of its machine are those directories; the others, and every
// value a page assigns, are paths below the web root.
TEST_F(ObjectsOverHttp, TheClassSearchPathNamesDirectoriesOfTheServer) {
  struct Case {
    const char* what;
    std::string path;
    const char* answer;  // null: -815
  } cases[] = {
      {"a file of the configured directory", "/where.zml?file=where.zcf", "[server directory]"},
      {"the same named from the web root's top", "/where.zml?file=/where.zcf", "[server directory]"},
      {"a file of a web folder of the path", "/where.zml?file=inlib.zcf", "[web lib]"},
      {"a name leading out of the directory", "/where.zml?file=../secret.zcf", nullptr},
      {"a directory a page names is a web path", "/pathed.zml?file=where.zcf&path=" + classes_, "[web root]"},
      {"a web path a page names", "/pathed.zml?file=where.zcf&path=lib", "[web lib]"},
  };
  for (const Case& c : cases) {
    const std::string body = Body(c.path);
    if (c.answer != nullptr) {
      EXPECT_EQ(body, c.answer) << c.what;
    } else {
      EXPECT_NE(body.find("-815"), std::string::npos) << c.what << "\n" << body;
      EXPECT_EQ(body.find("beside"), std::string::npos) << c.what << "\n" << body;
    }
  }
}

// An Except rule names class files: every spelling of a listed file is
// refused, other files of the same name are not.
TEST_F(ObjectsOverHttp, ObjectRulesApplyToTheFileWhateverItsSpelling) {
  struct Case {
    const char* file;
    const char* answer;  // null: refused (-805)
  } cases[] = {
      {"secretive.zcf", nullptr},          {"./secretive.zcf", nullptr},       {"/secretive.zcf", nullptr},
      {"sub/../secretive.zcf", nullptr},   {"SECRETIVE.ZCF", nullptr},         {"%2573ecretive.zcf", nullptr},
      {".//secretive.zcf", nullptr},       {"hidden.zcf", nullptr},            {"./hidden.zcf", nullptr},
      {"/hidden.zcf", nullptr},            {"sub/secretive.zcf", "[another secretive]"},
      {"where.zcf", "[server directory]"},
  };
  for (const Case& c : cases) {
    const std::string body = Body(std::string("/where.zml?file=") + c.file);
    if (c.answer != nullptr) {
      EXPECT_EQ(body, c.answer) << c.file;
    } else {
      EXPECT_NE(body.find("Main Error Number: <b>-805</b>"), std::string::npos) << c.file << "\n" << body;
      EXPECT_EQ(body.find("[secretive]"), std::string::npos) << c.file;
      EXPECT_EQ(body.find("[hidden]"), std::string::npos) << c.file;
    }
  }
}

}  // namespace
}  // namespace quorvel
