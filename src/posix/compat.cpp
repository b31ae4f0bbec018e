/*
 * Gives the plug-in code Windows-style calls built on the dynamic loader, ICU and the C library.
 * The functions keep no state between calls. Both comparisons run through one loop, and the number
 * parser lets strtol work on a narrowed copy of the text.
 */
#include "posix/compat.h"

#include <dlfcn.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvel::posix {

unsigned GetModuleFileName(void* module, char* buffer, unsigned size) {
  if (!module || !buffer) return 0;
  dlerror();  // a missing symbol is no error worth keeping
  void* symbol = dlsym(module, "InitHandler");
  if (!symbol) return 0;
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || !info.dli_fname || !*info.dli_fname) return 0;
  const size_t length = strlen(info.dli_fname);
  // The terminator needs a byte too, so a path of 10 characters is refused at size 10 and fits at
  // 11.
  if (length >= size) return 0;
  memcpy(buffer, info.dli_fname, length + 1);
  return static_cast<unsigned>(length);
}

int LoadString(void* /*module*/, const char* text, char* buffer, int size) {
  if (!text || !buffer || size < 1) return 0;
  const size_t wanted = strlen(text) + 1;
  // With "abc" and size 3, wanted is 4 and n is 3: the buffer gets "ab" and the terminator, and 3
  // is returned.
  const size_t n = wanted < static_cast<size_t>(size) ? wanted : static_cast<size_t>(size);
  memcpy(buffer, text, n);
  buffer[n - 1] = '\0';
  return static_cast<int>(n);
}

bool iswalnum(wchar_t c) {
  const UChar32 code = static_cast<UChar32>(c);
  // Values outside the Unicode range are turned away before the ICU lookup.
  if (code < 0 || code > 0x10FFFF) return false;
  return (U_GET_GC_MASK(code) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

namespace {
wchar_t FoldAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - (L'a' - L'A') : c; }

int Compare(const wchar_t* a, const wchar_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const wchar_t ca = a[i], cb = b[i];
    // Folding decides only whether two characters match; the result is taken from the unfolded
    // ones, so L"a" against L"B" gives 97 - 66 = 31.
    if (FoldAscii(ca) != FoldAscii(cb)) return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == L'\0') return 0;
  }
  return 0;
}
}  // namespace

// The largest size_t stands for "no limit", so the loop ends at a difference or at the terminator.
int wcsicmp(const wchar_t* a, const wchar_t* b) { return Compare(a, b, static_cast<size_t>(-1)); }

int wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) { return Compare(a, b, n); }

long wcstol(const wchar_t* text, wchar_t** end, int base) {
  if (end) *end = const_cast<wchar_t*>(text);
  if (!text || !*text) return 0;
  std::string narrow;
  for (const wchar_t* p = text; *p; ++p)
    narrow += (*p > 0 && *p < 0x80) ? static_cast<char>(*p) : '\x7f';  // stops strtol
  char* narrowEnd = nullptr;
  const long value = strtol(narrow.c_str(), &narrowEnd, base);
  // Each wide character became exactly one byte, so the offset holds for both texts: "12x" in base
  // 10 stops at offset 2.
  if (end) *end = const_cast<wchar_t*>(text) + (narrowEnd - narrow.c_str());
  return value;
}

}  // namespace quorvel::posix
