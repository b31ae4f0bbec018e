// What the protocol side takes out of a request: the output (encoded when
// asked), the header block and the error page, both evaluated by the tag
// engine from their templates.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "codec/encode_decode.h"
#include "request/default_html.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/script_text.h"
#include "request/tag_result_filter.h"
#include "resource/string_catalogue.h"
#include "string/zo_text.h"
#include "system/event_log.h"

namespace quorvel {

namespace {

void AppendText(ZoData& out, const ZoText& text) {
  out.Replace(out.GetDataSize(), 0, text.GetTextEx(), text.GetSize());
}

// Whether a line of the header block is a field a web server may write as
// it stands: a name of token characters, a colon, and a value without CR,
// LF or NUL. A line that begins with white space would continue the field
// before it.
bool IsSoundField(const char* line, size_t length) {
  size_t colon = 0;
  while (colon < length && line[colon] != ':') {
    const unsigned char c = static_cast<unsigned char>(line[colon]);
    if (c <= ' ' || c >= 0x7f || std::strchr("\"(),/;<=>?@[\\]{}", c) != nullptr) return false;
    ++colon;
  }
  if (colon == 0 || colon == length) return false;
  for (size_t i = colon + 1; i < length; ++i) {
    if (line[i] == '\r' || line[i] == '\n' || line[i] == '\0') return false;
  }
  return true;
}

// Whether a line is a status line as connectors read it: "HTTP/", a
// version, a blank, three digits, a blank and a reason phrase.
bool IsStatusLine(const char* line, size_t length) {
  if (length < 13 || std::strncmp(line, "HTTP/", 5) != 0) return false;
  size_t i = 5;
  while (i < length && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 5 || i >= length || line[i++] != '.') return false;
  const size_t minor = i;
  while (i < length && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == minor || i + 4 >= length || line[i] != ' ') return false;
  for (size_t d = i + 1; d < i + 4; ++d) {
    if (!std::isdigit(static_cast<unsigned char>(line[d]))) return false;
  }
  if (line[i + 4] != ' ') return false;
  return std::memchr(line, '\n', length) == nullptr && std::memchr(line, '\r', length) == nullptr;
}

// Makes the evaluated head one that every connector can write: a status
// line first (the request's own when the template gave none), then the
// lines that are sound fields, then one blank line. The head message holds
// nothing but the head, so a blank line inside it (a line of tags that gave
// nothing) ends nothing. Every other line is dropped and logged: no value
// can add a header line, through a web server that splits lines at a bare
// LF either.
void MakeSoundHead(ZoText& head, const ZoText& statusCode, const ZoText& reasonPhrase) {
  const std::string text(head.GetTextEx(), head.GetSize());
  if (text.empty()) return;  // no head: the connector writes its own
  std::string kept;
  kept.reserve(text.size() + 64);
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const char* line = text.data() + at;
    const size_t length = end - at;
    at = end + 2;
    if (length == 0) continue;
    if (first) {
      first = false;
      if (IsStatusLine(line, length)) {
        kept.append(line, length);
        kept += "\r\n";
        continue;
      }
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Answer header: the head (httpHeader) begins with no status line; \"HTTP/1.1 %s %s\" is "
                        "put before it",
                        statusCode.GetTextEx(), reasonPhrase.GetTextEx());
      kept.insert(0, "HTTP/1.1 " + std::string(statusCode.GetTextEx()) + " " + reasonPhrase.GetTextEx() + "\r\n");
    }
    if (IsSoundField(line, length)) {
      kept.append(line, length);
      kept += "\r\n";
      continue;
    }
    const size_t nameLength = std::min<size_t>(std::strcspn(std::string(line, length).c_str(), ":\r\n"), 64);
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Answer header: a field that is not a single line of name and value was dropped (%.*s)",
                      static_cast<int>(nameLength), line);
  }
  if (first) {
    head.Clear();  // blank lines only
    return;
  }
  kept += "\r\n";
  head.SetEqualTo(kept.data(), kept.size(), 0);
}

}  // namespace

ZoData& Request::GetOutput() {
  ZoText encode;
  if (ReadSetting("EncodeHTTPResponse", encode) && encode == "true") {
    ZoText text(output_.GetData(), output_.GetDataSize());
    codec::EncodeDecode(&text).Encode(codec::EncodeDecode::kCharacterReferences);
    output_.Clear();
    AppendText(output_, text);
  }
  return output_;
}

void Request::GetHeaderBlock(ZoText& out) {
  if (refusalHead_.GetSize() > 0) {
    out = refusalHead_;
    return;
  }
  ReadHeaderTemplate(out);
  // SOAP clients expect the XML media type of their envelope, which is
  // written in UTF-8.
  if (actions_.IsWebServiceRequest()) {
    out.ReplaceAll(ZoText("text/html"), ZoText("text/xml"), false);
    out.ReplaceAll(ZoText("charset=iso-8859-1"), ZoText("charset=utf-8"), false);
  }
  // Values never end a header line: only the template makes lines.
  TagResultFilterScope filter(*this, kFilterHeaderValue);
  SubstituteTemplate(out);
  MakeSoundHead(out, statusCode_, reasonPhrase_);
}

void Request::ReadHeaderTemplate(ZoText& out) {
  if (!ReadSetting("httpHeader", out) || out.GetSize() == 0) {
    GetTypedStringResource(kResourceTypeHttp, 128, out);
  }
}

PageCharset Request::GetPageCharset() {
  // A SOAP answer's envelope is written in UTF-8 whatever the header says.
  if (actions_.IsWebServiceRequest()) return PageCharset::kUtf8;
  ZoText header;
  ReadHeaderTemplate(header);
  return CharsetOfHeader(header);
}

void Request::WriteErrorPage() {
  if (errors_.empty()) return;
  // The error text of the action or file, else the error page template,
  // evaluated: what the results generator writes.
  if (std::unique_ptr<HTMLResultsGenerator> generator = application_.CreateResultsGenerator(*this, nullptr, nullptr)) {
    WriteErrorOutputWith(*generator);
  }
  FlushLogBuffer();
}

void Request::WriteErrorOutputWith(HTMLResultsGenerator& generator) {
  ZoText page(output_.GetData(), output_.GetDataSize());
  generator.GenerateErrorOutput(page);
  output_.Clear();
  output_.Replace(output_.GetDataSize(), 0, page.GetTextEx(), page.GetSize());
}

bool Request::GetNetworkFile(const ZoText& /*path*/, ZoData& /*contents*/) { return false; }

bool Request::HasConnection() { return false; }

}  // namespace quorvel
