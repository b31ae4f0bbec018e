/*
 * Flushes the message before aborting, because abort need not write out buffered output.
 */
#include "xml/dom1/contract.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel::xml::dom1 {

void ContractBroken(const char* what) {
  std::fprintf(stderr, "XML tree: locking contract broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorvel::xml::dom1
