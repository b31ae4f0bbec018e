#pragma once

namespace quorvel::xml::dom1 {

// A broken locking contract of the tree is a programming error: say which
// one on standard error and stop the process.
[[noreturn]] void ContractBroken(const char* what);

}  // namespace quorvel::xml::dom1
