#pragma once
// docs/configuration-keys.md made from the server's key table and the
// meaning of each key.
#include <string>
#include <vector>

namespace quorvel::docs {

// The page. Keys of the table without a meaning, and meanings of keys the
// table does not have, are named in problems (the page then says so too).
std::string ConfigurationKeysPage(std::vector<std::string>& problems);

}  // namespace quorvel::docs
