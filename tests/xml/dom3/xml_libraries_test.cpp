#include "xml/dom3/xml_libraries.h"

#include <gtest/gtest.h>

namespace quorvel::xml::dom3 {
namespace {

// The libraries start once for the whole program, as the server starts them.
class XmlLibraries : public ::testing::Environment {
public:
  void SetUp() override { ASSERT_TRUE(InitializeXMLLibraries()); }
  void TearDown() override { EXPECT_TRUE(TerminateXMLLibraries()); }
};

::testing::Environment* const g_libraries = ::testing::AddGlobalTestEnvironment(new XmlLibraries);

}  // namespace
}  // namespace quorvel::xml::dom3
