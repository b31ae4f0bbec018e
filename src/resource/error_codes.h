#pragma once
// Codes of the error catalogue that several subsystems record or return;
// a code one subsystem alone uses is named in that subsystem's header.

namespace quorvel {

inline constexpr int kErrOutOfMemory = -1;         // "There was not enough memory to complete the requested operation."
inline constexpr int kErrNotFound = -2;            // "The specified object was not found."
inline constexpr int kErrApplicationFile = -3;     // "The application file was either missing or invalid."
inline constexpr int kErrCannotConnect = -4;       // "Unable to connect to the specified data source."
inline constexpr int kErrInvalidValue = -8;        // "Invalid value specified. Previous value has been used."
inline constexpr int kErrInvalidVariableKey = -9;  // "Invalid or empty variable key."
inline constexpr int kErrBadVariableName = -10;    // "Invalid or empty variable name."
inline constexpr int kErrNotInScope = -26;          // "Zaf file not part of specified application scope."
inline constexpr int kErrInvalidPassword = -27;    // "Invalid Password detected."
inline constexpr int kErrResultSetScope = -52;     // "The name of the result set variable cannot have a scope specifier"
inline constexpr int kErrGeneral = -101;            // "General error during data source operation."
inline constexpr int kErrNoSuchFile = -301;         // "The specified file or directory does not exist."
inline constexpr int kErrFeatureDisabled = -401;    // "This feature has been disabled by the administrator."
inline constexpr int kErrArraySubscript = -603;    // "The array subscript is not within the range for the defined array."
inline constexpr int kErrArrayExpected = -614;      // "An array was expected as a parameter."
inline constexpr int kErrPostArgumentColumns = -625;  // "The POSTARGARRAY argument ... requires an array with exactly two columns."
inline constexpr int kErrObjectType = -626;        // "Invalid Object type, must be one of: COM, JAVABEAN, or ZCF."
inline constexpr int kErrCommandLine = -1033;       // "Unable to execute command line external action. ..."
inline constexpr int kErrInvalidParameter = -2000; // "Invalid parameter was passed to one of the functions listed below"

}  // namespace quorvel
