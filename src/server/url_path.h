#pragma once
// Editing of '/'-separated URL paths in place: the joins, directory forms and
// slash conversions that the resource service, the application registry and
// the tags that name files share.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

// Inserts text at position (at the end when position is past it).
void InsertText(ZoText& target, const ZoText& text, size_t position);
// Appends part with exactly one '/' at the joint.
void AppendPathElement(ZoText& target, const char* part);
// Puts part in front with exactly one '/' at the joint.
void PrependPathElement(ZoText& target, const char* part);
// target becomes path up to and including its last '/' or '\'; empty when
// the path has neither.
void SetToDirectoryOf(ZoText& target, const ZoText& path);
// Every '\' becomes '/'; with lower every character is also lowered.
void ToForwardSlashes(ZoText& target, bool lower);
// "/" for an empty text; otherwise ToForwardSlashes and a trailing '/'.
void MakeDirectoryPath(ZoText& target, bool lower);
// "/" for a null or empty source; otherwise the first length characters
// (0: all of them) made a directory path.
void SetDirectoryPath(ZoText& target, const char* source, size_t length, bool lower);
// Whether text contains pattern, ASCII letter case ignored; an empty
// pattern is found everywhere.
bool StrStrNoCase(const char* text, const char* pattern);

}  // namespace quorvel
