/*
 * Replaces the values of secrets in pair lists, addresses and free text with a fixed mask, leaving
 * the rest of the text as it came. The three masking functions differ in how they find a name and
 * the end of its value, but share one test on the name. They build the result in a separate string
 * and assign it to the text last, so positions and pointers into the source stay valid during the
 * scan.
 */
#include "codec/secret_mask.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "codec/encode_decode.h"

namespace quorvel::codec {

namespace {

// Parts that make a name a secret's wherever they stand in it.
constexpr const char* kSecretParts[] = {
    "pass",  // password, passwd, passphrase, passcode, newpass
    "pwd",        "secret",      "token",      "apikey",     "api_key",    "api-key",   "accesskey",
    "access_key", "private",     "credential", "cardnumber", "card_number", "card-number", "creditcard",
    "credit_card", "ccnum",      "cvv",        "cvc",        "authorization",
};
// Names that are a secret's only as a whole.
constexpr const char* kSecretNames[] = {"key", "pin", "otp", "auth"};

// Only a is lowered, so b must be given in lower case, as the entries of both tables are.
bool EqualsNoCase(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, const char* part) {
  const size_t n = std::strlen(part);
  // Adding n to i, rather than subtracting it from the size, keeps a text shorter than the part
  // from wrapping round.
  for (size_t i = 0; i + n <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, n), part)) return true;
  }
  return false;
}

// Masks the secret pairs of text[from, to) (separated by any of
// separators) and appends the result to out.
void AppendMaskedPairs(const std::string& text, size_t from, size_t to, const char* separators, std::string& out) {
  // With "&;", "a=1&pwd=x;b" gives "a=1&pwd=********;b". Separators are copied as found, and empty
  // pairs stay.
  size_t start = from;
  while (start <= to) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos || end > to) end = to;
    // An '=' at or beyond end belongs to a later pair, so this one has no value to mask.
    const size_t equals = text.find('=', start);
    bool secret = false;
    if (equals != std::string::npos && equals < end) {
      // Names are compared as they read, so an encoded name cannot slip by.
      ZoText name(text.data() + start, equals - start);
      // Decodes a copy: "p%77d" is tested as "pwd" but written out in its encoded spelling.
      EncodeDecode(&name).Decode(EncodeDecode::kUrl);
      secret = LooksLikeSecretName(std::string_view(name.GetTextEx(), name.GetSize()));
    }
    if (secret) {
      out.append(text, start, equals + 1 - start);
      out += kSecretMask;
    } else {
      out.append(text, start, end - start);
    }
    if (end >= to) break;
    out += text[end];
    start = end + 1;
  }
}

}  // namespace

bool LooksLikeSecretName(std::string_view name) {
  // Parts match inside a longer name, so "db_password" counts, while "monkey" does not match the
  // whole name "key".
  for (const char* part : kSecretParts) {
    if (ContainsNoCase(name, part)) return true;
  }
  for (const char* whole : kSecretNames) {
    if (EqualsNoCase(name, whole)) return true;
  }
  return false;
}

void MaskSecretPairs(ZoText& list) {
  if (list.GetSize() == 0) return;
  const std::string text(list.GetTextEx(), list.GetSize());
  std::string out;
  out.reserve(text.size());
  AppendMaskedPairs(text, 0, text.size(), "&;", out);
  list.SetEqualTo(out.data(), out.size(), 0);
}

void MaskSecretsInUrl(ZoText& url) {
  if (url.GetSize() == 0) return;
  const std::string text(url.GetTextEx(), url.GetSize());
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    const size_t host = scheme + 3;
    size_t authorityEnd = text.find_first_of("/?#;", host);
    if (authorityEnd == std::string::npos) authorityEnd = text.size();
    // The last '@' before the end of the authority is taken, so a password may itself contain one.
    const size_t atSign = text.rfind('@', authorityEnd - 1);
    if (atSign != std::string::npos && atSign >= host) {
      const size_t colon = text.find(':', host);
      if (colon != std::string::npos && colon < atSign) {
        out.append(text, 0, colon + 1);
        out += kSecretMask;
        // The '@' is not yet copied; the append below starts with it.
        at = atSign;
      }
    }
    // The parameters begin after the authority, so a port's ':' or a
    // password's '?' is never taken for one.
    const size_t plain = std::max(at, authorityEnd);
    out.append(text, at, plain - at);
    at = plain;
  }
  // The fragment is not searched for pairs; the last append copies it unchanged.
  const size_t fragment = text.find('#', at);
  const size_t end = fragment == std::string::npos ? text.size() : fragment;
  const size_t parameters = text.find_first_of("?;", at);
  if (parameters != std::string::npos && parameters < end) {
    out.append(text, at, parameters + 1 - at);
    // Object identities separate their attributes by '?'.
    AppendMaskedPairs(text, parameters + 1, end, "&;?", out);
    at = end;
  }
  out.append(text, at, std::string::npos);
  url.SetEqualTo(out.data(), out.size(), 0);
}

void MaskSecretAssignments(ZoText& text) {
  const char* data = text.GetTextEx();
  const size_t size = text.GetSize();
  if (size == 0 || std::memchr(data, '=', size) == nullptr) return;
  const auto isNameChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
  };
  std::string out;
  out.reserve(size);
  size_t copied = 0;
  for (size_t equals = 0; equals < size; ++equals) {
    if (data[equals] != '=') continue;
    // Stopping at copied keeps a name from reaching back into a value that is already masked.
    size_t nameStart = equals;
    while (nameStart > copied && isNameChar(data[nameStart - 1])) --nameStart;
    if (nameStart == equals || !LooksLikeSecretName(std::string_view(data + nameStart, equals - nameStart))) continue;
    size_t valueStart = equals + 1;
    size_t valueEnd = valueStart;
    // A quoted value runs to the same quote or the end of the text, and both quotes stay. An
    // unquoted one also ends at a zero byte, since strchr finds its own terminator.
    if (valueStart < size && (data[valueStart] == '"' || data[valueStart] == '\'')) {
      const char quote = data[valueStart++];
      valueEnd = valueStart;
      while (valueEnd < size && data[valueEnd] != quote) ++valueEnd;
    } else {
      while (valueEnd < size && std::strchr(" \t\r\n&;?,>\"'", data[valueEnd]) == nullptr) ++valueEnd;
    }
    out.append(data + copied, valueStart - copied);
    out += kSecretMask;
    copied = valueEnd;
    // The loop's increment resumes at valueEnd, so an '=' inside a masked value, as in
    // "token=ab==", is not looked at again.
    equals = valueEnd == 0 ? 0 : valueEnd - 1;
  }
  // A masked value always ends past position 0, so 0 means that nothing was masked and the text is
  // left alone.
  if (copied == 0) return;
  out.append(data + copied, size - copied);
  text.SetEqualTo(out.data(), out.size(), 0);
}

}  // namespace quorvel::codec
