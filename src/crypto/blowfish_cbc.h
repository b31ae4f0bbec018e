#pragma once

#include <cstddef>
#include <string>

struct evp_cipher_ctx_st;

namespace quorvel {
namespace crypto {

// Blowfish in CBC mode without padding, in place, for the enciphered values,
// application files and variable dumps. The cipher comes from OpenSSL's
// legacy provider, loaded into a private library context so that the rest
// of the process keeps the default provider only.
class BlowfishCbc {
public:
  static constexpr size_t kBlockSize = 8;
  static constexpr size_t kMinKeyLength = 1;
  static constexpr size_t kMaxKeyLength = 56;

  // Key of 1 to 56 bytes (the callers use 5 and 16); copied and wiped on
  // destruction.
  BlowfishCbc(const void* key, size_t keyLength);
  ~BlowfishCbc();
  BlowfishCbc(const BlowfishCbc&) = delete;
  BlowfishCbc& operator=(const BlowfishCbc&) = delete;

  // En- or deciphers `length` bytes in place, a multiple of 8. The caller's
  // vector is read only, so one vector can serve several calls. False, with
  // GetLastError telling why, when nothing valid could be produced.
  bool Encipher(void* data, size_t length, const unsigned char iv[kBlockSize]);
  bool Decipher(void* data, size_t length, const unsigned char iv[kBlockSize]);

  const std::string& GetLastError() const { return m_error; }

  // True when the legacy provider's Blowfish can be used; otherwise `why`
  // receives the reason.
  static bool IsAvailable(std::string* why = nullptr);

private:
  bool Run(void* data, size_t length, const unsigned char* iv, int encipher);

  unsigned char m_key[kMaxKeyLength];
  // Per direction, the cipher with its key schedule, made at the first use
  // and kept: each call only sets its vector.
  evp_cipher_ctx_st* m_contexts[2] = {nullptr, nullptr};
  size_t m_keyLength;
  std::string m_error;
};

}  // namespace crypto
}  // namespace quorvel
