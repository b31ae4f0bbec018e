/*
 * Evaluates tags that turn attribute texts into ciphered, hashed, matched or random output. An
 * evaluator refuses values-only mode, reads and substitutes its attributes, calls the helpers of
 * the unnamed namespace and writes its answer to out. The two password tags share CryptArea, so a
 * setting that cannot be used gives both the same failure texts. The regular-expression tag first
 * gathers rows from repeated PosixRegex searches and builds its array once their number is known.
 * Several failures still count as a handled tag and show as an error entry or a short answer text
 * instead of a false return.
 */
#include "zml/tags/cipher_tags.h"

#include <crypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Boost's POSIX interface; glibc's <regex.h> must stay out of this file.
#include <boost/cregex.hpp>

#include "crypto/cipher_text.h"
#include "crypto/same_secret.h"
#include "request/request.h"
#include "variable/array.h"
#include "variable/scope.h"
#include "variable/unique_key.h"
#include "zml/tag_errors.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

// ---- @CIPHER ----

struct CipherAction {
  const char* word;
  // Also handed to the type lookup, so that a type of another family is refused for this action.
  int kind;
  // True runs crypto::Encipher, false crypto::Decipher. The hash action has no backward entry,
  // since a digest cannot be turned back.
  bool forward;
};

const CipherAction kCipherActions[] = {
    {"encrypt", crypto::kCipherKindCipher, true},
    {"decrypt", crypto::kCipherKindCipher, false},
    {"hash", crypto::kCipherKindHash, true},
    {"encode", crypto::kCipherKindEncoding, true},
    {"decode", crypto::kCipherKindEncoding, false},
};

// The error goes in with its own text; the tag becomes empty, and the tag
// is not noted, since its text holds the key.
bool FailCipher(Request* request, ZoText* out, int code, const ZoText& text) {
  // Callers return this call's result directly: true counts the tag as handled, and the failure
  // shows in the error list and the empty output.
  request->AddError(kErrorClassInternal, code, 0, text.GetTextEx(), nullptr);
  request->SetTagNoteFlag(false);
  out->Clear();
  return true;
}

// ---- password hashes ----

// Overwrites a text that held a secret before it is freed.
void Wipe(ZoText& text) {
  // A plain memset just before a buffer is given up may be optimised away; explicit_bzero is not.
  // It has to run before Clear, while the text still has its data.
  if (text.GetData() != nullptr) explicit_bzero(text.GetData(), text.GetDataSize());
  text.Clear();
}

constexpr int kDefaultBcryptCost = 10;
constexpr int kMinBcryptCost = 4;
constexpr int kMaxBcryptCost = 31;
constexpr size_t kBcryptSaltBytes = 16;
// Longest part of a given SALT that is used. A full bcrypt setting fits: 7 characters such as
// $2a$10$ and 22 for 16 bytes in base 64 make 29.
constexpr size_t kSettingLength = 31;
constexpr size_t kCompareLength = 128;

// The work area of crypt_r, zeroed before use and wiped after, since it
// holds what the password became.
class CryptArea {
public:
  // crypt_data is a large structure, so it is kept on the heap and off the thread's stack.
  CryptArea() : data_(std::make_unique<crypt_data>()) { std::memset(data_.get(), 0, sizeof(crypt_data)); }
  ~CryptArea() { explicit_bzero(data_.get(), sizeof(crypt_data)); }
  CryptArea(const CryptArea&) = delete;
  CryptArea& operator=(const CryptArea&) = delete;

  // The bcrypt hash of password with setting, or the failure text ("*0",
  // or "*1" when the setting itself begins "*0") for a setting bcrypt
  // cannot use. Only bcrypt settings are taken: the library would read
  // any other as one of its weaker hashes.
  void Hash(const ZoText& password, const ZoText& setting, ZoText& out) {
    const char* text = setting.GetTextEx();
    // The tests stop at the first mismatch, so a text shorter than four characters is not read
    // past its terminator. $2a$ and $2b$ pass, while $1$ fails at its second character.
    const bool bcrypt = text[0] == '$' && text[1] == '2' && text[2] != 0 && text[3] == '$';
    const char* hashed = bcrypt ? crypt_r(password.GetTextEx(), text, data_.get()) : nullptr;
    if (hashed == nullptr || hashed[0] == '*') {
      // The failure text must differ from the setting that caused it. If a stored *0 gave *0
      // again, verification would succeed for whatever password was offered; it gives *1 instead,
      // and a stored *1 gives *0.
      out = std::strncmp(text, "*0", 2) == 0 ? "*1" : "*0";
      return;
    }
    // The library's result lies inside data_, which the destructor wipes, so it is copied out
    // here.
    out = hashed;
  }

private:
  std::unique_ptr<crypt_data> data_;
};

// Zero, which stands for no cost given, becomes 10, and other values are clamped: 3 becomes 4 and
// 40 becomes 31. Only the low eight bits count, so 256 reads as zero. Each step up doubles
// bcrypt's work.
int BcryptCost(const ZoText& cost) {
  const int value = static_cast<int>(ReadUnsigned(cost) & 0xFF);
  if (value == 0) return kDefaultBcryptCost;
  if (value < kMinBcryptCost) return kMinBcryptCost;
  return value > kMaxBcryptCost ? kMaxBcryptCost : value;
}

// "$2a$", the cost as two digits, "$" and 16 random bytes in bcrypt's
// base-64 alphabet.
bool MakeBcryptSetting(int cost, ZoText& setting) {
  unsigned char bytes[kBcryptSaltBytes];
  for (size_t i = 0; i < kBcryptSaltBytes; i += 4) {
    const uint32_t draw = NextRandom32();
    // Splits a draw low byte first: 0x04030201 gives 1, 2, 3, 4.
    for (size_t b = 0; b < 4; ++b) bytes[i + b] = static_cast<unsigned char>(draw >> (8 * b));
  }
  char buffer[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* made = crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost),
                                      reinterpret_cast<const char*>(bytes), sizeof bytes, buffer,
                                      sizeof buffer);
  explicit_bzero(bytes, sizeof bytes);
  // The setting is left untouched on failure. The caller clears it, and Hash answers an empty
  // setting with *0.
  if (made == nullptr) return false;
  setting = made;
  return true;
}

// Over at most the first 128 characters of each, in time that does not
// tell where a guess went wrong.
bool SameHash(const ZoText& computed, const ZoText& stored) {
  // Both sides are cut in the same way; a bcrypt hash has 60 characters and so is compared whole.
  const auto head = [](const ZoText& text) {
    const size_t n = text.GetUsableDataSize();
    return ZoText(text.GetTextEx(), n < kCompareLength ? n : kCompareLength);
  };
  return SameSecret(head(computed), head(stored));
}

// ---- @REGEX ----

constexpr size_t kRegexGroups = 10;

// A compiled expression, freed with its object.
class PosixRegex {
public:
  // This initializer of compiled_ also fills regex_, so regex_ must stay declared first: members
  // are initialized in order of declaration.
  PosixRegex(const char* expression, bool basic)
      : compiled_(boost::regcompA(&regex_, expression, basic ? boost::REG_BASIC : boost::REG_EXTENDED) == 0) {}
  ~PosixRegex() {
    if (compiled_) boost::regfreeA(&regex_);
  }
  // A copy would free the same compiled expression a second time.
  PosixRegex(const PosixRegex&) = delete;
  PosixRegex& operator=(const PosixRegex&) = delete;

  bool IsCompiled() const { return compiled_; }
  size_t GetGroupCount() const { return regex_.re_nsub; }
  // The first match in text[from, end); offsets count from text. Later
  // searches do not start a line.
  bool Find(const char* text, size_t from, size_t end, std::vector<boost::regmatch_t>& groups) {
    // With REG_STARTEND the range goes in through the first element and the match comes back
    // through the same vector. It must therefore hold at least one element, and each search
    // overwrites the groups of the one before.
    groups[0].rm_so = static_cast<boost::regoff_t>(from);
    groups[0].rm_eo = static_cast<boost::regoff_t>(end);
    const int flags = boost::REG_STARTEND | (from > 0 ? boost::REG_NOTBOL : 0);
    return boost::regexecA(&regex_, text, groups.size(), groups.data(), flags) == 0;
  }

private:
  boost::regex_tA regex_{};
  bool compiled_;
};

struct RegexRow {
  size_t start;  // 0-based; npos for a group that took no part
  size_t length;
  // 1-based number of the match that the row belongs to.
  size_t match;
};

void AddRegexRow(std::vector<RegexRow>& rows, const boost::regmatch_t& group, size_t match) {
  if (group.rm_so < 0) {
    rows.push_back({std::string::npos, 0, match});
    return;
  }
  rows.push_back({static_cast<size_t>(group.rm_so), static_cast<size_t>(group.rm_eo - group.rm_so), match});
}

}  // namespace

QUORVEL_TAG_EVALUATE(CipherTag) {
  if (valuesOnly) return false;
  ZoText action, type, text, key, keyType;
  ReadSubstituted(request, it, "ACTION", 1, action);
  const CipherAction* chosen = nullptr;
  for (const CipherAction& a : kCipherActions) {
    if (action == a.word) chosen = &a;
  }
  if (chosen == nullptr) return FailCipher(request, out, kErrCipherNoAction, ZoText("CIPHER: no action specified"));

  ReadSubstituted(request, it, "TYPE", 2, type);
  // Only hash has a default type; for the other actions an empty TYPE goes to the lookup as it is.
  if (IsEmpty(type) && chosen->kind == crypto::kCipherKindHash) type = "md5";
  const int index = crypto::FindCipherAlgorithm(type.GetTextEx(), chosen->kind);
  if (index < 0) {
    return FailCipher(request, out, kErrCipherType,
                      ZoText("CIPHER: type unknown or not match specified action"));
  }
  ReadSubstituted(request, it, "KEY", 0, key);
  const bool keyTypeGiven = ReadAttribute(it, "KEYTYPE", 0, keyType);
  if (keyTypeGiven) Substitute(request, keyType);
  // KEYTYPE has an effect only together with a key that is not empty, and only as HEX.
  const bool hexKey = keyTypeGiven && !IsEmpty(key) && keyType == "HEX";

  out->Clear();
  // Action and type are checked before this point, so a wrong one is reported even without STR. A
  // missing STR alone gives empty output and no error.
  if (!ReadAttribute(it, "STR", 3, text)) return true;
  SubstituteRendered(request, text);
  crypto::CipherText value;
  value.SetEqualTo(text.GetTextEx(), text.GetUsableDataSize(), 0);
  const int result = chosen->forward ? crypto::Encipher(value, index, key.GetTextEx(), !hexKey)
                                     : crypto::Decipher(value, index, key.GetTextEx(), !hexKey);
  switch (result) {
    case crypto::kCipherSuccess:
      // The length is passed along because deciphered bytes may include zeros.
      out->SetEqualTo(value.GetTextEx(), value.GetUsableDataSize(), 0);
      return true;
    case crypto::kCipherKeyRefused:
      return FailCipher(request, out, kErrCipherKey,
                        ZoText("CIPHER: specified key is not valid for this cipher"));
    case crypto::kCipherNotOffered:
      return FailCipher(request, out, kErrCipherType,
                        ZoText("CIPHER: requested cipher type or action not possible"));
    case crypto::kCipherNotSupported: {
      ZoText message(type);
      message += ": this cipher type is not supported on this platform";
      return FailCipher(request, out, kErrCipherType, message);
    }
    default:
      return FailCipher(request, out, kErrCipherType,
                        ZoText("CIPHER: error occurred when processing this cipher"));
  }
}

QUORVEL_TAG_EVALUATE(HashPasswordTag) {
  if (valuesOnly) return false;
  ZoText password, cost, salt, setting;
  if (!ReadAttribute(it, "PASSWORD", 1, password)) return false;
  Substitute(request, password);
  ReadSubstituted(request, it, "COST", 0, cost);
  ReadSubstituted(request, it, "SALT", 0, salt);
  if (!IsEmpty(salt)) {
    // A given salt is a whole setting with its own cost in it, so COST is not used on this path.
    setting.SetEqualTo(salt.GetTextEx(),
                       salt.GetUsableDataSize() < kSettingLength ? salt.GetUsableDataSize() : kSettingLength, 0);
  } else if (!MakeBcryptSetting(BcryptCost(cost), setting)) {
    setting.Clear();
  }
  CryptArea area;
  area.Hash(password, setting, *out);
  Wipe(password);
  return true;
}

QUORVEL_TAG_EVALUATE(VerifyPasswordTag) {
  if (valuesOnly) return false;
  ZoText password, hash, computed;
  if (!ReadAttribute(it, "PASSWORD", 1, password) || !ReadAttribute(it, "HASH", 2, hash)) return false;
  Substitute(request, password);
  Substitute(request, hash);
  CryptArea area;
  // A bcrypt hash begins with the setting it was made with, so the stored hash serves as the
  // setting and the right password reproduces it in full.
  area.Hash(password, hash, computed);
  Wipe(password);
  *out = SameHash(computed, hash) ? "1" : "0";
  return true;
}

QUORVEL_TAG_EVALUATE(RegexTag) {
  if (valuesOnly) return false;
  ZoText text, expression, type, position, nullTokens;
  const bool hasText = ReadAttribute(it, "STR", 1, text);
  const bool hasExpression = ReadAttribute(it, "EXPR", 2, expression);
  const bool hasType = ReadAttribute(it, "TYPE", 0, type);
  if (!hasText || !hasExpression || !hasType) {
    // Names what is missing in a fixed order: without EXPR and TYPE the answer is "REGEX: no
    // expression, type."
    std::string missing;
    if (!hasExpression) missing += "expression";
    if (!hasText) missing += missing.empty() ? "string" : ", string";
    if (!hasType) missing += missing.empty() ? "type" : ", type";
    *out = ("REGEX: no " + missing + ".").c_str();
    return true;
  }
  SubstituteRendered(request, text);
  Substitute(request, expression);
  Substitute(request, type);
  ReadSubstituted(request, it, "POSITION", 0, position);
  ReadSubstituted(request, it, "NULLTOKENS", 0, nullTokens);

  const bool all = position == "ALL";
  // Without a usable POSITION wanted is 0, and the first match is reported in three columns. A
  // number n reports just the nth match and ALL reports the matches one after another, both with
  // the match number as a fourth column.
  const size_t wanted = all ? 0 : ReadUnsigned(position);
  const bool numbered = all || wanted != 0;
  const bool keepEmpty = nullTokens == "true";

  PosixRegex regex(expression.GetTextEx(), type == "B");
  if (!regex.IsCompiled()) {
    *out = "C";
    return true;
  }
  const char* subject = text.GetTextEx();
  const size_t end = text.GetUsableDataSize();
  // The row loop below reads groups up to GetGroupCount(), and element 0 is the whole match, hence
  // the one extra.
  std::vector<boost::regmatch_t> groups(regex.GetGroupCount() + 1 < kRegexGroups ? kRegexGroups
                                                                                   : regex.GetGroupCount() + 1);
  std::vector<RegexRow> rows;
  TimeLimit limit(*request);
  size_t from = 0;
  size_t count = 0;
  // The test allows from == end, so an empty text still gets one search and can match an
  // expression that accepts nothing.
  while (from <= end && regex.Find(subject, from, end, groups)) {
    if (limit.Stop()) return false;
    ++count;
    const bool reported = wanted == 0 || count == wanted;
    if (reported) {
      // Groups come first and the whole match last. Searching "ab12" for ([a-z]+)([0-9]+) gives
      // "ab" at 1 with length 2, "12" at 3 with length 2, then "ab12" at 1 with length 4.
      for (size_t g = 1; g <= regex.GetGroupCount(); ++g) {
        const bool empty = groups[g].rm_so < 0 || groups[g].rm_eo == groups[g].rm_so;
        if (!empty || keepEmpty) AddRegexRow(rows, groups[g], count);
      }
      AddRegexRow(rows, groups[0], count);
    }
    const size_t matchEnd = static_cast<size_t>(groups[0].rm_eo);
    // An empty match has to end the walk: the next search would start at the same place and find
    // it again without end.
    if ((reported && !all) || matchEnd == static_cast<size_t>(groups[0].rm_so) || matchEnd >= end) break;
    from = matchEnd;
  }
  if (rows.empty()) {
    *out = "M";
    return true;
  }
  variable::Array array("", "", nullptr, rows.size(), numbered ? 4 : 3);
  for (size_t r = 0; r < rows.size(); ++r) {
    const RegexRow& row = rows[r];
    const bool took = row.start != std::string::npos;
    // Positions become 1-based here, which leaves 0 free for a group that took no part.
    const std::string numbers[] = {std::to_string(took ? row.start + 1 : 0), std::to_string(row.length),
                                   std::to_string(row.match)};
    for (size_t c = 1; c <= array.GetColumns(); ++c) {
      // Column 1 holds the matched text and column c takes numbers[c - 2]; an array of three
      // columns leaves out the match number.
      const int set = c == 1 ? array.SetCell(r + 1, c, took ? subject + row.start : "", row.length)
                             : array.SetCell(r + 1, c, numbers[c - 2].c_str());
      if (set != variable::Array::kCellDone) {
        ZoText detail;
        detail.Format("row = %zu col = %zu", r + 1, c);
        request->AddError(kErrArraySubscript, detail.GetTextEx());
        return false;
      }
    }
  }
  return ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(UuidTag) {
  if (valuesOnly) return false;
  unsigned char bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    const uint32_t draw = NextRandom32();
    for (size_t b = 0; b < 4; ++b) bytes[i + b] = static_cast<unsigned char>(draw >> (8 * b));
  }
  // Sets the two top bits to 10, the UUID variant, so this byte lies between 0x80 and 0xBF.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0xBF) | 0x80);
  // Sets the upper half to 4, the version of a random UUID: 0xFF becomes 0x4F and 0x00 becomes
  // 0x40.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x4F) | 0x40);
  // 32 hex digits, 4 hyphens and the terminator.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  *out = text;
  return true;
}

QUORVEL_TAG_EVALUATE(MimeBoundaryTag) {
  if (valuesOnly) return false;
  ZoText level, boundary;
  ReadSubstituted(request, it, "LEVELID", 0, level);
  ReadSubstituted(request, it, "BOUNDARY", 0, boundary);
  if (IsEmpty(level)) level = "0001";
  // Falls back on the request's scope key, so tags that leave out BOUNDARY need different LEVELID
  // values to get different boundaries.
  if (IsEmpty(boundary)) request->GetScopeKey(SCOPE_REQUEST, boundary);
  *out = "----=_MimePart_";
  *out += level;
  *out += "_";
  *out += boundary;
  return true;
}

// The texts repeat the class names by hand, and the compiler does not check that the two agree.
void RegisterCipherTags(TagRegistry& registry) {
  registry.RegisterClass("CipherTag", &MakeTag<CipherTag>);
  registry.RegisterClass("HashPasswordTag", &MakeTag<HashPasswordTag>);
  registry.RegisterClass("VerifyPasswordTag", &MakeTag<VerifyPasswordTag>);
  registry.RegisterClass("RegexTag", &MakeTag<RegexTag>);
  registry.RegisterClass("UuidTag", &MakeTag<UuidTag>);
  registry.RegisterClass("MimeBoundaryTag", &MakeTag<MimeBoundaryTag>);
}

}  // namespace quorvel::zml::tags
