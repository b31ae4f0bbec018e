// Numbers and dates as pages read them, through the running program over
// HTTP: a decimal reads as the double nearest to it wherever a page
// calculates, compares or rounds it, and every reader of a date or a time
// refuses a text whose fields are out of range, with one answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/site_process_fixture.h"

namespace quorvel {
namespace {

// A value for a query string: every byte but letters and digits escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    }
  }
  return out;
}

class TagValues : public test::SiteProcessTest {
 protected:
  void SetUp() override {
    Page("calc.zml", "[<@CALC EXPR=\"<@ARG e>\" PRECISION=\"<@ARG p>\">]");
    Page("equal.zml", "[<@IFEQUAL \"<@ARG a>\" \"<@ARG b>\">same<@ELSE>different</@IFEQUAL>]");
    Page("date.zml",
         "[<@ISDATE \"<@ARG d>\">][<@DAYS \"<@ARG d>\" 0>][<@DATEDIFF \"<@ARG d>\" 01/01/2024>]"
         "[<@FORMAT STR=\"<@ARG d>\" FORMAT=\"datetime:%Y-%m-%d\" INFORMAT=\"datetime:%m/%d/%Y\">]");
    Page("time.zml",
         "[<@ISTIME \"<@ARG t>\">][<@TIMETOSECS \"<@ARG t>\">]"
         "[<@FORMAT STR=\"<@ARG t>\" FORMAT=\"datetime:%H.%M.%S\" INFORMAT=\"datetime:%H:%M:%S\">]");
    StartSite("Tag Values", "");
  }
};

TEST_F(TagValues, DecimalsCompareAndRoundAsWritten) {
  struct Calculation {
    const char* expression;
    const char* precision;
    const char* result;
  };
  const Calculation calculations[] = {
      {"0.3 = 3/10", "", "1"},        {"0.3 - 3/10", "", "0"},         {"0.7 * 10 = 7", "", "1"},
      {"3e-1 = 0.3", "", "1"},        {"1.5E3 + 2.5e-1", "", "1500.25"}, {"1.15 = 115/100", "", "1"},
      {"0.285", "2", "0.29"},         {"-0.285", "2", "-0.29"},        {"1.005", "2", "1.01"},
      {"2.675", "2", "2.68"},         {"0.665", "2", "0.67"},          {"0.125", "2", "0.13"},
      {"2.5", "0", "3"},              {"-2.5", "0", "-3"},             {"9.995", "2", "10.00"},
      {"0.0049", "2", "0.00"},        {"1/3", "2", "0.33"},            {"2.5e-1", "1", "0.3"},
  };
  for (const Calculation& c : calculations) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Body("/calc.zml?e=" + Escaped(c.expression) + "&p=" + c.precision),
              std::string("[") + c.result + "]");
  }
  struct Pair {
    const char* a;
    const char* b;
    const char* answer;
  };
  const Pair pairs[] = {
      {"0.3", "3e-1", "same"},     {"0.7", "0.70", "same"},     {"1.15", "115e-2", "same"},
      {"0.3", "0.30000000000000004", "different"},              {"2.5E+2", "250", "same"},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " vs " + p.b);
    EXPECT_EQ(Body("/equal.zml?a=" + Escaped(p.a) + "&b=" + Escaped(p.b)), std::string("[") + p.answer + "]");
  }
}

// With the default formats (month first, 24-hour clock). A text of the
// format's form with a field out of range is no date for any reader: not
// read again day first, not moved into range.
TEST_F(TagValues, EveryDateReaderRefusesAFieldOutOfRange) {
  struct Reading {
    const char* text;
    const char* answer;
  };
  const Reading dates[] = {
      {"05/13/2024", "[1][05/13/2024][133][2024-05-13]"},
      {"12/31/2023", "[1][12/31/2023][-1][2023-12-31]"},
      {"13/05/2024", "[0][Invalid date!][Invalid first date!][13/05/2024]"},
      {"20/01/2024", "[0][Invalid date!][Invalid first date!][20/01/2024]"},
      {"00/10/2024", "[0][Invalid date!][Invalid first date!][00/10/2024]"},
      {"05/32/2024", "[0][Invalid date!][Invalid first date!][05/32/2024]"},
      {"05/00/2024", "[0][Invalid date!][Invalid first date!][05/00/2024]"},
      {"31/02/2024", "[0][Invalid date!][Invalid first date!][31/02/2024]"},
      {"02/31/2024", "[0][Invalid date!][Invalid first date!][02/31/2024]"},
      {"02/29/2023", "[0][Invalid date!][Invalid first date!][02/29/2023]"},
  };
  for (const Reading& r : dates) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(Body("/date.zml?d=" + Escaped(r.text)), r.answer);
  }
  const Reading times[] = {
      {"23:59:59", "[1][86399][23.59.59]"},
      {"00:00:00", "[1][0][00.00.00]"},
      {"24:00:00", "[0][Invalid time!][24:00:00]"},
      {"23:60:00", "[0][Invalid time!][23:60:00]"},
      {"23:59:60", "[0][Invalid time!][23:59:60]"},
      {"99:99:99", "[0][Invalid time!][99:99:99]"},
  };
  for (const Reading& r : times) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(Body("/time.zml?t=" + Escaped(r.text)), r.answer);
  }
}

}  // namespace
}  // namespace quorvel
