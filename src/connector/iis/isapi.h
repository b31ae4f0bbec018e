#pragma once
// The web server's extension interface as the IIS connector uses it: the
// version record, the control block of one request with its callbacks, and
// the exports that the web server looks up by name. Written for this
// project from what the connector needs (only the project's test host
// implements the server side here): the server loads the extension, calls
// GetExtensionVersion once per load, HttpExtensionProc once per request on
// any of its threads, and TerminateExtension before it unloads it.
#include <cstdint>

extern "C" {

using IsapiBool = int;  // TRUE is 1, FALSE is 0
using IsapiConnection = void*;

// Results of HttpExtensionProc.
inline constexpr uint32_t HSE_STATUS_SUCCESS = 1;
// The request failed: the server ends the browser's connection, so that an
// answer broken off is not taken for complete.
inline constexpr uint32_t HSE_STATUS_ERROR = 4;

// ServerSupportFunction requests.
// Sends the status line and header block: buffer is the status text
// ("200 OK"), data the header block (header lines, each ended by CR LF, and
// the empty line), size points at the block's length.
inline constexpr uint32_t HSE_REQ_SEND_RESPONSE_HEADER = 3;

// WriteClient flags: the call returns when the bytes are written.
inline constexpr uint32_t HSE_IO_SYNC = 1;

// TerminateExtension flags: the server asks (and takes no for an answer),
// or unloads the extension anyway.
inline constexpr uint32_t HSE_TERM_ADVISORY_UNLOAD = 1;
inline constexpr uint32_t HSE_TERM_MUST_UNLOAD = 2;

// cbTotalBytes of a request body whose length is not declared (chunks).
inline constexpr uint32_t HSE_BODY_LENGTH_UNKNOWN = 0xFFFFFFFFu;

// DllMain reasons: the loader calls DllMain after loading the library and
// before unloading it.
inline constexpr uint32_t DLL_PROCESS_DETACH = 0;
inline constexpr uint32_t DLL_PROCESS_ATTACH = 1;

// The extension's version: the major number in the high 16 bits.
inline constexpr uint32_t IsapiVersion(uint32_t major, uint32_t minor) { return (major << 16) | minor; }

inline constexpr unsigned kExtensionDescriptionSize = 256;

struct HSE_VERSION_INFO {
  uint32_t dwExtensionVersion;
  char lpszExtensionDesc[kExtensionDescriptionSize];
};

// One request, filled by the server; valid until HttpExtensionProc returns.
struct EXTENSION_CONTROL_BLOCK {
  uint32_t cbSize;                 // the size of this record
  IsapiConnection ConnID;          // the request's handle for the callbacks
  uint32_t dwHttpStatusCode;       // the status of the answer, for the server's log
  const char* lpszMethod;          // "GET", "POST", ...
  const char* lpszQueryString;     // the text after "?", without it
  const char* lpszPathInfo;        // the URL's path
  const char* lpszPathTranslated;  // the file the path maps to
  uint32_t cbTotalBytes;           // the body's declared length, or HSE_BODY_LENGTH_UNKNOWN
  uint32_t cbAvailable;            // bytes of the body already read, at lpbData
  const uint8_t* lpbData;
  const char* lpszContentType;

  // Copies a server variable (a request field as HTTP_<NAME>, ALL_HTTP for
  // all of them as "HTTP_<NAME>:value" lines, or the connection's values
  // such as REMOTE_ADDR) and its terminating NUL into buffer; *size is the
  // buffer's size before the call and the bytes copied after it. FALSE for
  // an unknown variable (*size 0) or a buffer too small (*size is then the
  // size needed).
  IsapiBool (*GetServerVariable)(IsapiConnection connection, const char* name, char* buffer, uint32_t* size);
  // Writes *bytes bytes of the answer's body; *bytes is what was written.
  IsapiBool (*WriteClient)(IsapiConnection connection, const void* buffer, uint32_t* bytes, uint32_t flags);
  // Reads up to *size more bytes of the request body; *size is what was
  // read, 0 at its end. FALSE when the browser's connection failed.
  IsapiBool (*ReadClient)(IsapiConnection connection, void* buffer, uint32_t* size);
  // One of the HSE_REQ_ requests above.
  IsapiBool (*ServerSupportFunction)(IsapiConnection connection, uint32_t request, const void* buffer,
                                     uint32_t* size, const void* data);
};

// The exports, and their types for a server that looks them up.
IsapiBool DllMain(void* module, uint32_t reason, void* reserved);
IsapiBool GetExtensionVersion(HSE_VERSION_INFO* version);
uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK* block);
IsapiBool TerminateExtension(uint32_t flags);

using DllMainFunction = IsapiBool (*)(void*, uint32_t, void*);
using GetExtensionVersionFunction = IsapiBool (*)(HSE_VERSION_INFO*);
using HttpExtensionProcFunction = uint32_t (*)(EXTENSION_CONTROL_BLOCK*);
using TerminateExtensionFunction = IsapiBool (*)(uint32_t);

}  // extern "C"
