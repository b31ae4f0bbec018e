// Key time-outs and expiry: the new-key and key-removed callbacks that the
// variable store service installs on every store, and the expiry trigger.
#include <climits>
#include <cstring>

#include "string/ascii_compare.h"
#include "system/application_log.h"
#include "variable/expiry_trigger_sender.h"
#include "variable/scalar.h"
#include "variable/scope.h"
#include "variable/unique_key.h"
#include "variable/variable_store_service.h"

namespace quorvel {

namespace {

constexpr char kVariableTimeout[] = "variableTimeout";
constexpr char kVariableTimeoutTrigger[] = "variableTimeoutTrigger";
constexpr size_t kPrefixLength = 4;  // "USR@" and its kin
constexpr int kMostMinutes = INT_MAX / 60;

bool HasPrefix(const char* key, const char* prefix) { return _strnicmp(key, prefix, kPrefixLength) == 0; }

// A cookie value as RFC 6265 allows it: no blank, control character, quote,
// comma, semicolon or backslash.
bool IsCookieValue(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p <= 0x20 || *p >= 0x7F || *p == '"' || *p == ',' || *p == ';' || *p == '\\') return false;
  }
  return true;
}

// The key a trigger request runs under: the user key with its last
// characters replaced by a fresh unique text, or "USR@" and the fresh text
// when the key is not longer than that or its rest could not travel as a
// cookie.
void MakeTriggerKey(const char* key, ZoText& out) {
  ZoText fresh;
  GenerateUniqueKey(fresh, nullptr, nullptr);
  const size_t length = std::strlen(key);
  out.Clear();
  if (length > kPrefixLength + fresh.GetSize()) {
    out.SetEqualTo(key, length - fresh.GetSize(), 0);
    out += fresh;
    if (IsCookieValue(out.GetTextEx() + kPrefixLength)) return;
  }
  out = kUserKeyPrefix;
  out += fresh;
}

}  // namespace

bool VariableStoreService::CopySystemSetting(const char* name, const char* key, VariableStore* store,
                                             ZoText* value) {
  Variable* setting = nullptr;
  if (systemStore_->Lookup(name, kSystemKey, &setting) != variable::kStoreDone) return false;
  bool copied = false;
  if (setting->GetType() == variable::kKindText) {
    ZoText text;
    static_cast<variable::Scalar*>(setting)->GetValue(text);
    if (text.GetSize() > 0) {
      store->StoreVariable(nullptr, name, key, setting, nullptr);
      if (value != nullptr) *value = text;
      copied = true;
    }
  }
  ReleaseVariable(setting);
  return copied;
}

void VariableStoreService::OnNewKey(void* userData, const char* key, VariableStore* store) {
  auto* self = static_cast<VariableStoreService*>(userData);
  int timeout = store->GetKeyTimeout(key);
  if (HasPrefix(key, kDomainKeyPrefix) || HasPrefix(key, kApplicationKeyPrefix)) {
    timeout = 0;
  } else if (timeout == -1) {
    // Each user gets its own copies, so that an application can change
    // them per user.
    ZoText minutes;
    if (self->CopySystemSetting(kVariableTimeout, key, store, &minutes)) {
      const unsigned long value = minutes.GetTextAsULong();
      timeout = value > static_cast<unsigned long>(kMostMinutes) ? kMostMinutes : static_cast<int>(value);
    }
    if (HasPrefix(key, kUserKeyPrefix) || HasPrefix(key, kCustomKeyPrefix))
      self->CopySystemSetting(kVariableTimeoutTrigger, key, store, nullptr);
    if (timeout == -1) return;
  }
  store->SetKeyTimeout(key, timeout * 60);
}

bool VariableStoreService::TakeExpiryTriggerUrl(const char* key, VariableStore* store, ZoText& url) {
  url.Clear();
  Variable* trigger = store->DetachVariable(kVariableTimeoutTrigger, key);
  if (trigger == nullptr) return false;
  if (trigger->GetType() == variable::kKindText) static_cast<variable::Scalar*>(trigger)->GetValue(url);
  ReleaseVariable(trigger);
  return url.GetSize() > 0;
}

bool VariableStoreService::OnKeyExpired(void* userData, const char* key, VariableStore* store) {
  auto* self = static_cast<VariableStoreService*>(userData);
  ZoText url;
  if (self->TakeExpiryTriggerUrl(key, store, url) && !self->quietRemoval_.load()) self->QueueExpiryTrigger(key, store, url);
  self->WriteExpiredLine(key);
  self->NotifyKeyExpired(key);
  return false;
}

void VariableStoreService::QueueExpiryTrigger(const char* key, VariableStore* store, const ZoText& url) {
  ZoText reference;
  if (HasPrefix(key, kUserKeyPrefix)) {
    // The page runs as a new user that holds the expired user's variables.
    auto* heap = dynamic_cast<variable::VariableHeapStore*>(store);
    if (heap == nullptr) return;
    ZoText copy;
    for (int attempt = 0; attempt < 3 && reference.GetSize() == 0; ++attempt) {
      MakeTriggerKey(key, copy);
      if (heap->CopyKey(key, copy.GetTextEx())) reference = copy.GetTextEx() + kPrefixLength;
    }
    if (reference.GetSize() == 0) return;
  }
  // Queued, never sent here: the caller holds the store's locks.
  if (triggers_ != nullptr) triggers_->Enqueue(url, reference);
}

bool VariableStoreService::RequestExpiryTrigger(const ZoText& url, const char* userReference) {
  return variable::ExpiryTriggerSender::Send(url, ZoText(userReference != nullptr ? userReference : ""),
                                             static_cast<int>(workerStores_.GetCount()), fetchHost_);
}

bool VariableStoreService::QueueTriggerRequest(const ZoText& url, const ZoText& userReference) {
  return triggers_ != nullptr && triggers_->Enqueue(url, userReference);
}

size_t VariableStoreService::GetQueuedTriggerCount() {
  return triggers_ != nullptr ? triggers_->GetQueuedCount() : 0;
}

void VariableStoreService::WriteExpiredLine(const char* key) {
  if (std::strncmp(key, "__", 2) == 0) return;
  ApplicationLog* log = log_;
  if (log == nullptr || log->GetLoggingLevel() <= 0) return;
  // A user's key holds the user reference, which the log never shows: it
  // names the user by the digest that the request lines use.
  ZoText message("[Expired] Variables for key ");
  ZoText column;
  if (HasPrefix(key, kUserKeyPrefix)) {
    column = log->DigestUserReference(ZoText(key + kPrefixLength));
    message += kUserKeyPrefix;
    message += column;
  } else {
    message += key;
    column = key;
  }
  log->Write(message, true, &column, false);
}

void VariableStoreService::NotifyKeyExpired(const char* key) {
  for (size_t i = 0; i < keyExpiredCallbacks_.GetCount(); ++i) {
    const TCallbackDesc<KeyExpiredFunction>* callback = keyExpiredCallbacks_.GetAt(i);
    callback->function(key, callback->userData);
  }
}

}  // namespace quorvel
