// What the protocol side takes out of a request: the output (encoded when
// asked), the header block and the error page; and the least processing a
// request gets until the action framework runs it.
#include <ctime>

#include "codec/encode_decode.h"
#include "request/execution_stack_view.h"
#include "request/metatag_hook.h"
#include "request/request.h"
#include "request/request_application.h"
#include "resource/string_catalogue.h"
#include "server/default_html.h"
#include "string/zo_text.h"

namespace quorvel {

namespace {

constexpr char kIllegalRequest[] =
    "<h2>Illegal Request</h2><hr />The request was not processed because it has a corrupt "
    "structure.";

void AppendText(ZoData& out, const ZoText& text) {
  out.Replace(out.GetDataSize(), 0, text.GetTextEx(), text.GetSize());
}

ZoText Html(const ZoText& text) {
  ZoText encoded(text);
  codec::EncodeDecode(&encoded).Encode(codec::EncodeDecode::kHtml);
  return encoded;
}

}  // namespace

void Request::ProcessRequest() {
  const ZoText& path = attributes_[kAttrPathArgs];
  if (path.GetSize() == 0) {
    output_.Clear();
    output_.Replace(0, 0, kIllegalRequest, sizeof kIllegalRequest - 1);
    return;
  }
  announcedFile_ = path;
  // No action framework runs the file yet: it is reported as not there.
  AddError(-3, path.GetTextEx());
  WriteErrorPage();
}

void Request::RunActions() {}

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
  if (GetMetaTagSubstituter() != nullptr || GetMetaTagPassSubstituter() != nullptr) {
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
    ZoText page(output_.GetData(), output_.GetDataSize());
    HTMLResultsGenerator generator(this, nullptr, nullptr);
    generator.GenerateErrorOutput(page);
    output_.Clear();
    AppendText(output_, page);
  } else {
    // Without the tag engine the template's metatags cannot be evaluated.
    output_.Clear();
    WriteBuiltInErrorPage(output_);
  }
  FlushLogBuffer();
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

void Request::ReadUserReference() {
  userReferenceGenerated_ = false;
  ZoText reference;
  ScanGetPostCookie(attributes_[kAttrHttpCookie], ZoText("Quorvel_UserReference"), reference, ';');
  if (reference.GetSize() == 0) {
    ScanGetPostCookie(attributes_[kAttrHttpSearchArgs], ZoText("_UserReference"), reference, '&');
    codec::EncodeDecode(&reference).Decode(codec::EncodeDecode::kUrl);
  }
  if (reference.GetSize() == 0) {
    ScanGetPostCookie(attributes_[kAttrPostArgs], ZoText("_UserReference"), reference, '&');
  }
  const ZoText& prefix = clientAddressCookie_;
  const bool keep = reference.GetSize() != 0 &&
                    (prefix.GetSize() == 0 ||
                     (reference.GetSize() >= prefix.GetSize() &&
                      reference.FirstNEquals(prefix.GetTextEx(), prefix.GetSize(), false)));
  if (!keep) {
    // A new reference from the system's random source, in the usual form.
    GenerateUniqueKey(reference, nullptr, prefix.GetTextEx());
    userReferenceGenerated_ = true;
    if (GetDebugLevel() >= 3) {
      ZoText line("[Assign] ");
      line += reference;
      WriteDebugLog(line, 1, false);
    }
  }
  if (reference.GetSize() > kUserReferenceLimit) {
    if (GetDebugLevel() >= 1) {
      ZoText line("[Warning] User reference will be truncated: ");
      line += reference;
      WriteDebugLog(line, 1, false);
    }
    reference.Truncate(0, kUserReferenceLimit);
  }
  incomingUserReference_ = reference;
}

}  // namespace quorvel
