#include "server/header_file.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::server {
namespace {

const std::string kStatus = std::string(kHeaderFileStatusLine) + "\r\n";

// What a file becomes: line ends of either kind, blank lines anywhere, a
// missing status line; the template always ends in one blank line.
TEST(HeaderFile, ReadsLinesOfEitherEndAndPutsAStatusLineFirst) {
  const struct {
    const char* file;
    std::string head;
    size_t warnings;  // besides the two about cookies
  } cases[] = {
      {"Content-Type: text/html; charset=utf-8\n\n", kStatus + "Content-Type: text/html; charset=utf-8\r\n\r\n", 1},
      {"HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n", "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n", 0},
      {"HTTP/1.1 <@HTTPSTATUSCODE> x\nX-A: 1\n\n\nX-B: <@VAR b>\n", "HTTP/1.1 <@HTTPSTATUSCODE> x\r\nX-A: 1\r\nX-B: <@VAR b>\r\n\r\n",
       0},
      {"\n  \nX-A: 1", kStatus + "X-A: 1\r\n\r\n", 1},
  };
  for (const auto& c : cases) {
    const HeaderFileReading reading = ReadHeaderFile(c.file);
    EXPECT_TRUE(reading.usable) << c.file;
    EXPECT_EQ(reading.head, c.head) << c.file;
    EXPECT_EQ(reading.warnings.size(), c.warnings + 2) << c.file;
  }
  // The cookie lines silence the warnings about them.
  const HeaderFileReading full = ReadHeaderFile(
      "HTTP/1.1 <@HTTPSTATUSCODE> <@HTTPREASONPHRASE>\nContent-Type: text/html; charset=utf-8\n"
      "<@SETCOOKIES><@USERREFERENCECOOKIE>\n");
  EXPECT_TRUE(full.usable);
  EXPECT_TRUE(full.warnings.empty()) << full.warnings.front().text;
  EXPECT_EQ(full.head,
            "HTTP/1.1 <@HTTPSTATUSCODE> <@HTTPREASONPHRASE>\r\nContent-Type: text/html; charset=utf-8\r\n"
            "<@SETCOOKIES><@USERREFERENCECOOKIE>\r\n\r\n");
}

// A line that is no header field refuses the file, naming the line; a
// file of blank lines leaves the built-in head.
TEST(HeaderFile, RefusesALineThatIsNoFieldAndIgnoresAnEmptyFile) {
  const struct {
    const char* file;
    unsigned line;
  } refused[] = {
      {"HTTP/1.1 200 OK\n<html>\n", 2},
      {"Content-Type: text/html\n\n<p>body</p>\n", 3},
      {"HTTP/1.1 200 OK\r\nX-A: 1\r\n folded\r\n", 3},
      {"HTTP/1.1 200 OK\nBad Name: x\n", 2},
      {"HTTP/1.1 200 OK\n: no name\n", 2},
  };
  for (const auto& c : refused) {
    const HeaderFileReading reading = ReadHeaderFile(c.file);
    EXPECT_FALSE(reading.usable) << c.file;
    EXPECT_EQ(reading.refusal.line, c.line) << c.file;
    EXPECT_NE(reading.refusal.text.find("line " + std::to_string(c.line) + " "), std::string::npos)
        << reading.refusal.text;
    EXPECT_TRUE(reading.head.empty()) << c.file;
  }
  for (const char* empty : {"", "\n\r\n \t\n"}) {
    const HeaderFileReading reading = ReadHeaderFile(empty);
    EXPECT_TRUE(reading.usable);
    EXPECT_TRUE(reading.head.empty());
  }
}

}  // namespace
}  // namespace quorvel::server
