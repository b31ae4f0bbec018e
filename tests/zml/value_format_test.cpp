/*
 * Checks value formatting at two levels. The first tests drive zml::Formatter directly: a format
 * string is parsed on construction, GetIndex tells whether it was recognized, and Apply writes the
 * output under a size limit and returns a status. The later ones go through zml::Tag, which
 * rewrites a ZoText in place inside a request, finds the input format of a date by itself when
 * none is given, and logs a warning when it fails.
 */
#include "zml/value_format.h"

#include <gtest/gtest.h>

#include <string>

#include "datetime/yvmts.h"
#include "engine_fixture.h"

namespace quorvel::zmltest {
namespace {

struct Case {
  // A custom num format has eight comma-separated fields, among them group sizes, group separator,
  // decimals, decimal point and prefix. A backslash or quotes keep a comma inside a field. With
  // sizes 3-2-* the last size repeats, so 123456789 gives 12,34,56,789; with a plain 3 grouping
  // stops after one group, so 1234567 gives 1234.567.
  const char* format;
  const char* inputFormat;  // may be null
  const char* input;
  // Otherwise what Apply must return: 0 for done, 1 where a date or its pattern does not fit, 3
  // where number or phone text is not valid.
  int status;  // -1: the format is unrecognized
  const char* output;
};

TEST(ValueFormatTest, FormatsByPrefix) {
  // Some rows pin down less obvious rules: surplus decimals are cut, not rounded (-1234.567 gives
  // 1,234.56 in parentheses), surrounding spaces are dropped but leading zeros stay, prefixes and
  // names ignore case, and a datetime format without a datetime input format is unrecognized.
  const Case cases[] = {
      {"case:word", nullptr, "hello  big WORLD", 0, "Hello  Big World"},
      {"CASE:Upper", nullptr, "abc\xe9", 0, "ABC\xc9"},
      {"case:lower", nullptr, "ABC", 0, "abc"},
      {"case:title", nullptr, "abc", -1, ""},
      {"num:US-accounting", nullptr, "1234.5", 0, "$ 1,234.50"},
      {"num:US-accounting", nullptr, "-1234.567", 0, "($ 1,234.56)"},
      {"num:CA-accounting", nullptr, "0.5", 0, "$ 0.50"},
      {"num:comma-integer", nullptr, "1234567", 0, "1,234,567"},
      {"num:comma-integer", nullptr, "123", 0, "123"},
      {"num:simple-integer", nullptr, "12.9", 0, "12"},
      {"num:simple-float", nullptr, "12", 0, "12."},
      {"num:simple-float", nullptr, "  007.50  ", 0, "007.50"},
      {"num:3-2-*,\\,,,,,,-,", nullptr, "123456789", 0, "12,34,56,789"},
      {"num:3,.,,,,,-,", nullptr, "1234567", 0, "1234.567"},
      {"num:simple-float", nullptr, "1.5e3", 0, "1500.000000"},
      {"num:simple-float", nullptr, "1e-3", 0, "0.001000000000000000"},
      {"num:simple-float", nullptr, "1e81", 3, ""},
      {"num:comma-integer", nullptr, "1,234", 3, ""},
      {"num:comma-integer", nullptr, "+5", 3, ""},
      {"num:comma-integer", nullptr, "abc", 3, ""},
      {"num:,,,,,,", nullptr, "1", -1, ""},
      {"num:0,,,,,,,", nullptr, "1", -1, ""},
      {"num:127,,,,,,,", nullptr, "1", -1, ""},
      {"num:*,,,,,,,", nullptr, "1", -1, ""},
      {"num:3-*-2,,,,,,,", nullptr, "1", -1, ""},
      {"num:,,-1,,,,,", nullptr, "1", -1, ""},
      {"num:,,x,,,,,", nullptr, "1", -1, ""},
      {"num:,,,,0123456789abcdef,,,", nullptr, "1", -1, ""},
      {"num:,,,,\"a,b\",,,", nullptr, "1", 0, "a,b1"},
      {"num:,,,,'a,b,,,", nullptr, "1", -1, ""},
      {"num:,,,,,,,\\", nullptr, "1", -1, ""},
      {"tel:us-long", nullptr, "212.555.1234", 0, "(212) 555-1234"},
      {"tel:us-intl", nullptr, "12125551234", 0, "+1 212 555-1234"},
      {"tel:ca-hyphen", nullptr, "212 555 1234", 0, "1-212-555-1234"},
      {"tel:us-short", nullptr, "555-1234", 0, "555-1234"},
      {"tel:us-long", nullptr, "555-1234", 3, ""},
      {"tel:us-long", nullptr, "212x5551234", 3, ""},
      {"tel:uk-long", nullptr, "2125551234", -1, ""},
      {"datetime:%Y", "datetime:%m/%d/%Y", "07/04/1999", 0, "1999"},
      {"datetime:%Y", "datetime:%m/%d/%Y", "07/04/1999x", 1, ""},
      {"datetime:%Y %q", "datetime:%m/%d/%Y", "07/04/1999", 1, ""},
      {"datetime:%#m/%#d/%y %%", "datetime:%m/%d/%Y", "07/04/1999", 0, "7/4/99 %"},
      {"datetime:%#x", "datetime:%m/%d/%Y", "07/04/1999", 0, "Sunday, July 4, 1999"},
      {"datetime:http", "datetime:%m/%d/%Y", "07/04/1999", 0, "Sun, 04 Jul 1999 00:00:00 UTC"},
      {"DATETIME:HTTP", "datetime:%m/%d/%Y", "07/04/1999", 0, "Sun, 04 Jul 1999 00:00:00 UTC"},
      {"datetime:sql-date", "datetime:%m/%d/%Y", "12/31/1850", 0, "{ d '1850-12-31' }"},
      {"datetime:%Y", nullptr, "07/04/1999", -1, ""},
      {"datetime:%Y", "num:x", "07/04/1999", -1, ""},
      {"misc:x", nullptr, "a", -1, ""},
      {"text:x", nullptr, "a", -1, ""},
      {"upper", nullptr, "a", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on " + c.input);
    const zml::Formatter formatter(c.format, c.inputFormat);
    if (c.status < 0) {
      EXPECT_EQ(formatter.GetIndex(), -1);
      continue;
    }
    // ASSERT ends the whole test here, so Apply is not called on a format that was not recognized.
    ASSERT_GE(formatter.GetIndex(), 0);
    std::string out;
    const size_t n = std::strlen(c.input);
    // The limit is roomy enough that no row fails for length: six input characters allow 2 * 7 +
    // 62 = 76.
    EXPECT_EQ(formatter.Apply(c.input, n, 2 * (n + 1) + 62, out), c.status);
    if (c.status == 0) {
      EXPECT_EQ(out, c.output);
    }
  }
}

TEST(ValueFormatTest, OutputLimits) {
  const zml::Formatter number("num:3-*,\\,,2,.,,,,", nullptr);
  std::string out;
  // "123,456.00" needs ten characters and the terminator.
  EXPECT_EQ(number.Apply("123456", 6, 10, out), zml::kFormatTooLong);
  EXPECT_EQ(number.Apply("123456", 6, 11, out), zml::kFormatDone);
  EXPECT_EQ(out, "123,456.00");
  const zml::Formatter word("case:word", nullptr);
  // "Abc" takes three characters, so with the terminator it needs a limit of four.
  EXPECT_EQ(word.Apply("abc", 3, 3, out), zml::kFormatTooLong);
  const zml::Formatter phone("tel:us-intl", nullptr);
  // "+1 212 555-1234" is fifteen characters long, one too many once the terminator is counted.
  EXPECT_EQ(phone.Apply("12125551234", 11, 15, out), zml::kFormatTooLong);
}

class ApplyFormatTest : public ::testing::Test {
protected:
  // Runs before each test of the fixture, so the initialization has to bear being repeated.
  void SetUp() override { YVMtsInitParsers(); }

  EngineApplication application;
  // Built from application, which must therefore stay declared above it.
  EngineRequest request{application};
};

TEST_F(ApplyFormatTest, DatesFindTheirInputFormat) {
  // On failure output repeats input, because the text must be left as it was.
  struct Dated {
    const char* input;
    const char* format;
    bool done;
    const char* output;
  };
  const Dated cases[] = {
      {"07/04/1999", "datetime:%Y-%m-%d", true, "1999-07-04"},
      {"13:45:10", "datetime:%I %p", true, "01 PM"},
      {"07/04/1999 13:45:10", "datetime:%H", true, "13"},
      {"1999-07-04T13:45:10", "datetime:%d.%m.%Y %H:%M", true, "04.07.1999 13:45"},
      {"no date at all", "datetime:%Y", false, "no date at all"},
      {"1234.5", "num:US-accounting", true, "$ 1,234.50"},
      {"1234.5", "roman:", false, "1234.5"},
      {"abc", "num:comma-integer", false, "abc"},
  };
  request.Run([&](EngineRequest& r) {
    for (const auto& c : cases) {
      ZoText text(c.input);
      EXPECT_EQ(zml::Tag::ApplyFormat(&r, text, c.format, nullptr, "@TEST"), c.done) << c.input;
      EXPECT_STREQ(text.GetTextEx(), c.output) << c.input;
    }
    ZoText empty;
    // An empty text counts as not formatted even though the format is valid; the two calls below
    // do the same for a missing request and a missing format.
    EXPECT_FALSE(zml::Tag::ApplyFormat(&r, empty, "case:upper", nullptr, "@TEST"));
    ZoText text("x");
    EXPECT_FALSE(zml::Tag::ApplyFormat(nullptr, text, "case:upper", nullptr, "@TEST"));
    EXPECT_FALSE(zml::Tag::ApplyFormat(&r, text, nullptr, nullptr, "@TEST"));
  });
}

TEST_F(ApplyFormatTest, DateTimeFormatsTakeABarePattern) {
  request.Run([](EngineRequest& r) {
    ZoText date("07/04/1999");
    // Neither pattern has a prefix here, and both are taken as datetime patterns. A format with
    // its own prefix, as in the next two cases, keeps its meaning: case:upper succeeds on text
    // that is no date, whatever the input pattern.
    EXPECT_TRUE(zml::Tag::ApplyDateTimeFormat(&r, date, "%d.%m.%Y", "%m/%d/%Y", "@TEST"));
    EXPECT_STREQ(date.GetTextEx(), "04.07.1999");
    ZoText named("07/04/1999");
    EXPECT_TRUE(zml::Tag::ApplyDateTimeFormat(&r, named, "datetime:sql-date", "%m/%d/%Y", "@TEST"));
    EXPECT_STREQ(named.GetTextEx(), "{ d '1999-07-04' }");
    ZoText word("hello world");
    EXPECT_TRUE(zml::Tag::ApplyDateTimeFormat(&r, word, "case:upper", "%m/%d/%Y", "@TEST"));
    EXPECT_STREQ(word.GetTextEx(), "HELLO WORLD");
  });
}

TEST_F(ApplyFormatTest, FailuresWarnInTheDebugLog) {
  application.loggingLevel = 3;
  request.Run([](EngineRequest& r) {
    // Collects the log rows in the request, where GetDebugRows can read them. Each of the three
    // calls below fails for a different reason and must leave its own message.
    r.SetLogToResults(true);
    ZoText text("no date");
    zml::Tag::ApplyFormat(&r, text, "datetime:%Y", nullptr, "@TEST");
    ZoText number("1,234");
    zml::Tag::ApplyFormat(&r, number, "num:comma-integer", nullptr, "@TEST");
    ZoText other("x");
    zml::Tag::ApplyFormat(&r, other, "misc:x", nullptr, "@TEST");
    const std::string rows(r.GetDebugRows().GetData(), r.GetDebugRows().GetDataSize());
    EXPECT_NE(rows.find("@TEST: input date unrecognized, text not formatted"), std::string::npos)
        << rows;
    EXPECT_NE(rows.find("@TEST: input text not valid, text not formatted"), std::string::npos);
    // The rows are HTML-encoded, so the quotes around the format appear as entities.
    EXPECT_NE(rows.find("@TEST: FORMAT=&quot;misc:x&quot; unrecognized"), std::string::npos);
  });
}

}  // namespace
}  // namespace quorvel::zmltest
