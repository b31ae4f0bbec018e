/*
 * Converts type descriptions to a compact text and back. The text is "name,native%%", an optional
 * extra text with its own "%%", then a body: a plain type name, perhaps with "^Byref", or
 * "Array{...}", "Enum{...}" or "Struct{...}". TypeDesc splits off the front parts and hands a
 * braced body to the matching detail object, and StructInfo calls TypeDesc again for each member,
 * so structures nest to any depth. A description owns its details and copies them deeply. Reading
 * is lenient: an unknown type name becomes kUnknown and a bad number 0.
 */
#include "meta_object/type_desc.h"

#include <cwchar>
#include <cwctype>
#include <string>

namespace quorvel::meta_object {

namespace {

using std::wstring;

// A null pointer from the text counts as an empty string.
wstring Wide(const WideString& text) {
  const wchar_t* w = text.getWideCharPtr();
  return w ? wstring(w) : wstring();
}

WideString ToWide(const wstring& text) { return WideString(text.c_str()); }

// A decimal number as the readers take it: an unparsable text is 0.
long ReadNumber(const wstring& text) { return std::wcstol(text.c_str(), nullptr, 10); }

// A null name means that the key lacks that form, so both look-ups must test for null before
// comparing.
struct KeyName {
  TypeDesc::Key key;
  const wchar_t* textForm;   // the exact name of the text form
  const wchar_t* typeName;   // the name the type-name constructor accepts
};

// Structures and enumerations have no text form because their bodies are written with braces;
// kVoid cannot be had from a type name.
constexpr KeyName kKeyNames[] = {
    {TypeDesc::kVoid, L"Void", nullptr},         {TypeDesc::kInt, L"Int", L"INT"},
    {TypeDesc::kReal, L"Real", L"FLOAT"},        {TypeDesc::kString, L"String", L"TEXT"},
    {TypeDesc::kChar, L"Char", L"CHAR"},         {TypeDesc::kBool, L"Bool", L"BOOL"},
    {TypeDesc::kDate, L"Date", L"DATE"},         {TypeDesc::kCurrency, L"Currency", L"CURRENCY"},
    {TypeDesc::kStruct, nullptr, L"STRUCTURE"},  {TypeDesc::kEnum, nullptr, L"ENUMERATION"},
    {TypeDesc::kObject, L"Object", L"OBJECT"},
};

// Keys without a text form give "Unknown", which no table entry matches, so KeyOfName reads it
// back as kUnknown.
const wchar_t* TextFormName(TypeDesc::Key key) {
  for (const KeyName& entry : kKeyNames) {
    if (entry.key == key && entry.textForm) return entry.textForm;
  }
  return L"Unknown";
}

// A text shorter than the prefix compares unequal, so no length test is needed.
bool StartsWith(const wstring& text, const wchar_t* prefix) { return text.compare(0, std::wcslen(prefix), prefix) == 0; }

// The text between prefix and a closing "}" as the last character, when the
// core has that form.
bool Braced(const wstring& core, const wchar_t* prefix, wstring& inside) {
  // The extra 1 leaves room for the "}". "Enum{a=1}" has 9 characters and a prefix of 5, so inside
  // gets the 3 characters "a=1"; "Enum{}" matches with an empty inside.
  const size_t n = std::wcslen(prefix);
  if (core.size() < n + 1 || !StartsWith(core, prefix) || core.back() != L'}') return false;
  inside = core.substr(n, core.size() - n - 1);
  return true;
}

}  // namespace

// ---- ArrayInfo ----------------------------------------------------------------

bool TypeDesc::ArrayInfo::GetDimensionInfo(int n, int& first, int& count) const {
  // An index out of range leaves first and count untouched.
  if (n < 0 || static_cast<size_t>(n) >= dimensions_.size()) return false;
  first = dimensions_[n].first;
  count = dimensions_[n].count;
  return true;
}

int TypeDesc::ArrayInfo::Deserialize(const WideString& text) {
  Clear();
  const wstring all = Wide(text);
  size_t start = 0;
  // "<=" lets start reach the end of the text once; the step to end + 1 then stops the loop.
  // "0,10:5" gives the dimensions (0,10) and (5,5), and empty pieces add none.
  while (start <= all.size()) {
    size_t end = all.find(L':', start);
    if (end == wstring::npos) end = all.size();
    const wstring piece = all.substr(start, end - start);
    if (!piece.empty()) {
      // A piece without "," gives its number as both first index and count.
      const size_t comma = piece.find(L',');
      const long first = ReadNumber(piece.substr(0, comma));
      const long count = comma == wstring::npos ? first : ReadNumber(piece.substr(comma + 1));
      AddDimensionInfo(static_cast<int>(first), static_cast<int>(count));
    }
    start = end + 1;
  }
  return 1;
}

void TypeDesc::ArrayInfo::Serialize(WideString& out) const {
  wstring text;
  for (size_t i = 0; i < dimensions_.size(); ++i) {
    if (i > 0) text += L':';
    // Both numbers are written out, so a dimension read from "5" comes back as "5,5".
    text += std::to_wstring(dimensions_[i].first) + L',' + std::to_wstring(dimensions_[i].count);
  }
  out = ToWide(text);
}

// ---- EnumInfo -----------------------------------------------------------------

int TypeDesc::EnumInfo::Deserialize(const WideString& text) {
  Clear();
  wstring rest = Wide(text);
  for (;;) {
    // A name runs up to the next "=", so it may hold commas: "X=1,A,B=2" gives X with 1 and "A,B"
    // with 2. Text left over without "=" is dropped.
    const size_t equals = rest.find(L'=');
    if (equals == wstring::npos) break;
    const wstring name = rest.substr(0, equals);
    const size_t comma = rest.find(L',', equals + 1);
    AddEnumItem(ToWide(name), ReadNumber(rest.substr(equals + 1, comma == wstring::npos ? wstring::npos : comma - equals - 1)));
    if (comma == wstring::npos) break;
    rest.erase(0, comma + 1);
  }
  return 1;
}

void TypeDesc::EnumInfo::Serialize(WideString& out) const {
  wstring text;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) text += L',';
    text += Wide(items_[i].name) + L'=' + std::to_wstring(items_[i].value);
  }
  out = ToWide(text);
}

// ---- StructInfo ---------------------------------------------------------------

TypeDesc::StructInfo::StructInfo(const StructInfo& other) : name_(other.name_) {
  // Members are owned through unique pointers, so each one is copied as a new TypeDesc, which in
  // turn copies its own details.
  for (const auto& member : other.members_) members_.push_back(std::make_unique<TypeDesc>(*member));
}

TypeDesc::StructInfo::~StructInfo() = default;

void TypeDesc::StructInfo::Clear() {
  members_.clear();
  name_ = WideString();
}

int TypeDesc::StructInfo::Deserialize(const WideString& text) {
  // Only the members are emptied: the old name stays when the text has no "[name]" in front.
  members_.clear();
  const wstring all = Wide(text);
  size_t pos = 0;
  if (!all.empty() && all[0] == L'[') {
    const size_t close = all.find(L']');
    // An unclosed "[" is the one failure reported, as 0, with the members already emptied.
    if (close == wstring::npos) return 0;
    name_ = ToWide(all.substr(1, close - 1));
    pos = close + 1;
  }
  static const wchar_t kNested[] = L"Struct(";
  const size_t nestedLength = std::wcslen(kNested);
  while (pos < all.size()) {
    wstring member;
    bool nested = false;
    // A nested structure holds "!" separators of its own, so its end is found by counting
    // parentheses, not by the next "!".
    if (all.compare(pos, nestedLength, kNested) == 0) {
      // The nested description runs to the matching ")".
      nested = true;
      size_t depth = 1;
      size_t i = pos + nestedLength;
      for (; i < all.size() && depth > 0; ++i) {
        if (all[i] == L'(') ++depth;
        if (all[i] == L')') --depth;
      }
      // After a match i is one past the closing ")", hence i - 1; an unclosed text is taken to its
      // end. In "Struct(x(y))!z" the scan stops at i = 12 and the member is the 4 characters from
      // 7, "x(y)".
      member = all.substr(pos + nestedLength, (depth == 0 ? i - 1 : i) - pos - nestedLength);
      pos = i;
      // Anything between the ")" and the next "!" is skipped.
      const size_t bang = all.find(L'!', pos);
      pos = bang == wstring::npos ? all.size() : bang + 1;
    } else {
      size_t bang = all.find(L'!', pos);
      if (bang == wstring::npos) bang = all.size();
      member = all.substr(pos, bang - pos);
      // For the last member this passes the end and stops the loop. A trailing "!" adds no member,
      // while two in a row add one of unknown type.
      pos = bang + 1;
    }
    // The starting key matters for a nested array: an "Array{...}" body does not set the key, so
    // only this argument keeps such a member a kStruct.
    auto desc = std::make_unique<TypeDesc>(nested ? kStruct : kVoid, kByValue, false);
    desc->Deserialize(ToWide(member));
    members_.push_back(std::move(desc));
  }
  return 1;
}

void TypeDesc::StructInfo::Serialize(WideString& out) const {
  // The brackets are written even for an empty name, so reading the text back sets the name in
  // each case.
  wstring text = L"[" + Wide(name_) + L"]";
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i > 0) text += L'!';
    WideString member;
    members_[i]->Serialize(member);
    // The wrapper hides the inner "!" separators from the reader and tells it the member's key.
    if (members_[i]->GetKey() == kStruct) {
      text += L"Struct(" + Wide(member) + L")";
    } else {
      text += Wide(member);
    }
  }
  out = ToWide(text);
}

bool TypeDesc::StructInfo::operator==(const StructInfo& other) const {
  if (Wide(name_) != Wide(other.name_) || members_.size() != other.members_.size()) return false;
  // Members are compared by position, so the same members in another order are not equal.
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!(*members_[i] == *other.members_[i])) return false;
  }
  return true;
}

// ---- TypeDesc -----------------------------------------------------------------

TypeDesc::TypeDesc(Key key, RefType ref, bool array) : key_(key), ref_(ref) { CreateDetails(array); }

TypeDesc::TypeDesc(const WideString& typeName, RefType ref, bool array) : key_(kUnknown), ref_(ref) {
  const wchar_t* name = typeName.getWideCharPtr();
  for (const KeyName& entry : kKeyNames) {
    // Upper and lower case are alike here, so "int" gives kInt; a null or unknown name leaves
    // kUnknown.
    if (name && entry.typeName && wcscasecmp(name, entry.typeName) == 0) {
      key_ = entry.key;
      break;
    }
  }
  // Runs after the search because the key decides which details are made.
  CreateDetails(array);
}

TypeDesc::TypeDesc(Key key, const WideString& name, const WideString& native)
    : key_(key), name_(name), native_(native) {
  CreateDetails(false);
}

TypeDesc::TypeDesc(const TypeDesc& other) { *this = other; }

TypeDesc& TypeDesc::operator=(const TypeDesc& other) {
  // Needed because Clear would wipe the source before it was copied.
  if (this == &other) return *this;
  Clear();
  key_ = other.key_;
  ref_ = other.ref_;
  name_ = other.name_;
  native_ = other.native_;
  extra_ = other.extra_;
  // New objects are made, so changing the details of one description does not touch the other.
  if (other.enumInfo_) enumInfo_ = std::make_unique<EnumInfo>(*other.enumInfo_);
  if (other.arrayInfo_) arrayInfo_ = std::make_unique<ArrayInfo>(*other.arrayInfo_);
  if (other.structInfo_) structInfo_ = std::make_unique<StructInfo>(*other.structInfo_);
  return *this;
}

TypeDesc::~TypeDesc() = default;

// An array description can hold structure or enumeration details as well, since the array flag is
// independent of the key.
void TypeDesc::CreateDetails(bool array) {
  if (key_ == kEnum) enumInfo_ = std::make_unique<EnumInfo>();
  if (key_ == kStruct) structInfo_ = std::make_unique<StructInfo>();
  if (array) arrayInfo_ = std::make_unique<ArrayInfo>();
}

bool TypeDesc::operator==(const TypeDesc& other) const {
  // The display name and the extra text do not take part in the comparison.
  if (key_ != other.key_ || ref_ != other.ref_ || Wide(native_) != Wide(other.native_)) return false;
  if (key_ == kEnum && enumInfo_ && (other.key_ != kEnum || !other.enumInfo_)) return false;
  if (arrayInfo_ && (!other.arrayInfo_ || !(*arrayInfo_ == *other.arrayInfo_))) return false;
  if (structInfo_ && (!other.structInfo_ || !(*structInfo_ == *other.structInfo_))) return false;
  return true;
}

void TypeDesc::Clear() {
  enumInfo_.reset();
  arrayInfo_.reset();
  structInfo_.reset();
  name_ = WideString();
  native_ = WideString();
  extra_ = WideString();
  // A cleared description is a void passed by value, not kUnknown.
  key_ = kVoid;
  ref_ = kByValue;
}

TypeDesc::Key TypeDesc::KeyOfName(const wchar_t* name) {
  for (const KeyName& entry : kKeyNames) {
    // The match is exact, unlike in the type-name constructor: "Int" is found, "int" is not.
    if (name && entry.textForm && std::wcscmp(name, entry.textForm) == 0) return entry.key;
  }
  return kUnknown;
}

int TypeDesc::SetArrayInfo(const WideString& dimensions) {
  // The new dimensions are read before the old ones are replaced; the key stays as it is.
  auto info = std::make_unique<ArrayInfo>();
  info->Deserialize(dimensions);
  arrayInfo_ = std::move(info);
  return 1;
}

void TypeDesc::MakeEnum() {
  key_ = kEnum;
  // Existing items are kept, and MakeStruct treats its members likewise; CreateArrayInfo, in
  // contrast, replaces the old dimensions with an empty list.
  if (!enumInfo_) enumInfo_ = std::make_unique<EnumInfo>();
}

void TypeDesc::MakeStruct() {
  key_ = kStruct;
  if (!structInfo_) structInfo_ = std::make_unique<StructInfo>();
}

bool TypeDesc::CreateArrayInfo() {
  arrayInfo_ = std::make_unique<ArrayInfo>();
  return true;
}

int TypeDesc::Deserialize(const WideString& text) {
  const wstring all = Wide(text);
  wstring core = all;
  // Nothing is cleared first: without a "%%" the name and native type keep their values.
  // "Count,INT%%Int^Byref" gives the name "Count", the native type "INT" and the core "Int^Byref".
  const size_t marker = all.find(L"%%");
  if (marker != wstring::npos) {
    const wstring prefix = all.substr(0, marker);
    core = all.substr(marker + 2);
    // A prefix without "," names both the type and its native type.
    const size_t comma = prefix.find(L',');
    name_ = ToWide(prefix.substr(0, comma));
    native_ = ToWide(comma == wstring::npos ? prefix : prefix.substr(comma + 1));
  }
  // An extra text ends before any detail: member descriptions inside
  // "Struct{...}" hold "%%" of their own.
  const size_t second = core.find(L"%%");
  // With no "{" the search gives npos, the largest value, so a plain body such as "note%%Int"
  // still yields its extra text "note".
  if (second != wstring::npos && second < core.find(L'{')) {
    extra_ = ToWide(core.substr(0, second));
    core.erase(0, second + 2);
  }
  wstring inside;
  // An array returns here without touching the key or the reference kind, so the caller sees those
  // as they were before.
  if (Braced(core, L"Array{", inside)) return SetArrayInfo(ToWide(inside));
  if (Braced(core, L"Enum{", inside)) {
    // Must come before the next line, which uses enumInfo_ and needs it to exist.
    MakeEnum();
    return enumInfo_->Deserialize(ToWide(inside));
  }
  if (Braced(core, L"Struct{", inside)) {
    MakeStruct();
    return structInfo_->Deserialize(ToWide(inside));
  }
  const size_t byRef = core.find(L"^Byref");
  ref_ = byRef == wstring::npos ? kByValue : kByReference;
  // The suffix and all after it must go before the exact look-up, or "Int^Byref" would be unknown.
  if (byRef != wstring::npos) core.erase(byRef);
  key_ = KeyOfName(core.c_str());
  return 1;
}

void TypeDesc::Serialize(WideString& out) const {
  // The comma is written even when both names are empty, giving ",%%", so the reader does not take
  // one name for both.
  wstring text = Wide(name_) + L',' + Wide(native_) + L"%%";
  if (!extra_.isEmpty()) text += Wide(extra_) + L"%%";
  WideString details;
  // Dimensions win over the other details, and the element's key is not part of the array text.
  if (arrayInfo_) {
    arrayInfo_->Serialize(details);
    text += L"Array{" + Wide(details) + L"}";
  } else if (key_ == kEnum && enumInfo_) {
    enumInfo_->Serialize(details);
    text += L"Enum{" + Wide(details) + L"}";
  } else if (key_ == kStruct && structInfo_) {
    structInfo_->Serialize(details);
    text += L"Struct{" + Wide(details) + L"}";
  } else {
    text += TextFormName(key_);
    // Only the plain form carries the reference kind: kInt by reference ends in "Int^Byref", while
    // braced bodies leave it out.
    if (ref_ == kByReference) text += L"^Byref";
  }
  out = ToWide(text);
}

}  // namespace quorvel::meta_object
