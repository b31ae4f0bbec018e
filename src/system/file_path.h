#pragma once
// Joining and normalising file paths with exactly one separator at each
// joint. Paths here use '/'; a '\' written for another platform is turned
// into '/' by the ToNative functions.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel::system {

constexpr char kPathSeparator = '/';
constexpr char kForeignPathSeparator = '\\';

// Appends part with exactly one separator at the joint. A null or empty part
// changes nothing; length 0 means the whole zero-terminated part.
void AppendPath(ZoText& text, const char* part, size_t length = 0);
// Puts directory in front of text with exactly one separator between them.
void PrependPath(ZoText& text, const char* directory, size_t length = 0);
// The same rule with any separator, appending or prepending.
void JoinWithSeparator(ZoText& text, const char* part, size_t length, bool append,
                       char separator);

// Every '\' becomes '/'; an empty text becomes "/".
void ToNativePath(ZoText& text);
// ToNativePath, then a '/' at the end when there is none.
void ToNativeDirectoryPath(ZoText& text);
// Every '\' becomes '/'; an empty text stays empty (a leading separator is
// kept: the joins above leave one separator at the joint either way).
void ToNativeRelativePath(ZoText& text);
// out becomes path up to and including its last '/', or empty.
void GetDirectoryPath(ZoText& out, const ZoText& path);
// The directory of the running program, without a trailing separator;
// empty when the system does not tell it.
ZoText ProgramDirectory();

}  // namespace quorvel::system
