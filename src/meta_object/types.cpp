/*
 * Gives typed values their text forms, copies, storage and ownership rules, and picks the value
 * class that a type description calls for. Text goes in and out through the virtual SetDesc and
 * GetDesc, which the string and narrow-text accessors of the base class build on. Numbers are
 * printed through a vetted printf format, and a tag can tie a value to a named variable.
 * Containers own their items as raw pointers and copy them with Clone. An array gets its slots
 * from Create, and indices or an iterator then turn into one row-major position. Object references
 * are counted, so ReleaseItem has to run before a value holding one is deleted.
 */
#include "meta_object/types.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "meta_object/handler.h"
#include "string/ascii_compare.h"

namespace quorvel::meta_object {

namespace {

constexpr size_t kBindingLimit = 50;  // names and scopes of bound variables

// A null narrow pointer becomes an empty string, because constructing std::string from null is
// undefined.
std::string Narrow(const WideString& text) {
  const char* narrow = text.getCharPtr();
  return narrow ? std::string(narrow) : std::string();
}

// A value's format text checked for use with printf: literal text and
// exactly one conversion of the allowed kind, whose length modifier is
// replaced by the one the value needs. Anything else (no conversion, two,
// "*" widths, %n or %s) gives the fallback, so a format from a page can
// never read or write beyond the one value.
std::string CheckedFormat(const WideString& format, const char* conversions, const char* length,
                          const char* fallback) {
  const std::string text = Narrow(format);
  std::string out;
  bool converted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // "%%" is literal text and does not count as the conversion, so "%d%%" is accepted and prints
    // 5 as "5%".
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += "%%";
      ++i;
      continue;
    }
    if (converted) return fallback;
    std::string spec = "%";
    size_t j = i + 1;
    while (j < text.size() && std::strchr("-+ #0", text[j])) spec += text[j++];
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') spec += text[j++];
    if (j < text.size() && text[j] == '.') {
      spec += text[j++];
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') spec += text[j++];
    }
    while (j < text.size() && std::strchr("hlLqjzt", text[j])) ++j;
    // A lone "%" at the end of the text, or a letter outside the allowed set, rejects the whole
    // format. The modifiers skipped just above are dropped on purpose: with length "l", both
    // "%5.2d" and "%5.2hd" become "%5.2ld", which fits a long argument.
    if (j >= text.size() || !std::strchr(conversions, text[j])) return fallback;
    out += spec + length + text[j];
    converted = true;
    i = j;
  }
  return converted ? out : fallback;
}

template <class T>
WideString Print(const std::string& format, T value) {
  // The first call only measures. Its result leaves out the terminator, hence the extra byte in
  // the buffer. The format must already match T, since the compiler cannot check a run-time
  // format.
  const int n = std::snprintf(nullptr, 0, format.c_str(), value);
  if (n < 0) return WideString();
  std::string buffer(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
  return WideString(buffer.c_str());
}

// The value of NAME= or SCOPE= in a tag (searched without regard to case):
// quoted, or up to a blank or ">". False when absent or unterminated.
bool TagValue(const std::string& tag, const char* key, std::string& out) {
  const size_t keyLength = std::strlen(key);
  size_t at = std::string::npos;
  for (size_t i = 0; i + keyLength <= tag.size(); ++i) {
    if (_strnicmp(tag.c_str() + i, key, keyLength) == 0) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return false;
  size_t start = at + keyLength;
  size_t end;
  if (start < tag.size() && (tag[start] == '"' || tag[start] == '\'')) {
    // The closing quote must be the same character as the opening one, and the search starts after
    // the opening quote. Only then does start move past it, so NAME="a b" yields a b, and NAME=""
    // yields an empty text with a true result.
    end = tag.find(tag[start], start + 1);
    ++start;
  } else {
    end = tag.find_first_of(" >", start);
  }
  if (end == std::string::npos) return false;
  out = tag.substr(start, end - start);
  return true;
}

}  // namespace

// ---- iterator -------------------------------------------------------------------

MultidimensionalArrayIterator::MultidimensionalArrayIterator(unsigned dimensions, int* lower, int* upper,
                                                             int* current)
    : dimensions_(dimensions), lower_(lower), upper_(upper), current_(current) {}

// Meant to be asked once before each visit, because it changes state: at the last element it
// answers false and marks the end, so the next call answers true. A second call without a visit
// between would lose that last element.
bool MultidimensionalArrayIterator::EOA() {
  if (end_) return true;
  for (uint32_t i = 0; i < dimensions_; ++i) {
    if (current_[i] < upper_[i]) return false;
  }
  // The last element is still visited once.
  end_ = true;
  return false;
}

// Counts like an odometer, changing the caller's current array in place. With bounds 0..1 and
// 0..2, current {0,2} resets the last index and raises the first, giving {1,0}, while the position
// goes from 2 to 3. The position starts at 0, so current must start at the lower bounds for the
// two to agree.
void MultidimensionalArrayIterator::Next() {
  if (end_) return;
  ++position_;
  for (uint32_t k = dimensions_; k-- > 0;) {
    if (current_[k] < upper_[k]) {
      ++current_[k];
      return;
    }
    current_[k] = lower_[k];
  }
}

namespace type {

// ---- Object ---------------------------------------------------------------------

Object::Object(const TypeDesc& desc) : desc_(desc) {}

// Clone of every value class ends up here. The fields are listed by hand, so a new field has to be
// added or copies will silently lose it.
Object::Object(const Object& other)
    : paramName_(other.paramName_),
      tag_(other.tag_),
      direction_(other.direction_),
      optional_(other.optional_),
      optionalNotSpecified_(other.optionalNotSpecified_),
      canInvoke_(other.canInvoke_),
      variant_(other.variant_),
      paramEmpty_(other.paramEmpty_),
      desc_(other.desc_),
      format_(other.format_) {}

Object::~Object() = default;

// Goes through the virtual GetDesc, so a derived class gets narrow text without overriding this.
void Object::GetValueAsText(ZoText& out) const {
  WideString text;
  GetDesc(text);
  out = Narrow(text).c_str();
}

void Object::SetValueAsText(const char* text) { SetDesc(WideString(text)); }

bool Object::IsZeltoVariable() const {
  const std::string tag = Narrow(tag_);
  return tag.size() >= 7 && _strnicmp(tag.c_str(), "<@VARPARAM", 7) == 0;
}

// NAME is required and SCOPE is optional. Both are checked before either output is written, so a 0
// result leaves the arguments untouched. With no SCOPE the result is still 1 and scope keeps what
// the caller put there.
int Object::GetNameAndScope(WideString& name, WideString& scope) const {
  if (!IsZeltoVariable()) return 0;
  const std::string tag = Narrow(tag_);
  std::string found;
  if (!TagValue(tag, "NAME=", found) || found.size() >= kBindingLimit) return 0;
  std::string foundScope;
  const bool hasScope = TagValue(tag, "SCOPE=", foundScope);
  if (hasScope && foundScope.size() >= kBindingLimit) return 0;
  name = WideString(found.c_str());
  if (hasScope) scope = WideString(foundScope.c_str());
  return 1;
}

// Replaces the whole tag. The values are quoted so that a blank or ">" inside them does not end
// them when GetNameAndScope reads the tag back.
int Object::SetNameAndScope(const WideString& name, const WideString& scope) {
  const std::string tag = "<@VARPARAM NAME=\"" + Narrow(name) + "\" SCOPE=\"" + Narrow(scope) + "\">";
  tag_ = WideString(tag.c_str());
  return 1;
}

// ---- scalar values --------------------------------------------------------------

Bool::Bool(bool value) : Object(TypeDesc(TypeDesc::kBool, TypeDesc::kByValue, false)), value_(value) {}

void Bool::GetDesc(WideString& out) const { out = WideString(value_ ? L"true" : L"false"); }

// There is no error for other words: "yes" or "1" simply sets false.
void Bool::SetDesc(const WideString& text) { value_ = text.compare(L"true") == 0; }

Char::Char(char16_t value) : Object(TypeDesc(TypeDesc::kChar, TypeDesc::kByValue, false)), value_(value) {}

void Char::GetDesc(WideString& out) const {
  const wchar_t text[2] = {static_cast<wchar_t>(value_), 0};
  out = WideString(text);
}

// Only the first character is kept; empty or null text gives 0.
void Char::SetDesc(const WideString& text) {
  const wchar_t* w = text.getWideCharPtr();
  value_ = w ? static_cast<char16_t>(w[0]) : 0;
}

Enum::Enum(long value) : Object(TypeDesc(TypeDesc::kEnum, TypeDesc::kByValue, false)), value_(value) {}

// Prints the number, not the name of the enumeration item.
void Enum::GetDesc(WideString& out) const { out = Print("%ld", value_); }

void Enum::SetDesc(const WideString& text) {
  const wchar_t* w = text.getWideCharPtr();
  value_ = w ? std::wcstol(w, nullptr, 10) : 0;
}

// The stored "%d" is not used as it stands: GetDesc puts in the "l" that the long value needs.
Int::Int(long value) : Object(TypeDesc(TypeDesc::kInt, TypeDesc::kByValue, false)), value_(value) {
  format_ = WideString(L"%d");
}

void Int::GetDesc(WideString& out) const {
  out = Print(CheckedFormat(format_, "diouxXc", "l", "%ld"), value_);
}

// Parsing stops at the first character that is not part of a decimal number, so "12abc" gives 12
// and "abc" gives 0. Values beyond the range of long are clamped to its limits.
void Int::SetDesc(const WideString& text) {
  const wchar_t* w = text.getWideCharPtr();
  value_ = w ? std::wcstol(w, nullptr, 10) : 0;
}

Real::Real(double value) : Object(TypeDesc(TypeDesc::kReal, TypeDesc::kByValue, false)), value_(value) {
  format_ = WideString(L"%f");
}

void Real::GetDesc(WideString& out) const {
  // No length modifier is needed, since these conversions take a double as it is.
  out = Print(CheckedFormat(format_, "fFeEgGaA", "", "%f"), value_);
}

void Real::SetDesc(const WideString& text) {
  const wchar_t* w = text.getWideCharPtr();
  value_ = w ? std::wcstod(w, nullptr) : 0.0;
}

String::String(const WideString& value)
    : Object(TypeDesc(TypeDesc::kString, TypeDesc::kByValue, false)), value_(value) {}

// Lets derived classes share the text storage while reporting their own key.
String::String(TypeDesc::Key key) : Object(TypeDesc(key, TypeDesc::kByValue, false)) {}

Void::Void() : Object(TypeDesc(TypeDesc::kVoid, TypeDesc::kByValue, false)) {}

// ---- Struct ---------------------------------------------------------------------

Struct::Struct() : Object(TypeDesc(TypeDesc::kStruct, TypeDesc::kByValue, false)) {}

// The caller keeps its list and the values in it. A null list gives an empty structure, and null
// entries are skipped.
Struct::Struct(std::list<Object*>* members) : Struct() {
  if (members == nullptr) return;
  for (Object* member : *members) {
    if (member != nullptr) members_.push_back(member->Clone());
  }
}

Struct::Struct(const Struct& other) : Object(other) {
  for (Object* member : other.members_) members_.push_back(member->Clone());
}

Struct::~Struct() {
  for (Object* member : members_) delete member;
}

// ---- Array ----------------------------------------------------------------------

Array::Array() : Object(TypeDesc(TypeDesc::kInt, TypeDesc::kByValue, true)) {}

// Empty slots are copied as null rather than skipped, so each item keeps its position in the copy.
Array::Array(const Array& other) : Object(other), itemCount_(other.itemCount_), native_(other.native_) {
  items_.reserve(other.items_.size());
  for (Object* item : other.items_) items_.push_back(item ? item->Clone() : nullptr);
}

// Deletes the items without calling their ReleaseItem. An array holding object references must
// have had ReleaseItem called first, or those references stay counted.
Array::~Array() { DeleteItems(); }

void Array::DeleteItems() {
  for (Object* item : items_) delete item;
  items_.clear();
  // Kept in step with the vector, because GetItemAt and SetItem check positions against this count
  // and not against the vector's size.
  itemCount_ = 0;
}

void Array::ReleaseItem() {
  // An item's own holdings (object references) go back before it is freed.
  for (Object* item : items_) {
    if (item) item->ReleaseItem();
  }
  DeleteItems();
}

// Without array details the call fails before anything changes. Past that check the old items are
// gone and the new description is in place, even if a later step returns false. Counts of 3 and 4
// give 12 null slots, to be filled through SetItem.
bool Array::Create(const TypeDesc& desc) {
  const TypeDesc::ArrayInfo* info = desc.GetArrayInfo();
  if (info == nullptr) return false;
  DeleteItems();
  desc_ = desc;
  const int dimensions = info->GetDimensionCount();
  if (dimensions == 0) return false;
  long long product = 1;
  for (int i = 0; i < dimensions; ++i) {
    int first = 0, count = 0;
    info->GetDimensionInfo(i, first, count);
    // The running product is checked after each factor, so it stays small enough that multiplying
    // by another int cannot overflow the 64-bit type.
    product *= count;
    // Descriptions come from handlers and variables: a size no array can
    // have is refused instead of allocated.
    if (product > 0x7FFFFFF || product < -0x7FFFFFF) return false;
  }
  if (product == 0) return false;
  if (product < 0) return true;
  try {
    items_.assign(static_cast<size_t>(product), nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  itemCount_ = static_cast<int32_t>(product);
  return true;
}

bool Array::GetDimensionInfo(int n, int& first, int& count) const {
  const TypeDesc::ArrayInfo* info = desc_.GetArrayInfo();
  return info != nullptr && info->GetDimensionInfo(n, first, count);
}

// Each step multiplies by the size of the current dimension and adds the offset from its first
// index. For 3 by 4 elements with both dimensions starting at 1, indices (2,3) give 0*3+1 = 1,
// then 1*4+2 = 6.
int Array::GetLinearIndex(int* indices, int count) const {
  if (indices == nullptr || count != GetDimensionCount()) return -1;
  long long linear = 0;
  for (int k = 0; k < count; ++k) {
    int first = 0, elements = 0;
    GetDimensionInfo(k, first, elements);
    // Computed in 64 bits because first + elements could overflow an int.
    if (indices[k] < first || static_cast<long long>(indices[k]) >= static_cast<long long>(first) + elements) return -1;
    linear = linear * elements + (indices[k] - first);
  }
  // The description may have dimensions while no slots were allocated; the count is then 0 and the
  // result is -1, which GetItemAt turns into null.
  return linear < itemCount_ ? static_cast<int>(linear) : -1;
}

Object* Array::GetItemAt(int position) const {
  return position >= 0 && position < itemCount_ ? items_[static_cast<size_t>(position)] : nullptr;
}

// The number of arguments read comes from the description, not from the call. The caller must pass
// exactly one int per dimension; fewer, or another type, is undefined behaviour.
Object* Array::GetItem(int first, ...) const {
  const int dimensions = GetDimensionCount();
  if (dimensions <= 0) return nullptr;
  std::vector<int> indices(static_cast<size_t>(dimensions));
  indices[0] = first;
  va_list args;
  va_start(args, first);
  for (int k = 1; k < dimensions; ++k) indices[static_cast<size_t>(k)] = va_arg(args, int);
  va_end(args);
  return GetItemAt(GetLinearIndex(indices.data(), dimensions));
}

Object* Array::GetItem(MultidimensionalArrayIterator* it) const {
  return it != nullptr ? GetItemAt(it->GetPosition()) : nullptr;
}

// Only the iterator's position is used, not its bounds. On false the item was not stored and still
// belongs to the caller.
bool Array::SetItem(Object* item, MultidimensionalArrayIterator* it) {
  if (it == nullptr || it->GetPosition() < 0 || it->GetPosition() >= itemCount_) return false;
  items_[static_cast<size_t>(it->GetPosition())] = item;
  return true;
}

// ---- Blob -----------------------------------------------------------------------

Blob::Blob() : Object(TypeDesc(TypeDesc::kObject, TypeDesc::kByValue, false)) {}

Blob::Blob(const Handler* object) : Blob() { SetValue(object); }

// A copy takes a reference of its own. AddRef answers 0 when it accepts; otherwise the copy stays
// empty rather than pointing at an object it has no claim on.
Blob::Blob(const Blob& other) : Object(other) {
  Handler* object = other.object_;
  if (object != nullptr && object->AddRef() == 0) object_ = object;
}

// The pointer is cleared before Release, so a repeated or nested call finds null and cannot give
// the same reference back twice.
void Blob::ReleaseItem() {
  Handler* object = object_;
  object_ = nullptr;
  if (object != nullptr) object->Release();
}

// Null just empties the value and counts as success.
int Blob::SetValue(const Handler* object) {
  ReleaseItem();
  if (object == nullptr) return 0;
  Handler* held = const_cast<Handler*>(object);
  const int refused = held->AddRef();
  if (refused != 0) return refused;
  object_ = held;
  return 0;
}

// The text is the object's reference printed as a decimal number, or empty when there is no
// handler or its reference is null.
void Blob::GetDesc(WideString& out) const {
  out = WideString();
  if (object_ == nullptr) return;
  const auto reference = reinterpret_cast<uintptr_t>(static_cast<const Handler*>(object_)->GetObjectRef());
  if (reference != 0) out = Print("%lu", static_cast<unsigned long>(reference));
}

// ---- Text -----------------------------------------------------------------------

Text::Text(const ZoText& text)
    : Object(TypeDesc(TypeDesc::kServerText, TypeDesc::kByValue, false)), text_(text) {}

void Text::GetDesc(WideString& out) const { out = WideString(text_.GetTextEx()); }

void Text::SetDesc(const WideString& text) {
  const char* narrow = text.getCharPtr();
  text_ = narrow ? narrow : "";
}

}  // namespace type

// The caller owns the result. Array markers in the native type or name win over the key, so a
// description with key kInt and native type "VT_ARRAY" still gives an Array.
type::Object* CreateObjectOfType(const TypeDesc& desc) {
  type::Object* value = nullptr;
  if (desc.GetNativeType().find(L"VT_ARRAY") >= 0 || desc.GetName().find(L"array") >= 0) {
    auto* array = new type::Array();
    // Stores only the native type text. No slots exist until Create is called.
    array->SetDesc(desc.GetNativeType());
    value = array;
  } else {
    switch (desc.GetKey()) {
      case TypeDesc::kVoid: value = new type::Void(); break;
      case TypeDesc::kInt: value = new type::Int(); break;
      case TypeDesc::kReal: value = new type::Real(); break;
      case TypeDesc::kString: value = new type::String(); break;
      case TypeDesc::kChar: value = new type::Char(); break;
      case TypeDesc::kBool: value = new type::Bool(); break;
      case TypeDesc::kDate: value = new type::Date(); break;
      case TypeDesc::kCurrency: value = new type::Currency(); break;
      case TypeDesc::kStruct: value = new type::Struct(); break;
      case TypeDesc::kEnum: value = new type::Enum(); break;
      case TypeDesc::kObject: value = new type::Blob(); break;
      default: return nullptr;
    }
  }
  // Overwrites the constructor's default description, so the name, reference kind and details of
  // desc carry over. An array therefore reports its dimensions already, though it holds no items
  // yet.
  value->GetMetaItemType() = desc;
  return value;
}

}  // namespace quorvel::meta_object
