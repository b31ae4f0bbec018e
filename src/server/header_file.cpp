/*
 * Checks an administrator's response head and rebuilds it as a template with uniform line ends.
 * ReadHeaderFile splits the text into views, then makes one pass that only judges the lines and a
 * second that writes the head, so a refused file leaves the head empty. Warnings do not stop the
 * reading; the first bad line does.
 */
#include "server/header_file.h"

#include <cstring>
#include <string_view>

#include "string/ascii_compare.h"

namespace quorvel::server {

const char kHeaderFileStatusLine[] = "HTTP/1.1 <@HTTPSTATUSCODE> <@HTTPREASONPHRASE>";

namespace {

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// A name of token characters and a colon; the value may hold metatags.
bool IsField(std::string_view line) {
  // A line that starts with a space is refused even when it has a colon, because a space is no
  // token character; so is "Name : x".
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c >= 0x7f || std::strchr("\"(),/;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

// The tags are passed without their closing ">", so a tag with attributes after its name is found
// too; case is ignored.
bool Mentions(const std::string& text, const char* tag) {
  const size_t length = std::strlen(tag);
  for (size_t at = text.find("<@"); at != std::string::npos; at = text.find("<@", at + 2)) {
    if (text.size() - at >= length && _strnicmp(text.c_str() + at, tag, length) == 0) return true;
  }
  return false;
}

}  // namespace

HeaderFileReading ReadHeaderFile(const std::string& text) {
  HeaderFileReading reading;
  std::vector<std::string_view> lines;
  // A last line without a line feed still counts, while a line feed at the very end adds no empty
  // line: "A: 1\nB: 2\n" gives two.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  bool status = false;
  bool first = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Blank lines are counted too, so the number matches what an editor shows.
    const unsigned number = static_cast<unsigned>(i + 1);
    if (IsBlank(line)) continue;
    if (first) {
      first = false;
      // A first line that is no status line falls through to the field test below, so it can still
      // refuse the file.
      status = line.compare(0, 5, "HTTP/") == 0;
      if (status) continue;
      reading.warnings.push_back({number, "line " + std::to_string(number) +
                                              " is no status line: the server puts \"" + kHeaderFileStatusLine +
                                              "\" before it"});
    }
    // A line of metatags may make any number of lines (<@SETCOOKIES>).
    if (line.compare(0, 2, "<@") == 0 || IsField(line)) continue;
    reading.refusal = {number, "line " + std::to_string(number) +
                                   " is neither a header field (Name: value) nor a line of metatags"};
    return reading;
  }
  if (first) {
    reading.warnings.push_back({0, "the file holds no line: the built-in head is used"});
    reading.usable = true;
    return reading;
  }
  if (!status) {
    reading.head = kHeaderFileStatusLine;
    reading.head += "\r\n";
  }
  for (const std::string_view line : lines) {
    if (IsBlank(line)) continue;
    reading.head.append(line.data(), line.size());
    reading.head += "\r\n";
  }
  // The blank line that ends the head, and only there.
  reading.head += "\r\n";
  if (!Mentions(text, "<@USERREFERENCECOOKIE")) {
    reading.warnings.push_back(
        {0, "no <@USERREFERENCECOOKIE>: browsers get no user reference, so user-scope variables last one request"});
  }
  if (!Mentions(text, "<@SETCOOKIES")) {
    reading.warnings.push_back({0, "no <@SETCOOKIES>: variables assigned in the cookie scope never reach the browser"});
  }
  reading.usable = true;
  return reading;
}

}  // namespace quorvel::server
