#pragma once

#include <cstddef>

namespace quorvel {

// Comparisons that fold only ASCII letters to lower case and compare every
// other byte by its unsigned value, whatever the process locale is.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);

}  // namespace quorvel
