#pragma once
// Codes of the error catalogue that the tags record, by the catalogue's
// meaning.

namespace quorvel::zml {

inline constexpr int kErrNotFound = -2;              // "The specified object was not found."
inline constexpr int kErrInvalidVariableKey = -9;    // "Invalid or empty variable key."
inline constexpr int kErrNoRowsLoop = -12;           // "Missing or invalid rows loop."
inline constexpr int kErrAssertionFailed = -54;      // "Assertion failed"
inline constexpr int kErrArrayText = -604;           // "The string used to construct the array is invalid."
inline constexpr int kErrArrayDimensions = -611;     // "Row and column dimensions ... must be greater than 0 ..."
inline constexpr int kErrArrayExpected = -614;       // "An array was expected as a parameter."
inline constexpr int kErrColumnCounts = -615;        // "Parameter arrays must have the same number of columns."
inline constexpr int kErrNoValueToAdd = -617;        // "A value to add must be specified."
inline constexpr int kErrSortColumns = -618;         // "The COLS argument cannot be parsed."
inline constexpr int kErrFilterExpression = -619;    // "The EXPR argument of a FILTER tag cannot be parsed."
inline constexpr int kErrTagArguments = -1020;       // "The Arguments associated with tags are not defined."

}  // namespace quorvel::zml
