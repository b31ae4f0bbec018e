// What the protocol side takes out of a request: the output (encoded when
// asked), the header block and the error page.
#include <ctime>

#include "codec/encode_decode.h"
#include "request/execution_stack_view.h"
#include "request/metatag_hook.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/tag_result_filter.h"
#include "resource/string_catalogue.h"
#include "server/default_html.h"
#include "string/zo_text.h"
#include "zml/tag_registry.h"

namespace quorvel {

namespace {

void AppendText(ZoData& out, const ZoText& text) {
  out.Replace(out.GetDataSize(), 0, text.GetTextEx(), text.GetSize());
}

ZoText Html(const ZoText& text) {
  ZoText encoded(text);
  codec::EncodeDecode(&encoded).Encode(codec::EncodeDecode::kHtml);
  return encoded;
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
  bool engineReads = GetMetaTagSubstituter() != nullptr || GetMetaTagPassSubstituter() != nullptr;
  if (!ReadSetting("httpHeader", out) || out.GetSize() == 0) {
    GetTypedStringResource(kResourceTypeHttp, 128, out);
    // The built-in block needs the request tags.
    if (TagRegistry::Find("@HTTPSTATUSCODE", 15) == nullptr) engineReads = false;
  }
  if (engineReads) {
    // Values never end a header line: only the template makes lines.
    TagResultFilterScope filter(*this, kFilterHeaderValue);
    SubstituteTemplate(out);
    return;
  }
  // Without the tag engine the block carries the status and the content
  // type only.
  out.Format("HTTP/1.1 %s %s\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n",
             statusCode_.GetTextEx(), reasonPhrase_.GetTextEx());
}

void Request::WriteErrorPage() {
  if (errors_.empty()) return;
  if (GetMetaTagSubstituter() != nullptr || GetMetaTagPassSubstituter() != nullptr) {
    // The error text of the action or file, else the error page template,
    // evaluated: what the results generator writes.
    resultsGenerator_ = application_.CreateResultsGenerator(*this, nullptr, nullptr);
    WriteErrorOutput();
    resultsGenerator_.reset();
  } else {
    // Without the tag engine the template's metatags cannot be evaluated.
    output_.Clear();
    WriteBuiltInErrorPage(output_);
  }
  FlushLogBuffer();
}

void Request::GetDefaultErrorText(ZoText& out) {
  GetErrorPageTemplate(out);
  ZoText builtIn;
  GetTypedStringResource(kResourceTypeHtml, 0, builtIn);
  if (!(out == builtIn)) return;
  if (TagRegistry::Find("@ERRORS", 7) != nullptr && TagRegistry::Find("@ERROR", 6) != nullptr) return;
  ZoData page;
  WriteBuiltInErrorPage(page);
  out.Clear();
  out.Append(page.GetData(), page.GetDataSize());
}

void Request::WriteBuiltInErrorPage(ZoData& out) const {
  ZoText page(
      "<html>\n<head>\n<title>An error occurred while processing your request</title>\n"
      "</head>\n<body>\t\n<h3>Error</h3>\n<p>\nAn error occurred while processing your "
      "request:</p>\n<p>\n");
  for (const TError& error : errors_) {
    ZoText className;
    if (error.errorClass >= 0 && error.errorClass <= kErrorClassLDAP) {
      GetStringResource(13000, error.errorClass + 1, className);
    }
    page += "File: <b>";
    page += Html(error.appFileName);
    page += "</b><br />\nPosition: <b>";
    page += Html(error.position);
    page += "</b><br />\nClass: <b>";
    page += Html(className);
    page.AppendFormat("</b><br />\nMain Error Number: <b>%d</b><br />\n", error.number1);
    if (error.number2 != 0) {
      page.AppendFormat("Secondary Error Number: <b>%d</b><br />\n", error.number2);
    }
    page += "<i>";
    if (error.errorMessage.GetSize() == 0) {
      page += Html(error.message1);
      if (error.message2.GetSize() != 0) {
        page += "<br />\n";
        page += Html(error.message2);
      }
    } else {
      page += Html(error.errorMessage);
    }
    page += "</i><br />\n";
    if (error.helpMessage.GetSize() != 0) {
      page += Html(error.helpMessage);
      page += "<br />\n";
    }
    page += "<br />\n";
  }
  page += "</p>\n";
  if (!metaStack_.empty()) {
    page += "<p>Meta Stack Trace:<sup>*</sup></p>\n<table>\n<tr><th>Line</th><th>Meta Tag</th></tr>\n";
    for (const TagNote& note : metaStack_) {
      page.AppendFormat("<tr><td>%04d</td><td>", note.lineNumber);
      page += Html(note.tagText);
      page += "</td></tr>\n";
    }
    page +=
        "</table>\n<p><small><i><sup>*</sup>The meta stack is interpreted top-to-bottom: the top "
        "line shows the inner metatag that caused the error.</i></small></p>\n";
  }
  page += "</body>\n</html>\n";
  AppendText(out, page);
}

bool Request::GetNetworkFile(const ZoText& /*path*/, ZoData& /*contents*/) { return false; }

bool Request::HasConnection() { return false; }

}  // namespace quorvel
