#pragma once
// Protected and run-only files and enciphered values: Blowfish-CBC with keys
// made from pass phrases by MD5.
//
// The pass phrases and vectors are settings of the configuration stanza
// (read from the stanza only, never shown in a scope, a log or a page); the
// defaults keep files and values made by other installations with the
// default key readable. With the default key the protection only hides the
// text from a casual reader: anyone holding a copy of the program can read
// it. An installation that wants secrecy sets its own values, and writes its
// files with the same ones (quorvel-protect --settings).
#include <cstddef>
#include <initializer_list>
#include <string>

#include "string/zo_text.h"

namespace quorvel::zaf::protect {

inline constexpr char kRunOnlyMarker[] = "<?zelto run-only ?>";    // 19 bytes
inline constexpr char kProtectedMarker[] = "<?zelto protected ?>";  // 20 bytes
inline constexpr size_t kVectorSize = 8;
inline constexpr size_t kDigestSize = 16;
// Key bytes of a run-only file; a protected file uses the whole digest.
inline constexpr size_t kRunOnlyKeySize = 5;

// Where the five settings are read: the server's configuration stanza. Read
// at each use, so that a reload's values apply.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The setting's value; false (or an empty value) keeps the default.
  virtual bool ReadKeySetting(const char* name, ZoText& value) = 0;
};

struct ProtectionKeys {
  std::string filePassPhrase;
  std::string valuePassPhrase;
  std::string valueVector;  // 8 bytes
  std::string objectPassPhrase;
  std::string objectVector;  // 8 bytes

  // The built-in defaults.
  static ProtectionKeys Defaults();
  // The source's settings (protectFilePassPhrase, protectValuePassPhrase,
  // protectValueVector, protectObjectPassPhrase, protectObjectVector) over
  // the defaults; the defaults alone without a source.
  static ProtectionKeys Read(KeySource* source);
  // Reads the five settings from a text of name=value lines ('#' comments),
  // over the defaults. False, with why, for an unknown name, a vector that
  // is not 8 bytes or an empty pass phrase.
  static bool FromSettingsText(const std::string& text, ProtectionKeys& keys, std::string& why);
  // Why a set of keys is unusable; empty when it is fine.
  std::string Problem() const;
};

// Binds the key source of the file being read to the reading thread for the
// read's length: the action kinds decipher their values while they read
// their elements, which do not carry the file.
class ReadingKeys {
 public:
  explicit ReadingKeys(KeySource* source);
  ~ReadingKeys();
  ReadingKeys(const ReadingKeys&) = delete;
  ReadingKeys& operator=(const ReadingKeys&) = delete;

 private:
  KeySource* previous_;
};

// The names of the settings, in the order of the struct's fields.
extern const char* const kSettingNames[5];

// Deciphers length bytes in place (a multiple of 8) with the file pass
// phrase's digest as key: 5 bytes of it for a run-only file, all 16 for a
// protected one. The caller's vector is not changed. False when the cipher
// cannot run or the length is not whole blocks.
bool DecipherFileText(unsigned char* buffer, size_t length, const unsigned char vector[kVectorSize],
                      const std::string& passPhrase, bool runOnly);
bool EncipherFileText(unsigned char* buffer, size_t length, const unsigned char vector[kVectorSize],
                      const std::string& passPhrase, bool runOnly);

// Deciphers in place with the value (object value) pass phrase and vector of
// the reading thread's key source (the defaults outside a file read). Fill bytes stay; the callers trim and check.
bool DecryptActionValue(unsigned char* buffer, size_t length);
bool DecryptObjectValue(unsigned char* buffer, size_t length);

// A value marked Encrypted="True" as the actions read it: URL-decoded,
// deciphered, cut at the first NUL (the fill). False for a text that does
// not decode to whole 8-byte blocks or that the cipher cannot read.
bool DecodeActionValue(const ZoText& stored, ZoText& plain);
bool DecodeObjectValue(const ZoText& stored, ZoText& plain);

// The values of an element marked Encrypted="True", decoded in place (trailing
// line feeds removed; empty values stay empty). False, with a warning in the
// event log naming the owner (never the value), when one cannot be decoded.
bool DecodeEncipheredValues(const char* owner, std::initializer_list<ZoText*> values);
// The same with the object value cipher (object actions' user information).
bool DecodeEncipheredObjectValues(const char* owner, std::initializer_list<ZoText*> values);

// What the tool writes: an enciphered value as the attribute text (NUL
// fill to whole blocks, enciphered, URL-encoded), and a whole enciphered file
// (marker, line end, vector, digest, enciphered text with blank fill).
std::string EncipherActionValue(const std::string& plain, const ProtectionKeys& keys, bool objectValue);
// False when the cipher cannot run or no random vector can be had.
bool EncipherFile(const std::string& xml, bool runOnly, const ProtectionKeys& keys, std::string& out,
                  std::string& why);

}  // namespace quorvel::zaf::protect
