#pragma once
// The error, assertion, debug and logging tags: the request's error list
// read, walked, cleared and added to; assertions; text shown only while
// debugging; user lines in the logs; the meta stack of failed tags; named
// timers.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(ErrorTag);             // @ERROR
QUORVEL_TAG_CLASS(ErrorsTag);            // @ERRORS
QUORVEL_TAG_CLASS(ClearErrorsTag);       // @CLEARERRORS
QUORVEL_TAG_CLASS(ThrowErrorTag);        // @THROWERROR
QUORVEL_TAG_CLASS(AssertEmptyTag);       // @ASSERTEMPTY
QUORVEL_TAG_CLASS(AssertNotEmptyTag);    // @ASSERTNOTEMPTY
QUORVEL_TAG_CLASS(AssertEqualsTag);      // @ASSERTEQUALS
QUORVEL_TAG_CLASS(AssertNotEqualsTag);   // @ASSERTNOTEQUALS
QUORVEL_TAG_CLASS(AssertTrueTag);        // @ASSERTTRUE
QUORVEL_TAG_CLASS(AssertFalseTag);       // @ASSERTFALSE
QUORVEL_TAG_CLASS(DebugTag);             // @DEBUG
QUORVEL_TAG_CLASS(DumpDebugTag);         // @DUMPDEBUG
QUORVEL_TAG_CLASS(PurgeDebugTag);        // @PURGEDEBUG
QUORVEL_TAG_CLASS(MetaStackTraceTag);    // @METASTACKTRACE
QUORVEL_TAG_CLASS(IsMetaStackTraceTag);  // @ISMETASTACKTRACE
QUORVEL_TAG_CLASS(LogMessageTag);        // @LOGMESSAGE
QUORVEL_TAG_CLASS(TimerTag);             // @TIMER

void RegisterErrorTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
