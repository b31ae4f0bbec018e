/*
 * Enciphers and deciphers whole files and single attribute values with Blowfish-CBC, using the MD5
 * digest of a pass phrase as key. A file carries its own random vector; values use a vector from
 * the settings. For reading, ReadingKeys binds a key source to the thread, the Decrypt functions
 * fetch pass phrase and vector through it at each call, and the Decode functions add URL decoding,
 * the cut at the fill and the error report. The enciphering functions and DecipherFileText take
 * their keys as arguments and do not look at the thread's binding.
 */
#include "zaf/protect/protection.h"

#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "codec/encode_decode.h"
#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "system/event_log.h"

namespace quorvel::zaf::protect {

// Read and FromSettingsText pair a name with its field by index, so this order must match the list
// in FieldOf; a swap would put one setting's value into another's field.
const char* const kSettingNames[5] = {"protectFilePassPhrase", "protectValuePassPhrase", "protectValueVector",
                                      "protectObjectPassPhrase", "protectObjectVector"};

namespace {

// The key source of the file the thread reads; null outside a read.
thread_local KeySource* g_readingKeys = nullptr;

// The built-in values: printable ASCII of the lengths the file and value
// formats were made with (62; 45 + 8; 44 + 8).
constexpr char kFilePassPhrase[] = "Seven tall ferns lean over the quiet mill-race at dusk in 1887";
constexpr char kValuePassPhrase[] = "Amber lanterns drift past an old harbour wall";
constexpr char kValueVector[] = "k3Rv9#Lq";
constexpr char kObjectPassPhrase[] = "Copper kettles hum softly in the winter inn.";
constexpr char kObjectVector[] = "Zt7!mQ2x";
// sizeof counts the terminating NUL, hence the - 1. A default of another length stops the build
// here.
static_assert(sizeof(kFilePassPhrase) - 1 == 62 && sizeof(kValuePassPhrase) - 1 == 45 && sizeof(kValueVector) - 1 == kVectorSize &&
              sizeof(kObjectVector) - 1 == kVectorSize && sizeof(kObjectPassPhrase) - 1 == 44);

void Digest(const std::string& text, unsigned char out[kDigestSize]) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  // MD5Final leaves its result inside the context, so the digest must be copied out before the
  // context is zeroed.
  MD5Final(&context);
  std::memcpy(out, context.digest, kDigestSize);
  std::memset(&context, 0, sizeof context);
}

bool RunFileCipher(unsigned char* buffer, size_t length, const unsigned char vector[kVectorSize],
                   const std::string& passPhrase, bool runOnly, bool encipher) {
  // A length of 12 is refused, 16 is two blocks, and 0 succeeds without a cipher being made.
  if (length % crypto::BlowfishCbc::kBlockSize != 0) return false;
  if (length == 0) return true;
  unsigned char key[kDigestSize];
  Digest(passPhrase, key);
  // The key length belongs to the file format: text enciphered with the 5-byte key does not come
  // back with the 16-byte one, so runOnly must be the same in both directions.
  crypto::BlowfishCbc cipher(key, runOnly ? kRunOnlyKeySize : kDigestSize);
  std::memset(key, 0, sizeof key);
  return encipher ? cipher.Encipher(buffer, length, vector) : cipher.Decipher(buffer, length, vector);
}

bool RunValueCipher(unsigned char* buffer, size_t length, const std::string& passPhrase, const std::string& vector,
                    bool encipher) {
  // The cipher takes the vector as a bare pointer to 8 bytes, so a string of another size must be
  // turned away before its data is passed on.
  if (vector.size() != kVectorSize || length % crypto::BlowfishCbc::kBlockSize != 0) return false;
  if (length == 0) return true;
  unsigned char key[kDigestSize];
  Digest(passPhrase, key);
  crypto::BlowfishCbc cipher(key, kDigestSize);
  std::memset(key, 0, sizeof key);
  const auto* iv = reinterpret_cast<const unsigned char*>(vector.data());
  return encipher ? cipher.Encipher(buffer, length, iv) : cipher.Decipher(buffer, length, iv);
}

// Works on copies and sets plain only on success. True means that whole blocks were deciphered; a
// wrong pass phrase yields different text, not a failure.
bool DecodeValue(const ZoText& stored, ZoText& plain, bool objectValue) {
  ZoText bytes(stored);
  codec::EncodeDecode(&bytes).Decode(codec::EncodeDecode::kUrl);
  const size_t length = bytes.GetSize();
  // Eight "%xx" escapes are 24 characters but decode to 8 bytes, one block. Empty text is refused
  // here although the cipher would accept it; DecodeValuesInPlace skips empty values beforehand.
  if (length == 0 || length % crypto::BlowfishCbc::kBlockSize != 0) return false;
  std::string buffer(bytes.GetTextEx(), length);
  auto* data = reinterpret_cast<unsigned char*>(buffer.data());
  if (!(objectValue ? DecryptObjectValue(data, length) : DecryptActionValue(data, length))) return false;
  plain = ZoText(buffer.c_str());  // up to the first fill byte
  std::fill(buffer.begin(), buffer.end(), '\0');
  return true;
}

// Carriage return is among the trimmed characters, so settings files with CR LF line ends read
// like those with LF alone.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// index must be below 5.
std::string* FieldOf(ProtectionKeys& keys, size_t index) {
  std::string* fields[5] = {&keys.filePassPhrase, &keys.valuePassPhrase, &keys.valueVector, &keys.objectPassPhrase,
                            &keys.objectVector};
  return fields[index];
}

}  // namespace

ProtectionKeys ProtectionKeys::Defaults() {
  return ProtectionKeys{kFilePassPhrase, kValuePassPhrase, kValueVector, kObjectPassPhrase, kObjectVector};
}

ProtectionKeys ProtectionKeys::Read(KeySource* source) {
  ProtectionKeys keys = Defaults();
  if (source == nullptr) return keys;
  for (size_t i = 0; i < 5; ++i) {
    ZoText value;
    // An empty setting leaves the default standing. A vector of the wrong length is taken over as
    // it is, and RunValueCipher then fails with it.
    if (source->ReadKeySetting(kSettingNames[i], value) && value.GetSize() > 0) {
      *FieldOf(keys, i) = std::string(value.GetTextEx(), value.GetSize());
    }
  }
  return keys;
}

std::string ProtectionKeys::Problem() const {
  if (filePassPhrase.empty() || valuePassPhrase.empty() || objectPassPhrase.empty()) {
    return "a pass phrase is empty";
  }
  if (valueVector.size() != kVectorSize) return "protectValueVector is not 8 bytes";
  if (objectVector.size() != kVectorSize) return "protectObjectVector is not 8 bytes";
  return std::string();
}

bool ProtectionKeys::FromSettingsText(const std::string& text, ProtectionKeys& keys, std::string& why) {
  keys = Defaults();
  size_t start = 0;
  unsigned lineNumber = 0;
  // With <= an empty text still counts as one blank line. The loop ends because start moves past
  // end each time: for "a\nb" it goes 0, 2, 4, and 4 exceeds the size 3.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    // The first equals sign splits the line, so a value may contain more of them. Blanks directly
    // after it belong to the value, while those at the line's end are already trimmed. A name
    // given twice keeps its last value.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      why = "line " + std::to_string(lineNumber) + " is not name=value";
      return false;
    }
    const std::string name = Trimmed(line.substr(0, equals));
    size_t index = 0;
    while (index < 5 && strcasecmp(name.c_str(), kSettingNames[index]) != 0) ++index;
    if (index == 5) {
      why = "line " + std::to_string(lineNumber) + " names no protection setting";
      return false;
    }
    *FieldOf(keys, index) = line.substr(equals + 1);
  }
  // An empty value replaces the default here, unlike in Read, and is reported now if it leaves a
  // pass phrase empty or a vector short. After a false return keys may be partly filled and should
  // not be used.
  why = keys.Problem();
  return why.empty();
}

bool DecipherFileText(unsigned char* buffer, size_t length, const unsigned char vector[kVectorSize],
                      const std::string& passPhrase, bool runOnly) {
  return RunFileCipher(buffer, length, vector, passPhrase, runOnly, false);
}

bool EncipherFileText(unsigned char* buffer, size_t length, const unsigned char vector[kVectorSize],
                      const std::string& passPhrase, bool runOnly) {
  return RunFileCipher(buffer, length, vector, passPhrase, runOnly, true);
}

// Bindings nest: the destructor puts back the source that was bound before. Objects must therefore
// end in reverse order on the thread that made them, and source must outlive its binding.
ReadingKeys::ReadingKeys(KeySource* source) : previous_(g_readingKeys) { g_readingKeys = source; }

ReadingKeys::~ReadingKeys() { g_readingKeys = previous_; }

bool DecryptActionValue(unsigned char* buffer, size_t length) {
  const ProtectionKeys keys = ProtectionKeys::Read(g_readingKeys);
  return RunValueCipher(buffer, length, keys.valuePassPhrase, keys.valueVector, false);
}

bool DecryptObjectValue(unsigned char* buffer, size_t length) {
  const ProtectionKeys keys = ProtectionKeys::Read(g_readingKeys);
  return RunValueCipher(buffer, length, keys.objectPassPhrase, keys.objectVector, false);
}

bool DecodeActionValue(const ZoText& stored, ZoText& plain) { return DecodeValue(stored, plain, false); }

bool DecodeObjectValue(const ZoText& stored, ZoText& plain) { return DecodeValue(stored, plain, true); }

namespace {

// Stops at the first value that fails. Those before it are already replaced by plain text, so
// after false the element holds a mixture and must not be used or decoded again.
bool DecodeValuesInPlace(const char* owner, std::initializer_list<ZoText*> values, bool objectValues) {
  for (ZoText* value : values) {
    if (value == nullptr || value->GetSize() == 0) continue;
    ZoText plain;
    if (!(objectValues ? DecodeObjectValue(*value, plain) : DecodeActionValue(*value, plain))) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "%s holds an enciphered value that cannot be deciphered (it is not whole 8-byte blocks "
                        "after URL decoding, or the cipher cannot run); the application file is not loaded",
                        owner);
      return false;
    }
    // "abc\n\n" becomes "abc", and a value of line feeds alone becomes empty.
    size_t length = plain.GetSize();
    while (length > 0 && plain.GetTextEx()[length - 1] == '\n') --length;
    *value = ZoText(plain.GetTextEx(), length);
  }
  return true;
}

}  // namespace

bool DecodeEncipheredValues(const char* owner, std::initializer_list<ZoText*> values) {
  return DecodeValuesInPlace(owner, values, false);
}

bool DecodeEncipheredObjectValues(const char* owner, std::initializer_list<ZoText*> values) {
  return DecodeValuesInPlace(owner, values, true);
}

std::string EncipherActionValue(const std::string& plain, const ProtectionKeys& keys, bool objectValue) {
  std::string buffer(plain);
  // Adds at least one NUL: 5 bytes grow to 8, and 8 grow to 16. An empty value still fills one
  // block, so an empty result can only mean failure.
  buffer.resize((plain.size() / kVectorSize + 1) * kVectorSize, '\0');
  auto* data = reinterpret_cast<unsigned char*>(buffer.data());
  const bool done = objectValue
                        ? RunValueCipher(data, buffer.size(), keys.objectPassPhrase, keys.objectVector, true)
                        : RunValueCipher(data, buffer.size(), keys.valuePassPhrase, keys.valueVector, true);
  if (!done) return std::string();
  ZoText text(buffer.data(), buffer.size());
  codec::EncodeDecode(&text).Encode(codec::EncodeDecode::kUrl);
  return std::string(text.GetTextEx(), text.GetSize());
}

bool EncipherFile(const std::string& xml, bool runOnly, const ProtectionKeys& keys, std::string& out,
                  std::string& why) {
  unsigned char vector[kVectorSize];
  // A fresh vector for each file makes the same XML encipher differently every time.
  if (RAND_bytes(vector, sizeof vector) != 1) {
    why = "no random vector could be had from OpenSSL";
    return false;
  }
  std::string text(xml);
  // Blanks after the root element fill the last block.
  text.resize((text.size() + kVectorSize - 1) / kVectorSize * kVectorSize, ' ');
  // The digest covers the plain text with its blank fill, so it must be taken before the text is
  // enciphered in place. A reader has to hash the deciphered text, blanks included, to get the
  // same digest.
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  MD5Final(&context);
  if (!EncipherFileText(reinterpret_cast<unsigned char*>(text.data()), text.size(), vector, keys.filePassPhrase,
                        runOnly)) {
    why = "the Blowfish cipher cannot run";
    return false;
  }
  // out is touched only once everything has succeeded. After the marker and line end, a run-only
  // file has its vector at offset 21, digest at 29 and text at 45; in a protected file each lies
  // one byte later.
  out = runOnly ? kRunOnlyMarker : kProtectedMarker;
  out += "\r\n";
  out.append(reinterpret_cast<const char*>(vector), kVectorSize);
  out.append(reinterpret_cast<const char*>(context.digest), kDigestSize);
  out += text;
  return true;
}

}  // namespace quorvel::zaf::protect
