// Texts beyond ASCII through the running program into PostgreSQL, MariaDB
// and SQLite, written through ODBC and through the JDBC bridge by both
// action families, a direct-DBMS literal and @BIND, from a form of a page in
// ISO-8859-1 and of one in UTF-8: the bytes the form sent are the bytes
// stored (as the database's own client shows them), read back through
// either road and found by a search through either, or the write fails with
// a clear error and stores nothing.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data_source/jdbc/jdbc_site_process.h"

namespace quorvel::test {
namespace {

struct Text {
  const char* name;
  const char* utf8;
};

const Text kTexts[] = {
    {"ASCII", "plain text"},
    {"Latin-1", "Zo\xC3\xAB caf\xC3\xA9"},
    {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"emoji", "\xF0\x9F\x98\x80"},
};

// The code points of a UTF-8 text.
std::vector<unsigned> CodePoints(const std::string& utf8) {
  std::vector<unsigned> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned point = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(point);
    i += n;
  }
  return out;
}

// What a browser sends for the text from a form of a page in that charset:
// UTF-8 as it is; for ISO-8859-1 a byte per character, and a numeric
// character reference for a character the charset lacks.
std::string FormBytes(const std::string& utf8, bool latin1) {
  if (!latin1) return utf8;
  std::string out;
  for (unsigned point : CodePoints(utf8)) {
    if (point < 0x100) {
      out += static_cast<char>(point);
    } else {
      out += "&#" + std::to_string(point) + ";";
    }
  }
  return out;
}

bool IsUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > bytes.size()) return false;
    for (int k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The ways a page writes a row.
enum class Write { kInsertAction, kLiteral, kBind };

std::string WriteName(Write write) {
  return write == Write::kInsertAction ? "insert" : write == Write::kLiteral ? "literal" : "bind";
}

class TextRoads : public JdbcSiteProcess, public ::testing::WithParamInterface<bool> {
 protected:
  bool Sql99() const { return GetParam(); }

  void SetUp() override {
    JdbcSiteProcess::SetUp();
    for (DatabaseKind kind : AllDatabaseKinds()) {
      const std::string table = MakeTable(kind, "id INTEGER, txt VARCHAR(100)");
      tableOf_[kind] = table;
      for (Road road : {Road::kOdbc, Road::kJdbc}) WriteSite(kind, road, table);
    }
    StartWithJava(std::string("THREADPOOLSIZE=3\nANSI99SQL=") + (Sql99() ? "true" : "false") + "\n");
  }

  static std::string Stem(DatabaseKind kind, Road road) { return RoadName(road) + "_" + DatabaseKindName(kind); }

  void WriteSite(DatabaseKind kind, Road road, const std::string& table) {
    const DatabasePeer& peer = DatabasePeerFor(kind);
    const std::string sources = RoadDataSources(peer, road);
    const std::string stem = Stem(kind, road);
    const std::string tables = "<Tables><TableName>" + table + "</TableName></Tables>";
    const std::string stored = "<Output ID=\"O\">stored</Output>";
    WriteSiteFile("insert_" + stem + ".zaf",
                  SiteFile("<ActionRef Ref=\"I\"/>",
                           "<InsertAction ID=\"I\" DSID=\"DS\">" + tables + "<ValueList><ValueItem><Name>id</Name>"
                               "<Value>" + SiteArg("id") + "</Value></ValueItem><ValueItem><Name>txt</Name><Value>" +
                               SiteArg("txt") + "</Value><QuoteValue>true</QuoteValue></ValueItem></ValueList>"
                               "<ResultsOutput Ref=\"O\"/><NoResultsOutput Ref=\"O\"/></InsertAction>",
                           stored, sources));
    WriteSiteFile("literal_" + stem + ".zaf",
                  SiteFile("<ActionRef Ref=\"C\"/>",
                           "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>INSERT INTO " + table +
                               " (id, txt) VALUES (" + SiteArg("id") + ", '" + SiteArg("txt") +
                               "')</Custom><ResultsOutput Ref=\"O\"/><NoResultsOutput Ref=\"O\"/></DirectDBMSAction>",
                           stored, sources));
    WriteSiteFile("bind_" + stem + ".zaf",
                  SiteFile("<ActionRef Ref=\"A\"/><ActionRef Ref=\"C\"/>",
                           "<AssignAction ID=\"A\"><AssignItem><Name>id</Name><Value>" + SiteArg("id") +
                               "</Value><Scope>request</Scope></AssignItem><AssignItem><Name>txt</Name><Value>" +
                               SiteArg("txt") + "</Value><Scope>request</Scope></AssignItem></AssignAction>"
                               "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>INSERT INTO " + table +
                               " (id, txt) VALUES (&lt;@BIND NAME=id SCOPE=request DATATYPE=INTEGER&gt;, &lt;@BIND "
                               "NAME=txt SCOPE=request&gt;)</Custom><ResultsOutput Ref=\"O\"/><NoResultsOutput "
                               "Ref=\"O\"/></DirectDBMSAction>",
                           stored, sources));
    // Every row, one a line.
    WriteSiteFile("rows_" + stem + ".zaf",
                  SiteFile("<ActionRef Ref=\"C\"/>",
                           "<DirectDBMSAction ID=\"C\" DSID=\"DS\"><Custom>SELECT id, txt FROM " + table +
                               " ORDER BY id</Custom><ResultsOutput Ref=\"O\"/></DirectDBMSAction>",
                           "<Output ID=\"O\"><![CDATA[<@ROWS><@COLUMN id>\t<@COLUMN txt>\n</@ROWS>]]></Output>",
                           sources));
    // The ids of the rows whose text equals the form's.
    WriteSiteFile("search_" + stem + ".zaf",
                  SiteFile("<ActionRef Ref=\"S\"/>",
                           "<SearchAction ID=\"S\" DSID=\"DS\">" + tables +
                               "<SearchColumns><ColumnReference><ColumnName>id</ColumnName></ColumnReference>"
                               "</SearchColumns><Criteria>" + SiteCriterion("txt", "iseq", SiteArg("txt")) +
                               "</Criteria><OrderColumns><OrderColumn><Ascending>true</Ascending><ColumnName>id"
                               "</ColumnName></OrderColumn></OrderColumns><ResultsOutput Ref=\"O\"/>"
                               "<NoResultsOutput Ref=\"N\"/></SearchAction>",
                           "<Output ID=\"O\"><![CDATA[<@ROWS>[<@COLUMN id>]</@ROWS>]]></Output>"
                           "<Output ID=\"N\">none</Output>",
                           sources));
  }

  // The rows as the database's own client shows them: id and the text's
  // bytes in hexadecimal.
  std::map<int, std::string> ClientRows(DatabaseKind kind) {
    const std::string table = tableOf_[kind];
    const std::string hex = kind == DatabaseKind::kPostgres ? "upper(encode(convert_to(txt, 'UTF8'), 'hex'))"
                                                           : "upper(hex(txt))";
    std::istringstream lines(RunSql(DatabasePeerFor(kind), "SELECT id, " + hex + " FROM " + table + " ORDER BY id"));
    std::map<int, std::string> rows;
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) rows[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
    }
    return rows;
  }

  // The rows a page reads through a road: id and the text's bytes.
  std::map<int, std::string> PageRows(DatabaseKind kind, Road road) {
    std::istringstream lines(Get("/rows_" + Stem(kind, road) + ".zaf"));
    std::map<int, std::string> rows;
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find('\t');
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (tab != std::string::npos) rows[std::stoi(line.substr(0, tab))] = Hex(line.substr(tab + 1));
    }
    return rows;
  }

  std::map<DatabaseKind, std::string> tableOf_;
};

// The bytes stored are the bytes sent, whichever road wrote them and reads
// them; bytes that are no UTF-8 cannot be text of a UTF-8 database (only
// SQLite through ODBC keeps them as they are): the write fails and says so.
TEST_P(TextRoads, WhatTheFormSentIsWhatIsStoredAndShown) {
  const std::vector<Write> writes =
      Sql99() ? std::vector<Write>{Write::kInsertAction}
              : std::vector<Write>{Write::kInsertAction, Write::kLiteral, Write::kBind};
  int id = 0;
  std::map<DatabaseKind, std::map<int, std::string>> expected;  // id -> the text's bytes in hexadecimal
  for (DatabaseKind kind : AllDatabaseKinds()) {
    for (Road road : {Road::kOdbc, Road::kJdbc}) {
      const Road other = road == Road::kOdbc ? Road::kJdbc : Road::kOdbc;
      for (Write write : writes) {
        for (const bool latin1 : {false, true}) {
          for (const Text& text : kTexts) {
            const std::string bytes = FormBytes(text.utf8, latin1);
            const std::string rowId = std::to_string(++id);
            SCOPED_TRACE(DatabaseKindName(kind) + " written by " + RoadName(road) + " " + WriteName(write) +
                         ", " + text.name + " from a page in " + (latin1 ? "ISO-8859-1" : "UTF-8"));
            const std::string page =
                Get("/" + WriteName(write) + "_" + Stem(kind, road) + ".zaf", {{"id", rowId}, {"txt", bytes}});
            const bool kept = IsUtf8(bytes) || (kind == DatabaseKind::kSqlite && road == Road::kOdbc);
            if (!kept) {
              // The database's own word (MariaDB's strict mode, PostgreSQL),
              // and the bridge's before the text reaches its driver.
              const char* reason = road == Road::kJdbc                ? "bytes that are no UTF-8 (0xEB at byte "
                                   : kind == DatabaseKind::kMariaDb ? "Incorrect string value"
                                                                    : "invalid byte sequence for encoding";
              EXPECT_NE(page.find(reason), std::string::npos) << page;
              continue;
            }
            EXPECT_EQ(page, "stored");
            expected[kind][std::stoi(rowId)] = Hex(bytes);
            // Found by its text through the other road, with every row
            // written before with the same bytes, whichever road wrote it.
            std::string same;
            for (const auto& [n, hex] : expected[kind]) {
              if (hex == Hex(bytes)) same += "[" + std::to_string(n) + "]";
            }
            const std::string found = Get("/search_" + Stem(kind, other) + ".zaf", {{"txt", bytes}});
            if (IsUtf8(bytes)) {
              EXPECT_EQ(found, same);
            } else {
              // Such bytes reach SQLite through ODBC only: the search through
              // JDBC fails and says why.
              EXPECT_NE(found.find("bytes that are no UTF-8"), std::string::npos) << found;
            }
          }
        }
      }
    }
  }
  for (DatabaseKind kind : AllDatabaseKinds()) {
    SCOPED_TRACE(DatabaseKindName(kind));
    EXPECT_EQ(ClientRows(kind), expected[kind]);
    for (Road road : {Road::kOdbc, Road::kJdbc}) EXPECT_EQ(PageRows(kind, road), expected[kind]) << RoadName(road);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, TextRoads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sql99" : "Legacy"; });

}  // namespace
}  // namespace quorvel::test
