#pragma once
// The escapes of configuration files: a backslash followed by one of
// bsEscKeys stands for the character of bsEscValues at the same place.
#include <cstdio>

#include "string/zo_text.h"

namespace quorvel::config_file {

inline constexpr char bsEscKeys[] = {'r', 'n', '\\'};
inline constexpr char bsEscValues[] = {'\r', '\n', '\\'};

// The character that "\<key>" stands for, or 0 when key is no escape.
char UnescapeChar(int key);

// Writes text with CR, LF and backslash escaped; false on a write error.
bool WriteEscaped(FILE* file, const ZoText& text);

}  // namespace quorvel::config_file
