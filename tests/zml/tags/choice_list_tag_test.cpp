// The choice-list tag evaluated through the engine.

#include <string>
#include <vector>

#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

class ChoiceListTagTest : public TagsTest {};

// labels and codes are one row of two cells, while column holds the same codes as two rows of one,
// for the check on shapes. picked names Green twice, once by its value and once by its label.
// double has one row more than a radio selection may have.
void Colours(TagsRequest& r) {
  r.SetArray("labels", {{"Red", "Green"}});
  r.SetArray("codes", {{"r", "g"}});
  r.SetArray("column", {{"r"}, {"g"}});
  r.SetArray("picked", {{"g"}, {"Green"}});
  r.SetArray("five", {{"1", "2", "3", "4", "5"}});
  r.SetArray("single", {{"3"}});
  r.SetArray("double", {{"3"}, {"4"}});
}

// A radio table of the rows given, each a list of labels ("" for an empty
// cell); values equal labels.
std::string RadioTable(const std::vector<std::vector<std::string>>& rows, const std::string& name,
                       const std::string& checked = "") {
  // Lines end in CR LF as in the control's own output, except after the closing table tag.
  std::string html = "<table>\r\n";
  for (const auto& row : rows) {
    html += "<tr>\r\n";
    for (const std::string& label : row) {
      html += "<td>\r\n";
      // An empty label still gets its cell, so every row of a partly filled table has the same
      // number of cells.
      if (!label.empty()) {
        // The checked attribute goes between the value and the closing slash. The text is compared
        // exactly, so this order matters.
        html += "<input type=\"radio\" name=\"" + name + "\" value=\"" + label + "\"" +
                (label == checked ? " checked=\"checked\"" : "") + " />" + label + "\r\n";
      }
      html += "</td>\r\n";
    }
    html += "</tr>\r\n";
  }
  return html + "</table>";
}

TEST_F(ChoiceListTagTest, SelectLists) {
  // Without VALUES the options carry no value attribute at all.
  const std::string plain =
      "<select name=\"c\">\r\n<option>Red</option>\r\n<option>Green</option>\r\n</select>";
  // Serves both SELECTED=g, which matches the value, and SELECTED=green, which matches the label.
  const std::string withValues =
      "<select name=\"c\">\r\n<option value=\"r\">Red</option>\r\n"
      "<option value=\"g\" selected=\"selected\">Green</option>\r\n</select>";
  // Without NAME the control is called ChoiceList, and ONCHANGE='go()' is extended to "go();
  // return true;". MULTIPLE=yes writes its own attribute and drops the same word from
  // SELECTEXTRAS, whereas MULTIPLE=no leaves that word standing. The expected strings are named
  // locals, so the c_str() pointers stay valid for the whole call.
  CheckPages(
      {
          {"<@CHOICELIST NAME=c OPTIONS=<@VAR labels>>", plain.c_str(), {}},
          {"<@CHOICELIST c TYPE=select OPTIONS=<@VAR labels>>", plain.c_str(), {}},
          {"<@CHOICELIST NAME=c OPTIONS=<@VAR labels> VALUES=<@VAR codes> SELECTED=g>", withValues.c_str(), {}},
          // The label matches too, case ignored.
          {"<@CHOICELIST NAME=c OPTIONS=<@VAR labels> VALUES=<@VAR codes> SELECTED=green>",
           withValues.c_str(),
           {}},
          // Each row of a selected array that matches marks the option once.
          {"<@CHOICELIST NAME=c TYPE=s OPTIONS=<@VAR labels> VALUES=<@VAR codes> SELECTED=<@VAR picked>>",
           "<select name=\"c\">\r\n<option value=\"r\">Red</option>\r\n"
           "<option value=\"g\" selected=\"selected\" selected=\"selected\">Green</option>\r\n</select>",
           {}},
          {"<@CHOICELIST OPTIONS=<@VAR labels> SIZE=2 CLASS=k STYLE='s:1' ONCHANGE='go()' "
           "OPTIONEXTRAS=data-x>",
           "<select name=\"ChoiceList\" onchange=\"go(); return true;\" size=\"2\" class=\"k\" "
           "style=\"s:1\">\r\n<option data-x>Red</option>\r\n<option data-x>Green</option>\r\n"
           "</select>",
           {}},
          {"<@CHOICELIST c OPTIONS=<@VAR labels> MULTIPLE=yes SELECTEXTRAS=MULTIPLE>",
           "<select name=\"c\" multiple=\"multiple\">\r\n<option>Red</option>\r\n"
           "<option>Green</option>\r\n</select>",
           {}},
          {"<@CHOICELIST c OPTIONS=<@VAR labels> MULTIPLE=no SELECTEXTRAS=MULTIPLE>",
           "<select name=\"c\" MULTIPLE>\r\n<option>Red</option>\r\n<option>Green</option>\r\n"
           "</select>",
           {}},
          // A text that names no array stands for no options.
          {"<@CHOICELIST c OPTIONS=Red>", "<select name=\"c\">\r\n</select>", {}},
      },
      &Colours);
}

TEST_F(ChoiceListTagTest, RadioButtons) {
  // Five options in two columns need three rows. They are filled downwards by default, 1 to 3 and
  // then 4 and 5, which leaves the last cell empty.
  const std::string byColumns = RadioTable({{"1", "4"}, {"2", "5"}, {"3", ""}}, "n");
  // ORDER=rows fills the same three by two table across instead, with the empty cell again at the
  // end.
  const std::string byRows = RadioTable({{"1", "2"}, {"3", "4"}, {"5", ""}}, "n");
  const std::string oneRow = RadioTable({{"1", "2", "3", "4", "5"}}, "n");
  // ROWS=1 fixes the number of rows and lets the columns follow from the options, here five.
  const std::string oneRowChecked = RadioTable({{"1", "2", "3", "4", "5"}}, "n", "4");
  // With neither COLUMNS nor ROWS the buttons stand in one column. The checked 3 comes from an
  // array of a single cell, which counts as one selected value.
  const std::string oneColumn = RadioTable({{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}, "n", "3");
  // COLUMNS=4000000000 does not fit a signed 32-bit integer, but the table still gets five cells,
  // one for each option. In the last case SELECTED=Red matches the label although the value is r,
  // and LABELPREFIX and LABELSUFFIX wrap the label while the value attribute stays as it is.
  CheckPages(
      {
          {"<@CHOICELIST n TYPE=radio OPTIONS=<@VAR five> COLUMNS=2>", byColumns.c_str(), {}},
          {"<@CHOICELIST n TYPE=radio OPTIONS=<@VAR five> COLUMNS=2 ORDER=rows>", byRows.c_str(), {}},
          {"<@CHOICELIST n TYPE=r OPTIONS=<@VAR five> ROWS=1 SELECTED=4>", oneRowChecked.c_str(), {}},
          {"<@CHOICELIST n TYPE=RADIO OPTIONS=<@VAR five> SELECTED=<@VAR single>>", oneColumn.c_str(),
           {}},
          // A table wider than the options keeps to the options.
          {"<@CHOICELIST n TYPE=radio OPTIONS=<@VAR five> COLUMNS=4000000000>", oneRow.c_str(), {}},
          {"<@CHOICELIST n TYPE=radio OPTIONS=<@VAR labels> VALUES=<@VAR codes> TABLEEXTRAS=t "
           "TREXTRAS=u TDEXTRAS=v LABELPREFIX='[' LABELSUFFIX=']' SELECTED=Red>",
           "<table t>\r\n<tr u>\r\n<td v>\r\n<input type=\"radio\" name=\"n\" value=\"r\" "
           "checked=\"checked\" />[Red]\r\n</td>\r\n</tr>\r\n<tr u>\r\n<td v>\r\n<input type=\"radio\" "
           "name=\"n\" value=\"g\" />[Green]\r\n</td>\r\n</tr>\r\n</table>",
           {}},
      },
      &Colours);
}

TEST_F(ChoiceListTagTest, RefusedControlsWriteNothing) {
  // Returns the detail text for a page that must fail with exactly the given code. Several
  // refusals share -1020 or -611, so the message tells them apart.
  const auto detail = [&](const std::string& page, int code) {
    std::string message;
    request.Run([&](TagsRequest& r) {
      Colours(r);
      // The tag stays; the scan goes on inside it.
      EXPECT_EQ(r.Substitute(page).rfind("<@CHOICELIST c", 0), 0u) << page;
      EXPECT_EQ(r.ErrorCodes(), std::vector<int>{code}) << page;
      // Without exactly one error the message stays empty, so the caller's comparison fails as
      // well.
      if (r.GetErrorCount() == 1) message = r.GetError(0)->message2.GetTextEx();
    });
    return message;
  };
  EXPECT_EQ(detail("<@CHOICELIST c>", -1020), "Option values are not defined");
  EXPECT_EQ(detail("<@CHOICELIST c TYPE=checkbox OPTIONS=<@VAR labels>>", -1020),
            "Invalid Type Attribute.");
  // The array has two rows, 3 and 4, and is refused for its size alone: SELECTED does not fall
  // back to its first row.
  EXPECT_EQ(detail("<@CHOICELIST c TYPE=radio OPTIONS=<@VAR labels> SELECTED=<@VAR double>>", -611),
            "Radio buttons can only support a single selected value ");
  // Both arrays hold two cells, but one row of two is not the same size as two rows of one.
  EXPECT_EQ(detail("<@CHOICELIST c OPTIONS=<@VAR labels> VALUES=<@VAR column>>", -611),
            "Option and Value Arrays do not have equal size ");
  // The layout divides by COLUMNS and ROWS: 0, or no number, is refused.
  EXPECT_EQ(detail("<@CHOICELIST c TYPE=radio OPTIONS=<@VAR five> COLUMNS=0>", -1020),
            "Invalid Columns Attribute.");
  // Text that is not a number gets the same message as 0.
  EXPECT_EQ(detail("<@CHOICELIST c TYPE=radio OPTIONS=<@VAR five> COLUMNS=many>", -1020),
            "Invalid Columns Attribute.");
  EXPECT_EQ(detail("<@CHOICELIST c TYPE=radio OPTIONS=<@VAR five> ROWS=0>", -1020),
            "Invalid Rows Attribute.");
  // A negative count is refused like 0.
  EXPECT_EQ(detail("<@CHOICELIST c TYPE=radio OPTIONS=<@VAR five> ROWS=-2>", -1020),
            "Invalid Rows Attribute.");
}

TEST_F(ChoiceListTagTest, EncodingAppliesToTheWholeControl) {
  // ENCODING=HTML escapes the finished control, including its brackets and quotes, so the page
  // shows the markup as text. The line breaks stay as they are.
  CheckPages(
      {
          {"<@CHOICELIST c OPTIONS=<@VAR labels> ENCODING=HTML>",
           "&lt;select name=&quot;c&quot;&gt;\r\n&lt;option&gt;Red&lt;/option&gt;\r\n"
           "&lt;option&gt;Green&lt;/option&gt;\r\n&lt;/select&gt;",
           {}},
      },
      &Colours);
  request.Run([](TagsRequest& r) {
    Colours(r);
    // Without ENCODING the control stays markup even in an HTML context.
    ZoText page("<@CHOICELIST c OPTIONS=<@VAR labels>>");
    // The second flag sets the HTML context. The check on the opening tag is enough, since escaped
    // markup would begin with &lt; instead.
    SubstituteMetaTags(&r, page, kWholeText, false, true, true, false);
    EXPECT_EQ(std::string(page.GetTextEx()).rfind("<select name=\"c\">", 0), 0u);
    ZoText declined("<@CHOICELIST c OPTIONS=<@VAR labels>>");
    // In the values-only pass the whole tag stays, and the @VAR inside its OPTIONS is not replaced
    // either.
    SubstituteMetaTags(&r, declined, kWholeText, true, false, true, false);
    EXPECT_STREQ(declined.GetTextEx(), "<@CHOICELIST c OPTIONS=<@VAR labels>>");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
