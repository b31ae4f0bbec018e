/*
 * Joins paths, converts separators and finds directories by working on the characters alone; only
 * ProgramDirectory asks the system. AppendPath and PrependPath both go through JoinWithSeparator,
 * and the ToNative functions share one replacement loop.
 */
#include "system/file_path.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace quorvel::system {

void JoinWithSeparator(ZoText& text, const char* part, size_t length, bool append,
                       char separator) {
  // Also guarantees that piece is not empty, which the index at the joint below relies on.
  if (part == nullptr || part[0] == 0) return;
  if (length == 0) length = std::strlen(part);
  const ZoText piece(part, length);
  if (text.GetSize() == 0) {
    // Nothing to join to, so no separator is added: "b" appended to an empty text stays "b".
    text = piece;
    return;
  }
  // Left and right side of the joint.
  ZoText left = append ? text : piece;
  // When prepending, right refers to text itself, so text is assigned only after the joined result
  // is complete.
  const ZoText& right = append ? piece : text;
  const bool leftEnds = left.GetTextEx()[left.GetSize() - 1] == separator;
  const bool rightStarts = right.GetTextEx()[0] == separator;
  // "a/" and "/b" lose one separator, "a" and "b" gain one, and "a/" and "b" are joined as they
  // are.
  if (leftEnds && rightStarts) {
    left.Truncate(0, left.GetSize() - 1);
  } else if (!leftEnds && !rightStarts) {
    left += separator;
  }
  left += right;
  text = left;
}

void AppendPath(ZoText& text, const char* part, size_t length) {
  JoinWithSeparator(text, part, length, true, kPathSeparator);
}

void PrependPath(ZoText& text, const char* directory, size_t length) {
  JoinWithSeparator(text, directory, length, false, kPathSeparator);
}

namespace {

void ReplaceForeignSeparators(ZoText& text) {
  char* p = text.GetData();
  for (size_t i = 0, n = text.GetSize(); i < n; ++i) {
    if (p[i] == kForeignPathSeparator) p[i] = kPathSeparator;
  }
}

}  // namespace

void ToNativePath(ZoText& text) {
  if (text.GetSize() == 0) {
    text = ZoText(kPathSeparator);
    return;
  }
  ReplaceForeignSeparators(text);
}

void ToNativeDirectoryPath(ZoText& text) {
  ToNativePath(text);
  // ToNativePath never leaves the text empty, so there is a last character to look at.
  if (text.GetTextEx()[text.GetSize() - 1] != kPathSeparator) text += kPathSeparator;
}

void ToNativeRelativePath(ZoText& text) {
  if (text.GetSize() != 0) ReplaceForeignSeparators(text);
}

void GetDirectoryPath(ZoText& out, const ZoText& path) {
  const char* chars = path.GetTextEx();
  const char* last = std::strrchr(chars, kPathSeparator);
  if (last == nullptr) {
    out.Clear();
    return;
  }
  out = ZoText(chars, static_cast<size_t>(last - chars) + 1);
}

ZoText ProgramDirectory() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // readlink writes no terminating zero, so n is the only mark of where the path ends.
  if (n <= 0) return ZoText();
  const char* start = buffer.data();
  const char* end = start + n;
  while (end > start && end[-1] != '/') --end;
  // "/opt/x/prog" was cut to "/opt/x/" by the loop and becomes "/opt/x" here.
  if (end > start) --end;  // cut before the last separator
  return ZoText(start, static_cast<size_t>(end - start));
}

}  // namespace quorvel::system
