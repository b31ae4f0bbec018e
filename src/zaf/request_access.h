#pragma once
// The request services that specifications, generators and the execution
// stack call. A null request records nothing, reads no variable and stores
// none.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zaf {

void RecordError(Request* request, int code, const char* detail = nullptr);
size_t ErrorCount(Request* request);
bool HasErrors(Request* request);
// A unique key without prefix or suffix.
void NewUniqueKey(ZoText& out);
// 0, or a negative code (-2 when the variable does not exist).
int ReadVariableText(Request* request, const ZoText& name, const ZoText& scope, ZoText& out);
// The text becomes the variable's value (a reference text copies the
// variable); the store records its own errors, such as -10 for an empty name.
int AssignVariableText(Request* request, const ZoText& name, const ZoText& scope, const ZoText& text);
int DebugLevel(Request* request);
void WriteDebugLine(Request* request, const ZoText& line);
void ReadFeatureSwitch(Request* request, const ZoText& name, ZoText& out);
// Whether the request's application has files to read.
bool HasApplicationFiles(Request* request);

}  // namespace quorvel::zaf
