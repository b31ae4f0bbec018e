#pragma once
// A file of records addressed by byte offset, with typed record readers and
// writers. The base implements the record formats on top of Seek/Read/Write,
// which a concrete file class provides.
#include <cstddef>
#include <cstdint>

#include "collect/object_ptr_array.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::system {

// Result codes of the file operations (entries of the error catalogue too).
enum FileResult : int {
  kFileOk = 0,
  kFileBufferSize = -1,   // a buffer cannot be sized
  kFileCannotOpen = -7,
  kFileSeekFailed = -308,
  kFileWriteFailed = -309,
  kFileReadFailed = -310,
  kFileFlushFailed = -311,
  kFileRemoveFailed = -312,
  kFileInvalid = -2000,   // invalid argument or state
};

using TextPtrArray = collect::ObjectPtrArray<ZoText>;

class DiskFile {
 public:
  DiskFile() = default;
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // The record key names a record for the caller; the offset is in bytes from
  // the start of the file.
  using Key = uint32_t;

  virtual ~DiskFile();                                                          // 0
  virtual int Close();                                                          // 1
  virtual int Remove(const char* path);                                         // 2
  virtual int Flush();                                                          // 3
  virtual int GetExtension(ZoText& out) const;                                  // 4
  virtual int GetPath(ZoText& out) const;                                       // 5
  virtual int Reserved();                                                       // 6
  virtual int Open(const char* path, int mode);                                 // 7
  virtual int ReadLong(Key key, size_t offset, size_t size, int32_t& value);    // 8
  virtual int ReadText(Key key, size_t offset, size_t size, ZoText* text);      // 9
  virtual int ReadTextList(Key key, size_t offset, size_t size, TextPtrArray* texts);  // 10
  virtual int ReadData(Key key, size_t offset, size_t size, ZoData* buffer);    // 11
  virtual int ReadAt(Key key, size_t offset, size_t size, void* bytes);         // 12
  virtual int SetPath(const ZoText& path);                                      // 13
  virtual size_t GetSize();                                                     // 14
  virtual int WriteData(Key key, size_t offset, size_t* count, const ZoData* buffer);  // 15
  virtual int WriteAt(Key key, size_t offset, size_t size, const void* bytes);  // 16
  virtual int WriteLong(Key key, size_t offset, size_t* count, int32_t value);  // 17
  virtual int WriteText(Key key, size_t offset, size_t* count, const ZoText* text,
                        bool withTerminator);                                   // 18
  virtual int WriteTextList(Key key, size_t offset, size_t* count,
                            const TextPtrArray* texts);                         // 19
  virtual int Seek(Key key, size_t offset, size_t size);                        // 20
  virtual int Read(size_t size, void* bytes);                                   // 21
  virtual int Write(size_t size, const void* bytes);                            // 22
  virtual void Scramble(size_t size, void* bytes);                              // 23
  virtual void Unscramble(size_t size, void* bytes);                            // 24

  void SetScramble(bool on) { m_scramble = on; }
  bool GetScramble() const { return m_scramble; }

 protected:
  bool m_scramble = false;
  ZoText m_path;
};

}  // namespace quorvel::system
