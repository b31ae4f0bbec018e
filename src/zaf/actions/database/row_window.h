#pragma once
// The row window of a search or direct-DBMS statement: the first row and
// the most rows to fetch, substituted for the request. Texts that are not
// usable row numbers never widen the window: a start row becomes "1", a
// maximum the request's page size.
#include "string/zo_text.h"

namespace quorvel {
class Request;
namespace data_source {
class DataSource;
}
}  // namespace quorvel

namespace quorvel::zaf::actions {

// The substituted start-row text when it is a whole number from 1 to
// 2^31 - 1 (blanks around it allowed), else "1".
ZoText ResolveStartRow(Request* request, const ZoText& startRowText);

// The start row as ResolveStartRow gives it; maxRows gets the substituted
// maximum: none written stays empty (no limit), a whole number from 1 to
// 2^31 - 1 stays, and any other text (0, negative, no number, too large, or
// empty after substitution) becomes the "maxRows" setting's page size (10
// when that is no such number either).
// Both go to the connection, and the request keeps the page size for its
// navigation buttons.
void ApplyRowWindow(Request* request, data_source::DataSource* connection, const ZoText& startRowText,
                    const ZoText& maxRowsText, ZoText& maxRows);

}  // namespace quorvel::zaf::actions
