/*
 * Keeps a thread's last failure as a code and a detail message, and makes an HTML page from both
 * or a status line from the code. Callers get the record from GetClientError, store into it and
 * then ask for the page. The pointers returned lead into the record's own texts, so the next call
 * of the same getter on that thread overwrites them.
 */
#include "net/zosp_client_error.h"

#include <cstdarg>

namespace quorvel::net {

namespace {

// The placeholders take the code, its fixed text and the detail message, in the order GetErrorHtml
// passes them.
constexpr const char kPageTemplate[] =
    "<html><head><title>Client Error</title></head><body><h3>Client/Plug-in Error</h3>Error Code: "
    "%d<br /><p>%s</p><p>%s</p></body></html>";

struct ErrorText {
  unsigned code;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {ZospClientError::kInit, "Unable to initialize the client's environment."},
    {ZospClientError::kConnect,
     "Unable to connect to the application server.  Check the application server process is running."},
    {ZospClientError::kPrepare, "Unable to prepare an application server request."},
    {ZospClientError::kSend,
     "Unable to send a request to the application server.  Check the application server process is running."},
    {ZospClientError::kDispatch,
     "The client encountered problems in communicating with the application server. Please check events.log "
     "for further information."},
    {ZospClientError::kBadHeader, "The HTTP header received from the application server is invalid."},
    {ZospClientError::kReserved, "Reserved"},
    {ZospClientError::kInternal, "An internal client error has occured."},
    {ZospClientError::kErrorPage, "The client error HTML file (ERROR_HTML) can not be found or is not accessible."},
    {ZospClientError::kAllocate, "Unable to allocate application server's client."},
    {ZospClientError::kUnhandled, "Unhandled exception caught in the client."},
    {ZospClientError::kDestroyRequest, "Unable to destroy request."},
    {ZospClientError::kDestroyConnection, "Unable to destroy connectiion"},
};

}  // namespace

// Falls back to a fixed sentence, so the result is never null, even for the initial 600, which has
// no entry.
const char* ZospClientError::GetErrorText(unsigned code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return "The specified error code is unknown or invalid.";
}

void ZospClientError::SetError(unsigned code, const char* message) {
  m_code = code;
  if (message != nullptr) m_message = message;
  else m_message.Clear();
}

void ZospClientError::SetErrorMessage(const char* format, ...) {
  if (format == nullptr || *format == 0) {
    m_message.Clear();
    return;
  }
  va_list args;
  va_start(args, format);
  m_message.VArgFormat(format, args);
  va_end(args);
}

// A message belongs to the code it was stored with: after SetError(602, "x"), asking for 602 keeps
// "x", while asking for 605 stores 605 and clears it.
void ZospClientError::TakeCode(unsigned code) {
  if (code == m_code) return;
  m_code = code;
  m_message.Clear();
}

const char* ZospClientError::GetErrorHtml(unsigned code) {
  TakeCode(code);
  m_page.Format(kPageTemplate, static_cast<int>(code), GetErrorText(code), m_message.GetTextEx());
  return m_page.GetTextEx();
}

const char* ZospClientError::GetErrorStatus(unsigned code) {
  TakeCode(code);
  m_status.Format("%d Application Server Error", static_cast<int>(code));
  return m_status.GetTextEx();
}

// Built on a thread's first call, with code 600 and no message.
ZospClientError& GetClientError() {
  thread_local ZospClientError record;
  return record;
}

}  // namespace quorvel::net
