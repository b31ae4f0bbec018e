#pragma once
// ZOSP: one web request and its answer at a time on a TCP connection
// between a connector and the server (a connection that ended its exchange
// cleanly may carry the connector's next request). Both ends marshal typed fields through one
// 4096-byte buffer onto a transport that a subclass supplies. All integers
// are unsigned 32-bit big-endian; nothing is padded.
//
//   header  "ZOSP" | version 0xFFFDFFFD | type
//   fields  ULONG: 4 bytes; RETCODE: 4 bytes, 1/0 written, non-zero is true;
//           Text and Data: 4-byte length n, then n bytes (no terminator);
//           Attribute: Text name, Text value
//   footer  "END!"
#include <cstddef>
#include <cstdint>

#include "collect/attribute.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::net {

constexpr unsigned kZospVersion = 0xFFFDFFFDu;
constexpr size_t kZospBufferSize = 4096;

enum ZospMessageType : unsigned {
  ZOSP_REQUEST = 1,       // client -> server: ULONG file time, Data body, 25 Attributes
  ZOSP_FILE_REQUEST = 2,  // server -> client: Text path; answered by type 3
  ZOSP_FILE_REPLY = 3,    // client -> server: RETCODE found, Data contents when found
  ZOSP_BODY = 4,          // server -> client: Text body piece; acknowledged
  ZOSP_HEADER = 6,        // server -> client: Text response head; acknowledged
  ZOSP_END = 7,           // server -> client: nothing; not acknowledged
};

// Request attributes, sent in this order in every request message.
enum ZospReqParamID : int {
  ZOSP_QUERY_STRING = 0,
  ZOSP_PATH_INFO,
  ZOSP_PATH_TRANSLATED,
  ZOSP_REQUEST_METHOD,
  ZOSP_REMOTE_HOST,
  ZOSP_REMOTE_IDENT,
  ZOSP_REMOTE_USER,
  ZOSP_REMOTE_PASSWD,
  ZOSP_REMOTE_NAME,
  ZOSP_REMOTE_PORT,
  ZOSP_SERVER_NAME,
  ZOSP_SERVER_PORT,
  ZOSP_SCRIPT_NAME,
  ZOSP_HTTP_REFERER,
  ZOSP_HTTP_USER_AGENT,
  ZOSP_CONTENT_TYPE,
  ZOSP_CONTENT_LENGTH,
  ZOSP_PLUGIN,
  ZOSP_REMOTE_ADDR,
  ZOSP_HTTP_COOKIE,
  ZOSP_COMMANDLINE,
  ZOSP_HTTP_FROM,
  ZOSP_HTTP_ACCEPT,
  ZOSP_SOAPACTION,
  ZOSP_FULLHEADER,
  ZOSP_REQ_PARAM_COUNT  // 25
};

// Connector-side attributes that never go on the wire.
enum ZospPrivateParamID : int {
  ZOSP_HTTP_COOKIE_INCOMING = 0,
  ZOSP_HTTP_COOKIE_PREPEND,
  ZOSP_PRIVATE_PARAM_COUNT  // 2
};

struct ZospParamDesc {
  int id;
  const char* name;
};

extern const ZospParamDesc ZospReqParamDescs[ZOSP_REQ_PARAM_COUNT];
extern const ZospParamDesc ZospPrivateParamDescs[ZOSP_PRIVATE_PARAM_COUNT];

// Bounds on what a peer may make this end allocate: a Text or Data field
// longer than the field limit, or a message growing past the message limit
// (counted from its header), fails the read before anything is reserved.
struct ZospLimits {
  static constexpr uint32_t kDefaultField = 64u * 1024 * 1024;
  static constexpr uint64_t kDefaultMessage = 128u * 1024 * 1024;
  uint32_t field = kDefaultField;
  uint64_t message = kDefaultMessage;

  // From the texts of the two settings (bytes, decimal); an empty, zero or
  // malformed value keeps its default.
  static ZospLimits FromSettings(const char* field, const char* message);
};

class ZospProtocol {
 public:
  ZospProtocol();
  virtual ~ZospProtocol();
  ZospProtocol(const ZospProtocol&) = delete;
  ZospProtocol& operator=(const ZospProtocol&) = delete;

  virtual unsigned SetReadWriteTimeout(unsigned milliseconds) = 0;

  // The version goes on the wire before the type.
  virtual bool marshallHeader(unsigned type, unsigned version);
  // Writes "END!" and flushes: every message leaves once complete.
  virtual bool marshallFooter();
  // A magic other than "ZOSP" clears the valid flag and fails.
  virtual bool unmarshallHeader(unsigned& type, unsigned& version);
  // Anything but "END!" clears the valid flag and fails.
  virtual bool unmarshallFooter();

  bool marshallULONG(unsigned value);
  bool unmarshallULONG(unsigned& value);
  bool marshallRETCODE(bool value);
  bool unmarshallRETCODE(bool& value);
  // Texts and data send their usable bytes (a text without its terminator).
  bool marshallText(const ZoData& text);
  bool marshallText(const char* characters, size_t length);
  bool unmarshallText(ZoText& text);
  bool marshallData(const ZoData& data);
  bool unmarshallData(ZoData& data);
  // The characters of a Text field whose length was read.
  bool unmarshallTextOfLength(unsigned length, ZoText& text);
  // The bytes of a Data field whose length was read.
  bool unmarshallDataOfLength(unsigned length, ZoData& data);
  // Whether a field of that length, read next, keeps within the limits.
  bool FitsLimits(unsigned length) const;
  // Reads and drops length bytes, which then do not count towards the
  // message's limit.
  bool SkipBytes(uint64_t length);
  bool marshallAttribute(const collect::Attribute& attribute);
  bool unmarshallAttribute(collect::Attribute& attribute);

  // The buffer layer.
  bool writeBuffer(const void* data, unsigned long length);
  bool readBuffer(void* data, unsigned long length);
  bool flushBuffer();
  bool internalWrite();
  bool internalRead();
  // Sends what is buffered for writing, if anything; received bytes not
  // read yet stay.
  bool FlushWrites() { return m_reading || m_end == 0 || flushBuffer(); }
  // Sends bytes at once, past the buffer (after anything still buffered
  // for writing), also while received bytes wait unread in it.
  bool writeDirect(const void* data, unsigned long length);
  // Bytes owed to the peer that may wait a little (acknowledgements of
  // messages read): they leave before the transport's next read or write,
  // or with SendOwed, so that those owed for messages that came back to
  // back leave in one write. false when they cannot be sent.
  bool writeOwed(const void* data, unsigned long length);
  bool SendOwed();
  // From now on reads take at most bytes more in all, counting those
  // received but not read yet (for a read that must not take what the peer
  // sends after it); ReadAnything lifts the bound.
  void ReadAtMost(uint64_t bytes);
  void ReadAnything() { m_readBounded = false; }

  bool IsValid() const { return m_valid; }
  // The last read failed because a length passed a limit.
  bool ExceededLimit() const { return m_exceededLimit; }
  void SetLimits(const ZospLimits& limits) { m_limits = limits; }
  const ZospLimits& GetLimits() const { return m_limits; }
  // Received bytes that no read has taken yet.
  bool HasUnreadBytes() const { return m_reading && m_position < m_end; }
  uint64_t GetTotalRead() const { return m_totalRead; }
  uint64_t GetTotalWritten() const { return m_totalWritten; }

 protected:
  // Bytes read (> 0), or <= 0 on failure or when the peer closed.
  virtual long readFromTransport(void* data, unsigned long length) = 0;
  // Bytes written; fewer than given is a failure.
  virtual long writeToTransport(const void* data, unsigned long length) = 0;
  // Bracket every transport call; a begin that returns false refuses it.
  virtual bool readBegin() { return true; }
  virtual void readEnd() {}
  virtual bool writeBegin() { return true; }
  virtual void writeEnd() {}

  void Invalidate() { m_valid = false; }

  // Forgets every buffered byte, count and failure: the transport starts
  // over on a new connection.
  void RestartTransport();

 private:
  // Checks a length just read against the limits; false (and the valid flag
  // cleared) when it is over.
  bool AdmitLength(unsigned length);
  bool SendToTransport(const char* data, unsigned long length);

  // The owed bytes (writeOwed): two acknowledgements fit.
  static constexpr unsigned kOwedRoom = 40;

  bool m_valid = true;
  char* m_bufferPointer;
  char m_buffer[kZospBufferSize];
  bool m_reading = false;
  uint64_t m_position = 0;
  uint64_t m_end = 0;
  uint64_t m_totalRead = 0;
  uint64_t m_totalWritten = 0;
  ZospLimits m_limits;
  uint64_t m_messageStart = 0;  // m_totalRead at the last header read
  bool m_exceededLimit = false;
  bool m_readBounded = false;
  uint64_t m_readLeft = 0;  // with m_readBounded: what the transport may still give
  char m_owed[kOwedRoom];
  unsigned m_owedLength = 0;
};

}  // namespace quorvel::net
