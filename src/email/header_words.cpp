#include "email/header_words.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>
#include <string>

#include "codec/base64.h"
#include "string/utf8.h"

namespace quorvel::email {

namespace {

constexpr size_t kEncodedWordLength = 75;

bool IsPlain(const std::string& text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u > 0x7E) return false;
  }
  return true;
}

// Header texts are read by the shape of their sequences: surrogates
// encoded one by one still count as UTF-8, so that such a text keeps its
// bytes under a "utf-8" label and its UTF-16 pairs in a mailbox name.
constexpr Utf8Rule kHeaderRule = Utf8Rule::kShaped;

// The length of the UTF-8 sequence starting at text[i] (its code point in
// point); 0 when it is malformed.
size_t Utf8Length(const std::string& text, size_t i, char32_t& point) {
  return DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, point, kHeaderRule);
}

size_t Utf8Length(const std::string& text, size_t i) {
  char32_t point = 0;
  return Utf8Length(text, i, point);
}

bool IsUtf8(const std::string& text) { return quorvel::IsUtf8(text.data(), text.size(), kHeaderRule); }

std::string Base64(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  ZoText input;
  input.Append(bytes.data(), bytes.size());
  ZoData encoded;
  const int length = codec::Base64Encode(input, static_cast<int>(bytes.size()), encoded);
  std::string out;
  for (int i = 0; i < length; ++i) {
    const char c = encoded.GetData()[i];
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

const char* CharsetOfText(const char* bytes, std::size_t n) {
  const std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? n : 0);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return "us-ascii";
  return IsUtf8(text) ? "utf-8" : "iso-8859-1";
}

bool IsPlainHeaderText(const ZoText& text) { return IsPlain(std::string(text.GetTextEx(), text.GetSize())); }

void EncodeHeaderWords(const ZoText& text, const ZoText& characterSet, ZoText& out) {
  const std::string bytes(text.GetTextEx(), text.GetSize());
  out.Clear();
  if (IsPlain(bytes)) {
    out = text;
    return;
  }
  const bool utf8 = IsUtf8(bytes);
  std::string label;
  if (characterSet.GetSize() != 0 && !(characterSet == "us-ascii")) {
    label.assign(characterSet.GetTextEx(), characterSet.GetSize());
  } else {
    label = CharsetOfText(bytes.data(), bytes.size());
  }
  const bool keepCharacters = label == "utf-8" || label == "UTF-8" || label == "utf8";
  const size_t overhead = 7 + label.size();  // =? ? B ? ?=
  const size_t room = kEncodedWordLength > overhead + 4 ? (kEncodedWordLength - overhead) / 4 * 3 : 3;
  std::string encoded;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t take = std::min(room, bytes.size() - i);
    if (keepCharacters && utf8) {
      // Back off to the start of a character.
      size_t end = i;
      while (end < bytes.size()) {
        const size_t length = Utf8Length(bytes, end);
        if (end + length - i > take) break;
        end += length;
      }
      if (end > i) take = end - i;
    }
    if (!encoded.empty()) encoded += "\r\n ";
    encoded += "=?" + label + "?B?" + Base64(bytes.substr(i, take)) + "?=";
    i += take;
  }
  out = encoded.c_str();
}

}  // namespace quorvel::email

namespace quorvel::email {

namespace {

// The code points of the text, read as CharsetOfText labels it.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> points;
  if (!IsUtf8(text)) {
    for (const char c : text) points.push_back(static_cast<unsigned char>(c));
    return points;
  }
  for (size_t i = 0; i < text.size();) {
    char32_t point = 0;
    i += Utf8Length(text, i, point);
    points.push_back(point);
  }
  return points;
}

// A run of letters beyond printable ASCII: UTF-16 (big-endian) in the
// modified base64 of RFC 3501 ("," for "/", no padding) between "&" and "-".
std::string ShiftedRun(const std::vector<char32_t>& run) {
  std::string bytes;
  const auto unit = [&bytes](char32_t u) {
    bytes += static_cast<char>((u >> 8) & 0xFF);
    bytes += static_cast<char>(u & 0xFF);
  };
  for (char32_t point : run) {
    if (point >= 0x10000) {
      point -= 0x10000;
      unit(0xD800 + (point >> 10));
      unit(0xDC00 + (point & 0x3FF));
    } else {
      unit(point);
    }
  }
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out = "&";
  uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  return out + "-";
}

}  // namespace

namespace {

// Whether an ASCII name is modified UTF-7 already: every "&" starts "&-" or
// a run of the modified base64 alphabet ended by "-".
bool IsModifiedUtf7(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') continue;
    size_t end = i + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '+' ||
                                 text[end] == ','))
      ++end;
    if (end >= text.size() || text[end] != '-') return false;
    i = end;
  }
  return true;
}

}  // namespace

std::string ImapMailboxName(const char* name) {
  const std::string text = name != nullptr ? name : "";
  if (std::string(CharsetOfText(text.data(), text.size())) == "us-ascii" && IsModifiedUtf7(text)) return text;
  std::string out;
  std::vector<char32_t> run;
  for (const char32_t point : CodePoints(text)) {
    if (point >= 0x20 && point <= 0x7E) {
      if (!run.empty()) out += ShiftedRun(run);
      run.clear();
      out += point == '&' ? std::string("&-") : std::string(1, static_cast<char>(point));
    } else {
      run.push_back(point);
    }
  }
  if (!run.empty()) out += ShiftedRun(run);
  return out;
}

}  // namespace quorvel::email
