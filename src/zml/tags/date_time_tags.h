#pragma once
// The date and time tags: the current date and time, tests and
// conversions of date, time and timestamp texts, day arithmetic, seconds
// since 1970, local time to UTC, and data-source literals.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(CurrentDateTag);         // @CURRENTDATE
QUORVEL_TAG_CLASS(CurrentTimeTag);         // @CURRENTTIME
QUORVEL_TAG_CLASS(CurrentTimestampTag);    // @CURRENTTIMESTAMP
QUORVEL_TAG_CLASS(DateDifferenceTag);      // @DATEDIFF
QUORVEL_TAG_CLASS(DaysOperatorTag);        // @DAYS
QUORVEL_TAG_CLASS(DateToSecondsTag);       // @DATETOSECS
QUORVEL_TAG_CLASS(TimeToSecondsTag);       // @TIMETOSECS
QUORVEL_TAG_CLASS(TimestampToSecondsTag);  // @TSTOSECS
QUORVEL_TAG_CLASS(SecsToDateTag);          // @SECSTODATE
QUORVEL_TAG_CLASS(SecsToTimeTag);          // @SECSTOTIME
QUORVEL_TAG_CLASS(SecsToTimeStampTag);     // @SECSTOTS
QUORVEL_TAG_CLASS(ToGMTTag);               // @TOGMT, @TOUTC
QUORVEL_TAG_CLASS(IsDateTag);              // @ISDATE
QUORVEL_TAG_CLASS(IsTimeTag);              // @ISTIME
QUORVEL_TAG_CLASS(IsTimestampTag);         // @ISTIMESTAMP
QUORVEL_TAG_CLASS(DSDateTag);              // @DSDATE
QUORVEL_TAG_CLASS(DSTimeTag);              // @DSTIME
QUORVEL_TAG_CLASS(DSTimestampTag);         // @DSTIMESTAMP

void RegisterDateTimeTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
