/*
 * Named negative codes used in two roles. An operation returns the code of its own kind, such as
 * read, write, delete or list, while the more exact cause, such as a failed login or a forbidden
 * wildcard, is recorded on the request beforehand. kErrCreateDirectory serves as both, depending
 * on the caller.
 */
#pragma once
// Error numbers of the catalogue that the file and directory actions and
// their clients record.

#include "resource/error_codes.h"

namespace quorvel::zaf::actions {

inline constexpr int kErrFilePermission = -302;
inline constexpr int kErrFileOpen = -303;
inline constexpr int kErrFileWriteLock = -304;
inline constexpr int kErrFileExists = -305;
inline constexpr int kErrFileWrite = -309;
inline constexpr int kErrFileRead = -310;
inline constexpr int kErrFileDelete = -312;
inline constexpr int kErrFileReadLock = -313;
inline constexpr int kErrListDirectory = -314;
inline constexpr int kErrCreateDirectory = -315;
inline constexpr int kErrDeleteDirectory = -316;
inline constexpr int kErrDirectoryNotRemoved = -317;
inline constexpr int kErrWildcardNotAllowed = -318;
inline constexpr int kErrFileServerConnect = -341;
inline constexpr int kErrFileServerLogin = -342;
inline constexpr int kErrFileServerSend = -343;
inline constexpr int kErrFileServerResponse = -344;
inline constexpr int kErrFileServerTransfer = -345;
inline constexpr int kErrFtps = -1006;

}  // namespace quorvel::zaf::actions
