// The error, assertion, debug and logging tags evaluated through the
// engine.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "request/tag_result_filter.h"
#include "support/event_log_file.h"
#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

// Evaluates pages and then looks at what the tags left behind: the request's error list, HTTP
// status and debug rows, the application's log, or the event log. State in the request ends with
// its Run call, so tests open a new one where they need an empty error list. The application's log
// and logging level are shared by the requests of a test, which matters wherever log lines are
// counted.
class ErrorTagsTest : public TagsTest {};

// The two calls fill different fields. The first text becomes message2, while message1 is the
// standard text for -614 and number2 is 0. The second sets class, both numbers and message1 itself
// and leaves message2 empty.
void TwoErrors(TagsRequest& r) {
  r.AddError(-614, "first");
  r.AddError(kErrorClassApplication, 42, 7, "bad input", "");
}

TEST_F(ErrorTagsTest, ErrorLoopShowsAndEmptiesTheList) {
  // TwoErrors supplies the errors for these pages, and the last column is what remains in the
  // list. The loop runs its body once per error and leaves none. BREAK ends only the current
  // round: both messages appear, but no "!". Outside a loop ERROR reads the first error, gives
  // empty text for an unknown or missing part name, and removes nothing.
  CheckPages(
      {
          {"<@ERRORS>[<@ERROR PART=NUMBER1>]</@ERRORS>", "[-614][42]", {}},
          {"<@ERRORS>[<@ERROR NUMBER2>|<@ERROR CLASS>|<@ERROR message2>]</@ERRORS>",
           "[0|Internal|first][7|Application|]",
           {}},
          {"<@ERRORS><@ERROR message1><@BREAK>!</@ERRORS>",
           "An array was expected as a parameter.bad input",
           {}},
          // Without its closing tag the tag still takes the errors.
          {"<@ERRORS>x", "x", {}},
          {"<@ERROR number1>;<@ERROR nosuchword>;<@ERROR>", "-614;;", {-614, 42}},
      },
      &TwoErrors);
  // With no errors the loop body is not run at all, and ERROR gives empty text.
  CheckPages({{"[<@ERRORS>x</@ERRORS>][<@ERROR number1>]", "[][]", {}}});
  request.Run([](TagsRequest& r) {
    TwoErrors(r);
    // The word position yields nothing, but the body still runs once for each of the two errors.
    EXPECT_EQ(r.Substitute("<@ERRORS>(<@ERROR position>)</@ERRORS>"), "()()");
    EXPECT_EQ(r.GetErrorCount(), 0u);
    // The status stays what the errors made it.
    EXPECT_STREQ(r.GetHttpStatusCode().GetTextEx(), "500");
  });
}

TEST_F(ErrorTagsTest, ClearingAndThrowing) {
  request.Run([](TagsRequest& r) {
    TwoErrors(r);
    // The stop flag is set by hand to show that CLEARERRORS lifts it too. Unlike the ERRORS loop,
    // which leaves the status at 500, it also puts the status back to 200 OK.
    r.Actions().SetStopFlag(true);
    EXPECT_EQ(r.Substitute("<@CLEARERRORS>"), "");
    EXPECT_EQ(r.GetErrorCount(), 0u);
    EXPECT_FALSE(r.Actions().IsStopped());
    EXPECT_STREQ(r.GetHttpStatusCode().GetTextEx(), "200");
    EXPECT_STREQ(r.GetHttpReasonPhrase().GetTextEx(), "OK");
  });
  request.Run([](TagsRequest& r) {
    EXPECT_EQ(r.Substitute("<@THROWERROR NUMBER=42 DESCRIPTION='bad input'>"), "");
    ASSERT_EQ(r.GetErrorCount(), 1u);
    // The description lands in message1 and number2 defaults to 0. Reads through this reference
    // all come before the next tags add to the list.
    const TError& error = *r.GetError(0);
    EXPECT_EQ(error.errorClass, kErrorClassApplication);
    EXPECT_EQ(error.number1, 42);
    EXPECT_EQ(error.number2, 0);
    EXPECT_STREQ(error.message1.GetTextEx(), "bad input");
    EXPECT_STREQ(error.message2.GetTextEx(), "");
    EXPECT_STREQ(r.GetHttpStatusCode().GetTextEx(), "500");
    // A number that cannot be read counts as 0, and the description may be missing. Both errors
    // are added behind the 42.
    r.Substitute("<@THROWERROR abc 'no number'><@THROWERROR -7>");
    EXPECT_EQ(r.ErrorCodes(), (std::vector<int>{42, 0, -7}));
  });
}

TEST_F(ErrorTagsTest, Assertions) {
  // Runs a page in a request of its own and returns message2 of its single error, or "(passed)"
  // when there was none. Number and message1 are the same for all assertions and are checked here,
  // so the cases below only compare the detail text.
  const auto failure = [&](const std::string& page) {
    std::string detail = "(passed)";
    request.Run([&](TagsRequest& r) {
      r.SetVariable("zero", "0");
      EXPECT_EQ(r.Substitute(page), "") << page;
      if (r.GetErrorCount() == 1) {
        EXPECT_EQ(r.GetError(0)->number1, -54);
        EXPECT_STREQ(r.GetError(0)->message1.GetTextEx(), "Assertion failed");
        detail = r.GetError(0)->message2.GetTextEx();
      } else {
        EXPECT_EQ(r.GetErrorCount(), 0u) << page;
      }
    });
    return detail;
  };
  // Values that are both numbers compare as numbers, so 1 equals 1.0; other texts compare without
  // regard to case.
  EXPECT_EQ(failure("<@ASSERTEQUALS VALUE1=1 VALUE2=1.0>"), "(passed)");
  EXPECT_EQ(failure("<@ASSERTEQUALS VALUE1=a VALUE2=b>"), "a != b");
  EXPECT_EQ(failure("<@ASSERTEQUALS VALUE1=a VALUE2=A>"), "(passed)");
  EXPECT_EQ(failure("<@ASSERTEQUALS VALUE2=b>"), "missing expected value");
  EXPECT_EQ(failure("<@ASSERTEQUALS VALUE1=b>"), "missing actual value");
  // The comparison is numeric, but the message quotes the values as the page wrote them.
  EXPECT_EQ(failure("<@ASSERTNOTEQUALS 2 2.00>"), "2 == 2.00");
  EXPECT_EQ(failure("<@ASSERTNOTEQUALS 2 3>"), "(passed)");
  // A missing VALUE fails even here, whereas an empty one that was given passes.
  EXPECT_EQ(failure("<@ASSERTEMPTY>"), "missing actual value");
  EXPECT_EQ(failure("<@ASSERTEMPTY VALUE=''>"), "(passed)");
  EXPECT_EQ(failure("<@ASSERTEMPTY VALUE=x>"), "x is not empty");
  EXPECT_EQ(failure("<@ASSERTNOTEMPTY VALUE=''>"), " is empty");
  EXPECT_EQ(failure("<@ASSERTNOTEMPTY x>"), "(passed)");
  EXPECT_EQ(failure("<@ASSERTTRUE VALUE=''>"), " is false");
  EXPECT_EQ(failure("<@ASSERTTRUE VALUE=yes>"), "(passed)");
  EXPECT_EQ(failure("<@ASSERTTRUE VALUE=0>"), "0 is false");
  EXPECT_EQ(failure("<@ASSERTTRUE VALUE=FALSE>"), "FALSE is false");
  EXPECT_EQ(failure("<@ASSERTTRUE VALUE=2.5>"), "(passed)");
  // The variable is replaced before the test, so the result is the same as for a literal 0.
  EXPECT_EQ(failure("<@ASSERTTRUE VALUE=<@VAR zero>>"), "0 is false");
  EXPECT_EQ(failure("<@ASSERTFALSE VALUE=''>"), "(passed)");
  EXPECT_EQ(failure("<@ASSERTFALSE VALUE=no>"), "no is true");
  EXPECT_EQ(failure("<@ASSERTFALSE VALUE=false>"), "(passed)");
  // A negative number counts as false, while 2.5 above counts as true.
  EXPECT_EQ(failure("<@ASSERTFALSE VALUE=-1>"), "(passed)");
  // MESSAGE replaces the standard detail and may contain tags itself.
  EXPECT_EQ(failure("<@ASSERTEQUALS 1 2 MESSAGE='sum is <@VAR zero>'>"), "sum is 0");
  // An empty message falls back to the standard detail.
  EXPECT_EQ(failure("<@ASSERTEMPTY x ''>"), "x is not empty");
  // A failed assertion is an ordinary error: the page goes on.
  CheckPages({{"a<@ASSERTTRUE 0>b", "ab", {-54}}});
}

TEST_F(ErrorTagsTest, DebugBlocksAndRows) {
  request.Run([](TagsRequest& r) {
    r.SetVariable("v", "shown");
    r.SetDebugMode(1);
    EXPECT_EQ(r.Substitute("<@DEBUG>x<@VAR v></@DEBUG>"), "xshown");
    r.SetDebugMode(-1);
    EXPECT_EQ(r.Substitute("[<@DEBUG>x</@DEBUG>]"), "[]");
    // Sending the log to the results shows debug blocks even while debug mode is off.
    r.SetLogToResults(true);
    EXPECT_EQ(r.Substitute("[<@DEBUG>x</@DEBUG>]"), "[x]");
    // Without a closing tag there is no block to show or hide, so the text stays as written.
    EXPECT_EQ(r.Substitute("<@DEBUG>x"), "<@DEBUG>x");
  });
  request.Run([](TagsRequest& r) {
    r.SetDebugMode(1);
    r.Substitute("<@LOGMESSAGE MESSAGE='kept row'>");
    EXPECT_NE(r.DebugRows().find("kept row"), std::string::npos);
    // Purging drops the rows collected so far but does not stop the collecting, as the later row
    // shows.
    EXPECT_EQ(r.Substitute("<@PURGEDEBUG>"), "");
    EXPECT_EQ(r.DebugRows(), "");
    r.Substitute("<@LOGMESSAGE 'later row'>");
    EXPECT_NE(r.DebugRows().find("later row"), std::string::npos);
  });
}

TEST_F(ErrorTagsTest, LogMessages) {
  // Outside debug mode the logging level decides.
  application.loggingLevel = 2;
  request.Run([](TagsRequest& r) {
    r.SetDebugMode(-1);
    // Level 3 lies above the application's level 2 and is dropped; the next message, at level 2,
    // is written. The empty one is not logged, which leaves exactly one line to find.
    r.Substitute("<@LOGMESSAGE MESSAGE='x' LOGGINGLEVEL=3>");
    r.Substitute("<@LOGMESSAGE MESSAGE='at two %s %d' LOGATLEVEL=2>");
    r.Substitute("<@LOGMESSAGE MESSAGE=''>");
  });
  // Picks out the user messages and empties the log, so that the second count does not include
  // lines of the first request.
  const auto userLines = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : application.log) {
      if (line.find("[User Message]") != std::string::npos) lines.push_back(line);
    }
    application.log.clear();
    return lines;
  };
  std::vector<std::string> lines = userLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[User Message] at two %s %d"), std::string::npos) << lines[0];
  request.Run([](TagsRequest& r) {
    r.SetDebugMode(1);
    // In debug mode the same level 3 message gets through, both to the debug rows and to the
    // application's log.
    r.Substitute("<@LOGMESSAGE MESSAGE='x' LOGGINGLEVEL=3>");
    EXPECT_NE(r.DebugRows().find("[User Message]"), std::string::npos);
  });
  lines = userLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[User Message] x"), std::string::npos);
}

TEST_F(ErrorTagsTest, EventLogLines) {
  // Created before the request so that the tags have somewhere to write, and read only after the
  // request has run.
  test::EventLogFile events;
  request.Run([](TagsRequest& r) {
    r.SetDebugMode(1);
    r.Substitute("<@DUMPDEBUG>");
    // The percent signs in these messages must come out unchanged: user text must not be treated
    // as a format string.
    r.Substitute("<@DUMPDEBUG VALUE='50%s done' LEVEL=Warn>");
    r.Substitute("<@LOGMESSAGE 'to the event log %n' 1 EVENT>");
  });
  std::string text;
  for (const std::string& line : events.Lines()) text += line + "\n";
  EXPECT_NE(text.find("User Info Message: (empty)"), std::string::npos) << text;
  EXPECT_NE(text.find("User Warn Message: 50%s done"), std::string::npos) << text;
  EXPECT_NE(text.find("[User Message] to the event log %n"), std::string::npos) << text;
}

TEST_F(ErrorTagsTest, MetaStackTrace) {
  request.Run([](TagsRequest& r) {
    EXPECT_EQ(r.Substitute("[<@ISMETASTACKTRACE>][<@METASTACKTRACE>]"), "[0][]");
    // Tags are recorded only from here on, which is why the trace before was empty.
    r.SetTagNoteFlag(true);
    r.Substitute("<@UPPER <@CGINAME>>");
    EXPECT_EQ(r.Substitute("<@ISMETASTACKTRACE>"), "1");
    // The suffixes make the layout visible: "|" ends each cell and ";" ends each row.
    const std::string markup = "APREFIX='' ASUFFIX='' RPREFIX='' RSUFFIX=';' CPREFIX='' CSUFFIX='|'";
    // The inner tag is listed first because it is evaluated before the UPPER around it. The tags
    // that read the trace do not appear in it.
    EXPECT_EQ(r.Substitute("<@METASTACKTRACE " + markup + ">"),
              "0001|<@CGINAME>|;0001|<@UPPER <@CGINAME>>|;");
    // In an error page the tag texts are shown as text.
    TagResultFilterScope errorPage(r, kFilterRequestText);
    // Escaping "@" as well as the angle brackets keeps the listed tags from being read as tags
    // again. The separators are not escaped.
    EXPECT_EQ(r.Substitute("<@METASTACKTRACE " + markup + ">"),
              "0001|&lt;&#64;CGINAME&gt;|;0001|&lt;&#64;UPPER &lt;&#64;CGINAME&gt;&gt;|;");
  });
}

TEST_F(ErrorTagsTest, Timers) {
  request.Run([](TagsRequest& r) {
    EXPECT_EQ(r.Substitute("<@TIMER NAME=t VALUE=1000>"), "");
    // A timer reads as its start value plus the milliseconds since then. The upper bound allows a
    // slow machine five seconds.
    const long t = std::stol(r.Substitute("<@TIMER NAME=t>"));
    EXPECT_GE(t, 1000);
    EXPECT_LT(t, 6000);
    // Names ignore case; the request's own timer is ELAPSED.
    EXPECT_EQ(r.Substitute("<@TIMER NAME=T VALUE=-50>"), "");
    // Setting T restarted t, since otherwise it would still read at least 1000. Starting at -50
    // leaves 50 milliseconds before the value could pass 0.
    EXPECT_LE(std::stol(r.Substitute("<@TIMER NAME=t>")), 0);
    EXPECT_GE(std::stol(r.Substitute("<@TIMER>")), 0);
    EXPECT_EQ(r.Substitute("[<@TIMER NAME=none>]"), "[]");
    // A value that is no number starts the timer at 0 (a busy machine may
    // let a millisecond pass before it is read).
    EXPECT_EQ(r.Substitute("<@TIMER NAME=\"'q'\" VALUE=\"'x'\">"), "");
    // The inner quotes are not part of the name, so the timer set as 'q' is found as q.
    const long q = std::stol(r.Substitute("<@TIMER NAME=q>"));
    EXPECT_GE(q, 0);
    EXPECT_LT(q, 1000);
  });
}

TEST_F(ErrorTagsTest, WhichTagsActUnderTheValuesOnlyPass) {
  request.Run([](TagsRequest& r) {
    TwoErrors(r);
    r.SetDebugMode(1);
    ZoText page("<@ERROR NUMBER1>|<@DEBUG>d</@DEBUG>|<@TIMER>|<@CLEARERRORS>|<@ASSERTTRUE 0>|"
                "<@ERRORS>e</@ERRORS>");
    SubstituteMetaTags(&r, page, kWholeText, true, false, true, false);
    // The two e's at the end show that the list still held exactly two errors: CLEARERRORS removed
    // none and ASSERTTRUE added none.
    EXPECT_STREQ(page.GetTextEx(), "-614|d|<@TIMER>|<@CLEARERRORS>|<@ASSERTTRUE 0>|ee");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
