/*
 * Checks the shared string tables through their public lookups, with the resources loaded before
 * each test and unloaded after it. A lookup gives null for an index outside the table or while
 * nothing is loaded, and Str turns that null into a visible "<null>", so it stays distinct from a
 * row that exists but is empty. The log capture held by the fixture shows whether loading asked
 * for rows that do not exist.
 */
#include "resource/string_tables.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "string/zo_text.h"
#include "resource/event_log_capture.h"

namespace quorvel {
namespace {

std::string Str(const ZoText* text) {
  return text == nullptr ? "<null>" : std::string(text->GetTextEx(), text->GetSize());
}

class StringTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before loading, because the month and PM texts exist only between load and unload, and
    // the tests expect the English ones of the C locale.
    std::setlocale(LC_TIME, "C");
    LoadStringResources();
  }
  void TearDown() override { UnloadStringResources(); }
  test::EventLogCapture log_;
};

TEST_F(StringTables, EveryEntryHoldsTheRowOfTheNextOrdinal) {
  struct Expect {
    NameTable table;
    int size;
    int index;
    const char* text;
  };
  const Expect expected[] = {
      {NameTable::kTagKeywords, 280, 0, "FORM"},
      {NameTable::kTagKeywords, 280, 279, "@VERIFYPASSWORD"},
      {NameTable::kTagKeywords, 280, 64, ""},  // unused row: an empty entry, not a gap
      {NameTable::kRequestAttributes, 27, 26, "FULLHEADER"},
      {NameTable::kErrorClasses, 8, 4, "JavaScript"},
      {NameTable::kConfigNames, 103, 102, "HTMLEncodeSQ"},
      {NameTable::kAttributeNames, 177, 176, "HASH"},
      {NameTable::kConfigKeys, 105, 32, "LISTENERPORT"},
      {NameTable::kConfigKeys, 105, 104, "HTMLENCODESQ"},
      {NameTable::kDataSourceKeys, 6, 5, "GLOBALPOOL"},
      {NameTable::kAppRegistryKeyKinds, 2, 0, "Path"},
      {NameTable::kSecurityEntryKinds, 2, 1, "Object"},
      {NameTable::kSecurityListModes, 4, 3, "Except"},
      {NameTable::kUserReferenceMarker, 1, 0, "@__REF"},
  };
  for (const Expect& e : expected) {
    // Pins both ends of each table: with a size of 280, index 279 must give an entry, while 280
    // and -1 must give null.
    EXPECT_EQ(GetSharedNameCount(e.table), e.size);
    EXPECT_EQ(Str(GetSharedName(e.table, e.index)), e.text) << static_cast<int>(e.table);
    EXPECT_NE(GetSharedName(e.table, e.size - 1), nullptr);
    EXPECT_EQ(GetSharedName(e.table, e.size), nullptr);
    EXPECT_EQ(GetSharedName(e.table, -1), nullptr);
  }
  // Building the tables reads only rows that exist.
  EXPECT_TRUE(log_.ResourceErrors().empty());
}

TEST_F(StringTables, MonthAndAfternoonTextsFollowTheLocale) {
  EXPECT_EQ(Str(GetMonthAbbreviation(0)), "Jan");
  EXPECT_EQ(Str(GetMonthAbbreviation(11)), "Dec");
  EXPECT_EQ(Str(GetMonthName(0)), "January");
  EXPECT_EQ(Str(GetMonthName(8)), "September");
  EXPECT_EQ(Str(GetAfternoonIndicator()), "PM");
  EXPECT_EQ(GetMonthName(12), nullptr);
  EXPECT_EQ(GetMonthAbbreviation(-1), nullptr);
}

TEST_F(StringTables, UnloadLeavesNullEntriesAndLoadingAgainRestoresThem) {
  UnloadStringResources();
  EXPECT_EQ(GetSharedName(NameTable::kTagKeywords, 0), nullptr);
  EXPECT_EQ(GetSharedName(NameTable::kUserReferenceMarker, 0), nullptr);
  EXPECT_EQ(GetMonthName(0), nullptr);
  EXPECT_EQ(GetAfternoonIndicator(), nullptr);
  // The size belongs to the table and not to the loaded state, so it stays 280 while the entries
  // are null.
  EXPECT_EQ(GetSharedNameCount(NameTable::kTagKeywords), 280);

  LoadStringResources();
  EXPECT_EQ(Str(GetSharedName(NameTable::kTagKeywords, 2)), "@VAR");
  EXPECT_EQ(Str(GetMonthName(11)), "December");
}

}  // namespace
}  // namespace quorvel
