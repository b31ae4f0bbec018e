// The result-set and row tags evaluated through the engine.

#include <string>
#include <vector>

#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

class RowTagsTest : public TagsTest {};

// A result set of three rows as a search leaves it, and a second array.
void ResultSet(TagsRequest& r) {
  r.SetArray("resultSet", {{"name", "price", "kind"}, {"apple", "5", "fruit"}, {"leek", "3", "veg"},
                           {"fig", "30", "fruit"}},
             true);
  r.SetArray("pair", {{"x", "y"}});
  r.SetArray("big", {{"1234"}});
}

TEST_F(RowTagsTest, RowLoopsForwardsAndBackwards) {
  CheckPages(
      {
          {"<@ROWS>[<@CURROW>]</@ROWS>", "[1][2][3]", {}},
          {"<@ROWS START=2>[<@CURROW>]</@ROWS>", "[2][3]", {}},
          {"<@ROWS START=3 STOP=1 STEP=-1>[<@CURROW>]</@ROWS>", "[3][2][1]", {}},
          {"<@ROWS START=1 STEP=2>[<@CURROW>]</@ROWS>", "[1][3]", {}},
          // The rows bound the counter whatever STOP says.
          {"<@ROWS STOP=10>[<@CURROW>]</@ROWS>", "[1][2][3]", {}},
          {"<@ROWS START=5 STOP=1 STEP=-1>[<@CURROW>]</@ROWS>", "", {}},
          {"<@ROWS START=2 STOP=2><@COL 1></@ROWS>", "leek", {}},
          {"[<@ROWS START=1 STOP=3 STEP=0>x</@ROWS>]", "[]", {}},
          {"<@FOREACH ARRAY=pair><@COL 2>!</@FOREACH>", "y!", {}},
          {"<@ROWS ARRAY=pair SCOPE=request><@COL 1></@ROWS>", "x", {}},
          {"[<@ROWS ARRAY=none>x</@ROWS>]", "[]", {}},
          {"[<@ROWS ARRAY=''>x</@ROWS>]", "[]", {}},
          {"<@ROWS>x", "<@ROWS>x", {}},
          {"<@ROWS><@COL 1><@IF EXPR='<@CURROW> = 2'><@BREAK></@IF>,</@ROWS>", "apple,leek", {}},
          {"<@ROWS><@IF EXPR='<@CURROW> = 2'><@CONTINUE></@IF><@COL 1>,</@ROWS>", "apple,fig,", {}},
          // A pass that records an error does not end a row loop.
          {"<@ROWS>[<@CURROW>]<@THROWERROR 7 x></@ROWS>after", "[1][2][3]after", {7, 7, 7}},
          {"<@ROWS><@EXIT><@CURROW></@ROWS>after", "", {}},
      },
      &ResultSet);
}

TEST_F(RowTagsTest, ColumnLoopsAndCells) {
  CheckPages(
      {
          {"<@ROWS><@COLS><@COL>;</@COLS>|</@ROWS>", "apple;5;fruit;|leek;3;veg;|fig;30;fruit;|", {}},
          {"<@ROWS STOP=1><@COLS START=2><@CURCOL>=<@COL>;</@COLS></@ROWS>", "2=5;3=fruit;", {}},
          {"<@ROWS STOP=1><@COLS START=3 STOP=1 STEP=-1>x</@COLS></@ROWS>", "", {}},
          {"<@ROWS STOP=1><@COLS STEP=0>x</@COLS></@ROWS>", "", {}},
          {"<@ROWS STOP=1><@COLS><@IF EXPR='<@CURCOL> = 2'><@BREAK></@IF><@COL></@COLS></@ROWS>",
           "apple",
           {}},
          {"<@ROWS STOP=1>[<@COL NUM=4>][<@COL 0>]</@ROWS>", "[][]", {}},
          {"<@ROWS ARRAY=big><@COL 1 FORMAT=num:comma-integer></@ROWS>", "1,234", {}},
          // A row's cells are the innermost row loop's, also inside @FOR.
          {"<@ROWS><@FOR START=1 STOP=1><@COL 1></@FOR>,</@ROWS>", "apple,leek,fig,", {}},
          {"<@ROWS><@ROWS ARRAY=pair><@COL 1></@ROWS><@COL 1>,</@ROWS>", "xapple,xleek,xfig,", {}},
          // The column loop needs a row loop as the innermost loop.
          {"<@COLS>x</@COLS>", "<@COLS>x</@COLS>", {-12}},
          {"<@ROWS STOP=1><@FOR START=1 STOP=1><@COLS>x</@COLS></@FOR></@ROWS>",
           "<@COLS>x</@COLS>",
           {-12}},
          // Outside a loop a cell comes from the result set only while an
          // action runs; here none does.
          {"[<@COL 1>]", "[]", {}},
          {"[<@CURROW>][<@CURCOL>][<@ABSROW>]", "[0][0][0]", {}},
          // @COLUMN needs a running search or direct-DBMS action.
          {"<@COLUMN name>", "<@COLUMN name>", {}},
      },
      &ResultSet);
}

TEST_F(RowTagsTest, CountsAndPositions) {
  CheckPages(
      {
          {"<@NUMROWS>,<@NUMCOLS>", "3,3", {}},
          {"<@NUMROWS ARRAY=pair>,<@NUMCOLS ARRAY=pair>", "1,2", {}},
          {"[<@NUMROWS ARRAY=none>]", "[]", {}},
          {"<@ROWS><@ABSROW>,</@ROWS>", "1,2,3,", {}},
          {"<@STARTROW>", "1", {}},
          {"<@MAXROWS>", "0", {}},
          {"<@TOTALROWS>", "-1", {}},
      },
      &ResultSet);
  CheckPages(
      {
          // Without a result set the innermost loop's rows count.
          {"<@NUMROWS>", "0", {}},
          {"<@ROWS ARRAY=pair><@NUMROWS>/<@NUMCOLS></@ROWS>", "1/2", {}},
      },
      [](TagsRequest& r) { r.SetArray("pair", {{"x", "y"}}); });
  request.Run([](TagsRequest& r) {
    ResultSet(r);
    r.Actions().SetStartRow(ZoText("11"));
    EXPECT_EQ(r.Substitute("<@ROWS START=2 STOP=2><@ABSROW></@ROWS>"), "12");
    EXPECT_EQ(r.Substitute("<@STARTROW>"), "11");
    r.Actions().SetStartRow(ZoText("abc"));
    EXPECT_EQ(r.Substitute("<@STARTROW>"), "1");
  });
}

TEST_F(RowTagsTest, OutputSoFarAndPagingButtons) {
  request.Run([](TagsRequest& r) {
    const char kEarlier[] = "earlier output";
    r.GetOutputBuffer().Replace(0, 0, kEarlier, sizeof kEarlier - 1);
    EXPECT_EQ(r.Substitute("[<@RESULTS>]"), "[earlier output]");
    EXPECT_EQ(r.Substitute("[<@PURGERESULTS>][<@RESULTS>]"), "[][]");
    EXPECT_EQ(r.GetOutputBuffer().GetDataSize(), 0u);
  });
  request.Run([](TagsRequest& r) {
    const char path[] = "/shop";
    r.SetRequestAttribute(kAttrActionPath, path, sizeof path - 1);
    r.Actions().SetStartRow(ZoText("21"));
    EXPECT_EQ(r.Substitute("<@NEXT>"),
              "<FORM METHOD=POST ACTION=\"/shop?start=31\"><INPUT TYPE=SUBMIT VALUE=\"Next 10 "
              "Matches\"></FORM>");
    EXPECT_EQ(r.Substitute("<@PREV FORMAT='Back %d' NAME=from SEARCH='q=1' POST='<i>!</i>' "
                           "IMAGE='/b.gif'>"),
              "<FORM METHOD=POST ACTION=\"/shop?from=11&q=1\"><INPUT TYPE=IMAGE SRC=\"/b.gif\" "
              "VALUE=\"Back 10\"><i>!</i></FORM>");
  });
}

TEST_F(RowTagsTest, RowTagsUnderTheValuesOnlyPass) {
  request.Run([](TagsRequest& r) {
    ResultSet(r);
    r.GetOutputBuffer().Replace(0, 0, "so far", 6);
    // Counts and cells wait for the passes; the output and the total act.
    ZoText page("<@ROWS>x</@ROWS><@CURROW><@NUMROWS><@TOTALROWS><@RESULTS>");
    SubstituteMetaTags(&r, page, kWholeText, true, false, true, false);
    EXPECT_STREQ(page.GetTextEx(), "<@ROWS>x</@ROWS><@CURROW><@NUMROWS>-1so far");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
