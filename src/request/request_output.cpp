// What the protocol side takes out of a request: the output (encoded when
// asked), the header block and the error page, both evaluated by the tag
// engine from their templates.
#include "codec/encode_decode.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/tag_result_filter.h"
#include "server/default_html.h"
#include "resource/string_catalogue.h"
#include "string/zo_text.h"

namespace quorvel {

namespace {

void AppendText(ZoData& out, const ZoText& text) {
  out.Replace(out.GetDataSize(), 0, text.GetTextEx(), text.GetSize());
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
  if (!ReadSetting("httpHeader", out) || out.GetSize() == 0) {
    GetTypedStringResource(kResourceTypeHttp, 128, out);
  }
  // SOAP clients expect the XML media type of their envelope, which is
  // written in UTF-8.
  if (webServiceRequest_) {
    out.ReplaceAll(ZoText("text/html"), ZoText("text/xml"), false);
    out.ReplaceAll(ZoText("charset=iso-8859-1"), ZoText("charset=utf-8"), false);
  }
  // Values never end a header line: only the template makes lines.
  TagResultFilterScope filter(*this, kFilterHeaderValue);
  SubstituteTemplate(out);
}

void Request::WriteErrorPage() {
  if (errors_.empty()) return;
  // The error text of the action or file, else the error page template,
  // evaluated: what the results generator writes.
  resultsGenerator_ = application_.CreateResultsGenerator(*this, nullptr, nullptr);
  WriteErrorOutput();
  resultsGenerator_.reset();
  FlushLogBuffer();
}

void Request::GetDefaultErrorText(ZoText& out) { GetErrorPageTemplate(out); }

bool Request::GetNetworkFile(const ZoText& /*path*/, ZoData& /*contents*/) { return false; }

bool Request::HasConnection() { return false; }

}  // namespace quorvel
