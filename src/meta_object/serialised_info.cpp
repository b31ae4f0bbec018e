// The byte-packed form of object and property descriptions: one contiguous
// block per description, in this platform's widths (wchar_t characters,
// long numbers) and byte order, so only a build of the same platform reads
// it. The plug-ins and the host are built together and share the widths.
#include <cstring>
#include <cwchar>
#include <string>

#include "meta_object/info.h"

namespace quorvel::meta_object {

namespace {

constexpr size_t kCharWidth = sizeof(wchar_t);
constexpr size_t kLongWidth = sizeof(long);
// Zero bytes that close a record. They count in its size but carry no data, and the reading code
// does not look at them.
constexpr size_t kPropertyPadding = 2;
constexpr size_t kObjectPadding = 8;

// Counts characters, not bytes; a null pointer counts as an empty text.
size_t TextLength(const WideString& text) {
  const wchar_t* chars = text.getWideCharPtr();
  return chars != nullptr ? std::wcslen(chars) : 0;
}

// Presence byte and the characters with their zero character.
size_t TextSize(const WideString& text) { return 1 + kCharWidth * (TextLength(text) + 1); }

// Must match WriteProperty byte for byte, because the block is allocated from this sum. With
// 4-byte wide characters and an 8-byte long, the name "id" and an empty value give 13 + 4 + 5 + 8
// + 1 + 2 = 33 bytes.
size_t PropertySize(const Property& property) {
  return TextSize(property.name) + 4 + TextSize(property.value) + kLongWidth + 1 + kPropertyPadding;
}

// Moves a cursor through a block it neither owns nor measures: the caller must allocate the full
// size beforehand.
class Writer {
 public:
  explicit Writer(unsigned char* block) : cursor_(block) {}
  void Bytes(const void* data, size_t size) {
    std::memcpy(cursor_, data, size);
    cursor_ += size;
  }
  void Zeros(size_t size) {
    std::memset(cursor_, 0, size);
    cursor_ += size;
  }
  void Int32(int32_t value) { Bytes(&value, 4); }
  void Long(long value) { Bytes(&value, kLongWidth); }
  void Flag(bool value) {
    const unsigned char byte = value ? 1 : 0;
    Bytes(&byte, 1);
  }
  // An empty text is written as a zero presence byte and one zero character, which is the size
  // TextSize gives for length 0. Null and empty texts therefore look alike in the block.
  void Text(const WideString& text) {
    const size_t length = TextLength(text);
    Flag(length > 0);
    if (length > 0) Bytes(text.getWideCharPtr(), kCharWidth * length);
    Zeros(kCharWidth);
  }

 private:
  unsigned char* cursor_;
};

// Mirrors Writer and is given no block length, so the block must be complete and its fields must
// be read in the order they were written.
class Reader {
 public:
  explicit Reader(const unsigned char* block) : cursor_(block) {}
  const unsigned char* Position() const { return cursor_; }
  void Skip(size_t size) { cursor_ += size; }
  int32_t Int32() {
    int32_t value;
    // Copied with memcpy because the number may start at an odd address after a text or a flag.
    std::memcpy(&value, cursor_, 4);
    cursor_ += 4;
    return value;
  }
  long Long() {
    long value;
    std::memcpy(&value, cursor_, kLongWidth);
    cursor_ += kLongWidth;
    return value;
  }
  bool Flag() { return *cursor_++ != 0; }
  // An absent text leaves the target as it was.
  void Text(WideString& target) {
    const bool present = Flag();
    if (!present) {
      // An absent text still has its terminating zero character, which must be stepped over to
      // reach the next field.
      cursor_ += kCharWidth;
      return;
    }
    // The block has no alignment: characters are copied one by one.
    std::wstring text;
    for (;;) {
      wchar_t c;
      std::memcpy(&c, cursor_, kCharWidth);
      cursor_ += kCharWidth;
      if (c == 0) break;
      text.push_back(c);
    }
    target.assign(text.c_str());
  }

 private:
  const unsigned char* cursor_;
};

// The order of these calls is the format; ReadProperty and PropertySize have to change together
// with it.
void WriteProperty(Writer& writer, const Property& property) {
  writer.Text(property.name);
  writer.Int32(property.kind);
  writer.Text(property.value);
  writer.Long(property.number);
  writer.Flag(property.flag);
  writer.Zeros(kPropertyPadding);
}

void ReadProperty(Reader& reader, Property& property) {
  reader.Text(property.name);
  property.kind = reader.Int32();
  reader.Text(property.value);
  property.number = reader.Long();
  // The padding stays unread; a caller that reads several records must skip it by the record size.
  property.flag = reader.Flag();
}

}  // namespace

bool Property::Serialize(unsigned char** block, int* size) const {
  if (block == nullptr || size == nullptr) return false;
  const size_t total = PropertySize(*this);
  auto* bytes = new unsigned char[total];
  Writer writer(bytes);
  WriteProperty(writer, *this);
  *block = bytes;
  *size = static_cast<int>(total);
  return true;
}

bool Property::Deserialize(const unsigned char* block) {
  if (block == nullptr) return false;
  Reader reader(block);
  ReadProperty(reader, *this);
  return true;
}

namespace info {

ObjectInfo& ObjectInfo::operator=(const ObjectInfo& other) {
  // Clearing first on self-assignment would delete the very properties that are to be copied.
  if (this == &other) return *this;
  Clear();
  kind = other.kind;
  name = other.name;
  flag = other.flag;
  secondFlag = other.secondFlag;
  text = other.text;
  for (const Property* property : other.properties) {
    // Each side owns its property records, so copying the pointers alone would have both
    // destructors delete the same objects.
    if (property != nullptr) properties.push_back(new Property(*property));
  }
  return *this;
}

bool ObjectInfo::Serialize(unsigned char** block, int* size) const {
  if (block == nullptr || size == nullptr) return false;
  // The terms follow the writes below in order; the long is the property count, and each property
  // then adds a long for its record size.
  size_t total = 4 + TextSize(name) + 1 + 1 + TextSize(text) + kLongWidth + kObjectPadding;
  // Null list elements are left out of both count and total, because Deserialize reads exactly as
  // many records as the count says.
  long count = 0;
  for (const Property* property : properties) {
    if (property == nullptr) continue;
    total += kLongWidth + PropertySize(*property);
    ++count;
  }
  auto* bytes = new unsigned char[total];
  Writer writer(bytes);
  writer.Int32(kind);
  writer.Text(name);
  writer.Flag(flag);
  writer.Flag(secondFlag);
  writer.Text(text);
  writer.Long(count);
  for (const Property* property : properties) {
    if (property == nullptr) continue;
    unsigned char* record = nullptr;
    int recordSize = 0;
    // Cannot fail here, as both out-pointers are set. The size it returns equals the PropertySize
    // added to the total above.
    property->Serialize(&record, &recordSize);
    writer.Long(recordSize);
    writer.Bytes(record, static_cast<size_t>(recordSize));
    delete[] record;
  }
  writer.Zeros(kObjectPadding);
  *block = bytes;
  *size = static_cast<int>(total);
  return true;
}

bool ObjectInfo::Deserialize(const unsigned char* block) {
  if (block == nullptr) return false;
  Reader reader(block);
  kind = reader.Int32();
  reader.Text(name);
  flag = reader.Flag();
  secondFlag = reader.Flag();
  reader.Text(text);
  const long count = reader.Long();
  for (long i = 0; i < count; ++i) {
    const long recordSize = reader.Long();
    const unsigned char* record = reader.Position();
    auto* property = new Property();
    // A second reader parses the record, so the outer one stays at its start and can skip the full
    // size. For a 33-byte record ReadProperty consumes 31 bytes, and the skip covers the 2 of
    // padding as well.
    Reader recordReader(record);
    ReadProperty(recordReader, *property);
    properties.push_back(property);
    // The record size decides where the next one starts.
    reader.Skip(static_cast<size_t>(recordSize));
  }
  return true;
}

}  // namespace info
}  // namespace quorvel::meta_object
