#include "xml/dom3/xml_libraries.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace quorvel::xml::dom3 {
namespace {

// The libraries start once for the whole program, as the server starts them.
class XmlLibraries : public ::testing::Environment {
public:
  void SetUp() override { ASSERT_TRUE(InitializeXMLLibraries()); }
  void TearDown() override { EXPECT_TRUE(TerminateXMLLibraries()); }
};

::testing::Environment* const g_libraries = ::testing::AddGlobalTestEnvironment(new XmlLibraries);

// Outside a refusal the entity loader hands a local DTD to libxml2's own
// loader; a second start once chained the loader to itself.
std::string EntityThroughLocalDtd(const std::string& dtd) {
  const std::string text = "<!DOCTYPE a SYSTEM \"file://" + dtd + "\"><a>&e;</a>";
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "mem.xml", nullptr,
                                     XML_PARSE_DTDLOAD | XML_PARSE_NOENT | XML_PARSE_NONET);
  if (document == nullptr) return "(no document)";
  xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(document));
  std::string out(reinterpret_cast<const char*>(content));
  xmlFree(content);
  xmlFreeDoc(document);
  return out;
}

TEST(XmlLibrariesStart, AStartWhileStartedOnlyCounts) {
  test::TempDir dir;
  const std::string dtd = dir.file("a.dtd");
  std::ofstream(dtd) << "<!ENTITY e \"from the dtd\">";
  EXPECT_EQ(EntityThroughLocalDtd(dtd), "from the dtd");
  ASSERT_TRUE(InitializeXMLLibraries());
  EXPECT_EQ(EntityThroughLocalDtd(dtd), "from the dtd");
  // Matches the second start: the libraries stay up for the program.
  EXPECT_TRUE(TerminateXMLLibraries());
  EXPECT_EQ(EntityThroughLocalDtd(dtd), "from the dtd");
}

}  // namespace
}  // namespace quorvel::xml::dom3
