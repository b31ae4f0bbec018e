/*
 * Walks the bound list one item per call by byte searches. InitMultipart takes the delimiter from
 * the content type and the line break from the body, and sets the mode by which Next picks its
 * parser. Both parsers share one cursor: position_ is the offset where the current item starts,
 * and the following call searches from there for the separator that ends it. A null base_ marks a
 * walk that has not begun.
 */
#include "request/value_list_iterator.h"

#include <cstring>

namespace quorvel {

namespace {

constexpr char kDisposition[] = "Content-Disposition";
constexpr char kFormDataName[] = "Content-Disposition: form-data; name=\"";
constexpr char kFileName[] = "filename=\"";
constexpr char kBoundary[] = "boundary=";

const char* Find(const char* from, const char* end, const char* pattern, size_t patternLength) {
  if (from == nullptr || from > end) return nullptr;
  return FindBytes(from, static_cast<size_t>(end - from), pattern, patternLength);
}

const char* FindChar(const char* from, const char* end, char c) {
  if (from >= end) return nullptr;
  return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

}  // namespace

const char* FindBytes(const char* buffer, size_t length, const char* pattern, size_t patternLength) {
  if (buffer == nullptr || pattern == nullptr || patternLength == 0 || patternLength > length) return nullptr;
  // The last place where a whole pattern still fits; the search stops there, so memcmp stays
  // inside the buffer. With 5 bytes and a pattern of 2, last is offset 3.
  const char* const last = buffer + (length - patternLength);
  for (const char* at = buffer; at <= last;) {
    at = static_cast<const char*>(std::memchr(at, pattern[0], static_cast<size_t>(last - at) + 1));
    if (at == nullptr) return nullptr;
    if (std::memcmp(at, pattern, patternLength) == 0) return at;
    ++at;
  }
  return nullptr;
}

CValueListIterator::CValueListIterator(const ZoText& list) : list_(&list) {}

CValueListIterator::~CValueListIterator() = default;

// Each refusal comes before the first member is written, so false leaves the URL-encoded mode as
// it was.
bool CValueListIterator::InitMultipart(ZoText& contentType) {
  const size_t typeLength = contentType.GetSize();
  if (typeLength == 0) return false;
  const char* type = contentType.GetTextEx();
  const char* typeEnd = type + typeLength;
  if (Find(type, typeEnd, "multipart", 9) == nullptr) return false;
  const char* boundary = Find(type, typeEnd, kBoundary, sizeof kBoundary - 1);
  if (boundary == nullptr) return false;
  const size_t listLength = list_ != nullptr ? list_->GetSize() : 0;
  if (listLength == 0) return false;
  const char* text = list_->GetTextEx();
  const char* disposition = FindBytes(text, listLength, kDisposition, sizeof kDisposition - 1);
  if (disposition == nullptr) return false;

  boundary += sizeof kBoundary - 1;
  const char* boundaryEnd = FindChar(boundary, typeEnd, ';');
  if (boundaryEnd == nullptr) boundaryEnd = typeEnd;
  delimiter_ = "--";
  delimiter_.Append(boundary, static_cast<size_t>(boundaryEnd - boundary));
  // The body shows its own line break: in "--X\r\nContent-Disposition" the byte two before the
  // header is '\r', so CRLF is used, otherwise a lone LF.
  lineBreak_ = disposition - text >= 2 && disposition[-2] == '\r' ? "\r\n" : "\n";
  multipart_ = 1;
  return true;
}

bool CValueListIterator::Next(ZoText& name, ZoText& value, ZoText& fileName) {
  name.Clear();
  value.Clear();
  fileName.Clear();
  if (list_ == nullptr || list_->GetSize() == 0) return false;
  return multipart_ != 0 ? NextMultipart(name, value, fileName) : NextEncoded(name, value);
}

bool CValueListIterator::NextEncoded(ZoText& name, ZoText& value) {
  const char* text = list_->GetTextEx();
  const char* end = text + list_->GetSize();
  const char* item;
  if (base_ == nullptr) {
    item = text;
  } else {
    // Searches from the current item's start: in "a=1&b=2" the first item leaves position_ at 0,
    // the '&' is found at 3 and the next item starts at 4.
    const char* ampersand = FindChar(text + position_, end, '&');
    if (ampersand == nullptr) return false;
    item = ampersand + 1;
  }
  base_ = text;
  const char* equals = FindChar(item, end, '=');
  // With no '=' in the rest of the list the walk ends, so the "b" of "a=1&b" is not reported.
  if (equals == nullptr) return false;
  current_ = item;
  position_ = static_cast<size_t>(item - text);
  // In "a&b=2" the first '=' belongs to the second item: the '&' before it makes this call return
  // true with name and value empty, and the next call gives b.
  const char* ampersand = FindChar(item, equals, '&');
  if (ampersand != nullptr) return true;  // an item without '='
  name.Append(item, static_cast<size_t>(equals - item));
  const char* valueEnd = FindChar(equals + 1, end, '&');
  if (valueEnd == nullptr) valueEnd = end;
  value.Append(equals + 1, static_cast<size_t>(valueEnd - equals - 1));
  return true;
}

bool CValueListIterator::NextMultipart(ZoText& name, ZoText& value, ZoText& fileName) {
  const char* text = list_->GetTextEx();
  const size_t length = list_->GetSize();
  const char* end = text + length;
  const char* breakText = lineBreak_.GetTextEx();
  const size_t breakLength = lineBreak_.GetSize();
  const char* delimiter = delimiter_.GetTextEx();
  const size_t delimiterLength = delimiter_.GetSize();

  const char* point;
  if (base_ == nullptr) {
    point = text;
  } else {
    // position_ lies past the current part's own delimiter, so this finds the one that ends the
    // part.
    point = Find(text + position_, end, delimiter, delimiterLength);
    if (point == nullptr) return false;
  }
  base_ = text;
  const char* lineBreak = Find(point, end, breakText, breakLength);
  if (lineBreak == nullptr) return false;
  const char* header = lineBreak;
  // The closing delimiter's line break lies at the very end: no part follows.
  if (static_cast<size_t>((end - 1) - lineBreak) > 2 * breakLength) header = lineBreak + breakLength;

  ZoText doubleBreak(lineBreak_);
  doubleBreak += lineBreak_;
  const char* headerEnd = Find(header, end, doubleBreak.GetTextEx(), doubleBreak.GetSize());
  const char* nextDelimiter = Find(header, end, delimiter, delimiterLength);
  if (headerEnd == nullptr || nextDelimiter == nullptr) return false;
  current_ = header;
  // Stored before the body check, so that the following call moves on from a part without a body.
  position_ = static_cast<size_t>(header - text);
  if (nextDelimiter < headerEnd) return true;  // a part without a body

  // Bounded by the next delimiter, so a part without a name does not take the following part's.
  const char* nameStart = Find(header, nextDelimiter, kFormDataName, sizeof kFormDataName - 1);
  if (nameStart != nullptr) {
    nameStart += sizeof kFormDataName - 1;
    const char* nameEnd = FindChar(nameStart, nextDelimiter, '"');
    if (nameEnd != nullptr) {
      name.Append(nameStart, static_cast<size_t>(nameEnd - nameStart));
      const char* fileStart = Find(nameEnd, nextDelimiter, kFileName, sizeof kFileName - 1);
      if (fileStart != nullptr) {
        fileStart += sizeof kFileName - 1;
        const char* fileEnd = FindChar(fileStart, nextDelimiter, '"');
        if (fileEnd != nullptr) fileName.Append(fileStart, static_cast<size_t>(fileEnd - fileStart));
      }
    }
  }
  const char* bodyStart = headerEnd + doubleBreak.GetSize();
  // The line break before a delimiter belongs to the delimiter, not to the value; with an empty
  // body bodyEnd is not past bodyStart and value stays empty.
  const char* bodyEnd = nextDelimiter - breakLength;
  if (bodyEnd > bodyStart) value.Append(bodyStart, static_cast<size_t>(bodyEnd - bodyStart));
  return true;
}

}  // namespace quorvel
