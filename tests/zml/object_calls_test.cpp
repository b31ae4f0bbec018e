// How @CALLMETHOD splits its argument and type lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zml/tag.h"

namespace quorvel {
namespace {

// Copies by stored length, and an empty item becomes an empty string, so the comparison also shows
// how many items there were.
std::vector<std::string> Texts(const std::vector<ZoText>& list) {
  std::vector<std::string> texts;
  for (const ZoText& item : list) texts.emplace_back(item.GetTextEx(), item.GetUsableDataSize());
  return texts;
}

// A comma inside quotes, a metatag or an index bracket belongs to its argument, so the first row
// gives four arguments, not six. Blanks around an argument go, as do its outer quotes, but an
// empty argument between or after commas still counts: "a," gives two.
TEST(SplitMethodArguments, CommasSplitOnlyAtTheTopLevel) {
  const struct {
    const char* text;
    std::vector<std::string> arguments;
  } cases[] = {
      {"1, 'a,b', <@VAR x>, @@arr[1,2]", {"1", "a,b", "<@VAR x>", "@@arr[1,2]"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {" x, y ", {"x", "y"}},
      {"'x, y'", {"x, y"}},
      // Quotes inside a metatag stay for the substitution.
      {"<@VAR 'x,y'>, z", {"<@VAR 'x,y'>", "z"}},
      {"<@CALC \"<@VAR a>, 2\">", {"<@CALC \"<@VAR a>, 2\">"}},
      {"@@name,b", {"@@name", "b"}},
      {"\"say \"\"hi\"\"\", 2", {"say hi", "2"}},
      {"tab\t, end", {"tab", "end"}},
      // Constructs still open at the end are dropped, their text kept.
      {"<@VAR x, y", {"<@VAR x, y"}},
  };
  for (const auto& c : cases) {
    std::vector<ZoText> arguments;
    zml::Tag::SplitMethodArguments(ZoText(c.text), arguments);
    EXPECT_EQ(Texts(arguments), c.arguments) << c.text;
  }
}

// Unlike the argument list, an item whose quote never closes is lost together with its text: "int,
// 'open" gives one type. Empty items after a comma do count, so "int,," gives three.
TEST(SplitTypeList, ItemsLoseBlanksAndOnePairOfQuotes) {
  const struct {
    const char* text;
    std::vector<std::string> types;
  } cases[] = {
      {"int, 'char*' , double", {"int", "char*", "double"}},
      {"\"a,b\",int", {"a,b", "int"}},
      {"int,,", {"int", "", ""}},
      {"int, 'open", {"int"}},
  };
  for (const auto& c : cases) {
    std::vector<ZoText> types;
    zml::Tag::SplitTypeList(ZoText(c.text), types);
    EXPECT_EQ(Texts(types), c.types) << c.text;
  }
}

}  // namespace
}  // namespace quorvel
