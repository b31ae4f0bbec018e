// The built-in text catalogue (names, keywords, key names, a few texts) and
// the page templates, looked up by group and ordinal or by type and identifier.
#pragma once

#include <cstdint>

namespace quorvel {

class ZoText;

struct StringResource {
  int32_t group;
  int32_t ordinal;   // position within the group's run, from 1 (NumberStringResources)
  const char* text;  // null for a row kept only for its position
};

struct TypedStringResource {
  uint32_t type;     // four-character code, first letter in the most significant byte
  int32_t identifier;
  const char* text;
};

constexpr uint32_t MakeResourceType(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
         (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
constexpr uint32_t kResourceTypeHtml = MakeResourceType('h', 't', 'm', 'l');
constexpr uint32_t kResourceTypeSoap = MakeResourceType('s', 'o', 'a', 'p');
constexpr uint32_t kResourceTypeHttp = MakeResourceType('h', 't', 't', 'p');

// Assigns the ordinals (again); returns the number of rows.
int NumberStringResources();

// out becomes the text of the first row with that group and ordinal; a row
// without text, or no row at all, clears out. A miss is written to the event log.
void GetStringResource(short group, int ordinal, ZoText& out);

// The text itself, or null (a miss is written to the event log).
const char* GetStringResource(unsigned group, int ordinal);

// out becomes the page template's text; a miss clears out and is written to
// the event log.
void GetTypedStringResource(unsigned type, short identifier, ZoText& out);

}  // namespace quorvel
