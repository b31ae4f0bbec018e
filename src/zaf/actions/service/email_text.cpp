/*
 * Turns subject, time and body into the text that goes on the wire, with no access to the request
 * or the specification. The body takes the longest path: line ends are reduced to a single CR, a
 * 7bit text is wrapped and trimmed in that form, CR LF is restored, and any other text is then
 * quoted-printable encoded. That order matters, because wrapping and trimming look for CR alone.
 */
#include "zaf/actions/service/email_text.h"

#include <cstdint>
#include <string>

#include "codec/quoted_printable.h"
#include "email/header_words.h"
#include "variable/unique_key.h"

namespace quorvel::zaf::actions {

namespace {

// Wraps a CR-separated text: a window of width characters is emitted up
// to its last CR, else broken after its last blank or tab (with a CR
// added), else whole (with a CR added).
std::string Wrap(const std::string& text, size_t width) {
  std::string out;
  size_t position = 0;
  // The width must be at least 1, or nothing would be consumed and the loop would not end. With
  // width 10, "hello world foo" gives the window "hello worl", is cut after the blank at 6 and
  // goes on with "world foo", which fits.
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
  email::EncodeHeaderWords(text, characterSet, out);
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
  // The sign is printed separately because division would lose it for offsets under an hour. An
  // offset of -12600 seconds is 210 minutes and prints as "-0330".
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
    // CR LF, a lone LF and a lone CR all become one CR, so mixed input yields uniform line ends.
    if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') {
      text += '\r';
      ++i;
    } else {
      text += p[i] == '\n' ? '\r' : p[i];
    }
  }
  if (sevenBit) {
    // 998 is the longest line Internet mail permits, not counting its CR LF.
    const size_t width = wrap <= 0 ? 72 : wrap < 999 ? static_cast<size_t>(wrap) : 998;
    const std::string wrapped = Wrap(text, width);
    text.clear();
    size_t start = 0;
    while (start <= wrapped.size()) {
      size_t end = wrapped.find('\r', start);
      const bool last = end == std::string::npos;
      if (last) end = wrapped.size();
      std::string line = wrapped.substr(start, end - start);
      // Trimming follows wrapping because a break after a blank leaves that blank at the line's
      // end. A line of blanks only becomes empty but keeps its break.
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
  // A 7bit text is finished at this point, and an empty one needs no encoding.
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
