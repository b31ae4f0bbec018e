// The descriptor's equality and keys, the connection string's refusals, the
// alive probe's quoting, the SQL type table, and the date pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crypto/same_secret.h"
#include "data_source/data_source_descriptor.h"
#include "data_source/data_source_errors.h"
#include "data_source/locale_time_format.h"
#include "data_source/odbc/odbc_data_source.h"
#include "data_source_fixture.h"
#include "datetime/yvmts.h"
#include "support/data_source_kinds.h"

namespace quorvel::data_source {
namespace {

// Checks the data-source helpers mostly by feeding them fixed inputs and comparing the resulting
// texts, codes or truth values. Make builds the descriptors for the equality tests and for the
// refused JDBC connection, which is the one case that needs a request to collect its error. The
// connection-string, alive-probe and type-code tests call static functions of ODBCDataSource, so
// no database is contacted. The last test compares two date formatters with each other and not
// with written-out results.
DataSourceDescriptor Make(TypeCode code, const char* host) {
  DataSourceDescriptor d;
  d.fTypeCode = code;
  d.fDSN = "dsn";
  d.fHost = host;
  d.fUserName = "user";
  d.fPassword = "secret";
  return d;
}

TEST(DataSourceDescriptor, EqualityFollowsTypeCodesAndBytes) {
  EXPECT_FALSE(Make(kTypeODBC, "Sales") == Make(kTypeODBC, "SALES"));  // case counts
  EXPECT_TRUE(Make(kTypeDefault, "Sales") == Make(0, "Sales"));
  // The comparison is not symmetric. A left side with code 0 accepts an ODBC right side, but a
  // left side with the ODBC code does not accept 0, so the order of the operands matters.
  EXPECT_FALSE(Make(kTypeODBC, "Sales") == Make(0, "Sales"));
  EXPECT_TRUE(Make(0, "Sales") == Make(kTypeODBC, "Sales"));
  DataSourceDescriptor evaluated = Make(kTypeODBC, "Sales");
  evaluated.fEvaluatedHost = "Other";
  evaluated.fDSType = "JDBC";
  EXPECT_TRUE(evaluated == Make(kTypeODBC, "Sales"));  // evaluated texts and DSType take no part
}

TEST(DataSourceDescriptor, PasswordStopsAtItsFirstNul) {
  DataSourceDescriptor d;
  // A brace list adds no terminator of its own, so the last NUL is written out. The bytes x and y
  // lie behind the first one and must be dropped.
  const char decoded[] = {'p', 'w', '\0', 'x', 'y', '\0'};
  d.SetPassword(decoded);
  EXPECT_STREQ(d.fPassword.GetTextEx(), "pw");
}

TEST(DataSourceDescriptor, KeysAndTypeNames) {
  DataSourceDescriptor d;
  d.fDSType = "odbc";
  d.DeriveTypeCode();
  EXPECT_EQ(d.fTypeCode, kTypeODBC);
  d.fEvaluatedHost = "Sales";
  ZoText key;
  d.GetPoolKey(key);
  // The pool key starts with the decimal type code and the config key with the type's name. Both
  // take the host from fEvaluatedHost, as fHost is not set here.
  EXPECT_STREQ(key.GetTextEx(), "1868849763.Sales");
  d.GetConfigKey(key);
  EXPECT_STREQ(key.GetTextEx(), "odbc.Sales");
  // The lookup ignores case, and a name it does not know gives kTypeDefault instead of an error.
  EXPECT_EQ(DataSourceDescriptor::TypeCodeOfName(ZoText("ORACLE")), kTypeOCI);
  EXPECT_EQ(DataSourceDescriptor::TypeCodeOfName(ZoText("Sybase")), kTypeDefault);
}

TEST(DataSourceDescriptor, SecretsCompareExactly) {
  EXPECT_TRUE(SameSecret(ZoText("Secret"), ZoText("Secret")));
  EXPECT_FALSE(SameSecret(ZoText("Secret"), ZoText("secret")));
  // A shared beginning is not enough: the lengths have to agree as well.
  EXPECT_FALSE(SameSecret(ZoText("Secret"), ZoText("Secret1")));
  EXPECT_FALSE(SameSecret(ZoText(""), ZoText("x")));
  EXPECT_TRUE(SameSecret(ZoText(""), ZoText("")));
}

// This program loads no Java VM: a JDBC connection is refused with the
// reason, not with "not enough memory".
TEST(DataSourceDescriptor, JDBCWithoutAJavaVMSaysSo) {
  test::RequestFixture fixture;
  DataSourceDescriptor d = Make(kTypeJDBC, "orders");
  d.fEvaluatedHost = "orders";
  EXPECT_EQ(d.CreateDataSource(test::BuiltInKinds(), &fixture.request), nullptr);
  // Comparing the whole list also proves that the refusal adds exactly one record.
  ASSERT_EQ(fixture.request.ErrorCodes(), std::vector<int>{kErrConnectionLost});
  EXPECT_STREQ(fixture.request.GetError(0)->message2.GetTextEx(),
               "Can't support JDBC datasource, the java VM is not loaded");
}

// A value that could end its own field is put in braces, and each closing brace inside is doubled.
// So x};PWD=y becomes {x}};PWD=y} and stays one password. An opening brace is not doubled, but at
// the start of a value it forces the braces: {bob becomes {{bob}. Plain and empty values stay
// bare.
TEST(ODBCConnectionString, NoValueAddsKeysOfItsOwn) {
  const struct {
    const char* name;
    const char* user;
    const char* password;
    const char* built;
  } cases[] = {
      {"Sales", "bob", "a;b", "DSN=Sales;UID=bob;PWD={a;b};"},
      {"Sales", "", "", "DSN=Sales;UID=;PWD=;"},
      {"Sales", "bob", "x};PWD=y", "DSN=Sales;UID=bob;PWD={x}};PWD=y};"},
      {"S", "{bob", "a}}b{", "DSN=S;UID={{bob};PWD={a}}}}b{};"},
  };
  for (const auto& c : cases) {
    ZoText out;
    odbc::ODBCDataSource::BuildConnectionString(ZoText(c.name), ZoText(c.user), ZoText(c.password), out);
    EXPECT_STREQ(out.GetTextEx(), c.built) << c.password;
  }
}

// Plain names stay bare, and schema and table are judged separately, so my schema is quoted while
// t beside it is not. Brackets win over the quote character when both are offered. The closing
// character is doubled inside the name: x]; drop becomes [x]]; drop]. The result is empty when the
// table is empty, or when a name needs quoting and the quote character is a blank, which is how
// ODBC reports that quoting is unsupported.
TEST(ODBCAliveProbe, NamesItsTableAsAnIdentifier) {
  const ZoText dq("\"");
  const struct {
    const char* schema;
    const char* table;
    bool brackets;
    const char* quote;
    const char* sql;
  } cases[] = {
      {"", "people", false, "\"", "select 1 from people where 1=0"},
      {"public", "people", false, "\"", "select 1 from public.people where 1=0"},
      {"", "2020 sales", false, "\"", "select 1 from \"2020 sales\" where 1=0"},
      {"", "2020 sales", true, "\"", "select 1 from [2020 sales] where 1=0"},
      {"my schema", "t", false, "\"", "select 1 from \"my schema\".t where 1=0"},
      {"", "a\"b c", false, "\"", "select 1 from \"a\"\"b c\" where 1=0"},
      {"", "x]; drop", true, "\"", "select 1 from [x]]; drop] where 1=0"},
      {"", "my table", false, "`", "select 1 from `my table` where 1=0"},
      {"", "my table", false, " ", ""},  // no quote character: no probe
      {"", "", false, "\"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(odbc::ODBCDataSource::BuildAliveStatement(c.schema, c.table, c.brackets, ZoText(c.quote)).GetTextEx(), c.sql)
        << c.table;
  }
}

TEST(ODBCTypeCodes, FollowTheSqlTypeNumbers) {
  const std::pair<const char*, TypeCode> table[] = {
      {"1", kColumnText},       {"3", kColumnDecimal}, {"-5", kColumnLong},     {"-6", kColumnShort},
      {"8", kColumnDouble},     {"7", kColumnFloat},   {"12", kColumnVarChar},  {"93", kColumnTimestamp},
      {"-10", kColumnWideLongChar}, {"-7", kColumnBool}, {"-4", kColumnLongBinary}, {"-1", kColumnLongChar},
      {"42", kColumnUnknown},   {"x", kColumnUnknown},
  };
  // An unlisted number such as 42 and a text that is no number both give kColumnUnknown.
  for (const auto& [number, code] : table) EXPECT_EQ(odbc::ODBCDataSource::TypeCodeOfSQLType(number), code) << number;
}

TEST(DatePictures, QuoteLiteralsAndMapDirectives) {
  ZoText picture;
  BuildDatePicture("%d.%m.%Y", picture);
  EXPECT_STREQ(picture.GetTextEx(), "dd'.'MM'.'yyyy");
  BuildDatePicture("%A, %B %d %H:%M", picture);
  // A date picture has no place for time directives, so %H and %M are kept as quoted literals.
  // Neighbouring literals are quoted one by one, which gives the doubled quotes around the colon.
  EXPECT_STREQ(picture.GetTextEx(), "dddd',' MMMM dd '%H'':''%M'");
  BuildTimePicture("01.02.1950 %H:%M:%S %p", picture);
  // In a time picture the digits and dots of a date already written out are quoted as one literal,
  // while blanks stay outside the quotes.
  EXPECT_STREQ(picture.GetTextEx(), "'01.02.1950' HH':'mm':'ss tt");
}

// Dates outside the strftime path come out as the server's strftime writes
// them, whatever the process locale.
TEST(DatePictures, WideRangeDatesMatchTheServersStrftime) {
  const char* formats[] = {"%m/%d/%Y",          "%d.%m.%Y %H:%M:%S", "%A, %B %d, %Y", "%a %b %y",
                           "%Y-%m-%d %I:%M %p", "%j %U %w %%",       "%c",            "%x %X",
                           "Year %Y week %U"};
  const int years[] = {1901, 1950, 1969, 2036, 2150, 9999};
  for (const int year : years) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    YVMts value{};
    ASSERT_EQ(YVMtsFromTm(&value, &t), 1);
    // The way through YVMts and back replaces the hand-filled tm, whose weekday and day of year
    // are still zero. Formats such as %A, %j and %U depend on those fields.
    YVMtsToTm(&t, &value, true);
    for (const char* format : formats) {
      char expected[256];
      ASSERT_GT(YVMtsStrftime(expected, sizeof expected, format, &t), 0u);
      std::tm full = t;
      // FormatWideRangeTime gets the calendar year itself, 1950 and not 50, unlike YVMtsStrftime
      // above. A copy is changed so that t stays right for the next format.
      full.tm_year = year;
      ZoText picture;
      BuildDatePicture(format, picture);
      char out[256];
      ASSERT_TRUE(FormatWideRangeTime(full, picture, out, sizeof out));
      EXPECT_STREQ(out, expected) << format << " " << year;
    }
  }
}

}  // namespace
}  // namespace quorvel::data_source
