#pragma once
// One web request on the connector's side: the 25 attributes that travel in
// the request message, the two that stay with the connector, and the
// posted body.
#include <cstdint>

#include "collect/attribute.h"
#include "net/zosp_protocol.h"
#include "string/zo_data.h"

namespace quorvel::net {

class ZospRequest {
 public:
  static constexpr uint32_t kCheckValue = 2424;

  ZospRequest();
  ~ZospRequest();
  ZospRequest(const ZospRequest&) = delete;
  ZospRequest& operator=(const ZospRequest&) = delete;

  // The object behind a handle, or null when it is none of ours.
  static ZospRequest* CastHandleToZospRequest(void* handle);

  // A null or empty value clears the attribute; false for an id out of range.
  bool SetParamAttribute(ZospReqParamID id, const char* value);
  const collect::Attribute* GetParamAttribute(ZospReqParamID id) const;
  bool SetPrivateParamAttribute(ZospPrivateParamID id, const char* value);
  const collect::Attribute* GetPrivateParamAttribute(ZospPrivateParamID id) const;

  // The attribute's value, empty when it is not set or the id is out of range.
  const ZoText& GetParamValue(ZospReqParamID id) const;
  const ZoText& GetPrivateParamValue(ZospPrivateParamID id) const;

  // Length 0 empties the body; otherwise it becomes a copy of the bytes.
  void SetPostArgs(const unsigned char* data, unsigned length);
  ZoData& GetPostArgs() { return m_postArgs; }
  const ZoData& GetPostArgs() const { return m_postArgs; }

  // The file's modification time when the caller knew it (no second stat).
  void SetFileTime(uint64_t modified) {
    m_fileTime = modified;
    m_hasFileTime = true;
  }
  bool HasFileTime() const { return m_hasFileTime; }
  uint64_t GetFileTime() const { return m_fileTime; }

 private:
  uint32_t m_check = kCheckValue;
  ZoData m_postArgs;
  uint64_t m_fileTime = 0;
  bool m_hasFileTime = false;
  collect::Attribute m_params[ZOSP_REQ_PARAM_COUNT];
  collect::Attribute m_private[ZOSP_PRIVATE_PARAM_COUNT];
};

}  // namespace quorvel::net
