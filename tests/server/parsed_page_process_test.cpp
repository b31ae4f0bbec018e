// Pages of cached application files through the running program: the first
// answer is scanned in place, later ones come from the page's parsed form
// shared by the workers, and every answer is the same, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/site_process_fixture.h"

namespace quorvel {
namespace {

class ParsedPages : public test::SiteProcessTest {};

TEST_F(ParsedPages, CachedPagesAnswerAsTheFirstScanDid) {
  struct Case {
    const char* name;
    const char* page;
    const char* expected;
  };
  const Case cases[] = {
      {"rows.zml",
       "<@ASSIGN NAME=rows SCOPE=request VALUE=\"<@ARRAY VALUE='1|b<c~2|a&d~3|\"q\"' RDELIM='~' CDELIM='|'>\">"
       "<@ASSIGN NAME=i VALUE=0 SCOPE=request><@FOR START=1 STOP=3><@++ NAME=i SCOPE=request>"
       "[<@VAR NAME=\"rows[<@VAR i SCOPE=request>,1]\" SCOPE=request>:"
       "<@VAR NAME=\"rows[<@VAR i SCOPE=request>,2]\" SCOPE=request ENCODING=HTML>]</@FOR>",
       "[1:b&lt;c][2:a&amp;d][3:&quot;q&quot;]"},
      {"branches.zml",
       "<@FOR START=1 STOP=6><@IF EXPR='<@CURROW> = 2'><@CONTINUE></@IF><@IF EXPR='<@CURROW> = 5'>"
       "<@BREAK></@IF><@IFEQUAL <@CURROW> 3>three<@ELSE><@CURROW></@IFEQUAL>,</@FOR>|"
       "<@COMMENT><@VAR x></@COMMENT><@! not shown>@@a",
       "1,three,4,|"},
      {"odd.zml", "<@NOSUCHTAG <@ARG a>> <@VAR a <@LITERAL VALUE='<@ARG a>'> x@@ <@VAR \"a>",
       "<@NOSUCHTAG A> <@VAR a <@LITERAL VALUE='<@ARG a>'> x@@ <@VAR \"a>"},
      {"exit.zml", "a<@FOR START=1 STOP=3><@CURROW><@IF EXPR='<@CURROW> = 2'><@EXIT></@IF></@FOR>b<@ARG a>",
       "a12"},
      // A cached include file, from its own form.
      {"include.zml", "(<@INCLUDE FILE=part.inc>)<@INCLUDE FILE='part.inc'>", "(x1<2;x2<2;)x1<2;x2<2;"},
  };
  Page("part.inc", "<@FOR START=1 STOP=2>x<@VAR NAME=\"<@ARG b>\"><@CURROW><@ARG c>;</@FOR>");
  for (const Case& c : cases) Page(c.name, c.page);
  ASSERT_NO_FATAL_FAILURE(StartSite("Parsed Pages", "CACHE=true\nCACHEINCLUDEFILES=true\n"));
  for (const Case& c : cases) {
    const std::string path = std::string("/") + c.name + "?a=A&b=nothing&c=%3C2";
    const std::string first = Body(path);
    EXPECT_EQ(first, c.expected) << c.name;
    for (int round = 0; round < 3; ++round) EXPECT_EQ(Body(path), first) << c.name << " round " << round;
  }
  // Workers that take up the one form at once all answer alike.
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < answers.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        const std::string body = Body("/rows.zml");
        if (body != cases[0].expected) answers[t] = body;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace quorvel
