#pragma once
// The server's end of one ZOSP connection: reads the request message,
// answers with header, body and end messages, and can ask the connector for
// a file that only the connector's machine holds.
#include <cstdint>

#include "collect/attribute_list.h"
#include "net/zosp_protocol.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::net {

class ZospServer : public ZospProtocol {
 public:
  ZospServer() = default;
  ~ZospServer() override = default;

  // Reads the next request of the connection: header (version and type 1
  // checked), file time, posted body, the 25 attributes and the footer.
  // A version mismatch is logged; every other failure is silent. A body
  // beyond the limits is read past, not kept (GetRefusedBodyLength).
  virtual bool ReadZospRequest(uint64_t& fileTime);
  // Asks the connector for the file at path (message 2, answered by 3);
  // true when it sent the file, whose bytes are then in contents.
  virtual bool GetNetworkFile(const ZoText& path, ZoData& contents);
  // Sends a header block (6) or body piece (4) without waiting for its
  // acknowledgement: that is read later (CollectAcknowledgements), so an
  // answer's messages and its end leave back to back. With hold, the
  // message waits in the buffer for the next one (or the end) to leave with
  // it. This departs from a strict lock-step exchange, where each message
  // waits for its acknowledgement: a connector that acknowledges every
  // message at once works unchanged, since the acknowledgement (whose
  // RETCODE is not used) carries nothing the answer needs.
  virtual bool WriteZospMessage(unsigned type, const ZoData& text, bool hold = false);
  // Sends the end message (7), which is not answered.
  virtual bool EndZospRequest();
  // Reads the acknowledgements still owed for the messages sent, and
  // nothing beyond them (the connector's next request stays unread); false
  // when one does not come (time-out, closed connection, another version).
  // Also done before a file request and before the next request is read.
  bool CollectAcknowledgements() { return ReadOwedAcknowledgements(0); }
  // Reads those of the owed acknowledgements that have arrived, without
  // waiting for the others; false when what arrived is no acknowledgement.
  // A transport that cannot tell waits for them all.
  virtual bool CollectArrivedAcknowledgements() { return CollectAcknowledgements(); }
  // Messages sent whose acknowledgement was not read yet.
  unsigned GetOwedAcknowledgements() const { return m_acksOwed; }
  // An acknowledgement's bytes: header, RETCODE and footer.
  static constexpr unsigned kAcknowledgementSize = 20;

  // The received attribute of that id (not REMOTE_NAME or REMOTE_PORT, which
  // are received without a getter): its characters and their strlen; null,
  // 0 and false when it did not arrive.
  bool GetRequestParam(ZospReqParamID id, const char*& value, int& length) const;
  // The posted body; always true.
  bool GetPostData(const char*& value, int& length) const;

  const collect::AttributeList& GetAttributes() const { return m_attributes; }
  // Forgets the request read and the buffer state, so that the connector's
  // next request on the same connection can be read (acknowledgements still
  // owed are read first).
  void PrepareNextRequest();
  const ZoData& GetPostDataBuffer() const { return m_postData; }
  // The length of a posted body longer than the limits, which the request
  // read dropped (the rest of the request was read); 0 for one that fits.
  uint64_t GetRefusedBodyLength() const { return m_refusedBodyLength; }
  // Whether a connection that waits for a worker has waited as long as it
  // may at the tick now (GetTickCountEx): the queue then lets it go,
  // unread. Connections off the wire wait as long as the queue holds them.
  virtual bool WaitExpired(unsigned /*now*/) const { return false; }

 protected:
  // Reads owed acknowledgements until at most keep are left.
  bool ReadOwedAcknowledgements(unsigned keep);
  // For a connection whose request does not come over the wire: its read
  // fills the attributes (in their fixed order) and the body, then indexes
  // them, as ReadZospRequest leaves them.
  collect::AttributeList& RequestAttributes() { return m_attributes; }
  ZoData& RequestBody() { return m_postData; }
  void SetRefusedBodyLength(uint64_t length) { m_refusedBodyLength = length; }
  // Finds each id's attribute once, so that the getters need no search.
  void IndexAttributes();
  // The same for attributes known to stand in id order, one of each.
  void IndexAttributesInOrder();

 private:
  // Reads an acknowledgement or a file reply header; false on a version
  // other than ours.
  bool ReadReplyHeader(unsigned& type);

  unsigned m_acksOwed = 0;

  collect::AttributeList m_attributes;
  ZoData m_postData;
  uint64_t m_refusedBodyLength = 0;
  // The first received attribute of each id; null when none came.
  const collect::Attribute* m_byId[ZOSP_REQ_PARAM_COUNT] = {};
};

}  // namespace quorvel::net
