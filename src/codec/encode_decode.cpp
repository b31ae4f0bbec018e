#include "codec/encode_decode.h"

#include <array>
#include <cstdio>
#include <string>

#include "string/ascii_class.h"

namespace quorvel {
namespace codec {

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

const char kUpperHex[] = "0123456789ABCDEF";

// The rewrites below walk every byte of the text, embedded zero bytes too,
// and assign the result in one go.
void Assign(ZoText& text, const std::string& result) {
  text.SetEqualTo(result.data(), result.size(), 0);
}

void UrlEncode(ZoText& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetData());
  const size_t n = text.GetSize();
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    if (IsAsciiAlnum(p[i])) {
      out += static_cast<char>(p[i]);
    } else {
      out += '%';
      out += kUpperHex[p[i] >> 4];
      out += kUpperHex[p[i] & 0x0F];
    }
  }
  Assign(text, out);
}

void UrlDecode(ZoText& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetData());
  const size_t n = text.GetSize();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c == '%' && i + 2 < n) {
      const int hi = AsciiHexValue(p[i + 1]);
      const int lo = AsciiHexValue(p[i + 2]);
      // A malformed escape is dropped whole; what follows it is read afresh.
      if (hi >= 0 && lo >= 0) out += static_cast<char>(hi * 16 + lo);
      i += 3;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  Assign(text, out);
}

void CharacterReferences(ZoText& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetData());
  const size_t n = text.GetSize();
  std::string out;
  out.reserve(n);
  char ref[8];
  for (size_t i = 0; i < n; ++i) {
    if (p[i] >= 0x80) {
      std::snprintf(ref, sizeof ref, "&#%03u;", static_cast<unsigned>(p[i]));
      out += ref;
    } else {
      out += static_cast<char>(p[i]);
    }
  }
  Assign(text, out);
}

// One pass with a replacement per byte gives the same result as the ordered
// list of whole-text replacements, since no replacement is scanned again.
// Bytes between the escaped ones are copied in runs, and a text without
// any is left as it is.
using Escape = bool (*)(unsigned char, std::string&);

template <Escape escape>
void EscapeEach(ZoText& text) {
  // Which bytes the escape replaces, asked once per escape.
  static const std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    std::string scratch;
    for (int c = 0; c < 256; ++c) escaped[static_cast<size_t>(c)] = escape(static_cast<unsigned char>(c), scratch);
    return escaped;
  }();
  const char* p = text.GetData();
  const size_t n = text.GetSize();
  size_t i = 0;
  while (i < n && !kEscaped[static_cast<unsigned char>(p[i])]) ++i;
  if (i == n) return;
  std::string out;
  out.reserve(n + n / 4 + 16);
  size_t run = 0;
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (!kEscaped[c]) continue;
    out.append(p + run, i - run);
    escape(c, out);
    run = i + 1;
  }
  out.append(p + run, n - run);
  Assign(text, out);
}

bool EscapeHtml(unsigned char c, std::string& out) {
  switch (c) {
    case '&': out += "&amp;"; return true;
    case '>': out += "&gt;"; return true;
    case '<': out += "&lt;"; return true;
    case '"': out += "&quot;"; return true;
    default: return false;
  }
}

bool EscapeXml(unsigned char c, std::string& out) {
  if (c == '\'') {
    out += "&apos;";
    return true;
  }
  return EscapeHtml(c, out);
}

bool EscapeJavaScript(unsigned char c, std::string& out) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\r': out += "\\r"; return true;
    case '\n': out += "\\n"; return true;
    case '\t': out += "\\t"; return true;
    case '\'': out += "\\'"; return true;
    case '"': out += "\\\""; return true;
    default: return false;
  }
}

// Every control character is escaped: a raw one would make the literal
// invalid JSON.
bool EscapeJson(unsigned char c, std::string& out) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\r': out += "\\r"; return true;
    case '\n': out += "\\n"; return true;
    case '\t': out += "\\t"; return true;
    case '/': out += "\\/"; return true;
    case '"': out += "\\\""; return true;
    default: break;
  }
  if (c < 0x20) {
    out += "\\u00";
    out += kUpperHex[c >> 4];
    out += kUpperHex[c & 0x0F];
    return true;
  }
  return false;
}

bool EscapeSql(unsigned char c, std::string& out) {
  if (c != '\'') return false;
  out += "''";
  return true;
}

void LineBreaks(ZoText& text) {
  const ZoText br("<br />");
  text.ReplaceAll(ZoText("\r\n"), br);
  text.ReplaceAll(ZoText("\r"), br);
  text.ReplaceAll(ZoText("\n"), br);
}

void Cdata(ZoText& text) {
  // A "]]>" inside would end the section early: close the section after
  // "]]" and open a new one before ">".
  text.ReplaceAll(ZoText("]]>"), ZoText("]]]]><![CDATA[>"));
  ZoText wrapped("<![CDATA[");
  wrapped += text;
  wrapped += "]]>";
  text = wrapped;
}

void HtmlDecode(ZoText& text) {
  // The ampersand comes last so that "&amp;lt;" gives "&lt;", not "<".
  text.ReplaceAll(ZoText("&quot;"), ZoText("\""));
  text.ReplaceAll(ZoText("&lt;"), ZoText("<"));
  text.ReplaceAll(ZoText("&gt;"), ZoText(">"));
  text.ReplaceAll(ZoText("&amp;"), ZoText("&"));
}

}  // namespace

void EncodeDecode::Encode(int kind) {
  if (m_text == nullptr || m_text->GetSize() == 0) return;
  ZoText& text = *m_text;
  switch (kind) {
    case kUrl:
    case kUrlToo: UrlEncode(text); break;
    case kCharacterReferences: CharacterReferences(text); break;
    case kHtml: EscapeEach<EscapeHtml>(text); break;
    case kLineBreaks: LineBreaks(text); break;
    case kJavaScript: EscapeEach<EscapeJavaScript>(text); break;
    case kSql: EscapeEach<EscapeSql>(text); break;
    case kCdata: Cdata(text); break;
    case kXml: EscapeEach<EscapeXml>(text); break;
    case kJson: EscapeEach<EscapeJson>(text); break;
    default: break;
  }
}

void EncodeDecode::Decode(int kind) {
  if (m_text == nullptr || m_text->GetSize() == 0) return;
  switch (kind) {
    case kUrl:
    case kUrlToo: UrlDecode(*m_text); break;
    case kHtml: HtmlDecode(*m_text); break;
    default: break;
  }
}

void EncodeDecode::ApplyEncoding(int code) {
  if (m_text == nullptr || m_text->GetSize() == 0) return;
  switch (code) {
    case kEncodingNone: break;
    case kEncodingMultiline: Encode(kLineBreaks); break;
    case kEncodingMultilineHtml:
      Encode(kHtml);
      Encode(kLineBreaks);
      break;
    case kEncodingUrl: Encode(kUrl); break;
    case kEncodingJavaScript: Encode(kJavaScript); break;
    case kEncodingSql: Encode(kSql); break;
    case kEncodingCdata: Encode(kCdata); break;
    case kEncodingUnHtml: Decode(kHtml); break;
    case kEncodingJson: Encode(kJson); break;
    default: Encode(kHtml); break;  // HTML, META, METAHTML and unknown codes
  }
}

}  // namespace codec
}  // namespace quorvel
