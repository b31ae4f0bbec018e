#include "zaf/actions/database/row_window.h"

#include "data_source/data_source.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

void ApplyRowWindow(Request* request, data_source::DataSource* connection, const ZoText& startRowText,
                    const ZoText& maxRowsText, ZoText& maxRows) {
  ZoText start(startRowText);
  if (start.GetUsableDataSize() != 0) SubstituteMetaTags(request, start);
  const unsigned long first = start.GetTextAsULong();
  if (first == 0) {
    start = "1";
  } else {
    start.Format("%lu", first);
  }
  maxRows = maxRowsText;
  SubstituteMetaTags(request, maxRows);
  if (connection != nullptr) connection->SetRowRange(start, maxRows);
}

}  // namespace quorvel::zaf::actions
