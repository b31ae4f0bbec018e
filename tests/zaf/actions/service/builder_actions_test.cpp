// The new-record and search builders: what they read from the application
// file, what makes a file fail to load, how two designs compare, and that
// the actions nested under a builder run as a group's.
#include "support/action_kinds.h"
#include "zaf/actions/database/builder_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "service_harness.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::servicetest {
namespace {

using actions::InsertGroupAction;
using actions::SearchGroupAction;

// Wraps one builder, always with the ID "B", in a complete application file; the tests find it
// again by that ID. The default program runs the builder alone. Further actions go in more, as its
// siblings, and reach the run through program.
std::string File(const std::string& element, const std::string& content, const std::string& outputs = "",
                 const std::string& program = "<ActionRef Ref=\"B\"/>", const std::string& more = "") {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\" Title=\"T\"><Program>" +
         program + "</Program><Actions><" + element + " ID=\"B\">" + content + "</" + element + ">" + more +
         "</Actions><Outputs>" + outputs + "</Outputs></ZAF>";
}

// Each column sits in table t and is titled with its own name, so a test can tell columns apart by
// name only. The options come last, either input or display.
std::string Column(const std::string& name, const std::string& options) {
  return "<ColumnName>" + name + "</ColumnName><TableName>t</TableName><FieldTitle>" + name +
         "</FieldTitle>" + options;
}

// The attributes follow the element name directly, so a value that is not empty must begin with a
// space. Passing an empty string leaves out the data type as well as the length.
std::string InsertColumn(const std::string& name, const std::string& input,
                         const std::string& attributes = " DataType=\"Text\" Length=\"40\"") {
  return "<InsertColumn" + attributes + ">" + Column(name, "<InputOptions>" + input + "</InputOptions>") +
         "</InsertColumn>";
}

// H stands at the top level and F inside a group, so resolving the footer needs a search that goes
// into groups. SearchDesign refers to both, so its files must be loaded with these outputs.
const std::string kOutputs =
    "<Output ID=\"H\"><![CDATA[Header]]></Output><Group><Output ID=\"F\"><![CDATA[Footer]]></Output></Group>";

// Loads a design whose five columns each try another input: a text field, a fixed current date, a
// drop-down list, a fixed SQL expression and a radio cluster. The fields are checked one by one,
// then the design is compared with its clone and with two slightly edited copies.
TEST(NewRecordBuilder, ReadsColumnsInputsAndOutputs) {
  const std::string items =
      "<InputDropDownList><InputListItem Selected=\"true\"><Name>One</Name><Value>1</Value></InputListItem>"
      "<InputListItem><Name>Two</Name><Value>2</Value></InputListItem>"
      "<InputListItem><Name>Three</Name><Value>3</Value></InputListItem></InputDropDownList>";
  // Some values are odd on purpose. The first column name has 600 characters, MaxLength has a
  // letter after its digits, and Required is in capitals; the checks below expect 511 characters,
  // 12 and true.
  const std::string content =
      "<HeaderOutput Ref=\"H\"/><FooterOutput Ref=\"F\"/><SaveButtonTitle>Save</SaveButtonTitle>"
      "<PageFormat Border=\"1\" CellPadding=\"4\" BorderColor=\"red\"/><InsertColumns>" +
      InsertColumn(std::string(600, 'n'),
                   "<InputText Width=\"30\" MaxLength=\"12x\" Required=\"TRUE\" Password=\"true\">"
                   "<DefaultValue>d</DefaultValue></InputText>") +
      InsertColumn("when", "<InputFixed><CurrentDate/></InputFixed>") +
      InsertColumn("pick", items) +
      InsertColumn("code", "<InputFixed><SQLExpression>NEXTVAL('s')</SQLExpression></InputFixed>") +
      InsertColumn("more", "<InputRadioCluster><InputListItem><Name>A</Name><Value>a</Value></InputListItem>"
                           "</InputRadioCluster>") +
      "</InsertColumns>";
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadFile(file, File("NewRecordBuilderAction", content, kOutputs)), 0);
  // The specification belongs to the loaded file, so builder is good only while file lives. The
  // cast gives null if the element was read as another kind of action, hence the check that
  // follows.
  const auto* builder = dynamic_cast<const InsertGroupAction::Specification*>(file.FindAction("B")->Spec());
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->GetTypeCode(), kTypeInsertGroup);
  EXPECT_TRUE(builder->IsGroup());
  EXPECT_STREQ(builder->headerOutput.GetTextEx(), "Header");
  EXPECT_STREQ(builder->footerOutput.GetTextEx(), "Footer") << "outputs are found depth-first";
  EXPECT_STREQ(builder->saveButtonTitle.GetTextEx(), "Save");
  EXPECT_STREQ(builder->pageFormat[0].GetTextEx(), "1");
  // The design sets Border, CellPadding and BorderColor; a page attribute it leaves out keeps its
  // place in the array as empty text, so the positions of the others do not shift.
  EXPECT_STREQ(builder->pageFormat[1].GetTextEx(), "");
  EXPECT_STREQ(builder->pageFormat[4].GetTextEx(), "red");
  ASSERT_EQ(builder->insertColumns.size(), 5u);
  const auto& text = builder->insertColumns[0];
  EXPECT_EQ(text.column.name.GetSize(), 511u) << "long names are cut";
  EXPECT_EQ(text.column.type, actions::ParseColumnType("Text"));
  EXPECT_EQ(text.column.length, 40);
  // An input the user fills in has kind 1, and controlKind then tells the control: 0 for this text
  // field, 1 for the drop-down list below. A fixed input has kind 0 and is told apart by
  // fixedKind.
  EXPECT_EQ(text.input.inputKind, 1);
  EXPECT_EQ(text.input.controlKind, 0);
  EXPECT_EQ(text.input.width, 30);
  // Reading stops at the first character that is no digit, so "12x" gives 12 and does not fail the
  // file.
  EXPECT_EQ(text.input.maxLength, 12);
  EXPECT_TRUE(text.input.required && text.input.password && !text.input.scrolling);
  EXPECT_STREQ(text.input.defaultValue.GetTextEx(), "d");
  const auto& when = builder->insertColumns[1];
  EXPECT_EQ(when.input.inputKind, 0);
  // The current date is a kind of its own, 4, and carries no text. The SQL expression further down
  // has kind 1 and keeps its text in fixedValue.
  EXPECT_EQ(when.input.fixedKind, 4);
  EXPECT_EQ(when.input.fixedValue.GetSize(), 0u);
  EXPECT_EQ(builder->insertColumns[2].input.controlKind, 1);
  EXPECT_EQ(builder->insertColumns[3].input.fixedKind, 1);
  EXPECT_STREQ(builder->insertColumns[3].input.fixedValue.GetTextEx(), "NEXTVAL('s')");
  // Items of all columns share one list, in column order: three from pick, then one from more. The
  // column name stored with each item ties it to its column, so reordering the list must keep that
  // name right.
  ASSERT_EQ(builder->fieldValues.size(), 4u) << "a later column's items follow";
  EXPECT_STREQ(builder->fieldValues[0].column.GetTextEx(), "pick");
  EXPECT_TRUE(builder->fieldValues[0].selected);
  EXPECT_STREQ(builder->fieldValues[2].name.GetTextEx(), "Three");
  EXPECT_STREQ(builder->fieldValues[3].column.GetTextEx(), "more");
  EXPECT_TRUE(builder->Clone()->Equals(*builder));

  // The same design with another item selected is equal; another default is not.
  std::string reselected = content;
  // The count 15 is the length of the text searched for, so the attribute is replaced whole. The
  // design has a single selected item, which makes the first match the right one.
  reselected.replace(reselected.find("Selected=\"true\""), 15, "Selected=\"no\"");
  ActionFile same{test::ActionKinds()};
  ASSERT_EQ(LoadFile(same, File("NewRecordBuilderAction", reselected, kOutputs)), 0);
  EXPECT_TRUE(builder->Equals(*same.FindAction("B")->Spec()));
  std::string changed = content;
  // Here 16 characters are replaced, the opening tag with the value and the bracket after it. Only
  // the letter's case changes, which is enough to make the designs differ.
  changed.replace(changed.find("<DefaultValue>d<"), 16, "<DefaultValue>D<");
  ActionFile other{test::ActionKinds()};
  ASSERT_EQ(LoadFile(other, File("NewRecordBuilderAction", changed, kOutputs)), 0);
  EXPECT_FALSE(builder->Equals(*other.FindAction("B")->Spec())) << "texts compare byte for byte";
}

TEST(NewRecordBuilder, MalformedDesignsDoNotLoad) {
  const std::string text = "<InputText/>";
  // In order: no InsertColumns element, a column without attributes, one without name, table and
  // title, an output reference that leads nowhere, a column without input options, a fixed input
  // with nothing in it, and a check box in the wrong spelling. Each must fail the whole file with
  // the same code, not just drop the column.
  const std::string cases[] = {
      "<SaveButtonTitle>x</SaveButtonTitle>",
      "<InsertColumns>" + InsertColumn("a", text, "") + "</InsertColumns>",
      "<InsertColumns><InsertColumn DataType=\"Text\"><InputOptions>" + text +
          "</InputOptions></InsertColumn></InsertColumns>",
      "<HeaderOutput Ref=\"nowhere\"/><InsertColumns/>",
      "<InsertColumns><InsertColumn DataType=\"Text\"><ColumnName>a</ColumnName></InsertColumn></InsertColumns>",
      "<InsertColumns>" + InsertColumn("a", "<InputFixed/>") + "</InsertColumns>",
      "<InsertColumns>" + InsertColumn("a", "<InputCheckBox/>") + "</InsertColumns>",
  };
  for (const std::string& content : cases) {
    ActionFile file{test::ActionKinds()};
    EXPECT_EQ(LoadFile(file, File("NewRecordBuilderAction", content, kOutputs)), kErrCorrupt) << content;
  }
  // The counterpart of the last case: InputCheckbox is the spelling a new record takes. The search
  // builder accepts InputCheckBox, so the two readers differ in this element name.
  ActionFile checkbox{test::ActionKinds()};
  EXPECT_EQ(LoadFile(checkbox, File("NewRecordBuilderAction",
                                    "<InsertColumns>" + InsertColumn("a", "<InputCheckbox Checked=\"true\"/>") +
                                        "</InsertColumns>")),
            0);
}

// A search builder's pages around the parts a test varies.
std::string SearchDesign(const std::string& search, const std::string& list, const std::string& details,
                         const std::string& listExtra = "", const std::string& detailsExtra = "") {
  // The list's extra part follows its columns, while the details' extra part comes before them.
  // Order columns and joins go in the first, the delete table in the second.
  return "<SearchPageInfo><HeaderOutput Ref=\"H\"/><FindButtonTitle>Find</FindButtonTitle><SearchPageColumns>" +
         search + "</SearchPageColumns></SearchPageInfo><ListPageInfo MaxRows=\"20\" MultiPage=\"True\">"
         "<NoResultsOutput Ref=\"F\"/><ListPageColumns>" +
         list + "</ListPageColumns>" + listExtra + "</ListPageInfo><DetailsPageInfo>" + detailsExtra +
         "<DetailsPageColumns>" + details + "</DetailsPageColumns></DetailsPageInfo>";
}

// Makes a search, list or details column by its element name, always of type Number. As with
// InsertColumn, attributes need a leading space. Empty options give a column with neither input
// nor display, which the failing designs use.
std::string Described(const std::string& element, const std::string& name, const std::string& options,
                      const std::string& attributes = "") {
  return "<" + element + " DataType=\"Number\"" + attributes + ">" + Column(name, options) + "</" + element + ">";
}

// One design fills the search, list and details pages, and each page's columns, items and order
// are checked apart. The same column id appears on all three pages, so a reader that mixed up
// their lists would show in the sizes.
TEST(SearchBuilder, ReadsThreePages) {
  const std::string search =
      Described("SearchPageColumn", "id", "<InputOptions><InputText/></InputOptions>", " Operator=\"iseq\"") +
      Described("SearchPageColumn", "flag", "<InputOptions><InputCheckBox Checked=\"true\"><Value>y</Value>"
                                            "</InputCheckBox></InputOptions>") +
      Described("SearchPageColumn", "kind", "<InputOptions><InputPickList AllowMultiple=\"true\"><InputListItem>"
                                            "<Name>K</Name><Value>k</Value></InputListItem></InputPickList>"
                                            "</InputOptions>");
  const std::string list =
      Described("ListPageColumn", "id",
                "<DisplayOptions><DisplayNormal LineBreaks=\"true\" Format=\"currencywithcommas\" Decimals=\"2\"/>"
                "</DisplayOptions>") +
      Described("ListPageColumn", "pic", "<DisplayOptions><DisplayImageFile><Path>/i.gif</Path></DisplayImageFile>"
                                         "</DisplayOptions>");
  const std::string details =
      Described("DetailsPageColumn", "id", "<DisplayOptions><DisplayURL/></DisplayOptions>") +
      Described("DetailsPageColumn", "name", "<InputOptions><InputRadioCluster><InputListItem><Name>N</Name>"
                                             "<Value>n</Value></InputListItem></InputRadioCluster></InputOptions>");
  // The first order column has a direction but no table, the second a table but no direction; both
  // are valid. JoinType is in small letters here and in mixed case in the failing-design test, and
  // both load.
  const std::string order =
      "<OrderColumns><OrderColumn Ascending=\"true\"><ColumnName>id</ColumnName></OrderColumn>"
      "<OrderColumn><ColumnName>name</ColumnName><TableName>t</TableName></OrderColumn></OrderColumns>"
      "<JoinCriteria><JoinItem JoinType=\"leftouter\" SelfJoin=\"true\"><FirstTable>a</FirstTable>"
      "<FirstColumn>x</FirstColumn><SecondTable>b</SecondTable><SecondColumn>y</SecondColumn></JoinItem>"
      "</JoinCriteria>";
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadFile(file, File("SearchBuilderAction",
                                SearchDesign(search, list, details, order,
                                             "<DeleteFromTable>orders</DeleteFromTable>"),
                                kOutputs)),
            0);
  const auto* builder = dynamic_cast<const SearchGroupAction::Specification*>(file.FindAction("B")->Spec());
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->GetTypeCode(), kTypeSearchGroup);
  EXPECT_STREQ(builder->searchHeaderOutput.GetTextEx(), "Header");
  EXPECT_STREQ(builder->noResultsOutput.GetTextEx(), "Footer");
  EXPECT_STREQ(builder->findButtonTitle.GetTextEx(), "Find");
  EXPECT_STREQ(builder->maxRows.GetTextEx(), "20");
  EXPECT_TRUE(builder->multiPage);
  // The design has no attribute for this; it gives just the table to delete from.
  EXPECT_TRUE(builder->deleteEnabled);
  EXPECT_STREQ(builder->deleteFromTable.GetTextEx(), "orders");

  ASSERT_EQ(builder->searchColumns.size(), 3u);
  EXPECT_EQ(builder->searchColumns[0].criteriaOperator, actions::kOperatorEqual);
  // A column without an Operator attribute keeps 0, a value of its own that the comparison test
  // relies on.
  EXPECT_EQ(builder->searchColumns[1].criteriaOperator, 0);
  EXPECT_EQ(builder->searchColumns[1].input.controlKind, 3) << "InputCheckBox is accepted here";
  EXPECT_STREQ(builder->searchColumns[1].input.checkboxValue.GetTextEx(), "y");
  EXPECT_TRUE(builder->searchColumns[2].input.allowMultiple);
  // The pick list's item is the only one on the search page. The check box's value is kept with
  // its column, and the radio item of the details page goes to a list of that page.
  ASSERT_EQ(builder->searchFieldValues.size(), 1u);
  EXPECT_STREQ(builder->searchFieldValues[0].table.GetTextEx(), "t") << "items carry their column's table";

  ASSERT_EQ(builder->listColumns.size(), 2u);
  // Element and format names become four-letter codes: DisplayNormal is "ntxt" and
  // currencywithcommas is "ccom". The decimals stay text.
  EXPECT_EQ(builder->listColumns[0].display.kind, MakeTypeCode("ntxt"));
  EXPECT_EQ(builder->listColumns[0].display.format, MakeTypeCode("ccom"));
  EXPECT_STREQ(builder->listColumns[0].display.decimals.GetTextEx(), "2");
  EXPECT_TRUE(builder->listColumns[0].display.lineBreaks);
  EXPECT_STREQ(builder->listColumns[1].display.imagePath.GetTextEx(), "/i.gif");
  ASSERT_EQ(builder->sortColumns.size(), 2u);
  EXPECT_EQ(builder->sortColumns[0].direction, 1);
  EXPECT_EQ(builder->sortColumns[1].direction, 2) << "without Ascending the order is descending";
  ASSERT_EQ(builder->listJoins.size(), 1u);
  EXPECT_EQ(builder->listJoins[0].type, actions::kJoinLeftOuter);
  EXPECT_TRUE(builder->listJoins[0].selfJoin);

  ASSERT_EQ(builder->detailColumns.size(), 2u);
  // Whether a details column can be edited follows from its options: id has display options and is
  // shown, name has input options and is edited. The part that does not apply should not be read
  // for such a column.
  EXPECT_FALSE(builder->detailColumns[0].editable);
  EXPECT_EQ(builder->detailColumns[0].display.kind, MakeTypeCode("lurl"));
  EXPECT_TRUE(builder->detailColumns[1].editable);
  EXPECT_EQ(builder->detailColumns[1].input.controlKind, 4);
  ASSERT_EQ(builder->detailFieldValues.size(), 1u);
  EXPECT_TRUE(builder->Clone()->Equals(*builder));
}

TEST(SearchBuilder, MalformedDesignsDoNotLoad) {
  const std::string input = Described("SearchPageColumn", "id", "<InputOptions><InputText/></InputOptions>");
  const std::string display =
      Described("ListPageColumn", "id", "<DisplayOptions><DisplayNormal Format=\"None\"/></DisplayOptions>");
  const std::string detail = Described("DetailsPageColumn", "id", "<DisplayOptions><DisplayEmail/></DisplayOptions>");
  const std::string join = "<JoinCriteria><JoinItem JoinType=\"%s\"><FirstTable>a</FirstTable><FirstColumn>x"
                           "</FirstColumn><SecondTable>b</SecondTable><SecondColumn>y</SecondColumn></JoinItem>"
                           "</JoinCriteria>";
  // Works on a copy of the pattern, so each call starts from the placeholder again. The 2 is the
  // length of "%s".
  auto joinOf = [&](const std::string& type) {
    std::string text = join;
    return text.replace(text.find("%s"), 2, type);
  };
  // Shows first that the shared parts load together. The cases below then vary a part of this
  // design, so a refusal comes from the varied part and not from the frame around it.
  ActionFile good{test::ActionKinds()};
  ASSERT_EQ(LoadFile(good, File("SearchBuilderAction", SearchDesign(input, display, detail, joinOf("RightOuter")),
                                kOutputs)),
            0);
  // After the missing page come a display without a format, an unknown format, a list column with
  // no display, an unknown join type, a join with one table name, an order column without a name,
  // a details column with empty options and a search column without input. A normal display must
  // name its format even when it wants none, as the design above does with "None".
  const std::string cases[] = {
      // No details page.
      "<SearchPageInfo><SearchPageColumns/></SearchPageInfo><ListPageInfo><ListPageColumns/></ListPageInfo>",
      SearchDesign(input, Described("ListPageColumn", "id", "<DisplayOptions><DisplayNormal/></DisplayOptions>"),
                   detail),
      SearchDesign(input, Described("ListPageColumn", "id", "<DisplayOptions><DisplayNormal Format=\"Money\"/>"
                                                            "</DisplayOptions>"),
                   detail),
      SearchDesign(input, Described("ListPageColumn", "id", ""), detail),
      SearchDesign(input, display, detail, joinOf("Full")),
      SearchDesign(input, display, detail,
                   "<JoinCriteria><JoinItem><FirstTable>a</FirstTable></JoinItem></JoinCriteria>"),
      SearchDesign(input, display, detail, "<OrderColumns><OrderColumn Ascending=\"true\"/></OrderColumns>"),
      SearchDesign(input, display, Described("DetailsPageColumn", "id", "<DisplayOptions/>")),
      SearchDesign(Described("SearchPageColumn", "id", ""), display, detail),
  };
  for (const std::string& content : cases) {
    ActionFile file{test::ActionKinds()};
    EXPECT_EQ(LoadFile(file, File("SearchBuilderAction", content, kOutputs)), kErrCorrupt) << content;
  }
}

// Pins down what Equals looks at. It is not a plain comparison of fields and depends on which side
// it is called on, so swapping the two sides in a check below can change its result.
TEST(SearchBuilder, ComparesAsDesigned) {
  // The file is passed in by the caller because the returned specification lives inside it. The
  // ascending argument is a whole attribute with its leading space, or empty to leave it out; an
  // empty op leaves out the operator in the same way.
  auto load = [](ActionFile& file, const std::string& op, const std::string& ascending, const std::string& format,
                 const std::string& selected) {
    const std::string search = Described(
        "SearchPageColumn", "id",
        "<InputOptions><InputDropDownList><InputListItem Selected=\"" + selected +
            "\"><Name>A</Name><Value>a</Value></InputListItem></InputDropDownList></InputOptions>",
        op.empty() ? "" : " Operator=\"" + op + "\"");
    const std::string list = Described(
        "ListPageColumn", "id", "<DisplayOptions><DisplayHTML LineBreaks=\"true\" Format=\"" + format + "\"/></DisplayOptions>");
    const std::string order = "<OrderColumns><OrderColumn" + ascending +
                              "><ColumnName>id</ColumnName></OrderColumn></OrderColumns>";
    EXPECT_EQ(LoadFile(file, File("SearchBuilderAction",
                                  SearchDesign(search, list, Described("DetailsPageColumn", "id",
                                                                       "<DisplayOptions><DisplayURL/></DisplayOptions>"),
                                               order),
                                  kOutputs)),
              0);
    return file.FindAction("B")->Spec();
  };
  const ActionRegistry& kinds = test::ActionKinds();
  // Five separate files, all alive to the end of the test, since base and the others point into
  // them.
  ActionFile a{kinds}, b{kinds}, c{kinds}, d{kinds}, e{kinds};
  const auto* base = load(a, "iseq", " Ascending=\"true\"", "Date", "true");
  EXPECT_TRUE(base->Equals(*load(b, "iseq", " Ascending=\"true\"", "Time", "false")))
      << "the format of an HTML display and the selected item are no part of the comparison";
  // The operator is the one difference from base, and base, the side that is asked, has the
  // equality operator.
  EXPECT_FALSE(base->Equals(*load(c, "cont", " Ascending=\"true\"", "Date", "true")))
      << "an equality operator differs from another";
  // The other way round: the side asked has "cont", so base's "iseq" does not matter. The
  // directions are 2 and 1, neither of them 0, and so count as equal.
  EXPECT_TRUE(load(d, "cont", "", "Date", "true")->Equals(*base))
      << "an operator other than equality matches any; descending and ascending only differ against 0";
  // A missing operator reads as 0, which an equality operator on the asking side does not match
  // either.
  EXPECT_FALSE(base->Equals(*load(e, "", " Ascending=\"true\"", "Date", "true")));
}

class BuilderRuns : public ServiceTest {};

TEST_F(BuilderRuns, NestedActionsRunAsAGroupsDo) {
  // Each literal becomes a std::string for its pass, so the comparison with == below is one of
  // text and not of pointers.
  for (const std::string& element : {"NewRecordBuilderAction", "SearchBuilderAction"}) {
    // The smallest designs that load: a new record needs its InsertColumns element, a search its
    // three pages, but the column lists may be empty.
    const std::string design =
        element == "NewRecordBuilderAction"
            ? std::string("<InsertColumns/>")
            : SearchDesign("", "", "");
    // In and In2 are nested under the builder and Out follows it, so the page should hold the text
    // of In twice and then that of Out. The builder's own outputs stay in the file because the
    // search design refers to them.
    const std::string page = RunText(File(
        element, design, kOutputs + "<Output ID=\"oi\"><![CDATA[in;]]></Output><Output ID=\"oo\"><![CDATA[out;]]></Output>",
        "<ActionRef Ref=\"B\"><ActionRef Ref=\"In\"/><ActionRef Ref=\"In2\"/></ActionRef><ActionRef Ref=\"Out\"/>",
        "<ResultAction ID=\"In\"><ResultsOutput Ref=\"oi\"/></ResultAction>"
        "<ResultAction ID=\"In2\"><ResultsOutput Ref=\"oi\"/></ResultAction>"
        "<ResultAction ID=\"Out\"><ResultsOutput Ref=\"oo\"/></ResultAction>"));
    EXPECT_TRUE(ErrorCodes().empty()) << element;
    // Searched for within the page, so text before or after it is allowed. The three pieces must
    // touch, which rules out anything written between the nested actions and the one that follows.
    EXPECT_NE(page.find("in;in;out;"), std::string::npos) << element << ": " << page;
  }
}

}  // namespace
}  // namespace quorvel::zaf::servicetest
