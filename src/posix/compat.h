#pragma once
// Stand-ins for the Windows and run-time calls that the plug-in code is
// written against. They live in this namespace so that they never collide
// with the C library's functions of the same names.
#include <cstddef>

namespace quorvel::posix {

// The path of the shared library `module` (a dlopen handle) that exports
// "InitHandler"; its length, or 0 when there is no such symbol, no file
// name, or the name does not fit size bytes with its terminator.
unsigned GetModuleFileName(void* module, char* buffer, unsigned size);

// Copies the text itself (where Windows passes a resource number): n = the
// smaller of strlen(text) + 1 and size bytes, the last one always the
// terminator. Returns n; 0 for a null text or buffer, or a size below 1.
int LoadString(void* module, const char* text, char* buffer, int size);

// Letters, marks and digits of Unicode.
bool iswalnum(wchar_t c);

// Comparison ignoring the case of ASCII letters; characters outside ASCII
// compare exactly. The difference of the first unequal characters, 0 when
// equal (for wcsnicmp: within the first n characters).
int wcsicmp(const wchar_t* a, const wchar_t* b);
int wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);

// strtol over a wide text: conversion stops at the first character that is
// not ASCII. *end (when given) points behind the characters consumed, at
// the start for an empty or unconvertible text.
long wcstol(const wchar_t* text, wchar_t** end, int base);

}  // namespace quorvel::posix
