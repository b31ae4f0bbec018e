// Texts of libcurl's result codes, after the installed libcurl's header:
// the short description where the header gives a useful one, else the
// constant's name. This libcurl reports a failed check of the server's
// certificate as 60 (51 is no longer used).
#include <cstddef>

#include "net/url_fetch.h"

namespace quorvel::net {

namespace {

// Stands in wherever the table has no text of its own: code 0, negative codes, codes past the last
// row, and the two null rows inside it, 4 and 57.
constexpr const char* kUnknown = "unknown CURL error.";

// The position of a row is the code it describes, and nothing else ties the two together, so a row
// inserted or removed in the middle shifts the text of each code after it. A code without a text
// keeps its place with nullptr. Row 79 is two adjacent literals that the language joins into one;
// a comma between them would make them two rows and push 80 to 83 one place on. New codes go at
// the end, in order, without gaps.
constexpr const char* kTexts[] = {
    nullptr,                                   // 0: no error
    "CURLE_UNSUPPORTED_PROTOCOL",              // 1
    "CURLE_FAILED_INIT",                       // 2
    "CURLE_URL_MALFORMAT",                     // 3
    nullptr,                                   // 4
    "CURLE_COULDNT_RESOLVE_PROXY",             // 5
    "CURLE_COULDNT_RESOLVE_HOST",              // 6
    "CURLE_COULDNT_CONNECT",                   // 7
    "CURLE_WEIRD_SERVER_REPLY",                // 8
    "a service was denied by the server due to lack of access - when login fails this is not returned.",
    "CURLE_FTP_ACCEPT_FAILED",                 // 10
    "CURLE_FTP_WEIRD_PASS_REPLY",              // 11
    "timeout occurred accepting server",       // 12
    "CURLE_FTP_WEIRD_PASV_REPLY",              // 13
    "CURLE_FTP_WEIRD_227_FORMAT",              // 14
    "CURLE_FTP_CANT_GET_HOST",                 // 15
    "A problem in the http2 framing layer.",   // 16
    "CURLE_FTP_COULDNT_SET_TYPE",              // 17
    "CURLE_PARTIAL_FILE",                      // 18
    "CURLE_FTP_COULDNT_RETR_FILE",             // 19
    "CURLE_OBSOLETE20",                        // 20
    "quote command failure",                   // 21
    "CURLE_HTTP_RETURNED_ERROR",               // 22
    "CURLE_WRITE_ERROR",                       // 23
    "CURLE_OBSOLETE24",                        // 24
    "failed upload \"command\"",               // 25
    "couldn't open/read from file",            // 26
    "CURLE_OUT_OF_MEMORY",                     // 27
    "the timeout time was reached",            // 28
    "CURLE_OBSOLETE29",                        // 29
    "FTP PORT operation failed",               // 30
    "the REST command failed",                 // 31
    "CURLE_OBSOLETE32",                        // 32
    "RANGE \"command\" didn't work",           // 33
    "CURLE_HTTP_POST_ERROR",                   // 34
    "wrong when connecting with SSL",          // 35
    "couldn't resume download",                // 36
    "CURLE_FILE_COULDNT_READ_FILE",            // 37
    "CURLE_LDAP_CANNOT_BIND",                  // 38
    "CURLE_LDAP_SEARCH_FAILED",                // 39
    "CURLE_OBSOLETE40",                        // 40
    "CURLE_FUNCTION_NOT_FOUND",                // 41
    "CURLE_ABORTED_BY_CALLBACK",               // 42
    "CURLE_BAD_FUNCTION_ARGUMENT",             // 43
    "CURLE_OBSOLETE44",                        // 44
    "CURLOPT_INTERFACE failed",                // 45
    "CURLE_OBSOLETE46",                        // 46
    "catch endless re-direct loops",           // 47
    "User specified an unknown option",        // 48
    "Malformed setopt option",                 // 49
    "CURLE_OBSOLETE50",                        // 50
    "CURLE_OBSOLETE51",                        // 51
    "CURLE_GOT_NOTHING",                       // 52
    "SSL crypto engine not found",             // 53
    "can not set SSL crypto engine as default",  // 54
    "failed sending network data",             // 55
    "failure in receiving network data",       // 56
    nullptr,                                   // 57
    "problem with the local certificate",      // 58
    "couldn't use specified cipher",           // 59
    "peer's certificate or fingerprint wasn't verified fine",  // 60
    "Unrecognized/bad encoding",               // 61
    "CURLE_OBSOLETE62",                        // 62
    "Maximum file size exceeded",              // 63
    "Requested FTP SSL level failed",          // 64
    "Sending the data requires a rewind that failed",  // 65
    "failed to initialise ENGINE",             // 66
    "user, password or similar was not accepted and we failed to login",  // 67
    "file not found on server",                // 68
    "permission problem on server",            // 69
    "out of disk space on server",             // 70
    "Illegal TFTP operation",                  // 71
    "Unknown transfer ID",                     // 72
    "File already exists",                     // 73
    "No such user",                            // 74
    "CURLE_OBSOLETE75",                        // 75
    "CURLE_OBSOLETE76",                        // 76
    "could not load CACERT file, missing or wrong format",  // 77
    "remote file not found",                   // 78
    "error from the SSH layer, somewhat generic so the error message will be of interest when "
    "this has happened",                       // 79
    "Failed to shut down the SSL connection",  // 80
    "socket is not ready for send/recv, wait till it's ready and try again",  // 81
    "could not load CRL file, missing or wrong format",  // 82
    "Issuer check failed.",                    // 83
};

}  // namespace

// Fills text for whatever code it is given and reports no failure. Code 0 also yields the unknown
// text, since its row is null, so a caller has to test for success itself before it asks for a
// text. The earlier content of text is replaced, not extended.
void GetCurlErrorText(int code, ZoText& text) {
  // Taken from the array itself, so rows added at the end count without a change here. With rows 0
  // to 83 it is 84.
  const size_t count = sizeof kTexts / sizeof kTexts[0];
  // The sign is tested before the cast, because a negative code turned into size_t would become a
  // huge number; the && also keeps the table from being indexed until both bounds hold. Code 28
  // picks "the timeout time was reached", code 83 the last row, and code 84 is equal to count and
  // gives nullptr.
  const char* found = code > 0 && static_cast<size_t>(code) < count ? kTexts[code] : nullptr;
  // One null test covers both ways of having no text: a code outside the table and a null row
  // within it.
  text = found != nullptr ? found : kUnknown;
}

}  // namespace quorvel::net
