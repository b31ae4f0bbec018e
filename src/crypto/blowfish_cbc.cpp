/*
 * Runs Blowfish in CBC mode over a caller's buffer, in place and without padding, through OpenSSL.
 * The cipher comes from a private library context that is set up on first use and shared by the
 * whole process. Each BlowfishCbc object copies its key and keeps one cipher context per
 * direction, so that only the first call in a direction pays for the key setup. Failures come back
 * as false with the reason in m_error. Calls change that text and the kept contexts, so one object
 * must not be used by two threads at once.
 */
#include "crypto/blowfish_cbc.h"

#include <climits>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace quorvel {
namespace crypto {

namespace {

// Empties the calling thread's OpenSSL error queue, oldest entry first, so that a later failure
// does not report these entries again.
std::string OpenSslErrors() {
  std::string text;
  unsigned long code;
  char buffer[256];
  while ((code = ERR_get_error()) != 0) {
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string("no detail from OpenSSL") : text;
}

// The private library context with the legacy and default providers and the
// cipher fetched from it, made once for the process and shared read-only.
class LegacyBlowfish {
public:
  // The language runs this initialisation once even when several threads arrive together. A failed
  // setup is kept too: it is not tried again in this process.
  static const LegacyBlowfish& Get() {
    static const LegacyBlowfish instance;
    return instance;
  }

  const EVP_CIPHER* Cipher() const { return m_cipher; }
  const std::string& Error() const { return m_error; }

  // Goes in reverse order of creation, since the cipher and the providers belong to the context.
  // It also has to cope with a setup that stopped halfway and left later members null.
  ~LegacyBlowfish() {
    EVP_CIPHER_free(m_cipher);
    if (m_default != nullptr) OSSL_PROVIDER_unload(m_default);
    if (m_legacy != nullptr) OSSL_PROVIDER_unload(m_legacy);
    OSSL_LIB_CTX_free(m_context);
  }

private:
  // Stops at the first failure with m_error filled. A null m_cipher is what tells callers that
  // setup failed.
  LegacyBlowfish() {
    m_context = OSSL_LIB_CTX_new();
    if (m_context == nullptr) {
      m_error = "Blowfish-CBC: cannot create an OpenSSL library context: " + OpenSslErrors();
      return;
    }
    m_legacy = OSSL_PROVIDER_load(m_context, "legacy");
    if (m_legacy == nullptr) {
      m_error = "Blowfish-CBC: cannot load OpenSSL's legacy provider (module legacy.so in " +
                std::string(OPENSSL_info(OPENSSL_INFO_MODULES_DIR) ? OPENSSL_info(OPENSSL_INFO_MODULES_DIR) : "?") +
                "; OPENSSL_MODULES overrides the folder): " + OpenSslErrors();
      return;
    }
    // Once a provider is loaded explicitly, OpenSSL no longer loads the default one into that
    // context by itself.
    m_default = OSSL_PROVIDER_load(m_context, "default");
    if (m_default == nullptr) {
      m_error = "Blowfish-CBC: cannot load OpenSSL's default provider: " + OpenSslErrors();
      return;
    }
    m_cipher = EVP_CIPHER_fetch(m_context, "BF-CBC", nullptr);
    if (m_cipher == nullptr)
      m_error = "Blowfish-CBC: OpenSSL's legacy provider offers no BF-CBC: " + OpenSslErrors();
  }

  OSSL_LIB_CTX* m_context = nullptr;
  OSSL_PROVIDER* m_legacy = nullptr;
  OSSL_PROVIDER* m_default = nullptr;
  EVP_CIPHER* m_cipher = nullptr;
  std::string m_error;
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

// A null key or a length outside the limits is not reported here: m_keyLength stays 0, and Run
// refuses to work.
BlowfishCbc::BlowfishCbc(const void* key, size_t keyLength) : m_keyLength(0) {
  std::memset(m_key, 0, sizeof m_key);
  if (key != nullptr && keyLength >= kMinKeyLength && keyLength <= kMaxKeyLength) {
    std::memcpy(m_key, key, keyLength);
    m_keyLength = keyLength;
  }
}

BlowfishCbc::~BlowfishCbc() {
  for (EVP_CIPHER_CTX* context : m_contexts) EVP_CIPHER_CTX_free(context);
  OPENSSL_cleanse(m_key, sizeof m_key);
}

bool BlowfishCbc::IsAvailable(std::string* why) {
  const LegacyBlowfish& legacy = LegacyBlowfish::Get();
  if (legacy.Cipher() != nullptr) return true;
  if (why != nullptr) *why = legacy.Error();
  return false;
}

bool BlowfishCbc::Encipher(void* data, size_t length, const unsigned char iv[kBlockSize]) {
  return Run(data, length, iv, 1);
}

bool BlowfishCbc::Decipher(void* data, size_t length, const unsigned char iv[kBlockSize]) {
  return Run(data, length, iv, 0);
}

bool BlowfishCbc::Run(void* data, size_t length, const unsigned char* iv, int encipher) {
  m_error.clear();
  const LegacyBlowfish& legacy = LegacyBlowfish::Get();
  if (legacy.Cipher() == nullptr) {
    m_error = legacy.Error();
    return false;
  }
  if (m_keyLength == 0) {
    m_error = "Blowfish-CBC: the key must be 1 to 56 bytes long";
    return false;
  }
  if (iv == nullptr || (data == nullptr && length > 0)) {
    m_error = "Blowfish-CBC: no data or no initialisation vector given";
    return false;
  }
  // A length that is not whole blocks means a cut or damaged input.
  if (length % kBlockSize != 0 || length > static_cast<size_t>(INT_MAX)) {
    m_error = "Blowfish-CBC: " + std::to_string(length) + " bytes are not a whole number of 8-byte blocks";
    return false;
  }
  if (length == 0) return true;

  // Slot 0 deciphers and slot 1 enciphers. The reference lets the code below fill the slot.
  EVP_CIPHER_CTX*& kept = m_contexts[encipher != 0 ? 1 : 0];
  if (kept == nullptr) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> made(EVP_CIPHER_CTX_new());
    // The key length is variable: it is set between choosing the cipher and
    // giving the key.
    if (!made || EVP_CipherInit_ex2(made.get(), legacy.Cipher(), nullptr, nullptr, encipher, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(made.get(), static_cast<int>(m_keyLength)) != 1 ||
        EVP_CipherInit_ex2(made.get(), nullptr, m_key, nullptr, encipher, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(made.get(), 0) != 1) {
      m_error = "Blowfish-CBC: cannot set up the cipher: " + OpenSslErrors();
      return false;
    }
    // Stored only after every setup step succeeded, so a failed attempt leaves the slot empty and
    // the next call starts afresh.
    kept = made.release();
  }
  EVP_CIPHER_CTX* context = kept;
  // Null cipher and key keep those already set; only the vector is replaced, which restarts the
  // chaining. Each call is thus a message of its own.
  if (EVP_CipherInit_ex2(context, nullptr, nullptr, iv, encipher, nullptr) != 1) {
    m_error = "Blowfish-CBC: cannot set the initialisation vector: " + OpenSslErrors();
    return false;
  }
  unsigned char* bytes = static_cast<unsigned char*>(data);
  int written = 0;
  int last = 0;
  // Without padding the output is as long as the input: 24 bytes in must give written + last = 24.
  // A failure here can leave the buffer partly changed.
  if (EVP_CipherUpdate(context, bytes, &written, bytes, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(context, bytes + written, &last) != 1 ||
      static_cast<size_t>(written + last) != length) {
    m_error = "Blowfish-CBC: the cipher failed: " + OpenSslErrors();
    return false;
  }
  return true;
}

}  // namespace crypto
}  // namespace quorvel
