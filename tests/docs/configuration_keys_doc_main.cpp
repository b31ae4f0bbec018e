// Writes docs/configuration-keys.md to standard output:
//   build/tests/docs/configuration_keys_doc > docs/configuration-keys.md
#include <iostream>

#include "configuration_keys_doc.h"

// Prints the page even when there are problems; these go to standard error, so redirected output
// holds just the page, and make the exit status 1.
int main() {
  std::vector<std::string> problems;
  std::cout << quorvel::docs::ConfigurationKeysPage(problems);
  for (const std::string& problem : problems) std::cerr << "configuration_keys_doc: " << problem << "\n";
  return problems.empty() ? 0 : 1;
}
