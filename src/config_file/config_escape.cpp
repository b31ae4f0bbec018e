/*
 * Translates between characters and their backslash escapes by searching two parallel arrays, one
 * for reading and the other for writing, so each pair must keep the same position in both.
 */
#include "config_file/config_escape.h"

namespace quorvel::config_file {

char UnescapeChar(int key) {
  for (size_t i = 0; i < sizeof bsEscKeys; ++i) {
    if (key == bsEscKeys[i]) return bsEscValues[i];
  }
  return 0;
}

bool WriteEscaped(FILE* file, const ZoText& text) {
  const char* chars = text.GetTextEx();
  // The stored size ends the loop, not a terminator.
  for (size_t i = 0, n = text.GetSize(); i < n; ++i) {
    const char c = chars[i];
    char key = 0;
    for (size_t k = 0; k < sizeof bsEscValues; ++k) {
      if (c == bsEscValues[k]) key = bsEscKeys[k];
    }
    if (key != 0) {
      if (std::fputc('\\', file) == EOF || std::fputc(key, file) == EOF) return false;
    } else if (std::fputc(static_cast<unsigned char>(c), file) == EOF) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvel::config_file
