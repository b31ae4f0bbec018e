// POSIX half of TlsSlot: a thread-specific key.
#include "system/tls_slot.h"

namespace quorvel {

namespace {
// Marks a slot that holds no key; each access tests for it before touching the pthread key.
constexpr pthread_key_t kInvalidKey = static_cast<pthread_key_t>(0xFFFFFFFFu);
}

TlsSlot::TlsSlot() { InitTLSData(); }

TlsSlot::~TlsSlot() { CleanUpTLSData(); }

int TlsSlot::InitTLSData() {
  // No destructor is registered, so a thread's value is not freed when the thread ends.
  if (pthread_key_create(&data_.key, nullptr) != 0) {
    data_.key = kInvalidKey;
    return -1;
  }
  return 0;
}

int TlsSlot::CleanUpTLSData() {
  if (!IsValidTLSData()) return -1;
  const int rc = pthread_key_delete(data_.key);
  // Makes a second clean-up return -1 instead of deleting a key number that may have been reused.
  data_.key = kInvalidKey;
  return rc;
}

bool TlsSlot::IsValidTLSData() const { return data_.key != kInvalidKey; }

bool TlsSlot::SetTlsValue(void* value) {
  return IsValidTLSData() && pthread_setspecific(data_.key, value) == 0;
}

void* TlsSlot::GetTlsValue() const {
  return IsValidTLSData() ? pthread_getspecific(data_.key) : nullptr;
}

}  // namespace quorvel
