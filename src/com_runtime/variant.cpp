// Counted strings, VARIANTs and their conversions.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>

#include "com_runtime/automation.h"

namespace quorvel::com {

// ---- counted strings ----

BSTR SysAllocStringLen(const wchar_t* text, uint32_t length) {
  // Keeps the byte count within the 32-bit header and the size computed below from wrapping; a
  // longer request gives null.
  if (length > (UINT32_MAX - sizeof(uint32_t) - sizeof(wchar_t)) / sizeof(wchar_t)) return nullptr;
  const size_t bytes = sizeof(uint32_t) + (static_cast<size_t>(length) + 1) * sizeof(wchar_t);
  // The header is padded to the character size so the characters stay aligned.
  auto* block = static_cast<unsigned char*>(std::malloc(bytes + sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  // The caller's pointer lies one character into the block, with the byte count in the four bytes
  // just before it. SysFreeString steps back by the same one character, so the two must change
  // together.
  auto* chars = reinterpret_cast<wchar_t*>(block + sizeof(wchar_t));
  auto* header = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(chars) - sizeof(uint32_t));
  *header = static_cast<uint32_t>(length * sizeof(wchar_t));
  // The counted copy keeps embedded nulls. Without a source text the caller gets a zero-filled
  // buffer of the requested length to write into.
  if (text != nullptr) {
    std::wmemcpy(chars, text, length);
  } else {
    std::wmemset(chars, 0, length);
  }
  // The terminator is extra room that the header does not count.
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  // wcslen stops at the first null, so text with embedded nulls has to go through
  // SysAllocStringLen instead.
  return SysAllocStringLen(text, static_cast<uint32_t>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  std::free(reinterpret_cast<unsigned char*>(text) - sizeof(wchar_t));
}

uint32_t SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  // The length comes from the header, not from a scan, so embedded nulls count and the cost does
  // not grow with the text.
  const auto* header = reinterpret_cast<const uint32_t*>(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
  return *header / sizeof(wchar_t);
}

// ---- currency and date texts ----

namespace {

// Strips spaces and tabs only; a null text becomes an empty one. Line breaks stay and make the
// parsers below reject the text.
std::wstring Trimmed(const wchar_t* text) {
  std::wstring s = text ? text : L"";
  const size_t first = s.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = s.find_last_not_of(L" \t");
  return s.substr(first, last - first + 1);
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The 153/5 term gives the days from 1 March to the start of a month: March 0, April 155/5 = 31,
  // May 308/5 = 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, which
  // therefore gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kDateEpoch = -25569;

// The month must be 1 to 12, as it indexes the table directly; DateFromParts tests it before
// calling.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// Reads at most maxDigits digits and leaves pos on the first character not taken; false when there
// is no digit at all. Surplus digits are left for the caller, whose next separator or end check
// then fails.
bool ReadNumber(const std::wstring& s, size_t& pos, int maxDigits, int& out) {
  size_t start = pos;
  out = 0;
  while (pos < s.size() && std::iswdigit(s[pos]) && pos - start < static_cast<size_t>(maxDigits)) {
    out = out * 10 + (s[pos] - L'0');
    ++pos;
  }
  return pos > start;
}

}  // namespace

bool DateFromParts(int year, int month, int day, int hour, int minute, int second, DATE* out) {
  // The month test has to come before DaysInMonth in this chain. On false, out is left unwritten.
  if (month < 1 || month > 12 || day < 1 || year < 100 || year > 9999 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  const double days = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                        static_cast<unsigned>(day)) - kDateEpoch);
  // 06:00 is 0.25, so 1899-12-29 06:00 (day -1) is stored as -1.25 and not as -0.75.
  const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
  // Before the epoch the fraction counts forward from the (negative) day.
  *out = days >= 0 ? days + time : days - time;
  return true;
}

// Reads year-month-day with dashes or month/day/year with slashes, then an optional 24-hour time
// with optional seconds. The locale has no influence on the order.
HRESULT VarDateFromStr(const wchar_t* text, LCID, uint32_t flags, DATE* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring s = Trimmed(text);
  size_t pos = 0;
  int a = 0, b = 0, c = 0;
  int year, month, day;
  if (!ReadNumber(s, pos, 4, a) || pos >= s.size()) return DISP_E_TYPEMISMATCH;
  const wchar_t separator = s[pos];
  if (separator != L'-' && separator != L'/') return DISP_E_TYPEMISMATCH;
  ++pos;
  // The second separator must repeat the first, so "2024-03/05" is refused.
  if (!ReadNumber(s, pos, 2, b) || pos >= s.size() || s[pos] != separator) return DISP_E_TYPEMISMATCH;
  ++pos;
  if (!ReadNumber(s, pos, 4, c)) return DISP_E_TYPEMISMATCH;
  // The separator alone decides the order: "2024-03-05" and "03/05/2024" are both 5 March.
  if (separator == L'-') {
    year = a, month = b, day = c;
  } else {
    month = a, day = b, year = c;
  }
  int hour = 0, minute = 0, second = 0;
  // The text was trimmed, so a blank or T here must be followed by a time; "2024-03-05T" fails on
  // the missing hour.
  if (pos < s.size()) {
    if (s[pos] != L' ' && s[pos] != L'T') return DISP_E_TYPEMISMATCH;
    while (pos < s.size() && (s[pos] == L' ' || s[pos] == L'T')) ++pos;
    if (!ReadNumber(s, pos, 2, hour) || pos >= s.size() || s[pos] != L':') return DISP_E_TYPEMISMATCH;
    ++pos;
    if (!ReadNumber(s, pos, 2, minute)) return DISP_E_TYPEMISMATCH;
    if (pos < s.size() && s[pos] == L':') {
      ++pos;
      if (!ReadNumber(s, pos, 2, second)) return DISP_E_TYPEMISMATCH;
    }
    // Nothing may follow the time, so a suffix such as "PM" is a mismatch and is not ignored.
    if (pos != s.size()) return DISP_E_TYPEMISMATCH;
  }
  // The time is dropped only after parsing, so a malformed one still fails the conversion.
  if (flags & VAR_DATEVALUEONLY) hour = minute = second = 0;
  return DateFromParts(year, month, day, hour, minute, second, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT VarBstrFromDate(DATE value, LCID, uint32_t flags, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The bounds are the day numbers of 0100-01-01 and 10000-01-01, the years that DateFromParts
  // accepts. The finite test must precede the integer cast below, which is undefined for NaN and
  // infinity.
  if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0) return DISP_E_OVERFLOW;
  // Truncating toward zero undoes the encoding of DateFromParts: -1.25 splits into day -1 and
  // fraction 0.25, that is 1899-12-29 06:00.
  const double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  int year, month, day;
  CivilFromDays(static_cast<int64_t>(whole) + kDateEpoch, year, month, day);
  long seconds = std::lround(fraction * 86400.0);
  // A fraction such as 0.999999 rounds up to a full 86400 seconds; it is held at 23:59:59, since
  // the day has already been worked out.
  if (seconds >= 86400) seconds = 86399;
  wchar_t text[40];
  // Midnight is written as a bare date, which VarDateFromStr reads back as the same value.
  if ((flags & VAR_DATEVALUEONLY) || seconds == 0) {
    std::swprintf(text, 40, L"%04d-%02d-%02d", year, month, day);
  } else {
    std::swprintf(text, 40, L"%04d-%02d-%02d %02ld:%02ld:%02ld", year, month, day, seconds / 3600,
                  (seconds / 60) % 60, seconds % 60);
  }
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Parses into units of 1/10000 without floating point: "-12.345" gives 120000 + 3000 + 400 + 50 =
// 123450, then -123450.
HRESULT VarCyFromStr(const wchar_t* text, LCID, uint32_t, CY* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring s = Trimmed(text);
  size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == L'-' || s[pos] == L'+')) negative = s[pos++] == L'-';
  __int128 whole = 0;
  size_t digits = 0;
  while (pos < s.size() && std::iswdigit(s[pos])) {
    whole = whole * 10 + (s[pos++] - L'0');
    // Tested after each digit, so a digit string of any length stops before the 128-bit value can
    // overflow, and the later multiplication by 10000 still fits.
    if (whole > static_cast<__int128>(INT64_MAX)) return DISP_E_OVERFLOW;
    ++digits;
  }
  __int128 scaled = whole * 10000;
  if (pos < s.size() && s[pos] == L'.') {
    ++pos;
    int place = 1000;
    while (pos < s.size() && std::iswdigit(s[pos])) {
      // place runs 1000, 100, 10, 1 and then 0, so digits after the fourth are accepted but cut
      // off, not rounded: "1.23456" gives 12345.
      if (place > 0) scaled += (s[pos] - L'0') * place;
      place /= 10;
      ++pos;
      ++digits;
    }
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." and "-" do not.
  if (digits == 0 || pos != s.size()) return DISP_E_TYPEMISMATCH;
  if (negative) scaled = -scaled;
  // Tested after the sign is applied, because the negative range reaches one unit further than the
  // positive one.
  if (scaled > INT64_MAX || scaled < INT64_MIN) return DISP_E_OVERFLOW;
  out->scaled = static_cast<int64_t>(scaled);
  return S_OK;
}

HRESULT VarBstrFromCy(CY value, LCID, uint32_t, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  const bool negative = value.scaled < 0;
  // Negated in 128 bits, since the magnitude of INT64_MIN does not fit in a signed 64-bit integer.
  const unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(value.scaled))) : value.scaled;
  const unsigned long long whole = static_cast<unsigned long long>(magnitude / 10000);
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  wchar_t text[48];
  int n = std::swprintf(text, 48, L"%s%llu", negative ? "-" : "", whole);
  if (fraction != 0) {
    int decimals = 4;
    // Each trailing zero dropped also narrows the field, which keeps the leading zeros right: 500
    // becomes 5 with two decimals and prints as ".05".
    while (fraction % 10 == 0) {
      fraction /= 10;
      --decimals;
    }
    std::swprintf(text + n, 48 - n, L".%0*u", decimals, fraction);
  }
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- VARIANTs ----

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  // Overwrites without releasing anything, so it is meant for fresh storage or for a value whose
  // contents have moved elsewhere. All zero bits mean VT_EMPTY.
  std::memset(static_cast<void*>(v), 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_POINTER;
  // A by-reference VARIANT only borrows its storage; nothing is freed and just the VARIANT itself
  // is reset.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      SafeArrayDestroy(v->array);
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstr);
          break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          if (v->unknown) v->unknown->Release();
          break;
        case VT_RECORD:
          if (v->record.info) {
            // The data goes first, because the record info that destroys it may disappear with its
            // last reference.
            if (v->record.data) v->record.info->RecordDestroy(v->record.data);
            v->record.info->Release();
          }
          break;
        default:
          break;
      }
    }
  }
  // Leaves VT_EMPTY behind, so clearing the same VARIANT again does nothing.
  VariantInit(v);
  return S_OK;
}

// Builds the whole copy in a local and touches the destination only once that has succeeded, so a
// failure leaves the destination as it was.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_POINTER;
  if (destination == source) return S_OK;
  VARIANT copy;
  VariantInit(&copy);
  // This bitwise copy is enough for plain numbers and for by-reference values, which go on
  // pointing at the same storage; the branches below replace or count what is owned.
  copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      copy.array = nullptr;
      if (source->array) {
        const HRESULT hr = SafeArrayCopy(source->array, &copy.array);
        if (Failed(hr)) return hr;
      }
    } else if (source->vt == VT_BSTR) {
      // Copied by its stored length, so embedded nulls survive; a null string stays null.
      copy.bstr = source->bstr ? SysAllocStringLen(source->bstr, SysStringLen(source->bstr)) : nullptr;
      if (source->bstr && !copy.bstr) return E_OUTOFMEMORY;
    } else if (source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) {
      if (copy.unknown) copy.unknown->AddRef();
    } else if (source->vt == VT_RECORD) {
      copy.record.data = nullptr;
      if (source->record.info) {
        source->record.info->AddRef();
        if (source->record.data) {
          copy.record.data = source->record.info->RecordCreate();
          if (copy.record.data == nullptr) {
            // Gives back the reference taken above, as the half-built copy is dropped without
            // VariantClear.
            source->record.info->Release();
            return E_OUTOFMEMORY;
          }
          source->record.info->RecordCopy(source->record.data, copy.record.data);
        }
      }
    }
  }
  // Cleared after copying, so the source may even be something the destination owns, such as an
  // element of its array.
  VariantClear(destination);
  *destination = copy;
  return S_OK;
}

namespace {

// The plain value a by-reference VARIANT points at, copied.
HRESULT Dereference(const VARIANT* source, VARIANT* out) {
  VariantInit(out);
  const VARTYPE type = source->vt & ~VT_BYREF;
  if (source->byref == nullptr) return E_INVALIDARG;
  if (type == VT_VARIANT) return VariantCopy(out, static_cast<const VARIANT*>(source->byref));
  // view borrows the pointed-at value and must not be cleared; the VariantCopy at the end makes
  // the copy that out owns.
  VARIANT view;
  VariantInit(&view);
  view.vt = type;
  if (type & VT_ARRAY) {
    view.array = *static_cast<SAFEARRAY**>(source->byref);
  } else {
    // Cases are grouped by width. Only the bits are moved, so signed, unsigned and floating types
    // of one size share a load.
    switch (type) {
      case VT_I1:
      case VT_UI1:
        view.u1 = *static_cast<uint8_t*>(source->byref);
        break;
      case VT_I2:
      case VT_UI2:
      case VT_BOOL:
        view.u2 = *static_cast<uint16_t*>(source->byref);
        break;
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
      case VT_ERROR:
      case VT_R4:
        view.u4 = *static_cast<uint32_t*>(source->byref);
        break;
      case VT_I8:
      case VT_UI8:
      case VT_R8:
      case VT_CY:
      case VT_DATE:
        view.u8 = *static_cast<uint64_t*>(source->byref);
        break;
      case VT_BSTR:
        view.bstr = *static_cast<BSTR*>(source->byref);
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        view.unknown = *static_cast<IUnknown**>(source->byref);
        break;
      case VT_RECORD:
        view.record = source->record;
        view.record.data = source->byref;
        break;
      default:
        return DISP_E_TYPEMISMATCH;
    }
  }
  return VariantCopy(out, &view);
}

// The types here must match the cases of AsDouble and FromDouble; one missing from AsDouble would
// silently convert as 0.
bool IsNumeric(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL: case VT_CY: case VT_DATE: case VT_ERROR:
      return true;
    default:
      return false;
  }
}

double AsDouble(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.i1;
    case VT_UI1: return v.u1;
    case VT_I2: return v.i2;
    case VT_UI2: return v.u2;
    case VT_I4: case VT_INT: case VT_ERROR: return v.i4;
    case VT_UI4: case VT_UINT: return v.u4;
    // A double holds integers exactly only up to 2^53, which is why VariantChangeTypeEx and ToText
    // avoid this path for some 64-bit values.
    case VT_I8: return static_cast<double>(v.i8);
    case VT_UI8: return static_cast<double>(v.u8);
    case VT_R4: return v.r4;
    case VT_R8: return v.r8;
    // True counts as -1, as is usual in automation, so converting it to VT_I4 gives -1 and not 1.
    case VT_BOOL: return v.boolean ? -1.0 : 0.0;
    case VT_CY: return static_cast<double>(v.cy.scaled) / 10000.0;
    case VT_DATE: return v.date;
    default: return 0;
  }
}

bool IsIntegral(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_BOOL: case VT_ERROR:
      return true;
    default:
      return false;
  }
}

HRESULT FromDouble(double d, VARTYPE type, VARIANT* out) {
  VariantInit(out);
  out->vt = type;
  // NaN fails both comparisons, so integer and currency targets report an overflow for it.
  auto inRange = [&](double lo, double hi) { return d >= lo && d <= hi; };
  // Integers round half to even, as automation conversions do.
  const double r = std::nearbyint(d);
  switch (type) {
    case VT_I1: if (!inRange(-128.5, 127.5)) return DISP_E_OVERFLOW; out->i1 = static_cast<int8_t>(r); break;
    case VT_UI1: if (!inRange(-0.5, 255.5)) return DISP_E_OVERFLOW; out->u1 = static_cast<uint8_t>(r); break;
    case VT_I2: if (!inRange(-32768.5, 32767.5)) return DISP_E_OVERFLOW; out->i2 = static_cast<int16_t>(r); break;
    case VT_UI2: if (!inRange(-0.5, 65535.5)) return DISP_E_OVERFLOW; out->u2 = static_cast<uint16_t>(r); break;
    case VT_I4: case VT_INT: case VT_ERROR:
      if (!inRange(-2147483648.5, 2147483647.5)) return DISP_E_OVERFLOW;
      out->i4 = static_cast<int32_t>(r);
      break;
    case VT_UI4: case VT_UINT:
      if (!inRange(-0.5, 4294967295.5)) return DISP_E_OVERFLOW;
      out->u4 = static_cast<uint32_t>(r);
      break;
    // The bounds lie a little inside the 64-bit range, so a double near the limit is refused
    // before the cast could leave that range.
    case VT_I8: if (!inRange(-9.2e18, 9.2e18)) return DISP_E_OVERFLOW; out->i8 = static_cast<int64_t>(r); break;
    case VT_UI8: if (!inRange(-0.5, 1.8e19)) return DISP_E_OVERFLOW; out->u8 = static_cast<uint64_t>(r); break;
    case VT_R4: out->r4 = static_cast<float>(d); break;
    case VT_R8: out->r8 = d; break;
    case VT_BOOL: out->boolean = d != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_CY:
      // 9.2e14 times 10000 is 9.2e18, which still fits the scaled 64-bit integer.
      if (!inRange(-9.2e14, 9.2e14)) return DISP_E_OVERFLOW;
      // llround takes halves away from zero, unlike the half-to-even rounding of the integer
      // cases.
      out->cy.scaled = static_cast<int64_t>(std::llround(d * 10000.0));
      break;
    case VT_DATE: out->date = d; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

HRESULT ToText(const VARIANT& v, uint32_t flags, LCID locale, BSTR* out) {
  wchar_t text[64];
  switch (v.vt) {
    case VT_EMPTY: *out = SysAllocString(L""); return *out ? S_OK : E_OUTOFMEMORY;
    case VT_BSTR:
      *out = SysAllocStringLen(v.bstr, SysStringLen(v.bstr));
      return (*out || !v.bstr) ? S_OK : E_OUTOFMEMORY;
    case VT_CY: return VarBstrFromCy(v.cy, locale, flags, out);
    case VT_DATE: return VarBstrFromDate(v.date, locale, flags, out);
    case VT_BOOL: *out = SysAllocString(v.boolean ? L"True" : L"False"); return *out ? S_OK : E_OUTOFMEMORY;
    // Seven and fifteen significant digits are what float and double hold reliably, so 0.1 prints
    // as "0.1" without binary noise.
    case VT_R4: std::swprintf(text, 64, L"%.7g", static_cast<double>(v.r4)); break;
    case VT_R8: std::swprintf(text, 64, L"%.15g", v.r8); break;
    // 64-bit integers are printed directly, because a detour through AsDouble would round large
    // ones.
    case VT_I8: std::swprintf(text, 64, L"%lld", static_cast<long long>(v.i8)); break;
    case VT_UI8: std::swprintf(text, 64, L"%llu", static_cast<unsigned long long>(v.u8)); break;
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT:
      std::swprintf(text, 64, L"%.0f", AsDouble(v));
      break;
    default:
      // Takes the remaining signed types, whose values fit a long; arrays, objects and records are
      // a mismatch.
      if (!IsNumeric(v.vt)) return DISP_E_TYPEMISMATCH;
      std::swprintf(text, 64, L"%ld", static_cast<long>(AsDouble(v)));
      break;
  }
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT FromText(const wchar_t* text, VARTYPE type, uint32_t flags, LCID locale, VARIANT* out) {
  VariantInit(out);
  const std::wstring s = Trimmed(text);
  // Currency has its own decimal parser, so its four places do not pass through binary floating
  // point.
  if (type == VT_CY) {
    out->vt = VT_CY;
    return VarCyFromStr(s.c_str(), locale, flags, &out->cy);
  }
  if (type == VT_DATE) {
    out->vt = VT_DATE;
    return VarDateFromStr(s.c_str(), locale, flags, &out->date);
  }
  // Text other than the two words falls through to the number parser, so "2" is True and "0" is
  // False.
  if (type == VT_BOOL) {
    if (wcscasecmp(s.c_str(), L"true") == 0) return FromDouble(-1, VT_BOOL, out);
    if (wcscasecmp(s.c_str(), L"false") == 0) return FromDouble(0, VT_BOOL, out);
  }
  // Empty text is a mismatch, unlike VT_EMPTY, which VariantChangeTypeEx turns into 0.
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  wchar_t* end = nullptr;
  errno = 0;
  const double d = std::wcstod(s.c_str(), &end);
  // The whole text must be consumed, so "12abc" is refused and not read as 12.
  if (end == s.c_str() || *end != 0) return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE) return DISP_E_OVERFLOW;
  return FromDouble(d, type, out);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANT* destination, const VARIANT* source, LCID locale, uint32_t flags,
                            VARTYPE type) {
  if (destination == nullptr || source == nullptr) return E_POINTER;
  VARIANT plain;
  VariantInit(&plain);
  // Following the reference here gives the branches below a private copy that they may take over
  // or release.
  HRESULT hr = (source->vt & VT_BYREF) ? Dereference(source, &plain) : VariantCopy(&plain, source);
  if (Failed(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  if (plain.vt == type) {
    result = plain;
    // The contents now belong to result; plain is reset without freeing so that the clear below
    // does not release them a second time.
    VariantInit(&plain);
  } else if (type == VT_BSTR) {
    result.vt = VT_BSTR;
    hr = ToText(plain, flags, locale, &result.bstr);
  } else if (plain.vt == VT_BSTR) {
    hr = FromText(plain.bstr, type, flags, locale, &result);
  } else if (plain.vt == VT_EMPTY && IsNumeric(type)) {
    // An empty value counts as 0: False as a boolean, 1899-12-30 as a date.
    hr = FromDouble(0, type, &result);
  } else if (IsNumeric(plain.vt) && IsNumeric(type)) {
    if ((plain.vt == VT_I8 || plain.vt == VT_UI8) && IsIntegral(type) && type != VT_BOOL) {
      // Keep 64-bit integers exact where they fit.
      if (plain.vt == VT_I8 && (type == VT_I4 || type == VT_INT)) {
        // 5000000000 is refused here, while a value in range is cast without passing through a
        // double.
        if (plain.i8 < INT32_MIN || plain.i8 > INT32_MAX) hr = DISP_E_OVERFLOW;
        else { result.vt = type; result.i4 = static_cast<int32_t>(plain.i8); }
      } else {
        hr = FromDouble(AsDouble(plain), type, &result);
      }
    } else {
      hr = FromDouble(AsDouble(plain), type, &result);
    }
    // Truncation toward zero keeps the day on both sides of the epoch: 2.75 becomes 2 and -1.25
    // becomes -1.
    if (Succeeded(hr) && type == VT_DATE && (flags & VAR_DATEVALUEONLY)) result.date = std::trunc(result.date);
  } else if ((type == VT_DISPATCH || type == VT_UNKNOWN) && (plain.vt == VT_DISPATCH || plain.vt == VT_UNKNOWN)) {
    // A null object pointer converts by its type tag alone, as there is nothing to query.
    if (plain.unknown == nullptr) {
      result.vt = type;
    } else {
      void* object = nullptr;
      // A successful query returns a counted reference, which result owns; the one held by plain
      // is released below.
      hr = plain.unknown->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object);
      if (Succeeded(hr)) {
        result.vt = type;
        result.unknown = static_cast<IUnknown*>(object);
      }
    }
  } else {
    hr = DISP_E_TYPEMISMATCH;
  }
  VariantClear(&plain);
  if (Failed(hr)) {
    // A failed conversion may already have set the type of result, so it is cleared; the
    // destination is still untouched.
    VariantClear(&result);
    return hr;
  }
  // The source may be the destination: it is replaced only now.
  VariantClear(destination);
  *destination = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, uint32_t flags, VARTYPE type) {
  return VariantChangeTypeEx(destination, source, LOCALE_USER_DEFAULT, flags, type);
}

}  // namespace quorvel::com
