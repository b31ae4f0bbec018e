// docs/configuration-keys.md is what the generator makes from the key table
// now: a key added, removed or given another default fails here until the
// page is written again.
#include <gtest/gtest.h>

#include "configuration_keys_doc.h"
#include "support/file_text.h"

namespace quorvel {
namespace {

TEST(ConfigurationKeysPage, MatchesTheKeyTable) {
  std::vector<std::string> problems;
  const std::string page = docs::ConfigurationKeysPage(problems);
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  EXPECT_EQ(test::ReadFile(QUORVEL_SOURCE_DIR "/docs/configuration-keys.md"), page)
      << "write it again: " QUORVEL_KEYS_DOC_PROGRAM " > docs/configuration-keys.md";
  // Nothing of the machine it was made on.
  EXPECT_EQ(page.find("QUORVEL-INSTALLATION"), std::string::npos);
  EXPECT_EQ(page.find(QUORVEL_SOURCE_DIR), std::string::npos);
}

}  // namespace
}  // namespace quorvel
