#pragma once
// The request's texts as the object model's wide texts and back, in the
// charset of the pages the request sends: UTF-8 when its header template
// (the httpHeader setting) declares charset=utf-8 or the request answers a
// SOAP call, ISO-8859-1 otherwise (the built-in header's charset). A text
// passes through unchanged both ways, or the conversion fails and says why
// on the request: never a text silently emptied or changed.
#include "string/page_charset.h"
#include "string/wide_string.h"
#include "string/zo_text.h"

namespace quorvel {

class Request;

// The charset of the request's pages; ISO-8859-1 without a request.
PageCharset GetPageCharset(Request* request);

class PageText {
 public:
  explicit PageText(Request* request);

  PageCharset Charset() const { return charset_; }
  // False (out empty, -800 with the reason on the request) for a text that
  // is not in the page's charset.
  bool ToWide(const ZoText& text, WideString& out) const;
  // False (out empty, -802 with the reason on the request) for characters
  // that the page's charset cannot carry.
  bool FromWide(const WideString& text, ZoText& out) const;

 private:
  Request* request_;
  PageCharset charset_;
};

}  // namespace quorvel
