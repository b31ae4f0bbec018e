/*
 * These tests move data both ways between XML documents and tables of cells. FakeArray plays both
 * the array that is read and the store that is written: DOMDocument::FromArray reads it to build a
 * document, and the StoreElement functions write into it. Select runs an XPath query first,
 * because the storing, collecting and filtering functions work on a NodeSelection and not on the
 * document. Comparing the whole cell map also proves that no unexpected cell was written.
 */
#include "xml/dom3/element_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "xml/dom3/dom3_test_support.h"
#include "xml/dom3/dom_document.h"

namespace quorvel::xml::dom3 {
namespace {

using test::ParseText;
using test::Sketch;

// An array variable and its store in one, as the variable layer will give them.
class FakeArray : public ArrayCells, public ArrayCellStore {
public:
  // The sizes only tell a reader how much to read. Storing a cell does not enlarge them, so an
  // array made with 0 and 0 can still receive results.
  FakeArray(size_t rows, size_t columns) : m_rows(rows), m_columns(columns) {}
  size_t GetRowCount() const override { return m_rows; }
  size_t GetColumnCount() const override { return m_columns; }
  // A cell that was never set reads as empty text. For the others the view points into the map, so
  // it lasts only until that cell is written again.
  std::string_view GetCell(size_t row, size_t column) const override {
    auto found = m_cells.find({row, column});
    return found == m_cells.end() ? std::string_view() : std::string_view(found->second);
  }
  int StoreArrayCell(ArrayCells* array, size_t row, size_t column, const char* characters,
                     size_t length) override {
    // Any code other than the 1 below will do here; it shows up when a function passes some other
    // array than the one belonging to this store.
    if (array != this) return 7;
    // The text is taken by length. Storing empty text still makes an entry, so the tests can tell
    // an empty cell from one never stored.
    m_cells[{row, column}] = std::string(characters, length);
    return 1;
  }
  void Set(size_t row, size_t column, const std::string& text) { m_cells[{row, column}] = text; }
  const std::map<std::pair<size_t, size_t>, std::string>& Cells() const { return m_cells; }

private:
  size_t m_rows;
  size_t m_columns;
  std::map<std::pair<size_t, size_t>, std::string> m_cells;
};

using Cells = std::map<std::pair<size_t, size_t>, std::string>;

NodeSelection Select(DOMDocument& document, const char* xpath) {
  NodeSelection selection;
  std::string message;
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  EXPECT_EQ(document.SelectXPath(xpath, std::strlen(xpath), message, selection), kDomOk) << message;
  return selection;
}

TEST(DomFromArray, RowsOfNamedColumns) {
  FakeArray array(1, 2);
  // Row 0 holds the column names and is not in the row count. Its space becomes an underscore, and
  // the unnamed second column gets the name Column_2.
  array.Set(0, 1, "first name");
  array.Set(1, 1, "Ann");
  auto document = DOMDocument::FromArray("data", &array);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Sketch(*document),
            "<data><Row ID=\"1\"><first_name><![CDATA[Ann]]></first_name><Column_2/></Row></data>");

  FakeArray none(0, 3);
  document = DOMDocument::FromArray("empty", &none);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Sketch(*document), "<empty/>");
  EXPECT_EQ(DOMDocument::FromArray("data", nullptr), nullptr);

  // An XML name cannot begin with a digit, so this column name is not repaired as the space was,
  // and the exception reaches the caller.
  FakeArray bad(1, 1);
  bad.Set(0, 1, "1st");
  EXPECT_THROW(DOMDocument::FromArray("data", &bad), xercesc::DOMException);
}

TEST(DomElementTexts, ValuesNamesAndAttributes) {
  auto document = ParseText(
      "<r><e k='1' n='x'>a<i>skip</i><![CDATA[b]]></e><f k='2'/><g/>text</r>");
  FakeArray array(0, 0);
  ZoText out;
  std::string message;

  NodeSelection selection = Select(*document, "/r/*");
  EXPECT_EQ(StoreElementValues(selection, &array, &array, out, message), kDomOk);
  EXPECT_STREQ(out.GetTextEx(), "");  // the last element, g, has no text
  // Row 1 joins the element's own text and its CDATA section, leaving out the text of the child i.
  // Elements without text still take a row.
  EXPECT_EQ(array.Cells(), (Cells{{{1, 1}, "ab"}, {{2, 1}, ""}, {{3, 1}, ""}}));

  selection = Select(*document, "/r/e");
  // Without an array and store, only the single result is filled.
  EXPECT_EQ(StoreElementValues(selection, nullptr, nullptr, out, message), kDomOk);
  EXPECT_STREQ(out.GetTextEx(), "ab");

  FakeArray names(0, 0);
  selection = Select(*document, "/r/*");
  EXPECT_EQ(StoreElementNames(selection, &names, &names, out, message), kDomOk);
  EXPECT_STREQ(out.GetTextEx(), "g");
  EXPECT_EQ(names.Cells(), (Cells{{{1, 1}, "e"}, {{2, 1}, "f"}, {{3, 1}, "g"}}));

  FakeArray attribute(0, 0);
  EXPECT_EQ(StoreElementAttribute(selection, &attribute, &attribute, out, "k", message), kDomOk);
  EXPECT_EQ(attribute.Cells(), (Cells{{{1, 1}, "1"}, {{2, 1}, "2"}, {{3, 1}, ""}}));

  // A text node in the selection stops the walk; rows written stay.
  FakeArray partial(0, 0);
  selection = Select(*document, "/r/e | /r/text()");
  EXPECT_EQ(StoreElementNames(selection, &partial, &partial, out, message), kDomNotFound);
  EXPECT_EQ(message, "The XPointer returned a non-element node");
  EXPECT_EQ(partial.Cells(), (Cells{{{1, 1}, "e"}}));
}

TEST(DomElementAttributes, TableOfAttributeColumns) {
  auto document = ParseText("<r><a x='1' y='2'/><b/><c y='3' z='4'/>t</r>");
  NodeSelection selection = Select(*document, "/r/*");
  std::vector<std::string> names{"stale"};
  // The names come in the order first met: x and y from a, then z from c, whose y is already
  // listed. The old entry is dropped.
  EXPECT_EQ(CollectAttributeNames(selection, names), (std::vector<std::string>{"x", "y", "z"}));

  FakeArray array(0, 0);
  std::string message;
  EXPECT_EQ(StoreElementAttributes(selection, &array, &array, names, message), kDomOk);
  // Row 0 takes the attribute names and column 0 the element names. Element b has no attributes,
  // so nothing is written for it, yet it uses up row 2 and c lands in row 3.
  EXPECT_EQ(array.Cells(), (Cells{{{0, 1}, "x"},
                                  {{0, 2}, "y"},
                                  {{0, 3}, "z"},
                                  {{1, 0}, "a"},
                                  {{1, 1}, "1"},
                                  {{1, 2}, "2"},
                                  {{3, 0}, "c"},
                                  {{3, 2}, "3"},
                                  {{3, 3}, "4"}}));

  // A name missing from the list goes one past the last column.
  FakeArray narrow(0, 0);
  EXPECT_EQ(StoreElementAttributes(selection, &narrow, &narrow, {"y"}, message), kDomOk);
  // With one listed name, y has column 1 and x goes to column 2.
  EXPECT_EQ(narrow.Cells().at({1, 2}), "1");
  EXPECT_EQ(narrow.Cells().at({3, 1}), "3");

  FakeArray untouched(0, 0);
  // Neither an empty selection nor a missing store is an error, and not even the row of names is
  // written.
  EXPECT_EQ(StoreElementAttributes(NodeSelection{}, &untouched, &untouched, names, message), kDomOk);
  EXPECT_EQ(StoreElementAttributes(selection, &untouched, nullptr, names, message), kDomOk);
  EXPECT_TRUE(untouched.Cells().empty());

  selection = Select(*document, "/r/text() | /r/a");
  EXPECT_EQ(StoreElementAttributes(selection, &untouched, &untouched, names, message), kDomNotFound);
  EXPECT_EQ(message, "The XPointer returned a non-element node");
}

TEST(DomElementFilters, KeepElementsByAttributes) {
  auto document = ParseText("<r><a x='1'/><b x=''/><c y='2'/><d/>t</r>");
  NodeSelection selection = Select(*document, "/r/node()");
  selection.nodes.push_back(nullptr);
  NodeSelection withX = selection;
  // An empty value counts as no attribute here, so b is dropped along with the text and the null
  // node.
  KeepElementsWithAttribute(withX, "x");
  ASSERT_EQ(withX.nodes.size(), 1u);
  EXPECT_EQ(Sketch(withX.nodes[0]), "<a x=\"1\"/>");

  // This filter asks only whether attributes exist, so b stays with its empty x, and a, b and c
  // make three.
  KeepElementsWithAttributes(selection);
  ASSERT_EQ(selection.nodes.size(), 3u);
  EXPECT_EQ(Sketch(selection.nodes[2]), "<c y=\"2\"/>");
}

}  // namespace
}  // namespace quorvel::xml::dom3
