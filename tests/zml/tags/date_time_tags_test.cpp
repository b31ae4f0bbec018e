// The date and time tags evaluated through the engine with the default
// formats (%m/%d/%Y, %H:%M:%S, %m/%d/%Y %H:%M:%S).

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

// Evaluates date and time tags on fixed input and compares the exact text. Refused input shows up
// in the page as a message, a 0 or nothing, and the error list stays empty throughout. Most tests
// are plain tables for CheckPages; those for the current time match patterns instead, since the
// value changes. The test for local time switches the time zone of the whole process and has to
// undo that before it ends.
class DateTimeTagsTest : public TagsTest {};

// The result is the first date minus the second, so it is negative when the first is earlier; 29
// reflects the leap February of 2024. Working days leave out weekends: from Friday March 1 to
// Monday March 18 there are 17 days, less three weekends, which gives 11.
TEST_F(DateTimeTagsTest, DayDifferences) {
  CheckPages({
      {"<@DATEDIFF 03/01/2024 02/01/2024>", "29", {}},
      {"<@DATEDIFF 02/01/2024 03/01/2024>", "-29", {}},
      {"<@DATEDIFF 2024-02-30 02/01/2024>", "Invalid first date!", {}},
      {"<@DATEDIFF 02/01/2024 nothing>", "Invalid second date!", {}},
      {"<@DATEDIFF '2024-03-04' '2024-03-01' TYPE=workingdays>", "1", {}},
      {"<@DATEDIFF '2024-03-04' '2024-02-26' TYPE=WorkingDays>", "5", {}},
      {"<@DATEDIFF '2024-03-01' '2024-03-04' TYPE=workingdays>", "-1", {}},
      {"<@DATEDIFF '2024-03-18' '2024-03-01' TYPE=workingdays>", "11", {}},
      {"<@DATEDIFF 03/01/2024 02/01/2024 FORMAT=num:comma-integer>", "29", {}},
      {"<@DATEDIFF '2024-03-01 10:00:00' 02/01/2024>", "Invalid first date!", {}},
      {"[<@DATEDIFF>]", "[]", {}},
  });
}

// Month, year and leap-day borders are crossed in both directions. An empty count prints nothing,
// while a count that leads far outside the calendar prints Error!.
TEST_F(DateTimeTagsTest, AddingDays) {
  CheckPages({
      {"<@DAYS 12/31/2023 1>", "01/01/2024", {}},
      {"<@DAYS 12/31/2023 -366>", "12/30/2022", {}},
      {"<@DAYS 2024-02-28 1>", "02/29/2024", {}},
      {"<@DAYS notadate 1>", "Invalid date!", {}},
      {"[<@DAYS 12/31/2023 ''>]", "[]", {}},
      {"<@DAYS 01/01/2024 -99999999>", "Error!", {}},
      {"<@DAYS 12/31/2023 1 FORMAT='%Y-%m-%d'>", "2024-01-01", {}},
  });
}

// Seconds count from the start of 1970, and negative counts reach back before it. The result is a
// signed 32-bit number: 2040 begins at second 2208988800, which less 4294967296 gives -2085978496.
// @SECSTOTIME takes only seconds within one day, so 86400 is refused.
TEST_F(DateTimeTagsTest, SecondsBothWays) {
  CheckPages({
      {"<@DATETOSECS 01/01/1970>", "0", {}},
      {"<@DATETOSECS 01/02/1970>", "86400", {}},
      {"<@DATETOSECS nonsense>", "Invalid date!", {}},
      {"<@TSTOSECS '01/01/1970 00:00:01'>", "1", {}},
      {"<@TSTOSECS 01/01/1970>", "Invalid timestamp!", {}},
      {"<@TSTOSECS '01/01/2040 00:00:00'>", "-2085978496", {}},
      {"<@TIMETOSECS 01:01:01>", "3661", {}},
      {"<@TIMETOSECS '2024-01-01 01:01:01'>", "Invalid time!", {}},
      {"<@SECSTOTS 0>", "01/01/1970 00:00:00", {}},
      {"<@SECSTOTS -1>", "12/31/1969 23:59:59", {}},
      {"<@SECSTOTS -86400>", "12/31/1969 00:00:00", {}},
      {"<@SECSTOTS ''>", "01/01/1970 00:00:00", {}},
      {"<@SECSTODATE -1>", "12/31/1969", {}},
      {"<@SECSTODATE 86400 FORMAT='%d.%m.%Y'>", "02.01.1970", {}},
      {"<@SECSTOTIME 3661>", "01:01:01", {}},
      {"<@SECSTOTIME 86400>", "Invalid parameter !", {}},
      {"<@SECSTOTIME -5>", "Invalid parameter !", {}},
  });
}

// Each test wants exactly its own kind of value: a date alone is no timestamp, and a timestamp is
// no time. February 29 passes for 2024 but not for 2023.
TEST_F(DateTimeTagsTest, Tests) {
  CheckPages({
      {"<@ISDATE 02/29/2023>", "0", {}},
      {"<@ISDATE 02/29/2024>", "1", {}},
      {"<@ISDATE 2024-02-29>", "1", {}},
      {"<@ISDATE ''>", "0", {}},
      {"<@ISTIMESTAMP 02/29/2024>", "0", {}},
      {"<@ISTIMESTAMP '02/29/2024 10:11:12'>", "1", {}},
      {"<@ISTIME 10:11:12>", "1", {}},
      {"<@ISTIME 10-11>", "0", {}},
      {"<@ISTIME '2024-01-01 10:11:12'>", "0", {}},
      // Fields out of range are refused, not moved to the nearest edge.
      {"<@ISDATE 13/45/2023>", "0", {}},
      {"<@ISDATE 00/10/2023>", "0", {}},
      {"<@ISTIME 25:11:12>", "0", {}},
      {"<@ISTIME 10:61:00>", "0", {}},
      {"<@ISTIMESTAMP '12/31/2023 24:00:00'>", "0", {}},
      {"<@DAYS 13/45/2023 1>", "Invalid date!", {}},
      {"<@DATETOSECS 01/32/1970>", "Invalid date!", {}},
      {"[<@TSTOSECS '01/01/1970 00:00:99'>]", "[]", {}},
  });
}

TEST_F(DateTimeTagsTest, LocalTimeToUtc) {
  // Five hours behind UTC in winter and four from the second Sunday in March to the first Sunday
  // in November. So 10:00 becomes 15:00 in January and 14:00 in July.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  // Makes the C library read the changed variable.
  tzset();
  CheckPages({
      {"<@TOGMT '01/15/2024 10:00:00'>", "01/15/2024 15:00:00", {}},
      {"<@TOUTC '07/15/2024 10:00:00'>", "07/15/2024 14:00:00", {}},
      {"<@TOGMT '01/15/1950 10:00:00'>", "01/15/1950 15:00:00", {}},
      {"<@TOGMT 01/15/2024>", "Invalid timestamp!", {}},
  });
  // The environment is shared by the process, so without this and the tzset after it later tests
  // would run in the zone set above.
  unsetenv("TZ");
  tzset();
}

TEST_F(DateTimeTagsTest, CurrentDateAndTime) {
  request.Run([](TagsRequest& r) {
    EXPECT_TRUE(std::regex_match(r.Substitute("<@CURRENTDATE>"),
                                 std::regex("[0-9]{2}/[0-9]{2}/[0-9]{4}")));
    EXPECT_TRUE(std::regex_match(r.Substitute("<@CURRENTTIME>"),
                                 std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    EXPECT_TRUE(std::regex_match(r.Substitute("<@CURRENTTIMESTAMP FORMAT='%Y'>"),
                                 std::regex("[0-9]{4}")));
    // The format arrives with single quotes inside the double ones. The pattern must match the
    // whole output, so quotes left in it would fail.
    EXPECT_TRUE(std::regex_match(r.Substitute("<@CURRENTDATE FORMAT=\"'%Y-%m'\">"),
                                 std::regex("[0-9]{4}-[0-9]{2}")));
    // A dateFormat in the user scope replaces the default for tags that give no FORMAT.
    r.SetVariable("dateFormat", "%d.%m.%Y", "user");
    EXPECT_TRUE(std::regex_match(r.Substitute("<@CURRENTDATE>"),
                                 std::regex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}")));
  });
}

// With no current data source the value comes back unchanged: a tag inside it is not evaluated,
// and INFORMAT does not make x an error.
TEST_F(DateTimeTagsTest, DataSourceLiteralsOutsideADatabaseAction) {
  CheckPages({
      {"<@DSDATE DATE='<@VAR d>'>", "<@VAR d>", {}},
      {"<@DSTIME 10:00:00>", "10:00:00", {}},
      {"<@DSTIMESTAMP TS=x INFORMAT=y>", "x", {}},
  });
}

// @DAYS stays in the text for the full pass, while @DSDATE is already replaced by its value.
TEST_F(DateTimeTagsTest, DeclineInTheValuesOnlyPass) {
  request.Run([](TagsRequest& r) {
    ZoText text("<@DAYS 12/31/2023 1>|<@DSDATE x>");
    SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
    EXPECT_STREQ(text.GetTextEx(), "<@DAYS 12/31/2023 1>|x");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
