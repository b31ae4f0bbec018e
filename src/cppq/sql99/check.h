#pragma once
// Checks that stay active in every build. A failed internal check and a
// refused leaf text both leave as an ExError thrown by pointer, like every
// other failure the request's action runner reports; a statement is never
// printed from a half-checked tree.
#include <string>

namespace quorvel::cppq {

// An internal invariant of the library does not hold: a caller broke a
// documented precondition or a printing rule met an unexpected shape.
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// A leaf text is not what its node kind says it is (what names the kind).
[[noreturn]] void RefuseText(const char* what, const std::string& text);

// Refuses a text that holds a NUL character: the statement travels as a
// NUL-terminated string, so a NUL would silently cut it short.
void RefuseNul(const char* what, const std::string& text);

}  // namespace quorvel::cppq

#define QUORVEL_CPPQ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::quorvel::cppq::CheckFailed(#condition, __FILE__, __LINE__))
