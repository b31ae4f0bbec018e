/*
 * Turns the start-row and maximum-rows texts of a statement into checked numbers and puts them on
 * the connection. Both go through metatag substitution and then one strict reader, whose 0 means
 * unusable, so each text can have its own fallback. The maximum also returns to the caller as text
 * and goes to the request as a number, 0 when the file wrote none.
 */
#include "zaf/actions/database/row_window.h"

#include <cstdint>

#include "data_source/data_source.h"
#include "request/request.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

namespace {

constexpr unsigned long kDefaultPageSize = 10;

// A whole number from 1 to 2^31 - 1, blanks around it allowed; 0 for any
// other text.
unsigned long ReadRowNumber(const ZoText& text) {
  const char* p = text.GetTextEx();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return 0;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after each digit, so value cannot wrap however long the text is.
    if (value > INT32_MAX) return 0;
  }
  while (*p == ' ' || *p == '\t') ++p;
  // Anything left over refuses the whole text: "25 " gives 25, but "25x" and "2 5" give 0.
  return *p == '\0' ? static_cast<unsigned long>(value) : 0;
}

}  // namespace

ZoText ResolveStartRow(Request* request, const ZoText& startRowText) {
  ZoText start(startRowText);
  if (start.GetUsableDataSize() != 0) SubstituteMetaTags(request, start);
  const unsigned long first = ReadRowNumber(start);
  if (first == 0) return ZoText("1");
  start.Format("%lu", first);
  return start;
}

void ApplyRowWindow(Request* request, data_source::DataSource* connection, const ZoText& startRowText,
                    const ZoText& maxRowsText, ZoText& maxRows) {
  const ZoText start = ResolveStartRow(request, startRowText);
  maxRows = maxRowsText;
  SubstituteMetaTags(request, maxRows);
  unsigned long size = 0;
  // Only a file that gives no maximum means no limit: one its metatags
  // leave empty is no usable number.
  if (maxRowsText.GetUsableDataSize() != 0) {
    size = ReadRowNumber(maxRows);
    if (size == 0) {
      ZoText setting;
      if (request != nullptr) request->ReadSetting("maxRows", setting);
      size = ReadRowNumber(setting);
      if (size == 0) size = kDefaultPageSize;
    }
    // Rewritten from the number, so "+025" becomes "25".
    maxRows.Format("%lu", size);
  }
  if (request != nullptr) request->Actions().SetPageSize(size);
  if (connection != nullptr) connection->SetRowRange(start, maxRows);
}

}  // namespace quorvel::zaf::actions
