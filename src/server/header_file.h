#pragma once
// The answers' head as an administrator writes it in the header file
// (HEADERFILE, Header.htx): a status line, then header fields, one a line,
// with metatags anywhere. Read once per start and at each configuration
// reload; what it says is checked before it becomes the httpHeader template.

#include <string>
#include <vector>

namespace quorvel::server {

// The status line the server puts before a head written without one.
extern const char kHeaderFileStatusLine[];

struct HeaderFileNote {
  unsigned line = 0;  // 0: the note is about the whole file
  std::string text;
};

struct HeaderFileReading {
  bool usable = false;             // false: the file is refused
  std::string head;                // the template, with CR LF line ends
  std::vector<HeaderFileNote> warnings;
  HeaderFileNote refusal;          // why the file is refused
};

// Reads the file's text: line ends become CR LF, blank lines are left out
// (the head ends where the file does), a head whose first line is no status
// line gets kHeaderFileStatusLine before it, and a line that is neither a
// header field ("Name: value"), a line of metatags nor blank refuses the
// file.
HeaderFileReading ReadHeaderFile(const std::string& text);

}  // namespace quorvel::server
