#pragma once
// The result-set and row tags: the row loop over an array's rows and the
// column loop over a row's columns, cells by number or by column name, row
// and column counts and positions, the search's row limits, the output so
// far, and the buttons that page through a result.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(RowsTag);            // @ROWS, @FOREACH
QUORVEL_TAG_CLASS(ColsTag);            // @COLS
QUORVEL_TAG_CLASS(ColTag);             // @COL
QUORVEL_TAG_CLASS(ColumnTag);          // @COLUMN
QUORVEL_TAG_CLASS(CurRowTag);          // @CURROW
QUORVEL_TAG_CLASS(CurColTag);          // @CURCOL
QUORVEL_TAG_CLASS(AbsRowTag);          // @ABSROW
QUORVEL_TAG_CLASS(NumRowsTag);         // @NUMROWS
QUORVEL_TAG_CLASS(NumColsTag);         // @NUMCOLS
QUORVEL_TAG_CLASS(StartRowTag);        // @STARTROW
QUORVEL_TAG_CLASS(MaxRowsTag);         // @MAXROWS
QUORVEL_TAG_CLASS(TotalRowsTag);       // @TOTALROWS
QUORVEL_TAG_CLASS(CurrentResultsTag);  // @RESULTS
QUORVEL_TAG_CLASS(PurgeResultsTag);    // @PURGERESULTS
QUORVEL_TAG_CLASS(NextTag);            // @NEXT
QUORVEL_TAG_CLASS(PrevTag);            // @PREV

void RegisterRowTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
