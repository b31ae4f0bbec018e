#pragma once
// Codes of the error catalogue that the request alone records; shared ones
// stand in resource/error_codes.h, the time limit's in time_limit.h.

namespace quorvel {

inline constexpr int kErrScriptRuntime = -13;       // "Cannot initialize the JavaScript runtime."
inline constexpr int kErrScriptTimeout = -15;       // "Script execution timeout."
inline constexpr int kErrTransactionOpen = -16;     // "Begin Transaction encountered while existing transaction still open."
inline constexpr int kErrNoTransaction = -17;       // "End Transaction encountered with no open transaction."
inline constexpr int kErrScriptNotEvaluated = -51;  // "The specified script cannot be evaluated"

// Requests refused by the server's run phase.
inline constexpr int kErrorStartingUp = -1070;
inline constexpr int kErrorShuttingDown = -1071;
inline constexpr int kErrorNotServing = -1072;

}  // namespace quorvel
