#pragma once
// The row window of a search or direct-DBMS statement: the first row and
// the most rows to fetch, substituted for the request.
#include "string/zo_text.h"

namespace quorvel {
class Request;
namespace data_source {
class DataSource;
}
}  // namespace quorvel

namespace quorvel::zaf::actions {

// The start row becomes "1" unless it is a non-zero number; maxRows gets the
// substituted maximum; both go to the connection.
void ApplyRowWindow(Request* request, data_source::DataSource* connection, const ZoText& startRowText,
                    const ZoText& maxRowsText, ZoText& maxRows);

}  // namespace quorvel::zaf::actions
