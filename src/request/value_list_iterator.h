#pragma once
// Walks the name/value items of a URL-encoded list ("a=1&b=2") or of a
// multipart/form-data body, giving each item's name, value and (for an
// uploaded file) file name. Names and values come back undecoded; decoding
// is the caller's.
#include <cstddef>

#include "string/zo_text.h"

namespace quorvel {

class CValueListIterator {
 public:
  // Binds the list (not owned; read again on every call).
  explicit CValueListIterator(const ZoText& list);
  virtual ~CValueListIterator();
  CValueListIterator(const CValueListIterator&) = delete;
  CValueListIterator& operator=(const CValueListIterator&) = delete;

  // Switches to multipart mode when the content type names a boundary and
  // the list holds a Content-Disposition; false keeps the URL-encoded mode.
  // Called before the first Next.
  bool InitMultipart(ZoText& contentType);
  // The next item; the three outputs are cleared first. False when there is
  // no further item.
  bool Next(ZoText& name, ZoText& value, ZoText& fileName);

 private:
  bool NextEncoded(ZoText& name, ZoText& value);
  bool NextMultipart(ZoText& name, ZoText& value, ZoText& fileName);

  const ZoText* list_;
  const char* base_ = nullptr;
  const char* current_ = nullptr;
  size_t position_ = 0;
  int multipart_ = 0;
  ZoText delimiter_;
  ZoText lineBreak_;
};

// The start of the first complete occurrence of pattern within buffer, or
// null; a byte search, so NUL bytes are ordinary bytes.
const char* FindBytes(const char* buffer, size_t length, const char* pattern, size_t patternLength);

}  // namespace quorvel
