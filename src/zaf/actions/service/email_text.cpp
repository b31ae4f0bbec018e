#include "zaf/actions/service/email_text.h"

#include <cstdint>
#include <string>

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "variable/unique_key.h"

namespace quorvel::zaf::actions {

namespace {

constexpr size_t kEncodedWordLength = 75;

bool IsPlainHeaderText(const std::string& text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u > 0x7E) return false;
  }
  return true;
}

// The length of the UTF-8 sequence starting at text[i]; 0 when it is no
// well-formed sequence.
size_t Utf8Length(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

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

// Wraps a CR-separated text: a window of width characters is emitted up
// to its last CR, else broken after its last blank or tab (with a CR
// added), else whole (with a CR added).
std::string Wrap(const std::string& text, size_t width) {
  std::string out;
  size_t position = 0;
  while (text.size() - position > width) {
    const std::string window = text.substr(position, width);
    size_t cut = window.rfind('\r');
    bool addBreak = false;
    if (cut != std::string::npos) {
      cut += 1;
    } else {
      const size_t blank = window.rfind(' ');
      const size_t tab = window.rfind('\t');
      size_t space = std::string::npos;
      if (blank != std::string::npos) space = blank;
      if (tab != std::string::npos && (space == std::string::npos || tab > space)) space = tab;
      cut = space != std::string::npos ? space + 1 : width;
      addBreak = true;
    }
    out.append(window, 0, cut);
    if (addBreak) out += '\r';
    position += cut;
  }
  out.append(text, position, std::string::npos);
  return out;
}

}  // namespace

void EncodeHeaderWord(const ZoText& text, const ZoText& characterSet, ZoText& out) {
  const std::string bytes(text.GetTextEx(), text.GetSize());
  out.Clear();
  if (IsPlainHeaderText(bytes)) {
    out = text;
    return;
  }
  const bool utf8 = IsUtf8(bytes);
  std::string label;
  if (characterSet.GetSize() != 0 && !(characterSet == "us-ascii")) {
    label.assign(characterSet.GetTextEx(), characterSet.GetSize());
  } else {
    label = utf8 ? "utf-8" : "iso-8859-1";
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

void FormatMailDate(std::time_t moment, ZoText& out) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) {
    // Without a local time the moment is given in UTC.
    gmtime_r(&moment, &local);
    local.tm_gmtoff = 0;
  }
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  out.Format("%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7], local.tm_mday,
             kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
             offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

void MakeBoundary(ZoText& out) {
  // "=_" cannot occur in base64 or quoted-printable text.
  out.Format("----=_QuorvelPart_%08X%08X%08X", NextRandom32(), NextRandom32(), NextRandom32());
}

void MakeBodyText(const ZoText& body, bool sevenBit, long wrap, ZoText& out) {
  std::string text;
  const char* p = body.GetTextEx();
  const size_t n = body.GetSize();
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') {
      text += '\r';
      ++i;
    } else {
      text += p[i] == '\n' ? '\r' : p[i];
    }
  }
  if (sevenBit) {
    const size_t width = wrap <= 0 ? 72 : wrap < 999 ? static_cast<size_t>(wrap) : 998;
    const std::string wrapped = Wrap(text, width);
    text.clear();
    size_t start = 0;
    while (start <= wrapped.size()) {
      size_t end = wrapped.find('\r', start);
      const bool last = end == std::string::npos;
      if (last) end = wrapped.size();
      std::string line = wrapped.substr(start, end - start);
      const size_t keep = line.find_last_not_of(" \t\n");
      line.erase(keep == std::string::npos ? 0 : keep + 1);
      text += line;
      if (last) break;
      text += '\r';
      start = end + 1;
    }
  }
  std::string lines;
  for (const char c : text) {
    lines += c;
    if (c == '\r') lines += '\n';
  }
  out.Clear();
  if (sevenBit || lines.empty()) {
    out.Append(lines.data(), lines.size());
    return;
  }
  ZoText input;
  input.Append(lines.data(), lines.size());
  ZoData encoded;
  const int length = codec::QuotedPrintableEncode(input, static_cast<unsigned>(lines.size()), encoded);
  out.Append(encoded.GetData(), static_cast<size_t>(length));
}

}  // namespace quorvel::zaf::actions
