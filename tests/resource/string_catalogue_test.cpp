/*
 * Checks the two tables of the string catalogue: texts found by group and ordinal, and page
 * templates found by type and identifier. Text and Template turn a lookup into a std::string, and
 * Events reads what the lookups wrote to the event log. The tests share one rule: a hit logs
 * nothing, a row without text still counts as a hit, and a miss clears the output and logs one
 * message.
 */
#include "resource/string_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "resource/catalogue_tables.h"
#include "string/zo_text.h"
#include "resource/event_log_capture.h"

namespace quorvel {
namespace {

class StringCatalogue : public ::testing::Test {
 protected:
  std::vector<std::string> Events() const { return log_.ResourceErrors(); }

  // Starts with "stale" so that a lookup that leaves the output untouched can be told from one
  // that clears it. The third argument picks the overload that writes to a ZoText; the groups used
  // here, up to 14000, fit in a short.
  static std::string Text(int group, int ordinal) {
    ZoText out("stale");
    GetStringResource(static_cast<short>(group), ordinal, out);
    return std::string(out.GetTextEx(), out.GetSize());
  }

  // Googletest builds a new fixture for each test, so each has its own capture in place before its
  // first lookup. The tests count on seeing just their own messages.
  test::EventLogCapture log_;
};

TEST_F(StringCatalogue, GroupsStandInTableOrderWithTheirRowCounts) {
  // Pairs of group and row count in table order, which is not sorted by group. The counts add up
  // to the 791 below, so a row added to a group changes both.
  const std::vector<std::pair<int, int>> expected = {
      {10006, 12}, {10004, 5},  {10001, 2},  {10003, 1},   {10002, 5},   {12800, 27},
      {12900, 280}, {12902, 177}, {12904, 2}, {12908, 10},  {12907, 18},  {12906, 4},
      {12920, 3},  {12909, 2},  {12910, 2},  {12911, 4},   {13000, 8},   {14000, 2},
      {12901, 103}, {12903, 112}, {12905, 6}, {10010, 6}};
  EXPECT_EQ(NumberStringResources(), 791);
  ASSERT_EQ(g_StringResourceCount, 791);
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < g_StringResourceCount; ++i) {
    const StringResource& row = g_StringResources[i];
    // A change of group opens a new run. A group whose rows were split up would appear as two runs
    // and fail the comparison at the end.
    if (runs.empty() || runs.back().first != row.group) {
      runs.emplace_back(row.group, 0);
    }
    ++runs.back().second;
    // The count was raised just before, so it is the row's place in its group, from 1: rows 0 to
    // 11 are 10006 with ordinals 1 to 12, and row 12 is 10004 with ordinal 1.
    EXPECT_EQ(row.ordinal, runs.back().second) << "row " << i;
  }
  EXPECT_EQ(runs, expected);
}

TEST_F(StringCatalogue, NumberingIsRepeatable) {
  // Numbering again must give the same ordinals; if they ran on from the earlier pass, the lookups
  // below would fail. 12903/33 stands right after a row without text, and 10010/6 is the last row
  // of the table.
  EXPECT_EQ(NumberStringResources(), 791);
  EXPECT_EQ(NumberStringResources(), 791);
  EXPECT_EQ(Text(12903, 33), "LISTENERPORT");
  EXPECT_EQ(Text(10010, 6), "FMP5");
}

struct Sample {
  int group;
  int ordinal;
  const char* text;
};

// Every group, its first and last row, and the rows that are easy to get wrong.
const Sample kSamples[] = {
    {10006, 1, "FileMaker"},
    {10006, 2, "| <***> in container could not be displayed |"},
    {10006, 12, "FileMaker Pro 5"},
    {10003, 1, "Quorvel"},
    {10002, 1, "Error.htx"},
    {10002, 2, "Quorvel.log"},
    {10002, 4, "Header.htx"},
    {10002, 5, "Quorvel FM Preferences"},
    {12800, 1, "HTTP_SEARCH_ARGS"},
    {12800, 24, "ZELTO_CLIENT"},
    {12800, 27, "FULLHEADER"},
    {12900, 1, "FORM"},
    {12900, 3, "@VAR"},
    {12900, 22, "0"},
    {12900, 53, "Quorvel_UserReference"},
    {12900, 64, "@PLATFORM"},
    {12900, 66, "@CURRENTACTION"},
    {12900, 168, "@CRLF"},
    {12900, 170, "@!"},
    {12900, 194, "quorvel_CGIIP"},
    {12900, 258, "@++"},
    {12900, 262, "@CACHEDFILES"},
    {12900, 264, "@APPEND"},
    {12900, 280, "@VERIFYPASSWORD"},
    {12902, 1, "ACTION"},
    {12902, 95, "NUM"},
    {12902, 156, "XPTH"},
    {12902, 177, "HASH"},
    {12904, 1, "@__REF"},
    {12904, 2, "NONE"},
    {12908, 1, "Version"},
    {12908, 10, "ErrorsGenerated"},
    {12907, 4, "ID"},
    {12907, 18, "SQLUseColumnAliases"},
    {12906, 4, "TestResult"},
    {12920, 1, "Quorvel Class File Handler"},
    {12920, 3, "Meta object native object handler for Quorvel Class Files"},
    {12909, 2, "Domain"},
    {12910, 1, "Rule"},
    {12911, 4, "Except"},
    {13000, 1, "Internal"},
    {13000, 5, "JavaScript"},
    {13000, 8, "LDAP"},
    {14000, 1, "DIVIDED BY 0: "},
    {14000, 2, "Error: Bad Input Parameter: "},
    {12901, 1, "LoggingLevel"},
    {12901, 4, "true"},
    {12901, 19, "Set-Cookie: Quorvel_UserReference=<@USERREFERENCE>; path=/; HttpOnly\r\n"},
    {12901, 61, "maxActions"},
    {12901, 63, "queryTimeout"},
    {12901, 88, "CustomScopeSwitch"},
    {12901, 90, "limitUrlThreads"},
    {12901, 103, "HTMLEncodeSQ"},
    {12903, 1, "ALTUSERKEY"},
    {12903, 31, "JAVAVIRTUALMACHINE"},
    {12903, 33, "LISTENERPORT"},
    {12903, 81, "CUSTOMSCOPESWITCH"},
    {12903, 83, "LIMITURLTHREADS"},
    {12903, 93, "ENCODERESULTSHTML"},
    {12903, 105, "HTMLENCODESQ"},
    {12905, 1, "TYPE"},
    {12905, 6, "GLOBALPOOL"},
    {10010, 1, "FMJ3"},
    {10010, 6, "FMP5"},
};

TEST_F(StringCatalogue, LooksUpTextsByGroupAndOrdinal) {
  for (const Sample& s : kSamples) {
    EXPECT_EQ(Text(s.group, s.ordinal), s.text) << s.group << "/" << s.ordinal;
    // Without an output argument the lookup returns a pointer to the text. Both forms must agree
    // on the same row.
    const char* direct = GetStringResource(static_cast<unsigned>(s.group), s.ordinal);
    ASSERT_NE(direct, nullptr) << s.group << "/" << s.ordinal;
    EXPECT_STREQ(direct, s.text);
  }
  EXPECT_TRUE(Events().empty());
}

// A row without text holds later ordinals in place: 12900/64 is @PLATFORM, 65 has no text and 66
// is @CURRENTACTION, which would slide to 65 if the row between them were removed.
TEST_F(StringCatalogue, UnusedRowsKeepTheirPlaceWithoutText) {
  const std::vector<std::pair<int, int>> unused = {
      {12900, 65}, {12900, 169}, {12900, 263}, {12901, 62}, {12901, 89}, {12903, 32},
      {12903, 82}, {10004, 1},   {10004, 5},   {10001, 1},  {10001, 2}};
  for (const auto& [group, ordinal] : unused) {
    EXPECT_EQ(Text(group, ordinal), "") << group << "/" << ordinal;
    // The pointer form gives null for an existing row without text as well as for a missing one,
    // so a caller must be ready for null in both cases; the event log is what tells them apart.
    EXPECT_EQ(GetStringResource(static_cast<unsigned>(group), ordinal), nullptr);
  }
  // A row that exists, even without text, is no miss.
  EXPECT_TRUE(Events().empty());
}

TEST_F(StringCatalogue, MissingRowsClearTheOutputAndAreReported) {
  // Group 12900 has 280 rows, so 281 is the first ordinal past its end.
  EXPECT_EQ(Text(12900, 281), "");
  EXPECT_EQ(Events(), std::vector<std::string>{
                          "Failed to get string resource (resID = 12900, index = 281)"});

  // Ordinals start at 1, so 0 is a miss, as is a group that does not exist. The pointer form
  // reports misses too: 13000 has 8 rows and 9 is asked for.
  EXPECT_EQ(Text(12900, 0), "");
  EXPECT_EQ(Text(12345, 1), "");
  EXPECT_EQ(GetStringResource(13000u, 9), nullptr);
  const std::vector<std::string> events = Events();
  // The list now holds the first message and the three since, in the order of the calls. ASSERT
  // keeps the indexing below within bounds.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], "Failed to get string resource (resID = 12900, index = 0)");
  EXPECT_EQ(events[2], "Failed to get string resource (resID = 12345, index = 1)");
  EXPECT_EQ(events[3], "Failed to get string resource (resID = 13000, index = 9)");
}

std::string Template(unsigned type, short identifier) {
  ZoText out("stale");
  GetTypedStringResource(type, identifier, out);
  return std::string(out.GetTextEx(), out.GetSize());
}

// The templates byte for byte: every \n, \t, \r and quote matters to the caller.
const char kErrorPage[] =
    "<html>\n"
    "<head>\n"
    "<title>An error occurred while processing your request</title>\n"
    "</head>\n"
    "<body>\t\n"
    "<h3>Error</h3>\n"
    "<p>\n"
    "An error occurred while processing your request:</p>\n"
    "<p>\n"
    "<@ERRORS>\n"
    "File: <b><@ERROR APPFILENAME></b><br />\n"
    "Position: <b><@ERROR position></b><br />\n"
    "Class: <b><@ERROR class></b><br />\n"
    "Main Error Number: <b><@ERROR number1></b><br />\n"
    "<@ifequal <@ERROR number2> 0>\n"
    "<@else><br />\n"
    "Secondary Error Number: <b><@ERROR number2></b><br />\n"
    "</@ifequal><br />\n"
    "<i>\n"
    "<@IFEMPTY <@ERROR ErrorMessage>>\n"
    "<@ERROR message1><br />\n"
    "<@ifequal <@ERROR message2> \"\"><br />\n"
    "<@else><@ERROR message2><br /><br />\n"
    "</@ifequal>\n"
    "<@ELSE>\n"
    "<br /><@ERROR ErrorMessage><br />\n"
    "</@IF><@IFNOTEMPTY <@ERROR HelpMessage>><br />\n"
    "<@ERROR HelpMessage><br />\n"
    "</@IF></i>\n"
    "</@ERRORS></p>\n"
    "<@IF EXPR=<@ISMETASTACKTRACE>><p><b>Meta Stack Trace:</b></p>\n"
    "<p>\n"
    "<@METASTACKTRACE APREFIX='<table border=\"1\" cellspacing=\"0\"><tr><td"
    " align=\"center\">Line</td><td align=\"center\">Meta Tag</td></tr>'><font"
    " size=\"1\"><i><sup>*</sup>The meta stack is interpreted top-to-bottom: the top line"
    " shows the inner metatag that caused the error.</i></font></p></@IF>\n"
    "</body>\n"
    "</html>";

// Adjacent literals join without a line end, so just a written \n breaks a line: the pieces around
// "specifying it as" form one line, and the blank between the words comes from the start of the
// second piece.
const char kApplicationFilePage[] =
    "<html>\n"
    "<head>\n"
    "<title>Error - Not a viewable document</title>\n"
    "</head>\n"
    "<body>\t\n"
    "<h2>This is a Quorvel application file.</h2>\n"
    "\tIt is usable only by the Quorvel Server.\n"
    "<P>\n"
    "\tYou are probably seeing this message for one of the following reasons:<br />\n"
    "\t<ul>\n"
    "\t<li><B>You are trying to load the application file directly instead of specifying it as"
    " a path argument to Quorvel.</B><br /> Use the correct URL syntax.</li>\n"
    "\t<li><B>You are using the <@INCLUDE> tag to include it in result HTML.</B><br />\n"
    "You cannot do that because this is not an HTML document.</li>\n"
    "\t<li><B>(Macintosh only) Your WebSTAR action for Quorvel is set up incorrectly.</B><br"
    " /> Consult your WebSTAR documentation.</li>\n"
    "\t</ul>\n"
    "</body>\n"
    "</html>";

const char kUnexpectedErrorPage[] =
    "<html><head><title>Unexpected Application Error</title></head><body><h3>Unexpected"
    " Application Error</h3>Unexpected application error has been caught by the application"
    " server. The request has been terminated.</body></html>";

const char kTimeoutPage[] =
    "<html><head><title>Request Timed Out</title></head><body><h3>Request Timed Out</h3>Your"
    " request could not be completed within the time allowed by the application"
    " server.</body></html>";

// The outer test is on ErrorMessage: if it is empty, Message1 and Message2 follow each other with
// nothing between them, each left out when empty; otherwise ErrorMessage stands alone.
const char kSoapFault[] =
    "<@IFEMPTY value=\"<@ERROR ErrorMessage>\"><@IFEMPTY value=\"<@ERROR"
    " Message1>\"><@else><@ERROR Message1></@if><@IFEMPTY value=\"<@ERROR"
    " Message2>\"><@else><@ERROR Message2></@if><@else><@ERROR ErrorMessage></@if>";

// Line ends are written as the @CRLF tag, not as raw characters, so they appear when the template
// is evaluated. The last one gives the blank line that HTTP requires after the headers.
const char kStatusLine[] =
    "HTTP/1.1 <@HTTPSTATUSCODE> <@HTTPREASONPHRASE><@CRLF>Content-Type: text/html;"
    " charset=iso-8859-1<@CRLF><@SETCOOKIES><@USERREFERENCECOOKIE><@CRLF>";

TEST_F(StringCatalogue, PageTemplatesAreByteExact) {
  EXPECT_EQ(Template(kResourceTypeHtml, 0), kErrorPage);
  EXPECT_EQ(Template(kResourceTypeHtml, 1), kApplicationFilePage);
  EXPECT_EQ(Template(kResourceTypeHtml, 2), kUnexpectedErrorPage);
  EXPECT_EQ(Template(kResourceTypeHtml, 3), kTimeoutPage);
  EXPECT_EQ(Template(kResourceTypeSoap, 4), kSoapFault);
  EXPECT_EQ(Template(kResourceTypeHttp, 128), kStatusLine);
  // The six lookups above cover the whole table, so a new template needs a line here as well as a
  // new count.
  EXPECT_EQ(g_TypedStringResourceCount, 6);
  EXPECT_TRUE(Events().empty());
}

TEST_F(StringCatalogue, MissingTemplatesClearTheOutputAndAreReported) {
  // Type and identifier must match together: 128 exists under kResourceTypeHttp, yet asking for it
  // as a SOAP text is a miss. The messages give the type as a decimal number.
  EXPECT_EQ(Template(kResourceTypeHtml, 5), "");
  EXPECT_EQ(Template(kResourceTypeHtml, 4), "");      // 4 is the SOAP fault text
  EXPECT_EQ(Template(kResourceTypeSoap, 128), "");
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "Failed to get string resource resType = 1752460652, resID = 5",
                          "Failed to get string resource resType = 1752460652, resID = 4",
                          "Failed to get string resource resType = 1936679280, resID = 128"}));
}

}  // namespace
}  // namespace quorvel
