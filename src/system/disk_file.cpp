/*
 * Turns numbers, texts, text lists and raw data into byte records and back, on top of the virtual
 * Seek, Read and Write. The readers and most writers go through ReadAt or WriteAt, which seek
 * first and then transfer; WriteTextList seeks once and writes its parts in sequence. An error
 * code from a seek or transfer is passed up unchanged. Because they share one file position, calls
 * on the same object must not overlap.
 */
#include "system/disk_file.h"

#include <cstring>

namespace quorvel::system {

namespace {

// Records hold 32-bit values little-endian whatever the processor.
void PutLe32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLe32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

DiskFile::~DiskFile() = default;

// These defaults report success without doing anything, so a concrete class must override Seek,
// Read and Write before the record functions carry real data.
int DiskFile::Close() { return kFileOk; }
int DiskFile::Remove(const char*) { return kFileOk; }
int DiskFile::Flush() { return kFileOk; }
int DiskFile::Reserved() { return kFileOk; }
int DiskFile::Open(const char*, int) { return kFileOk; }
size_t DiskFile::GetSize() { return 0; }
int DiskFile::Seek(Key, size_t, size_t) { return kFileOk; }
int DiskFile::Read(size_t, void*) { return kFileOk; }
int DiskFile::Write(size_t, const void*) { return kFileOk; }
void DiskFile::Scramble(size_t, void*) {}
void DiskFile::Unscramble(size_t, void*) {}

int DiskFile::GetExtension(ZoText& out) const {
  const size_t length = m_path.GetSize();
  const char* path = m_path.GetTextEx();
  // Searches from the end: in "report.tar.gz" the dot at index 10 of 13 characters gives "gz" and
  // the result 2. Without a dot the result is -1 and out keeps its old content.
  for (size_t p = length; p-- > 0;) {
    if (path[p] != '.') continue;
    if (p == 0) return 0;  // a leading dot names a hidden file, not a type
    m_path.ZoData::Copy(out, p + 1, length - p - 1);
    if (length - p - 1 == 0) out.Clear();
    return static_cast<int>(length - p - 1);
  }
  return -1;
}

int DiskFile::GetPath(ZoText& out) const {
  out = m_path;
  return kFileOk;
}

int DiskFile::SetPath(const ZoText& path) {
  m_path = path;
  return kFileOk;
}

int DiskFile::ReadAt(Key key, size_t offset, size_t size, void* bytes) {
  const int rc = Seek(key, offset, size);
  if (rc != kFileOk) return rc;
  return Read(size, bytes);
}

int DiskFile::WriteAt(Key key, size_t offset, size_t size, const void* bytes) {
  const int rc = Seek(key, offset, size);
  if (rc != kFileOk) return rc;
  return Write(size, bytes);
}

// The size argument is ignored: a number takes 4 bytes, and value changes only on success.
int DiskFile::ReadLong(Key key, size_t offset, size_t, int32_t& value) {
  unsigned char raw[4];
  const int rc = ReadAt(key, offset, sizeof raw, raw);
  if (rc == kFileOk) value = static_cast<int32_t>(GetLe32(raw));
  return rc;
}

int DiskFile::WriteLong(Key key, size_t offset, size_t* count, int32_t value) {
  unsigned char raw[4];
  PutLe32(raw, static_cast<uint32_t>(value));
  if (count != nullptr) *count = sizeof raw;
  return WriteAt(key, offset, sizeof raw, raw);
}

int DiskFile::ReadData(Key key, size_t offset, size_t size, ZoData* buffer) {
  if (buffer == nullptr) return kFileInvalid;
  // Read into a scratch block first: the buffer only ever holds whole records.
  ZoData scratch;
  if (size > 0 && !scratch.SetBufferSize(size)) return kFileBufferSize;
  // A zero-length read still seeks and calls Read, and DataFile::Read refuses a null destination,
  // so it is given this byte's address.
  char none = 0;
  const int rc = ReadAt(key, offset, size, size > 0 ? scratch.GetData() : &none);
  if (rc != kFileOk) return rc;
  if (size > 0 && !buffer->SetBufferSize(size)) return kFileBufferSize;
  buffer->SetEqualTo(scratch.GetData(), size);
  return rc;
}

int DiskFile::ReadText(Key key, size_t offset, size_t size, ZoText* text) {
  if (text == nullptr) return kFileInvalid;
  text->Clear();
  ZoData record;
  const int rc = ReadData(key, offset, size, &record);
  if (rc != kFileOk) return rc;
  size_t n = record.GetDataSize();
  // One trailing zero is dropped, so records written with or without the terminator read alike:
  // "abc" and its zero, size 4, give 3 characters.
  if (n > 0 && record.GetData()[n - 1] == 0) --n;
  text->SetEqualTo(record.GetData(), n);
  return rc;
}

int DiskFile::ReadTextList(Key key, size_t offset, size_t size, TextPtrArray* texts) {
  if (texts == nullptr) return kFileInvalid;
  ZoData record;
  const int rc = ReadData(key, offset, size, &record);
  if (rc != kFileOk) return rc;
  const size_t n = record.GetDataSize();
  if (n < 4) return kFileInvalid;  // not even the count is there
  const auto* bytes = reinterpret_cast<const unsigned char*>(record.GetData());
  const uint32_t promised = GetLe32(bytes);
  size_t pos = 4;
  // The stored count is only an upper limit; the end of the record stops the loop as well. A
  // 9-byte record with count 2, then "ab" and "c" with their zeros, moves pos from 4 to 7 to 9.
  for (uint32_t i = 0; i < promised && pos < n; ++i) {
    const void* end = std::memchr(bytes + pos, 0, n - pos);
    if (end == nullptr) break;  // an unterminated tail is not a whole text
    const size_t len = static_cast<const unsigned char*>(end) - (bytes + pos);
    auto* text = new ZoText(reinterpret_cast<const char*>(bytes + pos), len);
    // When Append fails the array has not taken the text, so it is freed here; texts appended
    // earlier stay in the array.
    if (texts->Append(text) == ZoData::npos) {
      delete text;
      return kFileBufferSize;
    }
    pos += len + 1;
  }
  return rc;
}

int DiskFile::WriteData(Key key, size_t offset, size_t* count, const ZoData* buffer) {
  if (buffer == nullptr) return kFileInvalid;
  // Set before the write, so count is the intended size and says nothing about success; only the
  // result does.
  if (count != nullptr) *count = buffer->GetDataSize();
  return WriteAt(key, offset, buffer->GetDataSize(), buffer->GetData());
}

int DiskFile::WriteText(Key key, size_t offset, size_t* count, const ZoText* text,
                        bool withTerminator) {
  if (text == nullptr) return kFileInvalid;
  const size_t n = text->GetSize() + (withTerminator ? 1 : 0);
  if (count != nullptr) *count = n;
  // GetTextEx is terminated even for an empty text, so n bytes are readable.
  return WriteAt(key, offset, n, text->GetTextEx());
}

int DiskFile::WriteTextList(Key key, size_t offset, size_t* count, const TextPtrArray* texts) {
  if (texts == nullptr) return kFileInvalid;
  size_t written = 0;
  if (count != nullptr) *count = 0;
  int rc = Seek(key, offset, 0);
  if (rc != kFileOk) return rc;
  const size_t n = texts->GetCount();
  if (n > UINT32_MAX) return kFileInvalid;
  unsigned char raw[4];
  PutLe32(raw, static_cast<uint32_t>(n));
  rc = Write(sizeof raw, raw);
  if (rc != kFileOk) return rc;
  written = sizeof raw;
  if (count != nullptr) *count = written;
  for (size_t i = 0; i < n; ++i) {
    const ZoText* text = texts->GetAt(i);
    // A null entry is written as an empty text, so the entries still match the stored count: "ab"
    // and a null take 4 + 3 + 1 = 8 bytes.
    const char* chars = text != nullptr ? text->GetTextEx() : "";
    const size_t len = text != nullptr ? text->GetSize() + 1 : 1;
    rc = Write(len, chars);
    if (rc != kFileOk) return rc;
    written += len;
    // Here count grows with each part written, so after a failure it tells how far the list got.
    if (count != nullptr) *count = written;
  }
  return kFileOk;
}

}  // namespace quorvel::system
