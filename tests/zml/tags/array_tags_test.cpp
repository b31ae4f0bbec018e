// The array manipulation tags and the array operations behind them,
// evaluated through the engine.

#include <clocale>
#include <string>
#include <vector>

#include "tags_fixture.h"

namespace quorvel::tagstest {
namespace {

// Arrays render as "a,b;c,d" so that a page's result shows every cell.
class ArrayTagsTest : public TagsTest {
protected:
  // With the prefixes and suffixes emptied and one character each for the separators, a rendered
  // array carries no markup. The expected strings of the page cases depend on these settings, so a
  // change here changes them all.
  void SetUp() override {
    TagsTest::SetUp();
    for (const char* name : {"APREFIX", "ASUFFIX", "RPREFIX", "RSUFFIX", "CPREFIX", "CSUFFIX"}) {
      application.SetSystem(name, "");
    }
    application.SetSystem("RSEP", ";");
    application.SetSystem("CSEP", ",");
  }

  // The pages evaluated after setup made the arrays of the cases.
  void CheckArrayPages(const std::vector<PageCase>& cases,
                       const std::function<void(TagsRequest&)>& setup) {
    CheckPages(cases, setup);
  }
};

// The fourth argument of SetArray turns the first row into column names, so people has three data
// rows and can be sorted by name or age as well as by number.
void Numbers(TagsRequest& r) {
  r.SetArray("three", {{"10"}, {"9"}, {"100"}});
  // fourText and fourNumber hold the same four cells and differ in where x stands, row 4 or row 2.
  // That alone decides whether the column sorts as text or as numbers.
  r.SetArray("fourText", {{"10"}, {"9"}, {"100"}, {"x"}});
  r.SetArray("fourNumber", {{"10"}, {"x"}, {"100"}, {"9"}});
  r.SetArray("words", {{"b"}, {"A"}, {"a"}, {"B"}});
  r.SetArray("people", {{"name", "age"}, {"bob", "30"}, {"al", "4"}, {"cy", "30"}}, true);
}

TEST_F(ArrayTagsTest, SortingNumbersTextAndDictionaryOrder) {
  // @SORT writes nothing, so the text compared comes from the @VAR after it. In '2 DESC NUM, name'
  // the two ages of 30 tie and the name puts bob before cy, with al,4 last. Text without a type
  // sorts in dictionary order: b;A;a;B under desc gives b;B;A;a, where ALPHA would split the
  // capitals from the small letters. In the numeric sort of fourNumber, x goes last.
  CheckArrayPages(
      {
          {"<@SORT three><@VAR three>", "9;10;100", {}},
          {"<@SORT three COLS='1 DESC'><@VAR three>", "100;10;9", {}},
          {"<@SORT three COLS='1 ALPHA'><@VAR three>", "10;100;9", {}},
          // Rows 1, 4 and 3 decide the type: x makes the column text.
          {"<@SORT fourText><@VAR fourText>", "10;100;9;x", {}},
          // x in row 2 is not looked at: the column sorts as numbers.
          {"<@SORT fourNumber><@VAR fourNumber>", "9;10;100;x", {}},
          // Equal rows keep their order.
          {"<@SORT words COLS='1 DICT'><@VAR words>", "A;a;b;B", {}},
          {"<@SORT words COLS='1 ALPHA'><@VAR words>", "A;B;a;b", {}},
          {"<@SORT words COLS='1 desc'><@VAR words>", "b;B;A;a", {}},
          {"<@SORT people COLS='2 DESC NUM, name'><@VAR people>", "bob,30;cy,30;al,4", {}},
          {"<@SORT people COLS='age'><@VAR people>", "al,4;bob,30;cy,30", {}},
          {"<@SORT people COLS='1,'><@VAR people>", "al,4;bob,30;cy,30", {}},
      },
      &Numbers);
  request.Run([](TagsRequest& r) {
    Numbers(r);
    // The header row and every value stay; only whole rows move.
    EXPECT_EQ(r.Substitute("<@SORT ARRAY=people SCOPE=request COLS=name>"), "");
    // ArrayText writes the column names before a bar, which the rendered page leaves out, so the
    // unmoved header row can be checked here.
    EXPECT_EQ(r.ArrayText("people"), "name,age|al,4;bob,30;cy,30");
    // The shared store's array is sorted where it is kept.
    r.SetArray("shared", {{"b", "2"}, {"c", "3"}, {"a", "1"}}, false, "user");
    // Without COLS the first column is the key, and the second cell travels with its row:
    // b,2;c,3;a,1 becomes a,1;b,2;c,3.
    EXPECT_EQ(r.Substitute("<@SORT ARRAY=shared SCOPE=user>"), "");
    EXPECT_EQ(r.ArrayText("shared", "user"), "a,1;b,2;c,3");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(ArrayTagsTest, SortSpecificationsThatCannotBeParsed) {
  // Runs one page on newly made arrays and returns the detail text of its error. A refused
  // specification leaves the tag in the page and records a single -618, whichever part of it was
  // wrong, so the cases are told apart by the message.
  const auto detail = [&](const std::string& page) {
    std::string message;
    request.Run([&](TagsRequest& r) {
      Numbers(r);
      EXPECT_EQ(r.Substitute(page), page);
      EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-618});
      // The error is read when exactly one was recorded. Otherwise the message stays empty and the
      // comparison in the caller fails too, without reading an entry that is not there.
      if (r.GetErrorCount() == 1) message = r.GetError(0)->message2.GetTextEx();
    });
    return message;
  };
  // Columns count from 1 and people has two, so 3 lies just past the end and 0 just before the
  // start.
  EXPECT_EQ(detail("<@SORT people COLS=3>"), "@SORT: Invalid column specified");
  EXPECT_EQ(detail("<@SORT people COLS=0>"), "@SORT: Invalid column specified");
  // A number followed by other characters is refused as a whole; it is not read as column 1.
  EXPECT_EQ(detail("<@SORT people COLS=1x>"), "@SORT: Invalid column specified");
  EXPECT_EQ(detail("<@SORT people COLS=nosuch>"), "@SORT: Invalid column specified");
  EXPECT_EQ(detail("<@SORT people COLS='1 ASCENDING'>"), "@SORT: Invalid type or direction specified");
  // @DISTINCT reads COLS by similar rules but reports under its own name, and its message speaks
  // of a type without a direction.
  EXPECT_EQ(detail("<@DISTINCT people COLS='1 UP'>"), "@DISTINCT: Invalid type specified");
  // An empty first key is an error, while the trailing comma in '1,' is accepted in the sorting
  // cases above.
  EXPECT_EQ(detail("<@SORT people COLS=', 1'>"), "@SORT: Column name or number must be specified first");
  // More keys than columns compare again; they never run past the keys.
  request.Run([](TagsRequest& r) {
    Numbers(r);
    // The repeated age keys leave bob and cy tied at 30 until the first name key separates them,
    // giving al, bob, cy.
    EXPECT_EQ(r.Substitute("<@SORT people COLS='2,2,2,1,1'><@VAR people>"), "al,4;bob,30;cy,30");
    EXPECT_TRUE(r.ErrorCodes().empty());
  });
}

TEST_F(ArrayTagsTest, SortingIgnoresTheProcessLocale) {
  // Text compares by bytes or through the fixed Latin-1 case map, whatever
  // the process's locale: bytes from 0x80 sort first in dictionary order.
  const char* const saved = std::setlocale(LC_ALL, nullptr);
  // The text setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  const std::string previous = saved != nullptr ? saved : "C";
  std::setlocale(LC_ALL, "C.UTF-8");
  // In dictionary order \xE9 and \xC9 count as equal and keep their stored order, \xE9 first.
  // ALPHA compares the bytes as unsigned values, so 0xC9 comes before 0xE9 and both follow A and
  // b. The amounts show that a minus sign and a decimal point are read as parts of a number.
  CheckArrayPages(
      {
          {"<@SORT latin COLS='1 DICT'><@VAR latin>", "\xE9;\xC9;A;b", {}},
          {"<@SORT latin COLS='1 ALPHA'><@VAR latin>", "A;b;\xC9;\xE9", {}},
          {"<@SORT amounts><@VAR amounts>", "-2.5;20;1000.5", {}},
      },
      [](TagsRequest& r) {
        r.SetArray("latin", {{"b"}, {"\xE9"}, {"A"}, {"\xC9"}});
        r.SetArray("amounts", {{"20"}, {"1000.5"}, {"-2.5"}});
      });
  // The locale belongs to the whole process, so it has to be put back for the tests that run
  // afterwards.
  std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(ArrayTagsTest, DistinctUnionIntersect) {
  // With COLS=1 the first row of each key stays: a,1 is kept and a,3 dropped. Without COLS whole
  // rows are compared, so all three remain. The results come out sorted and without duplicates, as
  // c;a;c;d and b;c give a;b;c;d. A missing array gives -614 and unequal column counts -615, and
  // both leave the tag in the page.
  CheckArrayPages(
      {
          {"<@DISTINCT ARRAY=pairs COLS=1>", "a,1;b,2", {}},
          {"<@DISTINCT pairs>", "a,1;a,3;b,2", {}},
          {"<@UNION left right>", "a;b;c;d", {}},
          {"<@INTERSECT left right>", "c", {}},
          {"<@INTERSECT left none2>", "<@INTERSECT left none2>", {-614}},
          {"<@UNION pairs left>", "<@UNION pairs left>", {-615}},
          {"[<@INTERSECT left empty>]", "[]", {}},
      },
      [](TagsRequest& r) {
        r.SetArray("pairs", {{"a", "1"}, {"b", "2"}, {"a", "3"}});
        r.SetArray("left", {{"c"}, {"a"}, {"c"}, {"d"}});
        r.SetArray("right", {{"b"}, {"c"}});
        // The one row given is the column names, so this array exists but has no data rows, unlike
        // none2, which does not exist.
        r.SetArray("empty", {{"h"}}, true);
      });
  request.Run([](TagsRequest& r) {
    r.SetArray("named", {{"k"}, {"y"}, {"x"}}, true);
    r.SetArray("other", {{"z"}});
    // The result takes the column names of the array its first row is from.
    r.Substitute("<@ASSIGN both <@UNION named other>>");
    // After sorting, x leads the result and comes from named, so the column is called k although z
    // came from an array without names.
    EXPECT_EQ(r.ArrayText("both"), "k|x;y;z");
    r.Substitute("<@ASSIGN none <@INTERSECT named other>>");
    // The two arrays share no row, and the result then has no column names either: not even "k|"
    // is shown.
    EXPECT_EQ(r.ArrayText("none"), "");
  });
}

TEST_F(ArrayTagsTest, FilterAndMap) {
  // A cell is addressed by column name or by number, as #price or #2. Comparison is numeric where
  // both sides are numbers: '#2 < 12' keeps apple with 5, which as text would sort after 12. An
  // unknown column gives -619, a missing expression -604 and a missing array -614, each leaving
  // the tag in the page.
  CheckArrayPages(
      {
          {"<@FILTER ARRAY=goods EXPR='#price > 10'>", "pear,12;fig,30", {}},
          {"<@FILTER goods '#2 < 12'>", "apple,5", {}},
          {"<@MAP ARRAY=goods VALUE='<@UPPER #name>'>", "APPLE;PEAR;FIG", {}},
          {"<@MAP goods '#1:#2'>", "apple:5;pear:12;fig:30", {}},
          {"<@FILTER ARRAY=goods SCOPE=request EXPR='#price = 5'>", "apple,5", {}},
          {"<@FILTER goods '#weight > 1'>", "<@FILTER goods '#weight > 1'>", {-619}},
          {"<@FILTER goods>", "<@FILTER goods>", {-604}},
          {"<@MAP nothing '#1'>", "<@MAP nothing '#1'>", {-614}},
          // Arrays made by other tags are reached through their references.
          {"<@MAP ARRAY=<@TOKENIZE VALUE='a;b' RDELIM=';'> VALUE='<@UPPER #1>!'>", "A!;B!", {}},
          // A cell's value is a value: it never becomes a tag of the page.
          {"<@MAP sneaky '[#1]'>", "[<@VAR secret>]", {}},
      },
      [](TagsRequest& r) {
        r.SetArray("goods", {{"name", "price"}, {"apple", "5"}, {"pear", "12"}, {"fig", "30"}}, true);
        r.SetArray("sneaky", {{"<@VAR secret>"}});
        // If the cell were scanned again after being put in, the page would show [hidden] instead
        // of the tag's text.
        r.SetVariable("secret", "hidden");
      });
  request.Run([](TagsRequest& r) {
    // With no data rows the two tags differ: @FILTER hands on the column names, while @MAP makes a
    // new array without them.
    r.SetArray("bare", {{"name", "price"}}, true);
    r.Substitute("<@ASSIGN kept <@FILTER bare '#2 > 1'>><@ASSIGN mapped <@MAP bare '#1'>>");
    EXPECT_EQ(r.ArrayText("kept"), "name,price|");
    EXPECT_EQ(r.ArrayText("mapped"), "");
    // @MAP makes one cell for each row, so its result is one column wide even when there are no
    // rows.
    EXPECT_EQ(r.Substitute("<@NUMCOLS ARRAY=mapped>"), "1");
  });
}

TEST_F(ArrayTagsTest, AddRows) {
  // Runs setup and page in one request and returns the named array afterwards. @ADDROWS changes
  // the stored array and writes nothing, so the page itself must come out empty.
  const auto after = [&](const std::function<void(TagsRequest&)>& setup, const std::string& page,
                         const char* name = "a") {
    std::string text;
    request.Run([&](TagsRequest& r) {
      setup(r);
      EXPECT_EQ(r.Substitute(page), "") << page;
      EXPECT_TRUE(r.ErrorCodes().empty()) << page;
      text = r.ArrayText(name);
    });
    return text;
  };
  const auto none = [](TagsRequest&) {};
  const auto column = [](TagsRequest& r) { r.SetArray("a", {{"1"}, {"2"}, {"3"}}); };
  // An array that does not exist yet is created from the added row.
  EXPECT_EQ(after(none, "<@ADDROWS ARRAY=a VALUE=x>"), "x");
  EXPECT_EQ(after(column, "<@ADDROWS ARRAY=a VALUE=x>"), "1;2;3;x");
  // POSITION names the row after which the new one goes: 1 puts x behind the first row, 0 puts it
  // in front, and 9, beyond the three rows, appends it.
  EXPECT_EQ(after(column, "<@ADDROWS a x POSITION=1>"), "1;x;2;3");
  EXPECT_EQ(after(column, "<@ADDROWS a x POSITION=0>"), "x;1;2;3");
  EXPECT_EQ(after(column, "<@ADDROWS a x POSITION=9>"), "1;2;3;x");
  const auto wide = [](TagsRequest& r) {
    r.SetArray("a", {{"h1", "h2", "h3"}, {"1", "1", "1"}, {"2", "2", "2"}, {"3", "3", "3"},
                     {"4", "4", "4"}, {"5", "5", "5"}},
               true);
    r.SetArray("add", {{"n1", "n2", "n3"}, {"x", "y", "z"}, {"u", "v", "w"}}, true);
  };
  // Only the data rows of the added array are taken over. Its names n1 to n3 are dropped and the
  // target keeps h1 to h3.
  EXPECT_EQ(after(wide, "<@ADDROWS ARRAY=a VALUE=<@VAR add>>"),
            "h1,h2,h3|1,1,1;2,2,2;3,3,3;4,4,4;5,5,5;x,y,z;u,v,w");
  const auto namesOnly = [](TagsRequest& r) { r.SetArray("a", {{"name"}}, true); };
  // An array made of column names alone gives way to the added row, names included: the result is
  // x, not name|x.
  EXPECT_EQ(after(namesOnly, "<@ADDROWS a x>"), "x");
  const auto emptyText = [](TagsRequest& r) { r.SetVariable("a", ""); };
  // A variable holding empty text is treated like a missing array. Text with content is refused
  // with -614 in the cases below.
  EXPECT_EQ(after(emptyText, "<@ADDROWS a x>"), "x");
  const auto userScope = [](TagsRequest& r) { r.SetArray("a", {{"1"}}, false, "user"); };
  std::string user;
  // The helper above reads the array without naming a scope, so the user scope needs a run of its
  // own.
  request.Run([&](TagsRequest& r) {
    userScope(r);
    r.Substitute("<@ADDROWS ARRAY=a SCOPE=user VALUE=2>");
    user = r.ArrayText("a", "user");
  });
  EXPECT_EQ(user, "1;2");

  // A refused @ADDROWS still disappears from the page, so the error code is the one sign of
  // failure. One value does not fit two columns (-615), and a missing VALUE has its own code
  // (-617).
  CheckArrayPages(
      {
          {"[<@ADDROWS ARRAY=two VALUE=x>]", "[]", {-615}},
          {"[<@ADDROWS ARRAY=two>]", "[]", {-617}},
          {"[<@ADDROWS ARRAY=text VALUE=x>]", "[]", {-614}},
      },
      [](TagsRequest& r) {
        r.SetArray("two", {{"1", "2"}});
        r.SetVariable("text", "full");
      });
}

TEST_F(ArrayTagsTest, DeleteRows) {
  // Each call starts again from five rows under the name n, so no deletion affects the next case.
  const auto after = [&](const std::string& page) {
    std::string text;
    request.Run([&](TagsRequest& r) {
      r.SetArray("a", {{"n"}, {"1"}, {"2"}, {"3"}, {"4"}, {"5"}}, true);
      EXPECT_EQ(r.Substitute(page), "") << page;
      EXPECT_TRUE(r.ErrorCodes().empty()) << page;
      text = r.ArrayText("a");
    });
    return text;
  };
  // Without POSITION rows are taken from the end, and without NUM a single one is taken.
  EXPECT_EQ(after("<@DELROWS ARRAY=a>"), "n|1;2;3;4");
  EXPECT_EQ(after("<@DELROWS ARRAY=a NUM=2>"), "n|1;2;3");
  // Here POSITION is the first row removed, counted from 1, so 2 with NUM=2 takes rows 2 and 3.
  // @ADDROWS counts differently, with POSITION as the row before the insertion.
  EXPECT_EQ(after("<@DELROWS ARRAY=a POSITION=2 NUM=2>"), "n|1;4;5");
  // NUM is cut to the rows that remain: from row 4 of five, 10 removes just rows 4 and 5.
  EXPECT_EQ(after("<@DELROWS ARRAY=a POSITION=4 NUM=10>"), "n|1;2;3");
  // A position one past the last row removes nothing and is not an error.
  EXPECT_EQ(after("<@DELROWS ARRAY=a POSITION=6>"), "n|1;2;3;4;5");
  EXPECT_EQ(after("<@DELROWS ARRAY=a NUM=0>"), "n|1;2;3;4;5");
  // Deleting the last remaining row removes the column names too, so "n|" is no longer shown.
  EXPECT_EQ(after("<@DELROWS ARRAY=a NUM=5>"), "(none)");
  EXPECT_EQ(after("<@DELROWS ARRAY=a POSITION=1 NUM=9>"), "(none)");
  CheckPages({{"[<@DELROWS ARRAY=missing>]", "[]", {-614}}});
}

TEST_F(ArrayTagsTest, Transpose) {
  request.Run([](TagsRequest& r) {
    r.SetArray("t", {{"c1", "c2", "c3"}, {"a", "b", "c"}, {"d", "e", "f"}}, true);
    // Two rows of three cells become three rows of two. The column names are not turned into
    // cells; they move to index 0 of each new row, which is where [2,0] finds c2.
    r.Substitute("<@ASSIGN flipped <@TRANSPOSE t>>");
    EXPECT_EQ(r.ArrayText("flipped"), "a,d;b,e;c,f");
    EXPECT_EQ(r.Substitute("<@NUMROWS ARRAY=flipped>x<@NUMCOLS ARRAY=flipped>"), "3x2");
    // The old column names are the new row names.
    EXPECT_EQ(r.Substitute("<@VAR flipped[2,0]>"), "c2");
    EXPECT_EQ(r.Substitute("<@TRANSPOSE ARRAY=none>"), "<@TRANSPOSE ARRAY=none>");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-614});
    // The detail text names both the tag and the attribute at fault.
    EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(), "In @TRANSPOSE, ARRAY attribute.");
  });
}

TEST_F(ArrayTagsTest, Tokenize) {
  // CHARS splits into columns and drops empty tokens unless NULLTOKENS is set. With RDELIM and
  // CDELIM short rows are filled up, so '1,2;3' gives 3 an empty second cell. The literal before
  // "b" is split because b is a hex digit and would otherwise be read into the \xB7 escape.
  CheckPages({
      {"<@TOKENIZE VALUE='a,b,,c' CHARS=','>", "a,b,c", {}},
      {"<@TOKENIZE VALUE='a,b,,c' CHARS=',' NULLTOKENS=true>", "a,b,,c", {}},
      {"<@TOKENIZE 'a b' ' '>", "a,b", {}},
      {"<@TOKENIZE STR='x-y' CHARS='-'>", "x,y", {}},
      {"<@TOKENIZE VALUE='1,2;3' RDELIM=';' CDELIM=','>", "1,2;3,", {}},
      {"<@TOKENIZE VALUE='whole'>", "whole", {}},
      {"<@TOKENIZE VALUE='a\xC2\xB7" "b' CHARS='\xC2\xB7' CHARSET=UTF-8>", "a,b", {}},
      {"[<@TOKENIZE VALUE=''>]", "[]", {}},
      {"[<@TOKENIZE>]", "[]", {}},
  });
  request.Run([](TagsRequest& r) {
    r.Substitute("<@ASSIGN t <@TOKENIZE VALUE='1,2;3' RDELIM=';' CDELIM=','>>");
    EXPECT_EQ(r.Substitute("<@NUMROWS ARRAY=t>x<@NUMCOLS ARRAY=t>"), "2x2");
    r.Substitute("<@ASSIGN empty <@TOKENIZE VALUE=',,' CHARS=','>>");
    // Text made only of delimiters has no tokens, yet the result is still an array of one row and
    // one column.
    EXPECT_EQ(r.Substitute("<@NUMROWS ARRAY=empty>x<@NUMCOLS ARRAY=empty>"), "1x1");
  });
}

TEST_F(ArrayTagsTest, TokenizeSplitsUtf16RowsAndColumns) {
  request.Run([](TagsRequest& r) {
    // "a,b;c" and its delimiters as little-endian UTF-16.
    const auto assign = [&r](const char* name, const std::string& bytes) {
      ZoText value;
      // The length is passed because each character here has a zero byte, at which a C string
      // would end.
      value.SetEqualTo(bytes.data(), bytes.size(), 0);
      r.GetVariableService()->AssignFromText(&r, ZoText(name), ZoText("request"), value);
    };
    assign("t", std::string("a\0,\0b\0;\0c\0", 10));
    assign("rd", std::string(";\0", 2));
    assign("cd", std::string(",\0", 2));
    r.Substitute("<@ASSIGN parts <@TOKENIZE VALUE=<@VAR t> RDELIM=<@VAR rd> CDELIM=<@VAR cd> "
                 "CHARSET=UTF-16LE>>");
    // Cells come out big-endian.
    EXPECT_EQ(r.ArrayText("parts"), std::string("\0a,\0b;\0c,", 9));
  });
}

TEST_F(ArrayTagsTest, ArrayTagsDeclineTheValuesOnlyPass) {
  request.Run([](TagsRequest& r) {
    r.SetArray("a", {{"2"}, {"1"}});
    ZoText page("<@SORT a><@TOKENIZE VALUE='x'>");
    // The first flag asks for the values-only pass, and both tags must then stay in the text
    // exactly as written.
    SubstituteMetaTags(&r, page, kWholeText, true, false, true, false);
    EXPECT_STREQ(page.GetTextEx(), "<@SORT a><@TOKENIZE VALUE='x'>");
    // The order is unchanged, so @SORT was not carried out behind the unchanged text.
    EXPECT_EQ(r.ArrayText("a"), "2;1");
  });
}

}  // namespace
}  // namespace quorvel::tagstest
