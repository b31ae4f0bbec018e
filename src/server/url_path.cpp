/*
 * Edits URL paths held in a ZoText, changing the target in place. The directory functions build on
 * each other: SetDirectoryPath cuts the source to length and hands it to MakeDirectoryPath, which
 * converts the slashes and then closes the path with one.
 */
#include "server/url_path.h"

#include <cctype>
#include <cstring>

#include "system/file_path.h"

namespace quorvel {

void InsertText(ZoText& target, const ZoText& text, size_t position) {
  const size_t size = target.GetSize();
  // A position past the end appends: "X" put into "abc" at 9 gives "abcX".
  if (position > size) position = size;
  // Built in a separate text, so target stays readable until the end and text may even be target
  // itself.
  ZoText result(target.GetTextEx(), position);
  result += text;
  result.Append(target.GetTextEx() + position, size - position);
  target = result;
}

void AppendPathElement(ZoText& target, const char* part) {
  system::JoinWithSeparator(target, part, 0, true, '/');
}

void PrependPathElement(ZoText& target, const char* part) {
  system::JoinWithSeparator(target, part, 0, false, '/');
}

void SetToDirectoryOf(ZoText& target, const ZoText& path) {
  const char* text = path.GetTextEx();
  // For "/a/b.txt" end stops at 3, which leaves "/a/".
  size_t end = path.GetSize();
  while (end > 0 && text[end - 1] != '/' && text[end - 1] != '\\') --end;
  // The source may be the target itself.
  const ZoText directory(text, end);
  target = directory;
}

void ToForwardSlashes(ZoText& target, bool lower) {
  char* p = target.GetData();
  for (size_t i = 0, n = target.GetSize(); i < n; ++i) {
    if (p[i] == '\\') p[i] = '/';
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    if (lower) p[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
  }
}

void MakeDirectoryPath(ZoText& target, bool lower) {
  if (target.GetSize() == 0) {
    target = "/";
    return;
  }
  ToForwardSlashes(target, lower);
  if (target.GetTextEx()[target.GetSize() - 1] != '/') target += '/';
}

void SetDirectoryPath(ZoText& target, const char* source, size_t length, bool lower) {
  if (source == nullptr || source[0] == 0) {
    target = "/";
    return;
  }
  const size_t available = std::strlen(source);
  // Capped so that the copy stops at the terminator; "Docs\x" with length 4 and lower gives
  // "docs/".
  if (length == 0 || length > available) length = available;
  target = ZoText(source, length);
  MakeDirectoryPath(target, lower);
}

bool StrStrNoCase(const char* text, const char* pattern) {
  if (pattern == nullptr || pattern[0] == 0) return true;
  if (text == nullptr) return false;
  const size_t n = std::strlen(pattern);
  // Tries the pattern at each character; an empty text therefore matches just an empty or null
  // pattern.
  for (; *text; ++text) {
    if (_strnicmp(text, pattern, n) == 0) return true;
  }
  return false;
}

}  // namespace quorvel
