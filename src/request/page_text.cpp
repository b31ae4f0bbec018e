/*
 * Converts texts between the page's bytes and the object model's wide strings, using the charset
 * that the request reports. Both directions build the result in a local string and assign it only
 * on success; on failure they empty the output and record the reason, if there is a request.
 */
#include "request/page_text.h"

#include <string>

#include "meta_object/object_errors.h"
#include "request/request.h"

namespace quorvel {

PageCharset GetPageCharset(Request* request) {
  return request == nullptr ? PageCharset::kLatin1 : request->GetPageCharset();
}

// The charset is read once, so every text converted through one PageText uses the same one.
PageText::PageText(Request* request) : request_(request), charset_(GetPageCharset(request)) {}

bool PageText::ToWide(const ZoText& text, WideString& out) const {
  std::wstring wide;
  if (!PageTextToWide(text.GetTextEx(), text.GetUsableDataSize(), charset_, wide)) {
    out = WideString();
    if (request_ != nullptr) {
      request_->AddError(meta_object::kErrPrepareParameters,
                         "A text for the object is not UTF-8, the charset of the page (its httpHeader)");
    }
    return false;
  }
  out = WideString(wide.c_str());
  return true;
}

bool PageText::FromWide(const WideString& text, ZoText& out) const {
  std::string bytes;
  char32_t offending = 0;
  if (!WideToPageText(text.getWideCharPtr(), charset_, bytes, &offending)) {
    out.Clear();
    if (request_ != nullptr) {
      ZoText problem;
      // The code point is padded to four hex digits: 0x416 on an ISO-8859-1 page is reported as
      // U+0416, with the hint about UTF-8.
      problem.Format("The object's text holds the character U+%04X, which the page's charset %s cannot carry%s",
                     static_cast<unsigned>(offending), PageCharsetName(charset_),
                     charset_ == PageCharset::kLatin1 ? " (a page served in UTF-8 can)" : "");
      request_->AddError(meta_object::kErrResults, problem.GetTextEx());
    }
    return false;
  }
  out.SetEqualTo(bytes.data(), bytes.size(), 0);
  return true;
}

}  // namespace quorvel
