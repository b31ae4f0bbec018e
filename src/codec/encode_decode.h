#pragma once

#include "string/zo_text.h"

namespace quorvel {
namespace codec {

// ENCODING codes of the tag language (EncodeDecode::ApplyEncoding); the
// engine reads them from a tag's ENCODING word.
enum Encoding : int {
  kEncodingNone = 0,
  kEncodingHtml = 1,
  kEncodingMultiline = 2,
  kEncodingMultilineHtml = 3,
  kEncodingMeta = 4,
  kEncodingMetaHtml = 5,
  kEncodingUrl = 6,
  kEncodingJavaScript = 7,
  kEncodingSql = 8,
  kEncodingCdata = 9,
  kEncodingUnHtml = 10,
  kEncodingJson = 11,
};

// Escapes and unescapes a bound text in place for the context it is written
// into. The text is not owned; with no text bound every operation does nothing.
class EncodeDecode {
public:
  // Kinds of Encode and Decode.
  enum Kind {
    kUrl = 0,
    kUrlToo = 1,
    kCharacterReferences = 2,
    kHtml = 4,
    kLineBreaks = 5,
    kJavaScript = 6,
    kSql = 7,
    kCdata = 9,
    kXml = 10,
    kJson = 11,
  };

  EncodeDecode() = default;
  explicit EncodeDecode(ZoText* text) : m_text(text) {}
  virtual ~EncodeDecode() = default;

  void SetText(ZoText* text) { m_text = text; }

  void Encode(int kind);
  void Decode(int kind);
  void ApplyEncoding(int code);

private:
  ZoText* m_text = nullptr;
};

}  // namespace codec
}  // namespace quorvel
