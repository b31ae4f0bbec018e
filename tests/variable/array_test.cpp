/*
 * Exercises the Array table: bounds, growth, slices, assignment, subscripts, and its serialised,
 * XML and delimited forms. Row 0 holds column headers and column 0 holds row names, so data cells
 * start at (1, 1) and the row and column counts leave the headers out. Where a row or column is
 * selected, -1 means all of them, and a parsed star yields the same value. Tests read cells back
 * through the Cell helper or compare the complete output text.
 */
#include "variable/array.h"

#include <gtest/gtest.h>

#include <string>

#include "variable/scalar.h"

namespace quorvel::variable {
namespace {

// Copies by length, so a zero byte does not cut the text short. The result of GetCellText is
// dropped, so a failed read is not reported here.
std::string Cell(const Array& array, size_t row, size_t column) {
  ZoText out;
  array.GetCellText(row, column, out);
  return std::string(out.GetTextEx(), out.GetUsableDataSize());
}

// Builds rows row1 to row3 with PRICE 10, 20, 30 and qty 1, 2, 3. The corner cell (0, 0) is left
// unset.
Array MakeTable() {
  // name | PRICE | qty
  Array array("t", "k", nullptr, 3, 2);
  array.SetCell(0, 1, "PRICE");
  array.SetCell(0, 2, "qty");
  for (size_t r = 1; r <= 3; ++r) {
    array.SetCell(r, 0, ("row" + std::to_string(r)).c_str());
    array.SetCell(r, 1, static_cast<int>(r * 10));
    array.SetCell(r, 2, static_cast<int>(r));
  }
  // Selecting -1 for both row and column copies the whole table.
  return Array(array, -1, -1, true);
}

TEST(Array, ShapeAndCellBounds) {
  Array empty("e", "k", nullptr, 0, 0);
  // Even a 0 by 0 array has its corner cell, because the header row and name column come on top of
  // the counted size.
  EXPECT_NE(empty.GetCell(0, 0), nullptr);
  EXPECT_EQ(empty.GetCell(0, 1), nullptr);
  EXPECT_EQ(empty.GetCell(1, 0), nullptr);

  Array array("a", "k", nullptr, 2, 3);
  EXPECT_EQ(array.SetCell(0, 3, "third"), Array::kCellDone);
  EXPECT_EQ(array.SetCell(1, 4, "x"), Array::kCellMissing);
  // Converted to size_t, -1 is the largest value, so a bounds check that added to it first could
  // wrap and accept it.
  EXPECT_EQ(array.SetCell(static_cast<size_t>(-1), 1, "x"), Array::kCellMissing);
  // Filled beforehand to show that reading an empty cell clears the output as well as answering
  // false.
  ZoText out("stale");
  EXPECT_FALSE(array.GetCellText(1, 1, out));
  EXPECT_EQ(out.GetUsableDataSize(), 0u);
  EXPECT_FALSE(array.GetCellText(9, 9, out));
  const char bytes[] = {'x', 0, 'y'};
  // The explicit length keeps the zero byte and what follows it; a plain C string would end after
  // the x.
  array.SetCell(2, 2, bytes, 3);
  EXPECT_EQ(array.GetCellLength(2, 2), 3u);
  // The size is the sum of the cell contents: 5 bytes of "third" plus the 3 bytes just stored.
  EXPECT_EQ(array.GetSize(), 5u + 3u);
}

TEST(Array, FindColumnAndRowCompareWholeNames) {
  const Array table = MakeTable();
  // Names match without regard to case but only as a whole, so both a longer and a shorter text
  // give 0. A null name gives -1, which keeps it apart from a name that was not found.
  EXPECT_EQ(table.FindColumn("Price"), 1);
  EXPECT_EQ(table.FindColumn("PRICES"), 0);
  EXPECT_EQ(table.FindColumn("pric"), 0);
  EXPECT_EQ(table.FindColumn(nullptr), -1);
  EXPECT_EQ(table.FindRow("ROW2"), 2);
  EXPECT_EQ(table.FindRow("row9"), 0);
}

TEST(Array, GrowingKeepsCells) {
  Array array("a", "k", nullptr, 3, 2);
  array.SetCell(3, 2, "last");
  array.AddRows(2);
  EXPECT_EQ(array.GetRows(), 5u);
  EXPECT_EQ(Cell(array, 3, 2), "last");
  EXPECT_EQ(Cell(array, 5, 2), "");
  // A new column lengthens each row, unlike rows added at the end, so the old cell is checked
  // again at its unchanged position.
  array.AddColumns(1);
  EXPECT_EQ(array.GetColumns(), 3u);
  EXPECT_EQ(Cell(array, 3, 2), "last");
  EXPECT_EQ(array.SetCell(5, 3, "new"), Array::kCellDone);
}

TEST(Array, SliceCopies) {
  const Array table = MakeTable();
  // The chosen row is renumbered to 1 and the header row comes along, so row 2 of the table, with
  // price 20, is read at (1, 1).
  Array row(table, 2, -1, true);
  EXPECT_EQ(row.GetRows(), 1u);
  EXPECT_EQ(row.GetColumns(), 2u);
  EXPECT_EQ(Cell(row, 0, 1), "PRICE");
  EXPECT_EQ(Cell(row, 1, 0), "row2");
  EXPECT_EQ(Cell(row, 1, 1), "20");

  // Column 2 becomes column 1 while the row names stay in column 0.
  Array column(table, -1, 2, true);
  EXPECT_EQ(column.GetRows(), 3u);
  EXPECT_EQ(column.GetColumns(), 1u);
  EXPECT_EQ(Cell(column, 0, 1), "qty");
  EXPECT_EQ(Cell(column, 3, 0), "row3");
  EXPECT_EQ(Cell(column, 3, 1), "3");

  Array outside(table, 7, -1, true);  // keeps its shape with empty cells
  EXPECT_EQ(outside.GetRows(), 1u);
  EXPECT_EQ(Cell(outside, 1, 1), "");
}

TEST(Array, AssignCellsNeedsMatchingShapes) {
  Array target = MakeTable();
  Array oneRow("r", "k", nullptr, 1, 2);
  oneRow.SetCell(1, 1, "a");
  oneRow.SetCell(1, 2, "b");
  // The source is 1 by 2, which fits row 2 across all columns. Row 1 must keep its 10.
  EXPECT_EQ(target.AssignCells(oneRow, 2, -1, 1, 1), Array::kCellDone);
  EXPECT_EQ(Cell(target, 2, 1), "a");
  EXPECT_EQ(Cell(target, 1, 1), "10");
  Array wide("w", "k", nullptr, 1, 3);
  EXPECT_EQ(target.AssignCells(wide, 2, -1, 1, 1), Array::kCellMissing);
  EXPECT_EQ(target.AssignCells(wide, -1, -1, 1, 1), Array::kCellMissing);
  // Assigning an array to itself succeeds even at (5, 5), outside the table, while a different
  // source outside the table is refused just below.
  EXPECT_EQ(target.AssignCells(target, 5, 5, 1, 1), Array::kCellDone);
  EXPECT_EQ(target.AssignCells(oneRow, 4, 4, 1, 1), Array::kCellMissing);
}

TEST(Array, AssignTakesShapeAndCells) {
  Array target("t", "k", nullptr, 1, 1);
  const Array table = MakeTable();
  // The target grows from 1 by 1 to the source's shape but keeps its own name.
  target.Assign(table, false);
  EXPECT_EQ(target.GetRows(), 3u);
  EXPECT_EQ(Cell(target, 3, 1), "30");
  EXPECT_STREQ(target.Name().GetTextEx(), "t");
}

TEST(ArraySubscript, SplitAndParse) {
  // A nested pair of brackets stays inside the subscript and text after the closing bracket is
  // dropped. A closing bracket ahead of the opening one leaves the whole text as the name.
  struct Split {
    const char* full;
    const char* name;
    const char* subscript;
  } splits[] = {
      {"a[1,2]", "a", "1,2"}, {"a[x[1],2]tail", "a", "x[1],2"}, {"plain", "plain", ""},
      {"a]b[c", "a]b[c", ""}, {"", "", ""},
  };
  for (const Split& s : splits) {
    // Both outputs start non-empty, so an empty expected part proves that it was cleared.
    ZoText name("x");
    ZoText subscript("y");
    SplitSubscript(ZoText(s.full), name, subscript);
    EXPECT_STREQ(name.GetTextEx(), s.name) << s.full;
    EXPECT_STREQ(subscript.GetTextEx(), s.subscript) << s.full;
  }

  const Array table = MakeTable();
  // Exactly two non-empty parts are accepted, and blanks around them are ignored. Names are
  // resolved to indexes through the array, as "row3,qty" becomes 3 and 2.
  struct Parse {
    const char* subscript;
    const Array* array;
    bool ok;
    int row;
    int column;
  } parses[] = {
      {"3,2", nullptr, true, 3, 2},      {"*,*", nullptr, true, -1, -1},
      {" 2 , * ", nullptr, true, 2, -1}, {"*,price", &table, true, -1, 1},
      {"row3,qty", &table, true, 3, 2},  {"1,2,3", nullptr, false, 0, 0},
      {"4", nullptr, false, 0, 0},       {"-2,1", nullptr, false, 0, 0},
      {",1", nullptr, false, 0, 0},      {"1,", nullptr, false, 0, 0},
      {"2x,1", nullptr, true, 2, 1},     // without an array the leading number counts
      {"nosuch,1", &table, false, 0, 0},  // a name that matches nothing is refused
  };
  for (const Parse& p : parses) {
    int row = 7;
    int column = 7;
    EXPECT_EQ(ParseCellSubscript(ZoText(p.subscript), p.array, &row, &column), p.ok) << p.subscript;
    // After a refusal the contents of row and column are left unchecked, so callers should not
    // rely on them.
    if (p.ok) {
      EXPECT_EQ(row, p.row) << p.subscript;
      EXPECT_EQ(column, p.column) << p.subscript;
    }
  }
}

TEST(ArraySerialize, RoundTripAndRefusals) {
  Array array("a", "k", nullptr, 1, 1);
  array.SetCell(0, 1, "x");
  array.SetCell(1, 1, "7");
  ZoText text;
  array.Serialize(text);
  // The two dimensions come first, then the cells row by row as length, bar and bytes: "0|",
  // "1|x", "0|", "1|7". Nothing separates one cell from the next.
  EXPECT_STREQ(text.GetTextEx(), "1|1|0|1|x0|1|7");

  const Array table = MakeTable();
  table.GetCellData(0, 0);
  Array withBars("b", "k", nullptr, 1, 1);
  // The stored length of 3 tells the reader how much to take, so the bar inside the value is not
  // mistaken for a separator.
  withBars.SetCell(1, 1, "a|b");
  withBars.Serialize(text);
  Array back("c", "k", nullptr, 0, 0);
  ASSERT_TRUE(back.Deserialize(text));
  EXPECT_EQ(Cell(back, 1, 1), "a|b");

  Array fresh("f", "k", nullptr, 0, 0);
  EXPECT_TRUE(fresh.Deserialize(ZoText("1|1|0|0|0|1|7")));
  EXPECT_EQ(fresh.GetRows(), 1u);
  EXPECT_EQ(Cell(fresh, 1, 1), "7");

  Array partial("p", "k", nullptr, 0, 0);
  EXPECT_FALSE(partial.Deserialize(ZoText("1|1|")));
  EXPECT_EQ(partial.GetRows(), 1u);  // resized before it failed
  EXPECT_FALSE(partial.Deserialize(ZoText("nothing")));
  EXPECT_FALSE(partial.Deserialize(ZoText("1|1|0|0|0|9|7")));  // length past the end
  Array huge("h", "k", nullptr, 0, 0);
  // These dimensions ask for about 1.6e19 cells. The refusal leaves the row count at 0, unlike the
  // partial input above.
  EXPECT_FALSE(huge.Deserialize(ZoText("4000000000|4000000000|0|")));
  EXPECT_EQ(huge.GetRows(), 0u);
}

TEST(ArrayToXml, ElementsFromHeaders) {
  Array array("a", "k", nullptr, 2, 2);
  array.SetCell(0, 1, "first name");
  array.SetCell(1, 1, "Ann");
  array.SetCell(1, 2, "x]]>y");
  ZoText out;
  // The space in a header becomes an underscore, and a column without a header is named by its
  // number. The sequence "]]>" would close a CDATA section early, so it is split over two
  // sections.
  array.ToXml(ZoText("people"), out);
  EXPECT_STREQ(out.GetTextEx(),
               "<people><Row id=\"1\"><first_name><![CDATA[Ann]]></first_name>"
               "<Column_2><![CDATA[x]]]]><![CDATA[>y]]></Column_2></Row>"
               "<Row id=\"2\"><first_name><![CDATA[]]></first_name>"
               "<Column_2><![CDATA[]]></Column_2></Row></people>");
  Array big("b", "k", nullptr, 1, 1);
  // Far longer than the other cells, to show that a large value reaches the output uncut.
  const std::string value(20000, 'v');
  big.SetCell(1, 1, value.c_str());
  big.ToXml(ZoText("r"), out);
  EXPECT_NE(std::string(out.GetTextEx()).find(value), std::string::npos);
}

TEST(ArrayToDelimited, MarkupAroundEncodedCells) {
  Array array("a", "k", nullptr, 2, 2);
  array.SetCell(0, 1, "<hidden header>");
  array.SetCell(1, 1, "a<b");
  array.SetCell(1, 2, "c");
  array.SetCell(2, 1, "d");
  ZoText out;
  // The header row is left out. Separators go between cells and rows but not after the last one,
  // and an empty cell still gets its markup. The final 1 encodes the cell text and leaves the
  // markup alone.
  ASSERT_TRUE(array.ToDelimited(out, "<tr>", "</tr>", "|", "<td>", "</td>", ",", 1));
  EXPECT_STREQ(out.GetTextEx(),
               "<tr><td>a&lt;b</td>,<td>c</td></tr>|<tr><td>d</td>,<td></td></tr>");
  // Null markup counts as empty text, and the final 0 leaves "a<b" as it is. The second row ends
  // in ";" because its second cell is empty.
  ASSERT_TRUE(array.ToDelimited(out, nullptr, "\n", nullptr, nullptr, nullptr, ";", 0));
  EXPECT_STREQ(out.GetTextEx(), "a<b;c\nd;\n");
  Array none("n", "k", nullptr, 0, 3);
  // With no rows not even row markup is written, and the earlier text must be gone.
  out = "stale";
  ASSERT_TRUE(none.ToDelimited(out, "<tr>", "</tr>", "", "<td>", "</td>", "", 0));
  EXPECT_EQ(out.GetUsableDataSize(), 0u);
}

}  // namespace
}  // namespace quorvel::variable
