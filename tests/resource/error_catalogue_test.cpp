/*
 * Checks the error catalogue through GetErrorCatalogueSize and FindErrorDescription, which returns
 * the row of a code or null. One test scans the code range and holds each row it finds to common
 * rules, another asks for codes that have no row, and two look at the texts. kRows holds the
 * expected texts for a selection of codes, so a change to one of those texts in the catalogue has
 * to be made here too.
 */
#include "resource/error_catalogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace quorvel {
namespace {

TEST(ErrorCatalogue, HoldsEveryCodeFromMinusOneToMinus3200InOrder) {
  // A row added to the catalogue changes this number and the count at the end of the test. ASSERT
  // skips the long scan when the size is already wrong.
  ASSERT_EQ(GetErrorCatalogueSize(), 266);
  int found = 0;
  int previous = 0;
  // The codes are sparse: 3200 lookups are made for 266 rows, and a null just marks a gap. Both
  // ends are included, since -1 and -3200 have rows of their own.
  for (int code = -1; code >= -3200; --code) {
    const ErrorCatalogueEntry* row = FindErrorDescription(code);
    if (row == nullptr) continue;
    ++found;
    // Guards against a lookup that lands on a neighbouring row when the code asked for has none.
    EXPECT_EQ(row->code, code);
    EXPECT_LT(code, previous);
    previous = code;
    EXPECT_EQ(row->errorClass, 0) << code;
    EXPECT_EQ(row->subclass, 0) << code;
    // The group is 4 for -13, -14 and -15 and 0 for the other rows: -15 passes both comparisons,
    // -16 fails the second.
    EXPECT_EQ(row->group, code <= -13 && code >= -15 ? 4 : 0) << code;
    // Every row answers with texts, never null: the error page prints them.
    ASSERT_NE(row->detailFormat, nullptr) << code;
    ASSERT_NE(row->message1, nullptr) << code;
    ASSERT_NE(row->message2, nullptr) << code;
    ASSERT_NE(row->helpMessage, nullptr) << code;
    // The pointers are asserted non-null first because strlen on null is undefined. message2 must
    // have a length too, so a row without a second message holds a single blank; detailFormat and
    // helpMessage may be empty.
    EXPECT_GT(std::strlen(row->message1), 0u) << code;
    EXPECT_GT(std::strlen(row->message2), 0u) << code;
  }
  // The scan counts a code once at most, so 266 hits for 266 rows also mean that no two rows share
  // a code and that none lies outside -1 to -3200.
  EXPECT_EQ(found, 266);
  EXPECT_EQ(FindErrorDescription(-1)->code, -1);
  EXPECT_EQ(FindErrorDescription(-3200)->code, -3200);
}

TEST(ErrorCatalogue, UnknownCodesGiveNull) {
  // Many of these sit right beside a row: -108 lies between -107 and -109, -1032 is next to -1033,
  // -2807 follows -2806 and -3201 is one past the last row. 1 is -1 with its sign flipped and must
  // not find that row. INT_MIN has no positive counterpart in an int, so a lookup that negated the
  // code would overflow on it.
  for (int code : {-6, 0, 1, 6, -23, -108, -1032, -2806 - 1, -3201, INT_MIN, INT_MAX}) {
    EXPECT_EQ(FindErrorDescription(code), nullptr) << code;
  }
}

// Expected texts of one catalogue row. An absent second message is written as one blank, an absent
// detail or help text as an empty string; the comparisons tell the two apart.
struct Row {
  int code;
  const char* message1;
  const char* message2;
  // Compared with detailFormat as raw text, with placeholders such as %s and %d left unfilled. In
  // kRows a first message that has placeholders is repeated as the detail, as for -629; for -25
  // and -609 the first message is plain and just the detail has them.
  const char* detail;
  const char* help;
};

// One row from every hundred, and every row with more than a first message.
const Row kRows[] = {
    {-1, "There was not enough memory to complete the requested operation.", " ", "", ""},
    {-4, "Unable to connect to the specified data source.",
     "Verify that data source is properly configured and that database server is online.", "", ""},
    {-5, "Bad application file format version", " ", "", ""},
    {-15, "Script execution timeout.", " ", "", ""},
    {-25, "Security detected authority restriction for scope.", " ",
     "Can not assign a variable in the specified scope (%s). Custom scopes are not allowed.",
     "Change the value of the \"CustomScopeSwitch\" configuration variable in the \"system\" scope "
     "to \"on\" to allow custom scopes."},
    {-28, "Request timeout.", " ", "", ""},
    {-55, "Tag removed.", " ", "", ""},
    {-105, "Invalid column number specified.", "Column number not in range of selected columns.", "", ""},
    {-106, "The maximum number of concurrent connections for this data source has been exceeded.",
     "Please try again later.", "", ""},
    {-107, "Could not open specified database.",
     "Verify database name and ensure proper access privileges.", "", ""},
    {-111, "Invalid meta tag for this action.", "A data source is needed here.", "", ""},
    {-112, "Data source timed out.",
     "The data source operation took too long to execute. Try adjusting the server timeout parameter.",
     "", ""},
    {-113, "Unable to communicate with the specified data source.",
     "The existing connection was lost.  Please try again.", "", ""},
    {-115, "Could not write to configuration file.", "Check the file permissions.", "", ""},
    {-120, "Invalid column data type.", " ", "", ""},
    {-207, "Please update this record: Record ID warning", " ", "", ""},
    {-314, "Error occured when listing contents of a directory.", " ", "", ""},
    {-317, "Can't delete the specified directory. No permission  or the directory is not empty.", " ",
     "", ""},
    {-321, "Unable to connect to the specified SMTP sever.", " ", "", ""},
    {-333, "Mail massage is invalid.", " ", "", ""},
    {-350, "Could not connect to WHOIS server.", " ", "", ""},
    {-401, "This feature has been disabled by the administrator.", " ", "", ""},
    {-502, "The number of nested returning Branch actions or class file method calls exceeds the limit.",
     "Check for an endless loop, or increase the returnDepth configuration variable value.", "", ""},
    {-506, "The number of actions executed so far exceeds the limit.",
     "Check for an endless loop, or increase the maxActions configuration variable value.", "", ""},
    {-507, "Quorvel Class Files may not be called directly.",
     "To call a method in a Quorvel Class File, use the Call Method Action instead.", "", ""},
    {-508, "The number of include files so far within the action exceeds the limit.",
     "Check for an endless loop, or decrease the number of include files.", "", ""},
    {-515, "The Elseif/Else action is valid only when preceeded by If action.", " ", "", ""},
    {-522, "A container-type node expected, but not found.", " ", "", ""},
    {-601, "System scope is for configuration variables only.", "Try using Domain scope instead.", "",
     ""},
    {-602, "The Domain scope is not defined.", "Set the value of domainScopeKey.", "", ""},
    {-604, "The string used to construct the array is invalid.",
     "Check the delimiters, and make sure the dimensions match.", "", ""},
    {-606, "You do not have the correct password to set system variables.", " ", "",
     "Assign the value of the \"configPasswd\" variable in the \"User\" scope to match the system "
     "password value. The system password is defined in the server.ini configuration file."},
    {-609, "You may not set this configuration variable in the specified scope.", " ",
     "You may not set the configuration variable (%s) in the (%s) scope.",
     "Consult the documentation for a list of valid scopes that can be used with this variable."},
    {-627, "The types of variables used in the assignment do not match.",
     "Variables created with the @DEFINE meta tag cannot change their type. When assigning a new "
     "value to such variable, the type of the new value has to match the type of the existing variable.",
     "", ""},
    {-628, "A variable with the same name has already been defined.",
     "Variables created with the @DEFINE meta tag must be purged before the name can be used to "
     "create a new variable.",
     "", ""},
    {-629, "Failed to lock a variable (%s) for concurrent access.", " ",
     "Failed to lock a variable (%s) for concurrent access.", ""},
    {-702, "Outer join specified creates cyclic join relationships.", " ", "", ""},
    {-823, "The object does not support collections.", " ", "", ""},
    {-825, "Cannot save the context of the current ZCF object.", " ", "", ""},
    {-907, "An error occurred while searching the document object.", " ", "", ""},
    {-953, "An error occured while creating an XPath evaluator.", " ", "", ""},
    {-1000, "The maximum number of concurrent URL requests has been exceeded.  Please try again later.",
     " ", "", ""},
    {-1033, "Unable to execute command line external action. Command: %s; Code: %d; Error: %s", " ",
     "Unable to execute command line external action. Command: %s; Code: %d; Error: %s", ""},
    {-1060, "The server is too busy. The number of users trying to connect to the Server exceeds limit.",
     " ", "", ""},
    {-1072, "The server is in the state in which it can not process regular requests.", " ", "", ""},
    {-2000, "Invalid parameter was passed to one of the functions listed below", " ", "", ""},
    {-2100, "Invalid session identifier has been passed to @EMAILSESSION.", " ", "",
     "Session identifier must be a non-empty string that uniquely identifies an email session."},
    {-2101, "Failed to open an email session (%s).", " ", "Failed to open an email session (%s).",
     "The specified protocol may be unavailable. Check the event log for additional messages."},
    {-2108, "The specified email session ID (%s) doesn't identify a valid email session.", " ",
     "The specified email session ID (%s) doesn't identify a valid email session.",
     "A session is created by a successful @EMAILSESSION OPEN meta tag. The specified ID was not "
     "created properly."},
    {-2115,
     "Failed to set the (%s) column in the headers array (row=%d; col=%d) for the session ID (%s)", " ",
     "Failed to set the (%s) column in the headers array (row=%d; col=%d) for the session ID (%s)", ""},
    {-2126, "Failed to file messages (%s ) from mail box (%s) to mail box (%s).", " ",
     "Failed to file messages (%s ) from mail box (%s) to mail box (%s).", ""},
    {-2127, "Error in message ids.", " ", "", ""},
    {-2501, "Please update this record: Apple event object isn't found.", " ", "", ""},
    {-2705, "The LDAP server doesn't suport sorting control.", " ", "", ""},
    {-2805, "Error in building a tempory zaf file for this web service.", " ", "", ""},
    {-3100, "Invalid pad POSITION - must be 'before' or 'after' (default 'after')", " ", "", ""},
    {-3200, "Invalid REGEX expression", " ", "", ""},
};

TEST(ErrorCatalogue, RowsCarryTheirExactTexts) {
  for (const Row& expected : kRows) {
    const ErrorCatalogueEntry* row = FindErrorDescription(expected.code);
    // Ends the test when a code has no row, as the next lines read through the pointer.
    ASSERT_NE(row, nullptr) << expected.code;
    // STREQ compares the characters, where EXPECT_EQ on two char pointers would compare addresses.
    // Spelling, punctuation and double blanks all count, so expected texts must match the
    // catalogue exactly.
    EXPECT_STREQ(row->message1, expected.message1) << expected.code;
    EXPECT_STREQ(row->message2, expected.message2) << expected.code;
    EXPECT_STREQ(row->detailFormat, expected.detail) << expected.code;
    EXPECT_STREQ(row->helpMessage, expected.help) << expected.code;
  }
}

// Leaves the wording of these two rows open: they need a first message without placeholders and an
// empty detail, whatever the message says.
TEST(ErrorCatalogue, RowsWithoutGivenTextsStillHaveAPlainMessage) {
  for (int code : {-109, -2806}) {
    const ErrorCatalogueEntry* row = FindErrorDescription(code);
    ASSERT_NE(row, nullptr) << code;
    std::string text = row->message1;
    EXPECT_FALSE(text.empty()) << code;
    // In kRows a message with a placeholder comes with a detail of the same text. These rows have
    // an empty detail, so their message has to do without a '%'.
    EXPECT_EQ(text.find('%'), std::string::npos) << code;
    EXPECT_STREQ(row->detailFormat, "") << code;
  }
}

}  // namespace
}  // namespace quorvel
