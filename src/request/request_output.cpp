// What the protocol side takes out of a request: the output (encoded when
// asked), the header block and the error page, both evaluated by the tag
// engine from their templates.
#include <algorithm>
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

// Drops from the head every line up to its blank line that is neither the
// status line nor a sound field, and logs each drop: no value can add a
// header line, through a web server that splits lines at a bare LF either.
void DropUnsoundFields(ZoText& head) {
  const std::string text(head.GetTextEx(), head.GetSize());
  std::string kept;
  kept.reserve(text.size());
  size_t at = 0;
  bool first = true, dropped = false;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == at) break;  // the blank line: the head ends here
    const size_t lineEnd = end == std::string::npos ? text.size() : end;
    const char* line = text.data() + at;
    const size_t length = lineEnd - at;
    const bool status = first && text.compare(at, 5, "HTTP/") == 0 &&
                        std::memchr(line, '\n', length) == nullptr && std::memchr(line, '\r', length) == nullptr;
    if (status || IsSoundField(line, length)) {
      kept.append(text, at, end == std::string::npos ? std::string::npos : end + 2 - at);
    } else {
      dropped = true;
      const size_t nameLength = std::min<size_t>(std::strcspn(std::string(line, length).c_str(), ":\r\n"), 64);
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Answer header: a field that is not a single line of name and value was dropped (%.*s)",
                        static_cast<int>(nameLength), line);
    }
    first = false;
    if (end == std::string::npos) {
      at = text.size();
      break;
    }
    at = end + 2;
  }
  if (!dropped) return;
  kept.append(text, at, std::string::npos);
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
  DropUnsoundFields(out);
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
