#include "string/wide_string.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>

#include <type_traits>

namespace quorvel {

const WideString WideString::empty;

namespace {

// Switches the calling thread to a UTF-8 character type for the lifetime of
// the object, so that mbstowcs/wcstombs read and write UTF-8 even when the
// process never called setlocale. Falls back to the current locale.
class Utf8Conversions {
public:
  Utf8Conversions() {
    static Utf8Locale utf8;
    if (utf8.locale != static_cast<locale_t>(0)) m_previous = uselocale(utf8.locale);
  }
  ~Utf8Conversions() {
    if (m_previous != static_cast<locale_t>(0)) uselocale(m_previous);
  }
  Utf8Conversions(const Utf8Conversions&) = delete;
  Utf8Conversions& operator=(const Utf8Conversions&) = delete;

private:
  // Made once; freed when the module ends, so that a plug-in carrying this
  // code gives it back when it is unloaded.
  struct Utf8Locale {
    locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ~Utf8Locale() {
      // A conversion after this (late in the module's end) keeps the
      // thread's own locale.
      locale_t made = locale;
      locale = static_cast<locale_t>(0);
      if (made != static_cast<locale_t>(0)) freelocale(made);
    }
  };

  locale_t m_previous = static_cast<locale_t>(0);
};

std::unique_ptr<wchar_t[]> CopyWide(const wchar_t* s) {
  const size_t n = std::wcslen(s);
  auto copy = std::make_unique<wchar_t[]>(n + 1);
  std::wmemcpy(copy.get(), s, n + 1);
  return copy;
}

}  // namespace

WideString::WideString(const WideString& other) {
  if (other.m_wide) m_wide = CopyWide(other.m_wide.get());
}

WideString::WideString(const char* s) { assign(s); }

WideString::WideString(const wchar_t* s) { assign(s); }

WideString& WideString::operator=(const WideString& other) {
  if (this != &other) assign(other.m_wide.get());
  return *this;
}

WideString::~WideString() = default;

void WideString::assign(const wchar_t* s) {
  m_narrow.reset();
  // Copy before releasing: s may be our own text.
  std::unique_ptr<wchar_t[]> copy;
  if (s != nullptr && *s != 0) copy = CopyWide(s);
  m_wide = std::move(copy);
}

void WideString::assign(const char* s) {
  m_narrow.reset();
  m_wide.reset();
  if (s == nullptr || *s == 0) return;
  auto converted = allocConvert(s);
  if (converted && converted[0] != 0) m_wide = std::move(converted);
}

std::unique_ptr<wchar_t[]> WideString::allocConvert(const char* s) {
  if (s == nullptr) return nullptr;
  const size_t n = std::strlen(s);
  auto out = std::make_unique<wchar_t[]>(n + 1);
  Utf8Conversions utf8;
  const size_t units = std::mbstowcs(out.get(), s, n);
  if (units == static_cast<size_t>(-1)) return nullptr;
  out[units] = 0;
  return out;
}

std::unique_ptr<char[]> WideString::allocConvert(const wchar_t* s) {
  if (s == nullptr) return nullptr;
  Utf8Conversions utf8;
  // A wide character may need several bytes: measure instead of assuming one.
  const size_t bytes = std::wcstombs(nullptr, s, 0);
  if (bytes == static_cast<size_t>(-1)) return nullptr;
  auto out = std::make_unique<char[]>(bytes + 1);
  if (std::wcstombs(out.get(), s, bytes + 1) == static_cast<size_t>(-1)) return nullptr;
  out[bytes] = 0;
  return out;
}

const char* WideString::getCharPtr() const {
  if (!m_wide) return nullptr;
  if (!m_narrow) m_narrow = allocConvert(m_wide.get());
  return m_narrow.get();
}

size_t WideString::length() const { return m_wide ? std::wcslen(m_wide.get()) : 0; }

int WideString::compare(const wchar_t* s, int n) const {
  if (!m_wide) return s == nullptr ? 0 : -1;
  if (s == nullptr) return 1;
  if (n != 0) return std::wcsncmp(m_wide.get(), s, static_cast<size_t>(n));
  // Code unit by code unit as unsigned values.
  for (const wchar_t* a = m_wide.get();; ++a, ++s) {
    const auto x = static_cast<std::make_unsigned_t<wchar_t>>(*a);
    const auto y = static_cast<std::make_unsigned_t<wchar_t>>(*s);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int WideString::compareNoCase(const wchar_t* s, int n) const {
  if (!m_wide) return s == nullptr ? 0 : -1;
  if (s == nullptr) return 1;
  if (n != 0) return wcsncasecmp(m_wide.get(), s, static_cast<size_t>(n));
  return wcscasecmp(m_wide.get(), s);
}

int WideString::find(const wchar_t* s) const {
  if (!m_wide || s == nullptr) return -1;
  const wchar_t* hit = std::wcsstr(m_wide.get(), s);
  return hit != nullptr ? static_cast<int>(hit - m_wide.get()) : -1;
}

WideString WideString::substr(int start, int len) const {
  WideString result;
  const int length = static_cast<int>(this->length());
  if (!m_wide || start < 0 || start >= length) return result;
  int count = length - start;
  if (len >= 0 && len < count) count = len;
  if (count <= 0) return result;
  auto part = std::make_unique<wchar_t[]>(static_cast<size_t>(count) + 1);
  std::wmemcpy(part.get(), m_wide.get() + start, static_cast<size_t>(count));
  part[count] = 0;
  result.m_wide = std::move(part);
  return result;
}

}  // namespace quorvel
