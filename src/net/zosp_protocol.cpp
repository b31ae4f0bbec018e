/*
 * Turns messages into bytes and back: a magic, version and type, then length-prefixed fields, then
 * a footer. One buffer serves both directions, and m_reading tells whether it holds unsent bytes
 * or received ones between m_position and m_end. Marshalling fills it and the footer flushes it;
 * unmarshalling refills it through internalRead. Small answers due while received bytes are still
 * unread wait in a separate owed buffer, which goes out before the next transport write or read.
 * Broken framing, a refused length or a failed send clears m_valid, and RestartTransport sets it
 * again.
 */
#include "net/zosp_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvel::net {

// The array bound is the count constant, so an entry too many does not compile, while one too few
// leaves a zeroed entry at the end.
const ZospParamDesc ZospReqParamDescs[ZOSP_REQ_PARAM_COUNT] = {
    {ZOSP_QUERY_STRING, "QUERY_STRING"},
    {ZOSP_PATH_INFO, "PATH_INFO"},
    {ZOSP_PATH_TRANSLATED, "PATH_TRANSLATED"},
    {ZOSP_REQUEST_METHOD, "REQUEST_METHOD"},
    {ZOSP_REMOTE_HOST, "REMOTE_HOST"},
    {ZOSP_REMOTE_IDENT, "REMOTE_IDENT"},
    {ZOSP_REMOTE_USER, "REMOTE_USER"},
    {ZOSP_REMOTE_PASSWD, "REMOTE_PASSWD"},
    {ZOSP_REMOTE_NAME, "REMOTE_NAME"},
    {ZOSP_REMOTE_PORT, "REMOTE_PORT"},
    {ZOSP_SERVER_NAME, "SERVER_NAME"},
    {ZOSP_SERVER_PORT, "SERVER_PORT"},
    {ZOSP_SCRIPT_NAME, "SCRIPT_NAME"},
    {ZOSP_HTTP_REFERER, "HTTP_REFERER"},
    {ZOSP_HTTP_USER_AGENT, "HTTP_USER_AGENT"},
    {ZOSP_CONTENT_TYPE, "CONTENT_TYPE"},
    {ZOSP_CONTENT_LENGTH, "CONTENT_LENGTH"},
    {ZOSP_PLUGIN, "PLUGIN"},
    {ZOSP_REMOTE_ADDR, "REMOTE_ADDR"},
    {ZOSP_HTTP_COOKIE, "HTTP_COOKIE"},
    {ZOSP_COMMANDLINE, "COMMANDLINE"},
    {ZOSP_HTTP_FROM, "HTTP_FROM"},
    {ZOSP_HTTP_ACCEPT, "HTTP_ACCEPT"},
    {ZOSP_SOAPACTION, "SOAPACTION"},
    {ZOSP_FULLHEADER, "FULLHEADER"},
};

const ZospParamDesc ZospPrivateParamDescs[ZOSP_PRIVATE_PARAM_COUNT] = {
    {ZOSP_HTTP_COOKIE_INCOMING, "HTTP_COOKIE_INCOMING"},
    {ZOSP_HTTP_COOKIE_PREPEND, "HTTP_COOKIE_PREPEND"},
};

namespace {

constexpr char kMagic[4] = {'Z', 'O', 'S', 'P'};
constexpr char kFooter[4] = {'E', 'N', 'D', '!'};

// The most significant byte goes first whatever the platform's own order: 300 becomes 00 00 01 2C.
void PutBigEndian(unsigned value, unsigned char out[4]) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

unsigned GetBigEndian(const unsigned char in[4]) {
  // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
  // fit when shifted by 24.
  return (static_cast<unsigned>(in[0]) << 24) | (static_cast<unsigned>(in[1]) << 16) |
         (static_cast<unsigned>(in[2]) << 8) | static_cast<unsigned>(in[3]);
}

// A whole positive decimal number up to maximum, or 0.
uint64_t ParseLimit(const char* text, uint64_t maximum) {
  // strtoull itself would accept leading blanks and a sign, and would wrap "-1" to a huge value,
  // so the first character must be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Text after the digits, as in "10k", makes the whole setting count as absent.
  if (errno != 0 || *end != 0 || value > maximum) return 0;
  return value;
}

}  // namespace

ZospLimits ZospLimits::FromSettings(const char* field, const char* message) {
  ZospLimits limits;
  // A result of 0 means missing or unusable, so the default limit stays; a setting of "0"
  // therefore does not switch the limit off.
  if (const uint64_t value = ParseLimit(field, 0xFFFFFFFFu)) limits.field = static_cast<uint32_t>(value);
  if (const uint64_t value = ParseLimit(message, UINT64_MAX)) limits.message = value;
  return limits;
}

ZospProtocol::ZospProtocol() : m_bufferPointer(m_buffer) {}

ZospProtocol::~ZospProtocol() = default;

// Drops unsent, unread and owed bytes along with the counters and the read bound. The limits are
// settings, not connection state, and stay.
void ZospProtocol::RestartTransport() {
  m_valid = true;
  m_reading = false;
  m_position = m_end = 0;
  m_totalRead = m_totalWritten = 0;
  m_messageStart = 0;
  m_exceededLimit = false;
  m_readBounded = false;
  m_readLeft = 0;
  m_owedLength = 0;
}

// ---- buffer layer -----------------------------------------------------------

bool ZospProtocol::SendToTransport(const char* data, unsigned long length) {
  if (m_owedLength > 0) static_cast<void>(SendOwed());  // in order, before these bytes
  const long taken = writeToTransport(data, length);
  // A short write counts as a failure and is not resumed: the peer has part of a message, so the
  // stream can't be continued.
  if (taken < 0 || static_cast<unsigned long>(taken) != length) {
    m_valid = false;
    return false;
  }
  return true;
}

// Queues bytes without touching the shared buffer, so it works while received bytes are unread,
// when writeBuffer would refuse. Bytes too many for the remaining room send the queue first, which
// keeps their order; more than the whole room then goes out directly. Queued bytes count as
// written at once.
bool ZospProtocol::writeOwed(const void* data, unsigned long length) {
  if (length > kOwedRoom - m_owedLength && !SendOwed()) return false;
  if (length > kOwedRoom) return writeDirect(data, length);
  std::memcpy(m_owed + m_owedLength, data, length);
  m_owedLength += static_cast<unsigned>(length);
  m_totalWritten += length;
  return true;
}

bool ZospProtocol::SendOwed() {
  if (m_owedLength == 0) return true;
  const unsigned length = m_owedLength;
  // Emptied before the write, so a failed send is not repeated by the next call.
  m_owedLength = 0;
  const long taken = writeToTransport(m_owed, length);
  if (taken < 0 || static_cast<unsigned long>(taken) != length) {
    m_valid = false;
    return false;
  }
  return true;
}

bool ZospProtocol::writeBuffer(const void* data, unsigned long length) {
  if (m_reading) {
    // Writing may follow reading only once everything received was consumed.
    if (m_position < m_end) return false;
    m_reading = false;
    m_position = m_end = 0;
  }
  if (kZospBufferSize - m_end >= length) {
    m_totalWritten += length;
    if (data == nullptr) return false;
    std::memcpy(m_bufferPointer + m_end, data, length);
    m_end += length;
    return true;
  }
  // The older bytes must leave before the new ones take their place at the start of the buffer.
  if (!internalWrite()) return false;
  const char* bytes = static_cast<const char*>(data);
  if (length < kZospBufferSize) {
    m_totalWritten += length;
    if (bytes == nullptr) return false;
    std::memcpy(m_bufferPointer, bytes, length);
    m_end = length;
    return true;
  }
  if (bytes == nullptr) return false;
  if (!writeBegin()) return false;
  // All but the last piece leaves in one transport write.
  const unsigned long tail = length % kZospBufferSize == 0 ? kZospBufferSize : length % kZospBufferSize;
  const unsigned long direct = length - tail;
  if (direct > 0 && !SendToTransport(bytes, direct)) {
    writeEnd();
    return false;
  }
  m_totalWritten += direct;
  bytes += direct;
  length = tail;
  m_totalWritten += length;
  std::memcpy(m_bufferPointer, bytes, length);
  m_end = length;
  writeEnd();
  return true;
}

bool ZospProtocol::internalWrite() {
  if (m_reading) return false;
  if (!writeBegin()) return false;
  const bool sent = m_end == 0 || SendToTransport(m_bufferPointer, static_cast<unsigned long>(m_end));
  writeEnd();
  // The buffer is emptied even when the send failed; those bytes are lost and m_valid is false.
  m_position = m_end = 0;
  return sent;
}

// While reading there is nothing to send, so this discards the unread bytes and returns true.
bool ZospProtocol::flushBuffer() {
  bool ok = true;
  if (!m_reading && m_end > 0) {
    if (!writeBegin()) {
      m_position = m_end = 0;
      return false;
    }
    ok = SendToTransport(m_bufferPointer, static_cast<unsigned long>(m_end));
    writeEnd();
  }
  m_position = m_end = 0;
  return ok;
}

// Refills the buffer from its start, so call it only when everything received was consumed. True
// means at least one new byte, which readBuffer's loop relies on to make progress.
bool ZospProtocol::internalRead() {
  if (!m_reading && m_end > 0 && !flushBuffer()) return false;
  m_reading = true;
  m_position = m_end = 0;
  const unsigned long wanted =
      m_readBounded ? static_cast<unsigned long>(std::min<uint64_t>(m_readLeft, kZospBufferSize)) : kZospBufferSize;
  // With the bound used up, the read fails here without waiting on the transport.
  if (wanted == 0) return false;
  // A peer may wait for what it is owed before it sends more. A failed send
  // leaves the protocol invalid (IsValid); what was received is still read.
  static_cast<void>(SendOwed());
  if (!readBegin()) return false;
  const long got = readFromTransport(m_bufferPointer, wanted);
  if (got <= 0) {
    readEnd();
    return false;
  }
  // Never more than was wanted, so the subtraction from m_readLeft can't wrap below zero.
  m_end = static_cast<uint64_t>(std::min<long>(got, static_cast<long>(wanted)));
  if (m_readBounded) m_readLeft -= m_end;
  readEnd();
  return true;
}

// The bound counts from the current read position, so buffered bytes use part of it: with 100
// allowed and 30 unread, 70 more may come from the transport. It holds until the next call or
// RestartTransport.
void ZospProtocol::ReadAtMost(uint64_t bytes) {
  const uint64_t unread = m_reading ? m_end - m_position : 0;
  m_readBounded = true;
  m_readLeft = bytes > unread ? bytes - unread : 0;
}

bool ZospProtocol::writeDirect(const void* data, unsigned long length) {
  // Buffered bytes were written earlier and must reach the peer first.
  if (!m_reading && m_end > 0 && !flushBuffer()) return false;
  if (length == 0) return true;
  if (data == nullptr || !writeBegin()) return false;
  const bool sent = SendToTransport(static_cast<const char*>(data), length);
  writeEnd();
  if (sent) m_totalWritten += length;
  return sent;
}

bool ZospProtocol::readBuffer(void* data, unsigned long length) {
  if (!m_reading && m_end > 0) return false;
  if (!m_reading) {
    m_reading = true;
    m_position = m_end = 0;
  }
  char* out = static_cast<char*>(data);
  // Enough is buffered, so no transport read is needed. Otherwise the loop below takes what there
  // is and refills: with 3 bytes unread and 10 wanted, it copies 3, then the other 7 from one or
  // more reads.
  if (m_end - m_position >= length) {
    m_totalRead += length;
    if (out == nullptr) return false;
    std::memcpy(out, m_bufferPointer + m_position, length);
    m_position += length;
    return true;
  }
  if (out == nullptr) return false;
  while (length > 0) {
    const unsigned long available = static_cast<unsigned long>(m_end - m_position);
    if (available == 0) {
      if (!internalRead()) return false;
      continue;
    }
    const unsigned long n = std::min(available, length);
    std::memcpy(out, m_bufferPointer + m_position, n);
    m_position += n;
    m_totalRead += n;
    out += n;
    length -= n;
  }
  return true;
}

// ---- header and footer ----------------------------------------------------

bool ZospProtocol::marshallHeader(unsigned type, unsigned version) {
  return writeBuffer(kMagic, sizeof kMagic) && marshallULONG(version) && marshallULONG(type);
}

bool ZospProtocol::marshallFooter() { return writeBuffer(kFooter, sizeof kFooter) && flushBuffer(); }

bool ZospProtocol::unmarshallHeader(unsigned& type, unsigned& version) {
  // Taken before the magic is read, so the 12 header bytes count towards the message limit.
  m_messageStart = m_totalRead;
  m_exceededLimit = false;
  char magic[4];
  if (!readBuffer(magic, sizeof magic)) return false;
  if (std::memcmp(magic, kMagic, sizeof magic) != 0) {
    m_valid = false;
    return false;
  }
  return unmarshallULONG(version) && unmarshallULONG(type);
}

bool ZospProtocol::unmarshallFooter() {
  char footer[4];
  if (!readBuffer(footer, sizeof footer)) return false;
  // A mismatch means the fields read did not match those sent, so the position in the stream is no
  // longer known.
  if (std::memcmp(footer, kFooter, sizeof footer) != 0) {
    m_valid = false;
    return false;
  }
  return true;
}

// ---- fields -----------------------------------------------------------------

bool ZospProtocol::marshallULONG(unsigned value) {
  unsigned char bytes[4];
  PutBigEndian(value, bytes);
  return writeBuffer(bytes, sizeof bytes);
}

bool ZospProtocol::unmarshallULONG(unsigned& value) {
  unsigned char bytes[4];
  if (!readBuffer(bytes, sizeof bytes)) return false;
  value = GetBigEndian(bytes);
  return true;
}

bool ZospProtocol::marshallRETCODE(bool value) { return marshallULONG(value ? 1u : 0u); }

bool ZospProtocol::unmarshallRETCODE(bool& value) {
  unsigned raw = 0;
  if (!unmarshallULONG(raw)) return false;
  value = raw != 0;
  return true;
}

// Writes a four-byte length and then the characters without a terminator. An empty text is the
// length alone, and characters may then be null.
bool ZospProtocol::marshallText(const char* characters, size_t length) {
  if (length > 0xFFFFFFFFu) return false;
  if (!marshallULONG(static_cast<unsigned>(length))) return false;
  return length == 0 || writeBuffer(characters, static_cast<unsigned long>(length));
}

bool ZospProtocol::marshallText(const ZoData& text) {
  return marshallText(text.GetData(), text.GetUsableDataSize());
}

// Runs before any allocation, so a huge announced length costs no memory. The bytes used include
// the header and the length field: with 16 used and a message limit of 1000, 984 passes and 985
// fails. A refusal ends the connection's use, since the field's bytes stay unread.
bool ZospProtocol::AdmitLength(unsigned length) {
  const uint64_t used = m_totalRead - m_messageStart;
  if (length > m_limits.field || used + length > m_limits.message) {
    m_exceededLimit = true;
    m_valid = false;
    return false;
  }
  return true;
}

bool ZospProtocol::unmarshallText(ZoText& text) {
  unsigned length = 0;
  return unmarshallULONG(length) && unmarshallTextOfLength(length, text);
}

// Separate from reading the length, so that a caller can look at the length first and choose
// another way to take the bytes.
bool ZospProtocol::unmarshallTextOfLength(unsigned length, ZoText& text) {
  if (!AdmitLength(length)) return false;
  text = "";
  if (length == 0) return true;
  // One byte more than the characters is allocated, but the usable size set below leaves it out.
  const size_t size = static_cast<size_t>(length) + 1;
  if (!text.SetBufferSize(size) || text.GetAllocatedSize() < size) return false;
  if (!readBuffer(text.GetData(), length)) return false;
  text.SetUsableDataSize(length);
  return true;
}

bool ZospProtocol::marshallData(const ZoData& data) { return marshallText(data); }

// The same test as AdmitLength without its effects, so the protocol stays valid after a no and the
// caller can still skip the field.
bool ZospProtocol::FitsLimits(unsigned length) const {
  return length <= m_limits.field && m_totalRead - m_messageStart + length <= m_limits.message;
}

bool ZospProtocol::SkipBytes(uint64_t length) {
  char dropped[kZospBufferSize];
  for (uint64_t left = length; left > 0;) {
    const unsigned long n = static_cast<unsigned long>(std::min<uint64_t>(left, sizeof dropped));
    if (!readBuffer(dropped, n)) return false;
    left -= n;
  }
  // Bytes dropped unread do not count towards the message's limit.
  m_messageStart += length;
  return true;
}

bool ZospProtocol::unmarshallData(ZoData& data) {
  unsigned length = 0;
  if (!unmarshallULONG(length)) return false;
  return unmarshallDataOfLength(length, data);
}

// Old contents are dropped once the length is admitted, so a later failed read does not leave them
// behind.
bool ZospProtocol::unmarshallDataOfLength(unsigned length, ZoData& data) {
  if (!AdmitLength(length)) return false;
  data.Clear();
  if (length == 0) return true;
  if (!data.SetBufferSize(length) || data.GetAllocatedSize() < length) return false;
  if (!readBuffer(data.GetData(), length)) return false;
  data.SetUsableDataSize(length);
  return true;
}

bool ZospProtocol::marshallAttribute(const collect::Attribute& attribute) {
  return marshallText(attribute.getName()) && marshallText(attribute.getValueText());
}

bool ZospProtocol::unmarshallAttribute(collect::Attribute& attribute) {
  ZoText name;
  ZoText value;
  // Both texts are read before the attribute is touched, so a failure leaves it as it was. The
  // name comes first, as marshallAttribute writes it.
  if (!unmarshallText(name) || !unmarshallText(value)) return false;
  attribute.setName(name.GetTextEx());
  attribute.updateValue(value.GetTextEx());
  return true;
}

}  // namespace quorvel::net
