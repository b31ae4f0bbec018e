#pragma once
// What a connector writes of the server's answer head: only fields that
// are one line of a name and a value.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::connector {

// Whether text is an HTTP token (a field name): not empty, token characters
// only.
bool IsFieldName(std::string_view text);

// The header lines of block (fields ended by CR LF) that a web server can
// write as they stand. A line that holds a bare CR or LF or a NUL, one that
// is no "name: value" with a token name, and one that begins with white
// space (it would continue the field before it) are left out; the names (or
// the first characters) of the left-out lines are added to dropped.
std::string SoundHeaderLines(std::string_view block, std::vector<std::string>& dropped);

// The header lines of block (fields ended by CR LF) without the fields of
// the connection and of the framing (net::IsConnectionOwnedField): the web
// server frames the answer it writes, whatever the page's head said.
std::string WithoutConnectionFields(std::string_view block);

}  // namespace quorvel::connector
