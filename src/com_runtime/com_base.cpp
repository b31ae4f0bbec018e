/*
 * Converts 128-bit identifiers to and from their braced text, and text between UTF-8 and wide
 * strings. The wide versions do the identifier work: the narrow ones widen their input or narrow
 * their result through the UTF-8 helpers at the end. Bad identifier text is reported as an error,
 * while malformed characters are replaced and conversion goes on. No function here keeps state
 * between calls.
 */
#include "com_runtime/com_base.h"
#include "string/utf8.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <tuple>

#include "com_runtime/automation.h"

namespace quorvel::com {

namespace {

// The runtime's own interface identifiers.
constexpr GUID MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
  GUID g{};
  g.part1 = a;
  g.part2 = b;
  g.part3 = c;
  // The highest byte of d goes first, so 0x9A01... gives part4[0] = 0x9A and part4[1] = 0x01, the
  // order in which the text shows them.
  for (int i = 0; i < 8; ++i) g.part4[i] = static_cast<uint8_t>(d >> (56 - 8 * i));
  return g;
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Stops at the first character that is not a hex digit, a NUL included. At most 16 digits fit in
// out, which holds a partial value after a failure.
bool ReadHex(const wchar_t* text, int digits, uint64_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    out = out * 16 + static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

// Constant-initialised, so usable from static initialisers in other files.
const IID IID_NULL = MakeGuid(0, 0, 0, 0);
const IID IID_IUnknown = MakeGuid(0x51C0A000, 0x7E1D, 0x4C55, 0x9A0100000000001AULL);
const IID IID_IClassFactory = MakeGuid(0x51C0A000, 0x7E1D, 0x4C55, 0x9A0100000000002BULL);
const IID IID_IDispatch = MakeGuid(0x51C0A000, 0x7E1D, 0x4C55, 0x9A0100000000003CULL);
const IID IID_IEnumVARIANT = MakeGuid(0x51C0A000, 0x7E1D, 0x4C55, 0x9A0100000000004DULL);
const IID IID_ITypeInfo = MakeGuid(0x51C0A000, 0x7E1D, 0x4C55, 0x9A0100000000005EULL);
const IID IID_ITypeLib = MakeGuid(0x51C0A000, 0x7E1D, 0x4C55, 0x9A0100000000006FULL);
const IID IID_IRecordInfo = MakeGuid(0x51C0A000, 0x7E1D, 0x4C55, 0x9A01000000000070ULL);

bool GUID::operator==(const GUID& other) const {
  return part1 == other.part1 && part2 == other.part2 && part3 == other.part3 &&
         std::memcmp(part4, other.part4, sizeof part4) == 0;
}

bool GUID::operator<(const GUID& other) const {
  if (part1 != other.part1) return part1 < other.part1;
  if (part2 != other.part2) return part2 < other.part2;
  if (part3 != other.part3) return part3 < other.part3;
  // memcmp compares unsigned bytes from the first on, so the order matches that of the upper-case
  // text and agrees with operator==.
  return std::memcmp(part4, other.part4, sizeof part4) < 0;
}

std::wstring StringFromGUID(const GUID& g) {
  // The text takes 38 characters and a NUL.
  wchar_t text[40];
  std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.part1, g.part2, g.part3,
                g.part4[0], g.part4[1], g.part4[2], g.part4[3], g.part4[4], g.part4[5], g.part4[6], g.part4[7]);
  return text;
}

std::string NarrowStringFromGUID(const GUID& guid) { return Utf8FromWide(StringFromGUID(guid)); }

HRESULT CLSIDFromString(const wchar_t* text, CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = CLSID{};
  // The exact length is checked before any fixed offset is read.
  if (text == nullptr || std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' ||
      text[14] != L'-' || text[19] != L'-' || text[24] != L'-') {
    return CO_E_CLASSSTRING;
  }
  uint64_t value = 0;
  GUID g;
  if (!ReadHex(text + 1, 8, value)) return CO_E_CLASSSTRING;
  g.part1 = static_cast<uint32_t>(value);
  if (!ReadHex(text + 10, 4, value)) return CO_E_CLASSSTRING;
  g.part2 = static_cast<uint16_t>(value);
  if (!ReadHex(text + 15, 4, value)) return CO_E_CLASSSTRING;
  g.part3 = static_cast<uint16_t>(value);
  // Offsets of the byte pairs; the step from 22 to 25 skips the dash at 24.
  const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text + offsets[i], 2, value)) return CO_E_CLASSSTRING;
    g.part4[i] = static_cast<uint8_t>(value);
  }
  *clsid = g;
  return S_OK;
}

HRESULT CLSIDFromString(const char* text, CLSID* clsid) {
  // The cast selects the wide overload, which still clears clsid for null text.
  if (text == nullptr) return CLSIDFromString(static_cast<const wchar_t*>(nullptr), clsid);
  return CLSIDFromString(WideFromUtf8(text).c_str(), clsid);
}

std::wstring WideFromUtf8(const std::string& text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    int extra = 0;
    if (c >= 0xF0) {
      code = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      code = c & 0x1F;
      extra = 1;
    } else if (c >= 0x80) {
      code = 0xFFFD;  // a stray continuation byte
    }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        code = 0xFFFD;
        // Leaves i on the offending byte, which then starts the next character: C3 41 yields
        // U+FFFD and "A".
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    out.push_back(static_cast<wchar_t>(code));
  }
  return out;
}

std::string Utf8FromWide(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) {
    uint32_t c = static_cast<uint32_t>(w);
    if (c > 0x10FFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

// Null, which is also the empty BSTR, gives an empty string; a counted string is cut at its first
// NUL.
std::string Utf8FromWide(const wchar_t* text) { return text ? Utf8FromWide(std::wstring(text)) : std::string(); }

}  // namespace quorvel::com
