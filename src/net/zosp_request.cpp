#include "net/zosp_request.h"

namespace quorvel::net {

namespace {
const ZoText kNoValue;
}  // namespace

ZospRequest::ZospRequest() {
  for (int i = 0; i < ZOSP_REQ_PARAM_COUNT; ++i) m_params[i].setName(ZospReqParamDescs[i].name);
  for (int i = 0; i < ZOSP_PRIVATE_PARAM_COUNT; ++i) m_private[i].setName(ZospPrivateParamDescs[i].name);
}

ZospRequest::~ZospRequest() { m_check = 0; }

ZospRequest* ZospRequest::CastHandleToZospRequest(void* handle) {
  auto* request = static_cast<ZospRequest*>(handle);
  return request != nullptr && request->m_check == kCheckValue ? request : nullptr;
}

bool ZospRequest::SetParamAttribute(ZospReqParamID id, const char* value) {
  if (id < 0 || id >= ZOSP_REQ_PARAM_COUNT) return false;
  return m_params[id].updateValue(value != nullptr ? value : "");
}

const collect::Attribute* ZospRequest::GetParamAttribute(ZospReqParamID id) const {
  return id >= 0 && id < ZOSP_REQ_PARAM_COUNT ? &m_params[id] : nullptr;
}

bool ZospRequest::SetPrivateParamAttribute(ZospPrivateParamID id, const char* value) {
  if (id < 0 || id >= ZOSP_PRIVATE_PARAM_COUNT) return false;
  return m_private[id].updateValue(value != nullptr ? value : "");
}

const collect::Attribute* ZospRequest::GetPrivateParamAttribute(ZospPrivateParamID id) const {
  return id >= 0 && id < ZOSP_PRIVATE_PARAM_COUNT ? &m_private[id] : nullptr;
}

const ZoText& ZospRequest::GetParamValue(ZospReqParamID id) const {
  const collect::Attribute* attribute = GetParamAttribute(id);
  return attribute != nullptr ? attribute->getValueText() : kNoValue;
}

const ZoText& ZospRequest::GetPrivateParamValue(ZospPrivateParamID id) const {
  const collect::Attribute* attribute = GetPrivateParamAttribute(id);
  return attribute != nullptr ? attribute->getValueText() : kNoValue;
}

void ZospRequest::SetPostArgs(const unsigned char* data, unsigned length) {
  if (length == 0 || data == nullptr) {
    m_postArgs.Clear();
    return;
  }
  m_postArgs.SetEqualTo(data, length);
}

}  // namespace quorvel::net
