// Error records: catalogue texts, direct records, handler statuses, the
// fields @ERROR reads, tag notes and the error page template.
#include <gtest/gtest.h>

#include <fstream>

#include "request/test_application.h"
#include "resource/string_catalogue.h"
#include "support/temp_dir.h"
#include "variable/array.h"

namespace quorvel::test {
namespace {

// Adds errors to an offline request in each of the ways open to its callers and reads them back as
// records, as named fields, as log lines and through the choice of error page. Errors queue up in
// the order they were added, and adding one also sets the HTTP status. Field reads the first
// record under the names a page would use. The tag notes are a separate record, filled while
// nested tags end and later written to an array as a trace.
class RequestErrorsTest : public ::testing::Test {
 protected:
  std::string Field(const char* name) {
    ZoText out;
    request.GetErrorField(ZoText(name), out);
    return out.GetTextEx();
  }

  TestApplication application;
  OfflineRequest request{application};
};

TEST_F(RequestErrorsTest, CatalogueErrorTakesTheCatalogueTextsAndTheDetail) {
  request.AddError(-28, "Requests which take longer than 90 seconds are stopped.");
  ASSERT_EQ(request.GetErrorCount(), 1u);
  const TError* error = request.GetError(0);
  EXPECT_EQ(error->number1, -28);
  EXPECT_STREQ(error->message1.GetTextEx(), "Request timeout.");
  // The caller's detail takes the place of the second text, while the first still comes from the
  // catalogue.
  EXPECT_STREQ(error->message2.GetTextEx(), "Requests which take longer than 90 seconds are stopped.");
  EXPECT_EQ(error->errorMessage.GetSize(), 0u);
  EXPECT_STREQ(request.GetHttpStatusCode().GetTextEx(), "500");
  EXPECT_STREQ(request.GetHttpReasonPhrase().GetTextEx(), "Application Server Error");
  // An error from the catalogue has no second number, so the field reads "0" and not an empty
  // text.
  EXPECT_EQ(Field("NUMBER2"), "0");
  EXPECT_EQ(Field("class"), "Internal");
  // Field names match in any letter case, and an unknown name gives an empty text.
  EXPECT_EQ(Field("Number1"), "-28");
  EXPECT_EQ(Field("NoSuchField"), "");
}

TEST_F(RequestErrorsTest, UnknownCodeGivesTheUnknownRecordAndKeepsTheDetail) {
  request.AddError(-99999, nullptr);
  // The two unknown codes differ in the detail: with null the second text is a stock one, with a
  // detail the detail is kept.
  request.AddError(-99998, "detail");
  const TError* first = request.GetError(0);
  EXPECT_EQ(first->errorClass, 0);
  EXPECT_STREQ(first->message1.GetTextEx(), "Unknown error");
  EXPECT_STREQ(first->message2.GetTextEx(), "Error text missing");
  EXPECT_STREQ(first->errorMessage.GetTextEx(), "Unknown error");
  EXPECT_STREQ(request.GetError(1)->message2.GetTextEx(), "detail");
}

TEST_F(RequestErrorsTest, DirectRecordAndFormattedRecord) {
  request.AddError(kErrorClassDBMS, -2001, 1205, "Deadlock", "retry");
  const TError* direct = request.GetError(0);
  EXPECT_EQ(direct->errorClass, kErrorClassDBMS);
  // The second number carries the code passed with the record, here 1205, next to the first number
  // -2001.
  EXPECT_EQ(direct->number2, 1205);
  EXPECT_EQ(Field("CLASS"), "DBMS");
  EXPECT_EQ(Field("MESSAGE2"), "retry");

  request.AddErrorFormat(-99997, 5, "x");  // no catalogue row: unknown, no crash
  EXPECT_STREQ(request.GetError(1)->message1.GetTextEx(), "Unknown error");
}

TEST_F(RequestErrorsTest, TakeAndClear) {
  request.AddError(-3, nullptr);
  request.AddError(-4, nullptr);
  // Both flags are set to the opposite of what ClearErrors must leave, so the checks below prove
  // that it resets them.
  request.Actions().SetStopFlag(true);
  request.Actions().SetCleanRun(false);
  TError taken;
  ASSERT_TRUE(request.TakeFirstError(taken));
  // The oldest error is taken first, and -4 stays in the queue.
  EXPECT_EQ(taken.number1, -3);
  EXPECT_EQ(request.GetErrorCount(), 1u);
  request.ClearErrors();
  EXPECT_EQ(request.GetErrorCount(), 0u);
  EXPECT_FALSE(request.Actions().IsStopped());
  EXPECT_TRUE(request.Actions().IsCleanRun());
  EXPECT_FALSE(request.TakeFirstError(taken));
  request.SetHttpStatus("200", "OK");
  EXPECT_STREQ(request.GetHttpStatusCode().GetTextEx(), "200");
}

TEST_F(RequestErrorsTest, TagNotesEndAtTheOutermostTagAndFillTheTrace) {
  // The flag stays on while the noted tag is still inside another one, at depth 1. The note at
  // depth 0 is the outermost and switches it off.
  request.SetTagNoteFlag(true);
  request.SetTagNestingDepth(1);
  request.NoteTag(ZoText("@VAR"), ZoText("<@VAR x>"), 7);
  EXPECT_TRUE(request.GetTagNoteFlag());
  request.SetTagNestingDepth(0);
  request.NoteTag(ZoText("@IF"), ZoText("<@IF <@VAR x>>"), 12);
  EXPECT_FALSE(request.GetTagNoteFlag());

  // The array starts with 5 by 5 cells, so the 2 by 2 found below shows that filling gives it a
  // new shape.
  variable::Array trace("trace", "", nullptr, 5, 5);
  ASSERT_TRUE(request.FillMetaStackTrace(&trace));
  ASSERT_EQ(trace.GetRows(), 2u);
  ASSERT_EQ(trace.GetColumns(), 2u);
  ZoText cell;
  trace.GetCellText(1, 1, cell);
  // Row 1 is the tag noted first, the innermost. Its number 7 is padded to four digits.
  EXPECT_STREQ(cell.GetTextEx(), "0007");
  trace.GetCellText(2, 2, cell);
  EXPECT_STREQ(cell.GetTextEx(), "<@IF <@VAR x>>");

  OfflineRequest fresh(application);
  // A request without notes reports false.
  EXPECT_FALSE(fresh.FillMetaStackTrace(&trace));
}

TEST_F(RequestErrorsTest, ErrorPageTemplateChoice) {
  ZoText builtIn;
  GetTypedStringResource(kResourceTypeHtml, 0, builtIn);
  ZoText page;
  request.GetErrorPageTemplate(page);
  EXPECT_STREQ(page.GetTextEx(), builtIn.GetTextEx());

  // A file that cannot be read falls back to the built-in page.
  application.SetSystem("defaultErrorFile", "/nonexistent/error.zml");
  request.GetErrorPageTemplate(page);
  EXPECT_STREQ(page.GetTextEx(), builtIn.GetTextEx());

  TempDir dir;
  const std::string path = dir.file("error.zml");
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the template is read.
  std::ofstream(path) << "<p>custom <@ERROR MESSAGE1></p>";
  application.SetSystem("defaultErrorFile", path.c_str());
  request.GetErrorPageTemplate(page);
  EXPECT_STREQ(page.GetTextEx(), "<p>custom <@ERROR MESSAGE1></p>");
}

TEST_F(RequestErrorsTest, ErrorsGoToTheLogWhenLogging) {
  application.loggingLevel = 2;
  request.AddError(-4, nullptr);
  const std::string log = application.LogText();
  EXPECT_NE(log.find("[Error] -4 Unable to connect to the specified data source. Verify that data "
                     "source is properly configured and that database server is online."),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace quorvel::test
