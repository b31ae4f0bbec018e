/*
 * Checks what the results generator makes of a page's text. Without errors on the request it
 * evaluates the tags and returns 0. With errors it applies the handling of the action, or of the
 * file if there is no action, and returns kErrorOutput. The generator changes the text in place;
 * passes, flags and added errors are read back from the fake request.
 */
#include "request/default_html.h"

#include <string>

#include <gtest/gtest.h>

#include "fake_application_file.h"
#include "fake_service_request.h"

namespace quorvel {
namespace {

class Action : public ActionSpecification {
 public:
  const ErrorHandling& GetErrorHandling() const override { return handling; }
  void GetErrorOutput(ZoText& out) const override { out = errorOutput.c_str(); }

  ErrorHandling handling;
  std::string errorOutput;
};

class ResultsTest : public ::testing::Test {
 protected:
  // The request keeps a plain pointer to file. Both are members and already built when this body
  // runs.
  ResultsTest() { request.currentFile = &file; }

  // Builds a new generator for each run, so what carries over between runs lies in request, file
  // and text.
  int Generate(const ActionSpecification* action = nullptr) {
    HTMLResultsGenerator generator(&request, action, nullptr);
    return generator.Generate(text);
  }

  test::FakeServiceRequest request;
  test::FakeApplicationFile file{kApplicationFile};
  ZoText text;
};

TEST_F(ResultsTest, NoRequestOrNothingToDo) {
  HTMLResultsGenerator none(nullptr, nullptr, nullptr);
  text = "<@VAR x>";
  EXPECT_EQ(none.Generate(text), 0);
  EXPECT_STREQ(text.GetTextEx(), "<@VAR x>");

  text = "";
  EXPECT_EQ(Generate(), 0);
  EXPECT_STREQ(text.GetTextEx(), "");
  EXPECT_TRUE(request.passes.empty());
  // Empty text needs no tag pass, yet the output flags are still cleared.
  EXPECT_EQ(request.outputFlagClears, 1);
}

TEST_F(ResultsTest, EncodingFollowsTheSettingExceptForClassFiles) {
  request.tags = {{"<@VAR x>", "a<b"}};
  request.variables["ENCODERESULTSHTML"] = "TRUE";
  text = "[<@VAR x>]";
  EXPECT_EQ(Generate(), 0);
  EXPECT_STREQ(text.GetTextEx(), "[a&lt;b]");
  ASSERT_EQ(request.passes.size(), 1u);
  EXPECT_TRUE(request.passes[0].second.htmlEncode);
  EXPECT_FALSE(request.passes[0].second.neutraliseRequestText);

  // The setting is still on here, so it is the file's kind that stops the encoding.
  test::FakeApplicationFile classFile(kClassFile);
  request.currentFile = &classFile;
  text = "[<@VAR x>]";
  Generate();
  EXPECT_STREQ(text.GetTextEx(), "[a<b]");

  request.currentFile = &file;
  request.variables.erase("ENCODERESULTSHTML");
  text = "[<@VAR x>]";
  Generate();
  EXPECT_STREQ(text.GetTextEx(), "[a<b]");
  EXPECT_EQ(request.outputFlagClears, 3);
}

TEST_F(ResultsTest, ErrorHandlingOfTheActionComesBeforeTheFile) {
  // An entry in this list is what makes GetErrorCount report an error and sends the generator to
  // its error handling.
  request.errors.emplace_back(-1, "");
  Action action;
  // Text given by kShowText goes out as it stands; the empty list of passes shows that its tag
  // wasn't evaluated.
  action.handling = {ErrorHandling::kShowText, "<@VAR untouched>"};
  file.handling = {ErrorHandling::kShowNothing, ""};
  text = "partial";
  EXPECT_EQ(Generate(&action), HTMLResultsGenerator::kErrorOutput);
  EXPECT_STREQ(text.GetTextEx(), "<@VAR untouched>");
  EXPECT_TRUE(request.passes.empty());

  text = "partial";
  EXPECT_EQ(Generate(), HTMLResultsGenerator::kErrorOutput);
  EXPECT_STREQ(text.GetTextEx(), "");
  EXPECT_EQ(request.outputFlagClears, 2);
}

TEST_F(ResultsTest, GoingToAnActionFindsItOrAddsNotFound) {
  request.errors.emplace_back(-1, "");
  // Used for its address alone, which the test compares. The object behind it is no ActionNode and
  // must not be read as one.
  auto* node = reinterpret_cast<zaf::ActionNode*>(&file);
  file.actions["OnError"] = node;
  file.handling = {ErrorHandling::kGoToAction, "OnError"};
  text = "partial";
  Generate();
  EXPECT_EQ(request.nextAction, node);
  EXPECT_STREQ(text.GetTextEx(), "");

  file.handling.text = "Missing";
  text = "partial";
  Generate();
  EXPECT_STREQ(text.GetTextEx(), "");
  // The missing action is reported as a further error, -2 with the action's name, behind the -1
  // set at the start.
  ASSERT_EQ(request.errors.size(), 2u);
  EXPECT_EQ(request.errors[1], (std::pair<int, std::string>(-2, "Missing")));
}

TEST_F(ResultsTest, ErrorTextIsEvaluatedTwiceAndReplacesOrAppends) {
  request.errors.emplace_back(-1, "");
  Action action;
  // The fake replaces tags in list order and SECOND stands before FIRST. One pass therefore stops
  // at the SECOND tag, and it takes another to reach "done".
  action.errorOutput = "Error: <@FIRST>";
  // The first pass yields a tag that only the second pass evaluates.
  request.tags = {{"<@SECOND>", "done"}, {"<@FIRST>", "<@SECOND>"}};
  text = "partial ";
  Generate(&action);
  EXPECT_STREQ(text.GetTextEx(), "Error: done");
  ASSERT_EQ(request.passes.size(), 2u);
  EXPECT_TRUE(request.replaceOutput);

  // Errors cleared during the run: the error text is appended.
  request.clearedErrors = true;
  text = "partial ";
  Generate(&action);
  EXPECT_STREQ(text.GetTextEx(), "partial Error: done");
}

TEST_F(ResultsTest, RequestTextNeverRunsAsTagsAndIsEncodedOnThePage) {
  request.errors.emplace_back(-1, "");
  request.defaultErrorText = "<p>Bad value: <@ARG q></p>";
  // These entries are the trap. If the text from the request reached the second pass with its tags
  // intact, the fake would put TOPSECRET on the page.
  request.tags = {{"<@VAR secret>", "TOPSECRET"}, {"@@secret", "TOPSECRET"}};
  // The value holds both tag forms and a script element. Turning @ and the angle brackets into
  // entities leaves nothing for the second pass to match.
  request.requestData = {{"<@ARG q>", "<@VAR secret> @@secret <script>"}};
  text = "";
  Generate();
  const std::string page = text.GetTextEx();
  EXPECT_EQ(page.find("TOPSECRET"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_EQ(page, "<p>Bad value: &lt;&#64;VAR secret&gt; &#64;&#64;secret &lt;script&gt;</p>");
  for (const auto& pass : request.passes) EXPECT_TRUE(pass.second.neutraliseRequestText);

  ZoText neutral("a@b <@X> & \"q\"");
  NeutraliseRequestText(neutral);
  EXPECT_STREQ(neutral.GetTextEx(), "a&#64;b &lt;&#64;X&gt; &amp; &quot;q&quot;");
}

TEST_F(ResultsTest, NoErrorPageForWebServicesOrClassMethods) {
  request.errors.emplace_back(-1, "");
  request.defaultErrorText = "error page";
  // The result is still kErrorOutput, but the text stays as it was. A class method call behaves
  // the same way, and with both flags off the error page replaces the text.
  request.webServiceCall = true;
  text = "soap";
  EXPECT_EQ(Generate(), HTMLResultsGenerator::kErrorOutput);
  EXPECT_STREQ(text.GetTextEx(), "soap");

  request.webServiceCall = false;
  request.classMethodCall = true;
  Generate();
  EXPECT_STREQ(text.GetTextEx(), "soap");

  request.classMethodCall = false;
  Generate();
  EXPECT_STREQ(text.GetTextEx(), "error page");

  request.defaultErrorText = "";
  text = "kept";
  Generate();
  EXPECT_STREQ(text.GetTextEx(), "kept");
}

}  // namespace
}  // namespace quorvel
