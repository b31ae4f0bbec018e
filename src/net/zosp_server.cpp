#include "net/zosp_server.h"

#include <cstring>

#include "system/event_log.h"

namespace quorvel::net {

namespace {

// Acknowledgements left unread at most while an answer goes on; beyond
// that they are read down to half, so that they never fill the connection.
constexpr unsigned kMostOwed = 64;

}  // namespace

bool ZospServer::ReadZospRequest(uint64_t& fileTime) {
  if (!CollectAcknowledgements()) return false;
  unsigned type = 0;
  unsigned version = 0;
  if (!unmarshallHeader(type, version)) return false;
  if (version != kZospVersion) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME,
                      "The quorvel plug-in used by your web server is incompatible with this version of the server");
    ReportSystemEvent(EVENT_INFO, CATEGORY_RUNTIME, "Update the quorvel plug-in used by your web server");
    return false;
  }
  if (type != ZOSP_REQUEST) return false;
  unsigned time = 0;
  if (!unmarshallULONG(time)) return false;
  fileTime = time;
  unsigned bodyLength = 0;
  if (!unmarshallULONG(bodyLength)) return false;
  m_refusedBodyLength = 0;
  if (FitsLimits(bodyLength)) {
    if (!unmarshallDataOfLength(bodyLength, m_postData)) return false;
  } else {
    // More than this server takes: read past it, so that the rest of the
    // request and then the refusal (413) can go their ways.
    if (!SkipBytes(bodyLength)) return false;
    m_refusedBodyLength = bodyLength;
  }
  collect::Attribute scratch;
  // While the names come in their fixed order (as connectors send them)
  // each is new: the duplicate check, quadratic in the count, is needed
  // only once the order breaks.
  bool inOrder = true;
  for (int i = 0; i < ZOSP_REQ_PARAM_COUNT; ++i) {
    if (!unmarshallAttribute(scratch)) return false;
    inOrder = inOrder && scratch == ZospReqParamDescs[i].name;
    if (inOrder)
      m_attributes.appendAttribute(scratch);
    else
      m_attributes.addAttribute(scratch);
    scratch.clearAttribute();
  }
  IndexAttributes();
  return unmarshallFooter();
}

void ZospServer::PrepareNextRequest() {
  // Bytes still owed stay owed: they are read before the next request.
  m_attributes.removeAllAttributes();
  m_postData.Clear();
  m_refusedBodyLength = 0;
  for (const collect::Attribute*& found : m_byId) found = nullptr;
  RestartTransport();
}

void ZospServer::IndexAttributes() {
  int position = 0;
  for (const collect::Attribute& attribute : m_attributes.attributes()) {
    // Connectors send the ids in order: the expected name usually matches.
    int id = position < ZOSP_REQ_PARAM_COUNT && attribute == ZospReqParamDescs[position].name ? position : -1;
    for (int other = 0; id < 0 && other < ZOSP_REQ_PARAM_COUNT; ++other) {
      if (attribute == ZospReqParamDescs[other].name) id = other;
    }
    if (id >= 0 && m_byId[id] == nullptr) m_byId[id] = &attribute;
    ++position;
  }
}

void ZospServer::IndexAttributesInOrder() {
  int id = 0;
  for (const collect::Attribute& attribute : m_attributes.attributes()) {
    if (id >= ZOSP_REQ_PARAM_COUNT) break;
    m_byId[id++] = &attribute;
  }
}

bool ZospServer::ReadReplyHeader(unsigned& type) {
  unsigned version = 0;
  return unmarshallHeader(type, version) && version == kZospVersion;
}

bool ZospServer::GetNetworkFile(const ZoText& path, ZoData& contents) {
  if (path.GetSize() == 0) return false;
  if (!marshallHeader(ZOSP_FILE_REQUEST, kZospVersion) || !marshallText(path) || !marshallFooter()) {
    return false;
  }
  // The connector answers in order: acknowledgements owed come first.
  if (!CollectAcknowledgements()) return false;
  unsigned type = 0;
  bool found = false;
  if (!ReadReplyHeader(type) || !unmarshallRETCODE(found) || type != ZOSP_FILE_REPLY) return false;
  if (found && !unmarshallData(contents)) return false;
  return unmarshallFooter() && found;
}

bool ZospServer::ReadOwedAcknowledgements(unsigned keep) {
  if (m_acksOwed <= keep) return true;
  if (!FlushWrites()) return false;
  // Exactly the owed bytes: what the connector sends next stays in the
  // socket, where the listener's wait sees it.
  ReadAtMost(static_cast<uint64_t>(m_acksOwed - keep) * kAcknowledgementSize);
  bool ok = true;
  while (ok && m_acksOwed > keep) {
    unsigned ackType = 0;
    bool acknowledged = false;  // not used: a false RETCODE counts as well
    ok = ReadReplyHeader(ackType) && unmarshallRETCODE(acknowledged) && unmarshallFooter();
    if (ok) --m_acksOwed;
  }
  ReadAnything();
  if (!ok) Invalidate();
  return ok;
}

bool ZospServer::WriteZospMessage(unsigned type, const ZoData& text, bool hold) {
  if (!marshallHeader(type, kZospVersion) || !marshallText(text) || !writeBuffer("END!", 4)) return false;
  ++m_acksOwed;
  if (!hold && !flushBuffer()) return false;
  return m_acksOwed < kMostOwed || ReadOwedAcknowledgements(kMostOwed / 2);
}

bool ZospServer::EndZospRequest() { return marshallHeader(ZOSP_END, kZospVersion) && marshallFooter(); }

bool ZospServer::GetRequestParam(ZospReqParamID id, const char*& value, int& length) const {
  value = nullptr;
  length = 0;
  if (id < 0 || id >= ZOSP_REQ_PARAM_COUNT || id == ZOSP_REMOTE_NAME || id == ZOSP_REMOTE_PORT) return false;
  const collect::Attribute* found = m_byId[id];
  if (found == nullptr) return false;
  value = found->getValueText().GetTextEx();
  length = static_cast<int>(std::strlen(value));
  return true;
}

bool ZospServer::GetPostData(const char*& value, int& length) const {
  value = m_postData.GetData();
  length = static_cast<int>(m_postData.GetDataSize());
  return true;
}

}  // namespace quorvel::net
