#pragma once

#include <cstddef>
#include <memory>

namespace quorvel {

// Wide-character text for the object model and its plug-ins, with a narrow
// (multibyte) copy made on demand. Conversions read and write UTF-8 whatever
// the process locale is. Not thread-safe: getCharPtr writes the cache.
class WideString {
public:
  static const WideString empty;

  constexpr WideString() noexcept = default;
  WideString(const WideString& other);
  WideString(const char* s);     // NOLINT: converting on purpose
  WideString(const wchar_t* s);  // NOLINT
  WideString& operator=(const WideString& other);
  ~WideString();

  void assign(const wchar_t* s);
  void assign(const char* s);

  // New arrays holding the conversion; null when it fails.
  static std::unique_ptr<wchar_t[]> allocConvert(const char* s);
  static std::unique_ptr<char[]> allocConvert(const wchar_t* s);

  // Null for an empty text or a failed conversion.
  const char* getCharPtr() const;
  // Null for an empty text.
  const wchar_t* getWideCharPtr() const { return m_wide.get(); }
  size_t length() const;
  bool isEmpty() const { return !m_wide; }

  int compare(const wchar_t* s, int n = 0) const;
  int compareNoCase(const wchar_t* s, int n = 0) const;
  int find(const wchar_t* s) const;
  WideString substr(int start, int len) const;

private:
  std::unique_ptr<wchar_t[]> m_wide;
  mutable std::unique_ptr<char[]> m_narrow;
};

}  // namespace quorvel
