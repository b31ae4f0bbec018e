#pragma once
// The client's error record: the code of the step that failed last, its
// detail message and the page made from them. Connectors call the client
// from many threads at once, so every thread keeps its own record: failures
// of concurrent requests never mix, and a page handed out stays valid until
// the same thread asks for the next one.
#include "string/zo_text.h"

namespace quorvel::net {

class ZospClientError {
 public:
  static constexpr unsigned kInitialCode = 600;
  static constexpr unsigned kSetUpDone = 200;

  // The codes of the steps that can fail (GetErrorText has their texts).
  enum Code : unsigned {
    kInit = 601,
    kConnect = 602,
    kPrepare = 603,
    kSend = 604,
    kDispatch = 605,
    kBadHeader = 606,
    kReserved = 607,
    kInternal = 608,
    kErrorPage = 609,
    kAllocate = 610,
    kUnhandled = 611,
    kDestroyRequest = 612,
    kDestroyConnection = 613,
  };

  // Stores the code and the message (null clears it).
  void SetError(unsigned code, const char* message);
  // Replaces the message with the formatted text (at most 10240 characters);
  // a null or empty format clears it.
  void SetErrorMessage(const char* format, ...) QUORVEL_PRINTF(2, 3);
  // The page for code: a code other than the stored one replaces it and
  // clears the message.
  const char* GetErrorHtml(unsigned code);
  // "<code> Application Server Error", with the same rule for the code.
  const char* GetErrorStatus(unsigned code);

  unsigned GetCode() const { return m_code; }
  const ZoText& GetMessage() const { return m_message; }

  // The fixed text of a client error code.
  static const char* GetErrorText(unsigned code);

 private:
  void TakeCode(unsigned code);

  unsigned m_code = kInitialCode;
  ZoText m_message;
  ZoText m_page;
  ZoText m_status;
};

// The calling thread's record.
ZospClientError& GetClientError();

}  // namespace quorvel::net
