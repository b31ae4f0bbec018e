#include "request/page_text.h"

#include <cctype>
#include <string>

#include "meta_object/object_errors.h"
#include "request/request.h"
#include "string/ascii_compare.h"

namespace quorvel {

namespace {

// Whether a header text declares UTF-8: the value of its first "charset=".
bool DeclaresUtf8(const ZoText& header) {
  const std::string text(header.GetTextEx(), header.GetUsableDataSize());
  static const char kKey[] = "charset=";
  for (size_t at = 0; at + sizeof kKey - 1 <= text.size(); ++at) {
    if (_strnicmp(text.c_str() + at, kKey, sizeof kKey - 1) != 0) continue;
    size_t start = at + sizeof kKey - 1;
    if (start < text.size() && (text[start] == '"' || text[start] == '\'')) ++start;
    size_t end = start;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '_')) {
      ++end;
    }
    const std::string value = text.substr(start, end - start);
    return _stricmp(value.c_str(), "utf-8") == 0 || _stricmp(value.c_str(), "utf8") == 0;
  }
  return false;
}

}  // namespace

PageCharset GetPageCharset(Request* request) {
  if (request == nullptr) return PageCharset::kLatin1;
  // SOAP answers are written in UTF-8, and their values were read so.
  if (request->Actions().IsWebServiceRequest()) return PageCharset::kUtf8;
  ZoText header;
  if (!request->ReadSetting("httpHeader", header) || header.GetSize() == 0) return PageCharset::kLatin1;
  return DeclaresUtf8(header) ? PageCharset::kUtf8 : PageCharset::kLatin1;
}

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
