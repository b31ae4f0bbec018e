// Information tags through the running program: @CLASSNAME inside the
// methods of a class file with two classes, and @CACHEDFILES listing the
// cached files under a path.
#include <gtest/gtest.h>

#include <string>

#include "server/site_process_fixture.h"

namespace quorvel {
namespace {

// A class with one method, Who, whose result is its output: what the
// information tags see inside it.
std::string ClassWithWho(const std::string& name) {
  return "<Class><Name>" + name + "</Name><Variables/><On_Create><Implementation/></On_Create>"
         "<On_Destroy><Implementation/></On_Destroy><Methods><Method><Name>Who</Name><MethodParameterList/>"
         "<Implementation><ActionRef Ref=\"" + name + ".Who.Say\"/></Implementation><UseReturnValue/></Method>"
         "</Methods></Class>";
}

std::string SayAction(const std::string& name) {
  return "<ResultAction ID=\"" + name + ".Who.Say\"><ResultsOutput Ref=\"O.Who\"/></ResultAction>";
}

// An application file that answers "ok".
std::string SimpleFile() {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>"
         "<ActionRef Ref=\"R\"/></Program><Actions><ResultAction ID=\"R\"><ResultsOutput Ref=\"o\"/>"
         "</ResultAction></Actions><Outputs><Output ID=\"o\">ok</Output></Outputs></ZAF>";
}

class InfoTags : public test::SiteProcessTest {};

// The methods of both classes tell their class and list the cached files
// under a path from inside the class file.
TEST_F(InfoTags, InsideAClassFileWithTwoClasses) {
  Page("two.zcf", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZCF Version=\"0x02000002\" Title=\"Two\">"
                  "<Classes>" + ClassWithWho("First") + ClassWithWho("Second") + "</Classes><Actions>" +
                      SayAction("First") + SayAction("Second") +
                      "</Actions><Outputs><Output ID=\"O.Who\"><![CDATA[<@CLASSNAME>:"
                      "<@ROWS ARRAY=<@CACHEDFILES PATH=/shop TYPES=zaf>><@COL 1>;</@ROWS>]]></Output></Outputs>"
                      "</ZCF>\n");
  Page("shop/one.zaf", SimpleFile());
  Page("who.zml",
       "<@ASSIGN NAME=a VALUE='<@CREATEOBJECT TYPE=ZCF OBJECTID=\"two.zcf?Class=First\">'>"
       "<@ASSIGN NAME=b VALUE='<@CREATEOBJECT TYPE=ZCF OBJECTID=\"two.zcf?Class=Second\">'>"
       "[<@CALLMETHOD b Who>][<@CALLMETHOD a Who>][<@CLASSNAME>]");
  test::WriteFile(env_.ConfigFile("objects.ini"), "[Objects]\nZCF=\n\n[ZCF]\nRule=All\n");
  ASSERT_NO_FATAL_FAILURE(StartSite("Info Tags", "CACHE=true\nZCFSEARCHPATH=" + site_ + "\n"));
  EXPECT_EQ(Body("/shop/one.zaf"), "ok");
  // The second class's method names the second class (it named the
  // file's first); outside a method there is no class.
  EXPECT_EQ(Body("/who.zml"), "[Second:/shop/one.zaf;][First:/shop/one.zaf;][]");
}

TEST_F(InfoTags, CachedFilesListsThoseUnderAPath) {
  const std::string file = SimpleFile();
  Page("shop/one.zaf", file);
  Page("shop/two.zaf", file);
  Page("blog/one.zaf", file);
  Page("list.zml", "[<@ROWS ARRAY=<@CACHEDFILES PATH=<@ARG path> TYPES=zaf>><@COL 1>;</@ROWS>]");
  ASSERT_NO_FATAL_FAILURE(StartSite("Info Tags", "CACHE=true\n"));
  for (const char* path : {"/shop/one.zaf", "/shop/two.zaf", "/blog/one.zaf"}) EXPECT_EQ(Body(path), "ok");
  const std::string shop = Body("/list.zml?path=/shop");
  EXPECT_NE(shop.find("/shop/one.zaf;"), std::string::npos) << shop;
  EXPECT_NE(shop.find("/shop/two.zaf;"), std::string::npos) << shop;
  EXPECT_EQ(shop.find("/blog/"), std::string::npos) << shop;
  EXPECT_EQ(Body("/list.zml?path=blog"), "[/blog/one.zaf;]");
  EXPECT_EQ(Body("/list.zml?path=/nothing"), "[]");
  const std::string all = Body("/list.zml");
  EXPECT_NE(all.find("/blog/one.zaf;"), std::string::npos) << all;
  EXPECT_NE(all.find("/shop/two.zaf;"), std::string::npos) << all;
}

}  // namespace
}  // namespace quorvel
