/*
 * Carries text across the border between Xerces' UTF-16 and the 8-bit strings and buffers around
 * it. Inbound, XmlText widens each byte to one code unit. Outbound, TranscodeToNarrow asks
 * NarrowEncoding for the target and hands the text to the Xerces transcoder, while messages and
 * error texts go through Utf16ToUtf8. Both encoding choices end in the same steps: ISO-8859-1 when
 * nothing is known, UTF-8 in place of a wide encoding. No state is shared between calls.
 */
#include "xml/dom3/transcode.h"
#include "string/utf8.h"

#include <xercesc/util/TransService.hpp>
#include <xercesc/util/TranscodingException.hpp>
#include <xercesc/util/XMLString.hpp>

namespace quorvel::xml::dom3 {

namespace {

constexpr const char* kFallbackEncoding = "ISO-8859-1";

// The prefix must be given in upper case, because the text alone is folded, and in the ASCII range
// alone.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != 0; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Narrow texts and written documents cannot carry code units wider than a
// byte: a document declared as UTF-16 or UTF-32 leaves as UTF-8.
std::string EightBitEncoding(const std::string& encoding) {
  // Matching by prefix also catches names with a byte order: "utf-16le" folds to "UTF-16LE" and
  // begins with "UTF-16".
  static const char* const kWide[] = {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS-2", "UCS2",
                                      "UCS-4",  "UCS4",  "ISO-10646-UCS"};
  for (const char* wide : kWide)
    if (StartsWithNoCase(encoding, wide)) return "UTF-8";
  return encoding;
}

std::string EncodingName(const XMLCh* name) {
  if (name == nullptr || *name == 0) return std::string();
  return Utf16ToUtf8(name);
}

}  // namespace

XmlText::XmlText(const char* text) : m_null(text == nullptr) {
  // The step through unsigned char keeps high bytes from being sign-extended: 0xE9 becomes U+00E9,
  // not U+FFE9.
  if (text != nullptr)
    for (const char* p = text; *p != 0; ++p) m_text += static_cast<char16_t>(static_cast<unsigned char>(*p));
}

XmlText::XmlText(const char* text, size_t length) : m_null(text == nullptr) {
  if (text == nullptr) return;
  m_text.reserve(length);
  // Stops at the length or at a zero byte, whichever comes first, so the source needs no
  // terminator.
  for (size_t i = 0; i < length && text[i] != 0; ++i)
    m_text += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
}

std::string NarrowEncoding(const xercesc::DOMNode* context) {
  std::string encoding;
  if (context != nullptr) {
    // A document node has no owner document, hence the separate branch that asks the node itself.
    const xercesc::DOMDocument* owner = context->getOwnerDocument();
    if (owner != nullptr) {
      encoding = EncodingName(owner->getXmlEncoding());
      if (encoding.empty()) encoding = EncodingName(owner->getInputEncoding());
    } else if (context->getNodeType() == xercesc::DOMNode::DOCUMENT_NODE) {
      encoding = EncodingName(static_cast<const xercesc::DOMDocument*>(context)->getXmlEncoding());
    }
  }
  return encoding.empty() ? kFallbackEncoding : EightBitEncoding(encoding);
}

std::string OutputEncoding(const xercesc::DOMDocument* document) {
  std::string encoding;
  if (document != nullptr) {
    encoding = EncodingName(document->getInputEncoding());
    if (encoding.empty()) encoding = EncodingName(document->getXmlEncoding());
  }
  return encoding.empty() ? kFallbackEncoding : EightBitEncoding(encoding);
}

std::string TranscodeToNarrow(const xercesc::DOMNode* context, const XMLCh* text) {
  if (text == nullptr || *text == 0) return std::string();
  const std::string encoding = NarrowEncoding(context);
  try {
    // The result is copied out before the transcoder object, which owns the bytes, is destroyed.
    xercesc::TranscodeToStr narrow(text, encoding.c_str());
    return std::string(reinterpret_cast<const char*>(narrow.str()), narrow.length());
  } catch (const xercesc::TranscodingException& e) {
    std::string d = "(XML transcoding error: code=";
    d += std::to_string(static_cast<int>(e.getCode()));
    d += ", type=";
    d += Utf16ToUtf8(e.getType());
    d += ", message=";
    d += Utf16ToUtf8(e.getMessage());
    d += ", source file=";
    d += e.getSrcFile() != nullptr ? e.getSrcFile() : "";
    d += ", source line=";
    d += std::to_string(e.getSrcLine());
    d += ")";
    return d;
  }
}

std::string DescribeDOMError(short code, const XMLCh* message) {
  static const char* const kNames[] = {
      "INDEX_SIZE_ERROR",        "DOMSTRING_SIZE_ERROR",          "HIERARCHY_REQUEST_ERROR",
      "WRONG_DOCUMENT_ERROR",    "INVALID_CHARACTER_ERROR",       "NO_DATA_ALLOWED_ERROR",
      "NO_MODIFICATION_ALLOWED_ERROR", "NOT_FOUND_ERROR",         "NOT_SUPPORTED_ERROR",
      "INUSE_ATTRIBUTE_ERROR",   "INVALID_STATE_ERROR",           "SYNTAX_ERROR",
      "INVALID_MODIFICATION_ERROR", "NAMESPACE_ERROR",            "INVALID_ACCESS_ERROR",
      "VALIDATION_ERROR"};
  std::string text;
  // DOM codes start at 1 and the table at 0: code 8 picks kNames[7], "NOT_FOUND_ERROR".
  if (code >= 1 && code <= 16) text = kNames[code - 1];
  if (message != nullptr && *message != 0) {
    text += ": ";
    text += Utf16ToUtf8(message);
  }
  return text;
}

std::string DescribeDOMException(const xercesc::DOMException& error) {
  return DescribeDOMError(error.code, error.getMessage());
}

std::string Utf16ToUtf8(const XMLCh* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const XMLCh* p = text; *p != 0; ++p) {
    char32_t c = *p;
    // Looking at p[1] stays within the text, since the terminator follows the last unit and is no
    // low surrogate. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

void AppendBytes(ZoData& out, const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  // The used size serves as the offset to write at, with zero as the count of bytes to replace, so
  // existing contents stay.
  const size_t used = out.GetUsableDataSize();
  if (used == 0)
    out.SetEqualTo(bytes, length);
  else
    out.Replace(used, 0, bytes, length);
}

void AssignBytes(ZoData& out, const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0)
    out.Clear();
  else
    out.SetEqualTo(bytes, length);
}

}  // namespace quorvel::xml::dom3
