/*
 * Names the negative catalogue numbers so that the service actions can record them without
 * literals. As inline constexpr values they can be included in several source files without
 * clashing definitions.
 */
#pragma once
// Error numbers of the catalogue that the service actions record.

#include "resource/error_codes.h"

namespace quorvel::zaf::actions {

inline constexpr int kErrNoFileName = -306;
inline constexpr int kErrNoDestination = -325;
inline constexpr int kErrAttachmentPath = -328;
inline constexpr int kErrNoMailServer = -331;
inline constexpr int kErrInvalidMessage = -333;
inline constexpr int kErrCreateMail = -334;
inline constexpr int kErrSendMail = -335;
inline constexpr int kErrReadMail = -336;
inline constexpr int kErrDeleteMail = -337;
inline constexpr int kErrListMail = -338;
inline constexpr int kErrMailAdmin = -339;
inline constexpr int kErrPostArgumentsAndData = -630;
// The web call records this also for requests it refuses before sending, such as a bad header
// field or an unreadable upload file.
inline constexpr int kErrUrlSend = -1001;
inline constexpr int kErrUrlBadResponse = -1003;
inline constexpr int kErrUrlIncorrect = -1004;
inline constexpr int kErrUrlMissing = -1005;
inline constexpr int kErrEnvironmentName = -1030;
inline constexpr int kErrMailbox = -2123;
inline constexpr int kErrFileMessages = -2126;
inline constexpr int kErrMessageIds = -2127;

}  // namespace quorvel::zaf::actions
