/*
 * Finds an error's description by binary search over the compiled-in table.
 */
#include "resource/error_catalogue.h"

#include <algorithm>

#include "resource/catalogue_tables.h"

namespace quorvel {

const ErrorCatalogueEntry* FindErrorDescription(int code) {
  const ErrorCatalogueEntry* begin = g_ErrorCatalogue;
  const ErrorCatalogueEntry* end = g_ErrorCatalogue + g_ErrorCatalogueCount;
  // Rows run from -1 downwards; the generator refuses any other order.
  const ErrorCatalogueEntry* found = std::lower_bound(
      begin, end, code,
      [](const ErrorCatalogueEntry& row, int wanted) { return row.code > wanted; });
  // A code without a row lands on the next lower one or the end: with rows -1 and -3, -2 finds -3
  // and gives null.
  return found != end && found->code == code ? found : nullptr;
}

int GetErrorCatalogueSize() { return g_ErrorCatalogueCount; }

}  // namespace quorvel
