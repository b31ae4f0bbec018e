#pragma once
// Codes of the error catalogue that the tags record, by the catalogue's
// meaning.

#include "resource/error_codes.h"

namespace quorvel::zml {

inline constexpr int kErrScriptLanguage = -22;       // "The specified script language is not supported."
inline constexpr int kErrInvalidArrayName = -11;     // "Invalid or empty array name."
inline constexpr int kErrNoRowsLoop = -12;           // "Missing or invalid rows loop."
inline constexpr int kErrAssertionFailed = -54;      // "Assertion failed"
inline constexpr int kErrTagRemoved = -55;           // "Tag removed."
inline constexpr int kErrArrayText = -604;           // "The string used to construct the array is invalid."
inline constexpr int kErrArrayDimensions = -611;     // "Row and column dimensions ... must be greater than 0 ..."
inline constexpr int kErrArrayInitMismatch = -612;   // "The initialization string does not match the ... dimensions ..."
inline constexpr int kErrArrayDelimiters = -613;     // "The row and column delimiters must be fully unique ..."
inline constexpr int kErrColumnCounts = -615;        // "Parameter arrays must have the same number of columns."
inline constexpr int kErrNoValueToAdd = -617;        // "A value to add must be specified."
inline constexpr int kErrSortColumns = -618;         // "The COLS argument cannot be parsed."
inline constexpr int kErrFilterExpression = -619;    // "The EXPR argument of a FILTER tag cannot be parsed."
inline constexpr int kErrDomDelete = -905;           // "An error occurred while deleting the document object or element."
inline constexpr int kErrDomSearch = -907;           // "An error occurred while searching the document object."
inline constexpr int kErrXslt = -920;                // "An error occured while doing XSLT transformation."
inline constexpr int kErrTagArguments = -1020;       // "The Arguments associated with tags are not defined."
inline constexpr int kErrInvalidIndex = -1021;       // "Invalid index."
inline constexpr int kErrCipherKey = -1041;          // "Invalid key."
inline constexpr int kErrCipherNoAction = -1042;     // "No action."
inline constexpr int kErrCipherType = -1043;         // "Invalid mode."
inline constexpr int kErrPadPosition = -3100;        // "Invalid pad POSITION - must be 'before' or 'after' ..."
inline constexpr int kErrPadCharacter = -3101;       // "Invalid pad CHAR - must be a single character ..."
inline constexpr int kErrPadLength = -3102;          // "Invalid pad NUMCHARS - must be a valid integer"
inline constexpr int kErrRegex = -3200;              // "Invalid REGEX expression"

}  // namespace quorvel::zml
