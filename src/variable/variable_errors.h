#pragma once
// Codes of the error catalogue that the variable stores record; shared ones
// stand in resource/error_codes.h.

namespace quorvel {

inline constexpr int kErrScopeRestricted = -25;              // "Security detected authority restriction for scope."
inline constexpr int kErrScopeStorageNotFound = -53;         // "The storage for the specified scope is not found."
inline constexpr int kErrSystemScopeConfigOnly = -601;       // "System scope is for configuration variables only."
inline constexpr int kErrDomainScopeUndefined = -602;        // "The Domain scope is not defined."
inline constexpr int kErrSubscriptOnScalar = -605;           // "You cannot apply array subscript operations on scalar variables."
inline constexpr int kErrSystemVariablePassword = -606;      // "You do not have the correct password to set system variables."
inline constexpr int kErrConfigPasswordRead = -607;          // "You cannot get the value of the configuration password."
inline constexpr int kErrPurgeSystemScope = -608;            // "You cannot purge the contents of the system scope."
inline constexpr int kErrConfigVariableScope = -609;         // "You may not set this configuration variable in the specified scope."
inline constexpr int kErrSectionDimensions = -610;           // "Destination's dimensions do not match source's for array section assignment."
inline constexpr int kErrMethodScope = -620;                 // "Invalid scope specified. This scope is valid only in methods."
inline constexpr int kErrReadOnlyVariable = -621;            // "The specified variable is read-only."
inline constexpr int kErrApplicationScopeUndefined = -624;   // "The application scope is not defined."
inline constexpr int kErrTypeMismatch = -627;                // "The types of variables used in the assignment do not match."
inline constexpr int kErrAlreadyDefined = -628;              // "A variable with the same name has already been defined."

}  // namespace quorvel
