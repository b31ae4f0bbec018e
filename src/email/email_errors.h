#pragma once
// Codes of the error catalogue for e-mail sessions that the e-mail service,
// the e-mail session tag and the e-mail action all record.

namespace quorvel::email {

inline constexpr int kErrOpenSession = -2101;      // "Failed to open an email session (%s)."
inline constexpr int kErrRegisterSession = -2102;  // "Failed to register an email session (%s). ..."
inline constexpr int kErrSelectMailbox = -2105;    // "Failed to select the mailbox (%s) on the email server. ..."
inline constexpr int kErrListMessages = -2109;     // "Failed to retrieve message list with the specified session (%s)."
inline constexpr int kErrDeleteMessage = -2111;    // "Failed to delete message (%s) for the specified session (%s)."

}  // namespace quorvel::email
