#pragma once

#include <cstddef>
#include <string>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include "string/zo_data.h"

namespace quorvel::xml::dom3 {

// 8-bit text entering the DOM as UTF-16. The layer's 8-bit texts are
// ISO-8859-1 (its fallback encoding, and the encoding fragments are read in),
// which maps every byte, so nothing is lost on the way in.
class XmlText {
public:
  explicit XmlText(const char* text);  // null stays null
  XmlText(const char* text, size_t length);
  const XMLCh* Get() const { return m_null ? nullptr : m_text.c_str(); }

private:
  std::u16string m_text;
  bool m_null = false;
};

// A DOM text as 8-bit text in the encoding of the node's document: the
// declared encoding, else the one it was read in, else ISO-8859-1. A failed
// conversion gives a description of the failure instead of the text.
std::string TranscodeToNarrow(const xercesc::DOMNode* context, const XMLCh* text);

// The encoding texts leave a document in (see TranscodeToNarrow).
std::string NarrowEncoding(const xercesc::DOMNode* context);
// The encoding a document is written in: read-in, else declared, else ISO-8859-1.
std::string OutputEncoding(const xercesc::DOMDocument* document);

// "NAME_OF_CODE: message" for a DOM exception (the name is empty for codes
// beyond the DOM's own table).
std::string DescribeDOMException(const xercesc::DOMException& error);
std::string DescribeDOMError(short code, const XMLCh* message);

// A library message (UTF-16) as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const XMLCh* text);

// Appends bytes to a buffer or a text (before a text's terminator).
void AppendBytes(ZoData& out, const void* bytes, size_t length);
// Replaces the contents of a buffer or a text.
void AssignBytes(ZoData& out, const void* bytes, size_t length);

}  // namespace quorvel::xml::dom3
