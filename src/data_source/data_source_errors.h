#pragma once
// Error numbers of the error catalogue that the data sources record or
// return.

#include "resource/error_codes.h"

namespace quorvel::data_source {

// Shared codes, under this layer's names too.
using quorvel::kErrCannotConnect;
using quorvel::kErrCommandLine;
using quorvel::kErrGeneral;
using quorvel::kErrInvalidParameter;

inline constexpr int kErrFailed = -1;  // returned, also counted for a failed fetch
inline constexpr int kErrNullText = -3;
inline constexpr int kErrClientLibraryMissing = -100;
inline constexpr int kErrNotConnected = -102;  // "No data source connection exists."
inline constexpr int kErrNoData = -104;        // "No data found."
inline constexpr int kErrTooManyConnections = -106;
inline constexpr int kErrCannotOpenDatabase = -107;
inline constexpr int kErrTypeNotSupported = -109;
inline constexpr int kErrDataSourceNotFound = -110;
inline constexpr int kErrTimedOut = -112;
inline constexpr int kErrConnectionLost = -113;  // "Unable to communicate with the specified data source."
inline constexpr int kErrNeedsDataSource = -116;
inline constexpr int kErrBadLogin = -118;
inline constexpr int kErrInvalidOuterJoin = -700;
inline constexpr int kErrInnerToTwoOuters = -701;
inline constexpr int kErrCyclicOuterJoin = -702;

}  // namespace quorvel::data_source
