#include "zml/unclosed_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::zml {
namespace {

std::string Found(const char* text) {
  std::string out;
  for (const UnclosedBlock& block : FindUnclosedBlocks(ZoText(text))) {
    out += (out.empty() ? "" : " ") + block.tag + ":" + std::to_string(block.line);
  }
  return out;
}

// The block tags left open, with their lines; closed ones, inline forms and
// tags that take no body are not named, nor is a closed tag of the same name
// inside an open one.
TEST(UnclosedBlocks, NamesOpenBlockTagsWithTheirLines) {
  const struct {
    const char* text;
    const char* found;
  } cases[] = {
      {"<@IF EXPR=1>a</@IF><@FOR START=1 STOP=2>b</@FOR>", ""},
      {"<@IF 1 TRUE=a FALSE=b><@IF EXPR=1 TRUE=x>", ""},
      {"<@VAR x><@CALC 1+1><@ARG a>", ""},
      {"a\r\n<@IF EXPR=1>\r\nb", "@IF:2"},
      {"<@FOR START=1 STOP=2>\n<@ROWS ARRAY=a></@ROWS>\n<@if expr=1>", "@FOR:1 @if:3"},
      {"<@IFEQUAL a b>x<@ELSE>y", "@IFEQUAL:1"},
      {"<@IF EXPR=1><@IF EXPR=2>x</@IF>", "@IF:1"},
      {"<@FOR START=1 STOP=2><@FOR START=1 STOP=2>x</@FOR>", "@FOR:1"},
      {"<@COMMENT>x\n\n<@WHILE EXPR=0></@WHILE>\n<@DOMINSERT d><a/>", "@COMMENT:1 @DOMINSERT:4"},
      {"<@SWITCH x><@CASE VALUE=1>a</@CASE>", "@SWITCH:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.text), c.found) << c.text;
  EXPECT_EQ(FindUnclosedBlocks(ZoText("<@FOR>\n<@FOR>\n<@FOR>"), 2).size(), 2u);
}

}  // namespace
}  // namespace quorvel::zml
